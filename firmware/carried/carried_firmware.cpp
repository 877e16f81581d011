// The carried firmware document is a Qt resource added by this folder's CMakeLists.txt; this
// file only gives the library a source of its own.
namespace quorvalix::carried {
int kCarriedFirmwareLibrary = 0;
}
