#include "platform/private_file.h"

#include <sys/stat.h>

namespace quorvalix::platform {

std::optional<std::string> CheckPrivateFile(const std::string& path) {
#if defined(_WIN32)
    struct _stat st;
    if (_stat(path.c_str(), &st) != 0) return path + ": cannot open the file";
    return std::nullopt;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return path + ": cannot open the file";
    if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH))
        return path + " is readable by group or others; it holds key material, run: chmod 600 " + path;
    return std::nullopt;
#endif
}

}  // namespace quorvalix::platform
