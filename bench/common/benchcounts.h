#pragma once
// The counts and durations a benchmark runs with, read from its arguments. A benchmark run
// with a mistyped argument must say so, not run with zero or a silent default.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// text as a whole decimal count above zero; false for anything else ("", "5x", "-1", "0").
inline bool ParseCount(const char* text, int* count)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value <= 0 || value > INT_MAX)
        return false;
    *count = static_cast<int>(value);
    return true;
}

// text as a whole finite number of seconds above zero; false for anything else.
inline bool ParseSeconds(const char* text, double* seconds)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0)
        return false;
    *seconds = value;
    return true;
}

// The value parse reads from text, or the program ends with a message saying what was wanted
// (exit code 2).
template <typename T, typename Parse>
inline T ArgumentOrExit(const char* program, const char* text, Parse parse, const char* wanted)
{
    T value{};
    if (!parse(text, &value)) {
        std::fprintf(stderr, "%s: not %s: %s\n", program, wanted, text);
        std::exit(2);
    }
    return value;
}

inline int CountArgument(const char* program, const char* text)
{
    return ArgumentOrExit<int>(program, text, ParseCount, "a count above zero");
}

inline double SecondsArgument(const char* program, const char* text)
{
    return ArgumentOrExit<double>(program, text, ParseSeconds, "a number of seconds above zero");
}

// The arguments from `first` on, each a count above zero; `defaults` when there are none.
inline std::vector<int> CountsFromArguments(int argc, char** argv, std::vector<int> defaults, int first = 1)
{
    std::vector<int> counts;
    for (int i = first; i < argc; ++i)
        counts.push_back(CountArgument(argv[0], argv[i]));
    return counts.empty() ? defaults : counts;
}

}  // namespace bench
