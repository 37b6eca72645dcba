#pragma once
// The counts a benchmark runs with, read from its arguments.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// The arguments from `first` on, each a count above zero; `defaults` when there are none. An
// argument that is no such count ends the program with a message.
inline std::vector<int> CountsFromArguments(int argc, char** argv, std::vector<int> defaults, int first = 1)
{
    std::vector<int> counts;
    for (int i = first; i < argc; ++i) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || errno != 0 || value <= 0 || value > INT_MAX) {
            std::fprintf(stderr, "%s: not a count above zero: %s\n", argv[0], argv[i]);
            std::exit(2);
        }
        counts.push_back(static_cast<int>(value));
    }
    return counts.empty() ? defaults : counts;
}

}  // namespace bench
