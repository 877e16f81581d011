#include "platform/private_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quorvalix::platform {
namespace {

// "PATH: No such file or directory": the system's reason, named once.
std::string StatFailure(const std::string& path) {
    return path + ": " + std::error_code(errno, std::generic_category()).message();
}

}  // namespace

std::optional<std::string> CheckPrivateFile(const std::string& path) {
#if defined(_WIN32)
    struct _stat st;
    if (_stat(path.c_str(), &st) != 0) return StatFailure(path);
    return std::nullopt;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return StatFailure(path);
    if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH))
        return path + " is readable by group or others; it holds key material, run: chmod 600 " + path;
    return std::nullopt;
#endif
}

}  // namespace quorvalix::platform
