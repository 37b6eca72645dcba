// A stream cut into its units, each with its start code, and put back together: for tests and
// seeds that drop, repeat, reorder or overwrite whole units.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nal_units {

using Bytes = std::vector<uint8_t>;
using Units = std::vector<Bytes>;

// A 00 00 00 01 prefix is kept as 00 00 01: the zeros before a start code are left out.
inline Units split(const Bytes &s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            starts.push_back(i);
    Units units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        while (end > starts[k] + 3 && s[end - 1] == 0)
            --end;
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]), s.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

inline Bytes join(const Units &units)
{
    Bytes s;
    for (const Bytes &u : units)
        s.insert(s.end(), u.begin(), u.end());
    return s;
}

} // namespace nal_units
