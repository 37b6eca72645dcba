/*
 * Measures start-up from /proc. ReadStat parses one process's stat line, ChildrenCpuMs gathers
 * every descendant by scanning all processes, and Mark prints a phase's line once. Mark holds a
 * lock, so phases marked from several threads neither interleave nor repeat.
 */
#include "startuptrace.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace StartupTrace {

namespace {

struct ProcStat {
    long pid = 0;
    long parent = 0;
    double cpuMs = 0;          // own user + system
    double endedChildrenMs = 0;  // of children waited for
    double startMs = 0;        // since boot
};

bool ReadStat(const std::string& path, ProcStat* stat)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    char line[1024] = "";
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    // Fields are read after the last ')', since the command name in parentheses may itself hold
    // spaces and ')'.
    const char* close = std::strrchr(line, ')');
    if (close == nullptr) {
        return false;
    }
    unsigned long user = 0, system = 0;
    long childUser = 0, childSystem = 0;
    unsigned long long start = 0;
    // Reads the state and then the parent, skips nine fields, reads user, system and the
    // waited-for children's user and system time, skips four more, then reads the start time.
    // Anything but six conversions fails.
    if (std::sscanf(close + 2, "%*c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld %*d %*d %*d %*d %llu",
                    &stat->parent, &user, &system, &childUser, &childSystem, &start) != 6) {
        return false;
    }
    // Clock ticks become milliseconds: at 100 ticks a second, each tick counts as 10 ms.
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    stat->pid = std::atol(line);
    stat->cpuMs = double(user + system) * tick;
    stat->endedChildrenMs = double(childUser + childSystem) * tick;
    stat->startMs = double(start) * tick;
    return true;
}

// CPU of every living descendant, and of the children this process has waited for.
double ChildrenCpuMs(const ProcStat& self)
{
    std::vector<ProcStat> all;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                continue;
            }
            ProcStat stat;
            if (ReadStat(std::string("/proc/") + entry->d_name + "/stat", &stat)) {
                all.push_back(stat);
            }
        }
        closedir(dir);
    }
    std::set<long> family{self.pid};
    double total = self.endedChildrenMs;
    // Passes repeat until one adds nobody, since a grandchild may be listed before its parent.
    // Example: from self 10, one pass adds child 20, and only the next pass adds its child 30 if
    // 30 came earlier in the list.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcStat& stat : all) {
            if (family.count(stat.parent) != 0 && family.insert(stat.pid).second) {
                total += stat.cpuMs;
                grew = true;
            }
        }
    }
    return total;
}

}  // namespace

bool Enabled()
{
    static const bool enabled = std::getenv("BREVIX_STARTUP_TRACE") != nullptr;
    return enabled;
}

void Mark(const char* phase)
{
    if (!Enabled()) {
        return;
    }
    static std::mutex lock;
    static std::set<std::string> marked;
    std::lock_guard<std::mutex> guard(lock);
    if (!marked.insert(phase).second) {
        return;
    }
    ProcStat self;
    if (!ReadStat("/proc/self/stat", &self)) {
        return;
    }
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    // Both the process start and now are counted from boot, so their difference is the wall time
    // since the process started.
    const double nowMs = double(boot.tv_sec) * 1000.0 + double(boot.tv_nsec) / 1e6;
    std::fprintf(stderr, "brevix-startup %s %.0f %.0f %.0f\n", phase, nowMs - self.startMs,
                 double(cpu.tv_sec) * 1000.0 + double(cpu.tv_nsec) / 1e6, ChildrenCpuMs(self));
    std::fflush(stderr);
}

}  // namespace StartupTrace
