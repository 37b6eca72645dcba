// The unfiltered edges of a finished macroblock kept for intra prediction: inline in the
// macroblock decoders, which run it once per macroblock.
#pragma once
#include <cstdint>
#include <cstring>

#include "decoder_ctx.h"

namespace intra_edges {

template <typename P>
[[gnu::always_inline]] inline void keep_edges(decoder_ctx *ctx)
{
    // Everything is read before the first store: the sample stores may alias any field.
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    mb_work &mb = ctx->mb;
    const int32_t x = layer.mb_x, ls = layer.luma_stride, cs = layer.chroma_stride;
    const int chroma_format = ctx->chroma_format;
    P *line = reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE]) + 16 * x;
    P *const cline[2] = {reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE_CB]) + 10 * x,
                         reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE_CR]) + 10 * x};
    const uint8_t *y = layer.mb_plane[0];
    const uint8_t *const c[2] = {layer.mb_plane[1], layer.mb_plane[2]};
    // The right column stays readable in the picture until the loop filter gets the
    // macroblock: kept only when its record is about to be handed over.
    const bool keep_column = ctx->lf.fill >= ctx->lf.row_width;
    mb.corner[0] = line[15];
    std::memcpy(line, y + 15 * ls, 16 * sizeof(P));
    mb.left_col_kept = keep_column;
    if (keep_column) {
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r)
            reinterpret_cast<P *>(mb.left_col)[r] = reinterpret_cast<const P *>(y + r * ls)[15];
    }
    if (chroma_format == 0)
        return;
    const int rows = chroma_format == 2 ? 16 : 8;
#pragma GCC unroll 2
    for (int p = 0; p < 2; ++p) {
        mb.corner[1 + p] = cline[p][8];
        std::memcpy(cline[p] + 1, c[p] + (rows - 1) * cs, 8 * sizeof(P));
        if (!keep_column)
            continue;
        // Rows 0..7 at 1..8, rows 8..15 (4:2:2) at 11..18.
        P *col = reinterpret_cast<P *>(mb.left_col_chroma[p]);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            col[1 + r] = reinterpret_cast<const P *>(c[p] + r * cs)[7];
        if (rows == 16) {
#pragma GCC unroll 8
            for (int r = 8; r < 16; ++r)
                col[3 + r] = reinterpret_cast<const P *>(c[p] + r * cs)[7];
        }
    }
}

} // namespace intra_edges

// Keeps the unfiltered bottom rows and corners of the finished macroblock, and its right
// columns when its loop-filter record is handed over next (else the next macroblock reads
// them from the picture). Runs before the record is handed over.
inline void store_intra_edges(decoder_ctx *ctx)
{
    if (ctx->bit_depth > 8)
        intra_edges::keep_edges<uint16_t>(ctx);
    else
        intra_edges::keep_edges<uint8_t>(ctx);
}
