/*
 * Picks the SSSE3 gather kernel once per process and cuts a column table into pieces for it. Run
 * then sends a row through the kernel, or gathers one byte at a time when there is no kernel or no
 * pieces.
 */
#include "gather.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace scalecore {

GatherKernel BestGatherKernel()
{
    // Decided on the first call only, so later changes to the environment are not seen.
    static const GatherKernel kernel = []() -> GatherKernel {
        const char *portable = std::getenv("SCALECORE_PORTABLE");
        if (portable && std::strcmp(portable, "1") == 0)
            return nullptr;
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") ? gather_row_ssse3 : nullptr;
    }();
    return kernel;
}

void RowGather::Prepare(const std::vector<int> &columns, int inWidth)
{
    m_columns = columns;
    m_pieces.clear();
    m_kernel = BestGatherKernel();
    // Narrower rows get no pieces, so Run gathers these one byte at a time.
    if (inWidth < 16)
        return;
    const size_t n = columns.size();
    for (size_t x = 0; x < n;) {
        GatherPiece piece;
        // 0x80 in a shuffle lane writes zero; the lanes no output uses are filled by the next
        // piece's store.
        std::memset(piece.shuffle, 0x80, sizeof piece.shuffle);
        // The 16 bytes read end inside the row.
        piece.base = std::min(columns[x], inWidth - 16);
        piece.start = int32_t(x);
        // A piece ends at 16 outputs, or at the first column 16 or more past base. For example,
        // with inWidth 20 and column 18, base is 4 and the shuffle lane is 14.
        for (int k = 0; k < 16 && x < n && columns[x] - piece.base < 16; ++k, ++x)
            piece.shuffle[k] = uint8_t(columns[x] - piece.base);
        m_pieces.push_back(piece);
    }
}

void RowGather::Run(const uint8_t *in, uint8_t *out, GatherKernel kernel) const
{
    if (kernel && !m_pieces.empty()) {
        kernel(in, out, m_pieces.data(), m_pieces.size());
        return;
    }
    const int *column = m_columns.data();
    for (size_t x = 0, n = m_columns.size(); x < n; ++x)
        out[x] = in[column[x]];
}

}  // namespace scalecore
