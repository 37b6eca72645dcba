// The unfiltered edges of a finished macroblock kept for intra prediction: inline in the
// macroblock decoders, which run it once per macroblock.
#pragma once
#include <cstdint>
#include <cstring>

#include "decoder_ctx.h"
#include "lf_worker.h"

namespace intra_edges {

// The right columns of the finished macroblock, for the next one to read once the loop
// filter has the macroblock's record (once per handed-over row of records).
template <typename P>
[[gnu::noinline]] void keep_columns(decoder_ctx *ctx)
{
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    mb_work &mb = ctx->mb;
    const int32_t ls = layer.luma_stride, cs = layer.chroma_stride;
    const uint8_t *y = layer.mb_plane[0];
    const uint8_t *const c[2] = {layer.mb_plane[1], layer.mb_plane[2]};
    const int chroma_format = ctx->chroma_format;
    P *col = reinterpret_cast<P *>(mb.left_col);
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r)
        col[r] = reinterpret_cast<const P *>(y + r * ls)[15];
    if (chroma_format == 0)
        return;
    const int rows = chroma_format == 2 ? 16 : 8;
    for (int p = 0; p < 2; ++p) {
        // Rows 0..7 at 1..8, rows 8..15 (4:2:2) at 11..18.
        P *cc = reinterpret_cast<P *>(mb.left_col_chroma[p]);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            cc[1 + r] = reinterpret_cast<const P *>(c[p] + r * cs)[7];
        if (rows == 16) {
#pragma GCC unroll 8
            for (int r = 8; r < 16; ++r)
                cc[3 + r] = reinterpret_cast<const P *>(c[p] + r * cs)[7];
        }
    }
}

template <typename P>
[[gnu::always_inline]] inline void keep_edges(decoder_ctx *ctx)
{
    // Everything is read before the first store: the sample stores may alias any field.
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    mb_work &mb = ctx->mb;
    const int32_t x = layer.mb_x;
    P *const line = reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE]) + 16 * x;
    const uint8_t *const bottom = layer.mb_plane[0] + mb.bottom_row[0];
    // The right column stays readable in the picture until the loop filter gets the
    // macroblock: kept only when its record is about to be handed over.
    const bool keep_column = ctx->lf.fill >= ctx->lf.row_width;
    const bool chroma = ctx->chroma_format != 0;
    const P corner = line[15];
    uint8_t row[16 * sizeof(P)];
    std::memcpy(row, bottom, sizeof row);
    if (chroma) {
        const int64_t cx = 8 * int64_t(x);
        P *const cb = reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE_CB]) + cx;
        P *const cr = reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE_CR]) + cx;
        const int64_t last = mb.bottom_row[1];
        const P corner_b = cb[7], corner_r = cr[7];
        uint8_t row_b[8 * sizeof(P)], row_r[8 * sizeof(P)];
        std::memcpy(row_b, layer.mb_plane[1] + last, sizeof row_b);
        std::memcpy(row_r, layer.mb_plane[2] + last, sizeof row_r);
        mb.corner[1] = corner_b;
        mb.corner[2] = corner_r;
        std::memcpy(cb, row_b, sizeof row_b);
        std::memcpy(cr, row_r, sizeof row_r);
    }
    mb.corner[0] = corner;
    mb.corner_kept = 1;
    std::memcpy(line, row, sizeof row);
    mb.left_col_kept = keep_column;
    if (keep_column) {
        keep_columns<P>(ctx);
        lf_worker_flush(ctx);
    }
}

// Copies the run of bottom rows waiting in the picture to the lines, keeping the top-left
// samples of the macroblock after it first.
template <typename P>
[[gnu::noinline]] void copy_run(decoder_ctx *ctx)
{
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    mb_work &mb = ctx->mb;
    const int64_t from = mb.lines_from, end = from + (mb.lines_next - mb.lines_first);
    const size_t n = static_cast<size_t>(end - from);
    const uint8_t *const src[3] = {mb.lines_src[0], mb.lines_src[1], mb.lines_src[2]};
    const bool chroma = ctx->chroma_format != 0;
    P *const line = reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE]);
    P *const cline[2] = {reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE_CB]),
                         reinterpret_cast<P *>(layer.buf[LB_INTRA_LINE_CR])};
    mb.corner_kept = 1;
    mb.lines_next = -1;
    mb.corner[0] = line[16 * end - 1];
    if (chroma) {
        mb.corner[1] = cline[0][8 * end - 1];
        mb.corner[2] = cline[1][8 * end - 1];
        std::memcpy(cline[0] + 8 * from, src[1], 8 * sizeof(P) * n);
        std::memcpy(cline[1] + 8 * from, src[2], 8 * sizeof(P) * n);
    }
    std::memcpy(line + 16 * from, src[0], 16 * sizeof(P) * n);
}

// In a slice walked in rows, the bottom rows of the macroblocks of a row wait in the picture
// and go to the lines as one run when the row ends or the loop filter is to get their records;
// the next macroblock then finds its top-left samples still in the lines. Else as keep_edges.
template <typename P>
[[gnu::always_inline]] inline void store_edges(decoder_ctx *ctx, const layer_ctx &layer)
{
    mb_work &mb = ctx->mb;
    const int32_t a = layer.cur_mb_addr;
    const bool keep_column = ctx->lf.fill >= ctx->lf.row_width;
    if (mb.lines_next == a) {
        mb.lines_next = a + 1;
    } else if (ctx->walk_in_rows && !ctx->has_enhancement) {
        if (mb.lines_next >= 0)
            copy_run<P>(ctx);
        const bool chroma = ctx->chroma_format != 0;
        const int32_t x = layer.mb_x;
        mb.lines_first = a;
        mb.lines_next = a + 1;
        mb.lines_end = a - x + ctx->mb_width;
        mb.lines_from = x;
        mb.lines_src[0] = layer.mb_plane[0] + mb.bottom_row[0];
        mb.lines_src[1] = chroma ? layer.mb_plane[1] + mb.bottom_row[1] : nullptr;
        mb.lines_src[2] = chroma ? layer.mb_plane[2] + mb.bottom_row[1] : nullptr;
        mb.corner_kept = 0;   // until the run is copied
    } else {
        if (mb.lines_next >= 0)
            copy_run<P>(ctx);
        keep_edges<P>(ctx);
        return;
    }
    if (keep_column || mb.lines_next == mb.lines_end)
        copy_run<P>(ctx);
    mb.left_col_kept = keep_column;
    if (keep_column) {
        keep_columns<P>(ctx);
        lf_worker_flush(ctx);
    }
}

} // namespace intra_edges

// Keeps the unfiltered bottom rows and corners of the finished macroblock (or leaves them in
// the picture until its run is copied), and its right columns when its loop-filter record is
// handed over next (else the next macroblock reads them from the picture); then hands the
// records over when they fill a row (lf_worker_flush, which does nothing with fewer).
[[gnu::always_inline]] inline void finish_mb_edges(decoder_ctx *ctx)
{
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    if (ctx->bit_depth > 8)
        intra_edges::store_edges<uint16_t>(ctx, layer);
    else
        intra_edges::store_edges<uint8_t>(ctx, layer);
}

// Copies the bottom rows still waiting in the picture to the intra lines: when a slice ends,
// before the loop filter gets the rest of its records or a picture is concealed.
inline void finish_intra_lines(decoder_ctx *ctx)
{
    if (ctx->mb.lines_next < 0)
        return;
    if (ctx->bit_depth > 8)
        intra_edges::copy_run<uint16_t>(ctx);
    else
        intra_edges::copy_run<uint8_t>(ctx);
}
