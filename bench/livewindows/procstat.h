#pragma once
// CPU time of a process or thread from its /proc stat file, for the live-window benchmarks.

#include <cstdio>
#include <cstring>
#include <string>

// utime + stime of a process or thread, in clock ticks, from its stat file; its parent's id
// and its name on the side. False when it is gone.
inline bool ReadStat(const std::string& path, unsigned long long* ticks, long* parent = nullptr, std::string* name = nullptr)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    char line[1024] = "";
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    const char* open = std::strchr(line, '(');
    const char* close = std::strrchr(line, ')');
    long ppid = 0;
    unsigned long user = 0, system = 0;
    if (!open || !close ||
        std::sscanf(close + 2, "%*c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ppid, &user, &system) != 3)
        return false;
    *ticks = user + system;
    if (parent)
        *parent = ppid;
    if (name)
        *name = std::string(open + 1, close);
    return true;
}
