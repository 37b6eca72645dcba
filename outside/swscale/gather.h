// Nearest-sample resizing of one row of 8-bit samples: out[x] = in[column[x]] for a table of
// nondecreasing source columns. The table is cut once into pieces of at most 16 outputs that
// read at most 16 consecutive source bytes; with SSSE3 each piece is one load, one byte
// shuffle and one store.
#ifndef OUTSIDE_SWSCALE_GATHER_H
#define OUTSIDE_SWSCALE_GATHER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scalecore {

// One piece: shuffle[k] is the source byte of output start + k, counted from base.
struct alignas(16) GatherPiece {
    uint8_t shuffle[16];
    int32_t base;
    int32_t start;
};

using GatherKernel = void (*)(const uint8_t *in, uint8_t *out, const GatherPiece *pieces, size_t count);

void gather_row_ssse3(const uint8_t *in, uint8_t *out, const GatherPiece *pieces, size_t count);

// The kernel of this processor: null (one sample at a time) without SSSE3 or when
// SCALECORE_PORTABLE=1 is in the environment.
GatherKernel BestGatherKernel();

class RowGather {
public:
    // A kernel may write this many bytes past the last output.
    static constexpr size_t kSpill = 16;

    // columns: nondecreasing, each in [0, inWidth). Source rows are read only within
    // [0, inWidth). An empty table, or a row narrower than 16, gathers one sample at a time.
    void Prepare(const std::vector<int> &columns, int inWidth);
    int Outputs() const { return int(m_columns.size()); }

    // Writes Outputs() samples at out, and up to kSpill bytes after them; with a null kernel,
    // or a table of no pieces, one sample at a time.
    void Run(const uint8_t *in, uint8_t *out) const { Run(in, out, m_kernel); }
    void Run(const uint8_t *in, uint8_t *out, GatherKernel kernel) const;

private:
    std::vector<int> m_columns;
    std::vector<GatherPiece> m_pieces;
    GatherKernel m_kernel = nullptr;
};

}  // namespace scalecore

#endif
