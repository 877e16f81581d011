#include "platform/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace quorvalix::platform {

std::optional<TProcessStats> CurrentProcessStats() {
    TProcessStats stats;
    // statm: total and resident size in pages.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return std::nullopt;
    unsigned long long total = 0, resident = 0;
    const bool read = std::fscanf(statm, "%llu %llu", &total, &resident) == 2;
    std::fclose(statm);
    if (!read) return std::nullopt;
    stats.residentKb = resident * uint64_t(::sysconf(_SC_PAGESIZE)) / 1024;

    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return std::nullopt;
    while (const dirent* entry = ::readdir(fds))
        if (entry->d_name[0] != '.') ++stats.openFds;
    ::closedir(fds);
    --stats.openFds;  // the listing's own descriptor
    return stats;
}

namespace {
double CpuSeconds(int who) {
    rusage usage{};
    if (::getrusage(who, &usage) != 0) return 0;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
}  // namespace

double ProcessCpuSeconds() {
    return CpuSeconds(RUSAGE_SELF);
}

double ThreadCpuSeconds() {
    return CpuSeconds(RUSAGE_THREAD);
}

}  // namespace quorvalix::platform
