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

#if !defined(_WIN32)
// "group", "others" or "group and others": who holds the given permission.
std::string Who(bool group, bool others) {
    return group && others ? "group and others" : group ? "group" : "others";
}

// What the mode lets group and others do, e.g. "readable by group, writable by others"; empty when
// it lets them do neither. A file others can write is as unsafe as one they can read: its keys
// may be replaced.
std::string OpenTo(mode_t mode) {
    const bool readGroup = mode & S_IRGRP, readOthers = mode & S_IROTH;
    const bool writeGroup = mode & S_IWGRP, writeOthers = mode & S_IWOTH;
    const bool readable = readGroup || readOthers, writable = writeGroup || writeOthers;
    if (readable && readGroup == writeGroup && readOthers == writeOthers)
        return "readable and writable by " + Who(readGroup, readOthers);
    std::string text;
    if (readable) text = "readable by " + Who(readGroup, readOthers);
    if (writable) text += (text.empty() ? "writable by " : ", writable by ") + Who(writeGroup, writeOthers);
    return text;
}
#endif

}  // namespace

std::optional<std::string> CheckPrivateFile(const std::string& path) {
#if defined(_WIN32)
    struct _stat st;
    if (_stat(path.c_str(), &st) != 0) return StatFailure(path);
    return std::nullopt;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return StatFailure(path);
    if (const std::string open = OpenTo(st.st_mode); !open.empty())
        return path + " is " + open + "; it holds key material, run: chmod 600 " + path;
    return std::nullopt;
#endif
}

}  // namespace quorvalix::platform
