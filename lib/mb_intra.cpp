/*
 * Decodes an intra macroblock. After the shared context is loaded, it reads the base-prediction
 * flag on enhancement slices, the luma prediction modes into a per-macroblock grid, the chroma
 * modes, and the coded block pattern with the QP change. It then predicts each block and adds its
 * residual, or takes the prediction from a co-located base-layer picture. Bits come either from
 * the plain bit reader with VLC tables or from the arithmetic decoder, chosen by the picture
 * parameter set and fixed as template arguments. Results go to the work area and per-row buffers
 * for neighbouring macroblocks, and a base picture's borders are padded before it is read.
 */
#include "mb_intra.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "aec.h"
#include "decoder_ctx.h"
#include "intra_edges.h"
#include "ipred.h"
#include "lf_record_fill.h"
#include "mb_context.h"
#include "mb_neighbours.h"
#include "vlc_residual.h"
#include "vlc_tables.h"

namespace {

// True for the two NAL types on which decode_intra_mb reads a base-prediction flag, and only when
// the sequence has svc_flag set.
bool enhancement_slice(const decoder_ctx *ctx) { return ctx->nal_type == 3 || ctx->nal_type == 4; }

// A luma mode code of the VLC mode from one bit window: -1 for the flag "predicted mode",
// else the 2-bit remainder. Reads exactly as read_bit then read_bits(2) would.
int32_t read_mode_code(bit_reader *br)
{
    if (br->position > br->length) {
        br->data = br->end;     // the flag reads as 0, the remainder marks the reader exhausted
        return 0;
    }
    // The flag is the window's top bit and the remainder the two bits below it, so one window
    // serves the whole code; the second length check sits where read_bits would fail.
    const uint32_t w = bit_window(br, br->position);
    br->position += 1;
    if (w >> 31)
        return -1;
    if (br->position > br->length) {
        br->data = br->end;
        return 0;
    }
    br->position += 2;
    return static_cast<int32_t>((w >> 29) & 3);
}

// The mode of a block from its prediction and a mode code of read_mode_code.
inline int32_t luma_mode(int32_t pred, int32_t code)
{
    // The remainder counts the modes other than the prediction, so values at or above it shift up
    // by one: with pred 2, codes 0, 1, 2 and 3 give modes 0, 1, 3 and 4.
    return code < 0 ? pred : code + (code >= pred);
}

// The predicted mode of the block at grid position p: the lesser of the modes above and to
// the left, 2 where either is unavailable.
inline int32_t predicted_mode(const int32_t *grid, int p, int w)
{
    // w is the grid's row width, so p - w is the block above and p - 1 the block to the left; any
    // negative mode there counts as unavailable.
    const int32_t pred = std::min(grid[p - w], grid[p - 1]);
    return pred < 0 ? 2 : pred;
}

// [lesser of the two neighbour modes + 1][top three bits of a window at a VLC mode code]: the
// block's mode in bits 0..3, the code's length in bits 4..7. A 1 flag (codes 4..7) takes the
// predicted mode in one bit, a 0 flag and two bits the remainder, which skips it; row 0, a
// neighbour without a mode, predicts mode 2.
struct mode_code_table {
    uint8_t mode[16][8];
    constexpr mode_code_table() : mode()
    {
        for (int r = 0; r < 16; ++r) {
            // Row r serves a lesser neighbour mode of r - 1. With lesser mode 1, row 2 predicts 1:
            // window bits 010 give remainder 2, which is at least 1, so mode 3 with length 3,
            // entry 3 + 48 = 51; bits 1xx give entry 1 + 16 = 17.
            const int pred = r == 0 ? 2 : r - 1;
            for (int code = 0; code < 8; ++code) {
                const int rem = code & 3;
                mode[r][code] = static_cast<uint8_t>(code >= 4 ? pred + 16 : ((rem + (rem >= pred)) & 15) + 48);
            }
        }
    }
};
constexpr mode_code_table kModeOfCode;

// Luma modes of the macroblock into the work-area grid, each predicted from the grid: the
// macroblocks read_luma_modes leaves.
template <bool is8, bool aec>
[[gnu::noinline]] void read_luma_modes_other(decoder_ctx *ctx)
{
    mb_work &mb = ctx->mb;
    // The grid is one column wider than the blocks (3 for the 2x2 8x8 blocks, 5 for the 4x4 ones),
    // and pos lists cells in decoding order, so each block predicts from modes already written in
    // this call.
    int32_t *grid = is8 ? mb.mode8 : mb.mode4;
    const int w = is8 ? 3 : 5;
    constexpr int count = is8 ? 4 : 16;
    const uint8_t *pos = is8 ? mode8_grid_pos : mode4_grid_pos;
    bit_reader *br = &ctx->bs;
    // With base prediction no code is read, and every mode is its prediction.
    if (mb.base_pred_flag) {
        for (int i = 0; i < count; ++i)
            grid[pos[i]] = predicted_mode(grid, pos[i], w);
    } else if (aec) {
        for (int i = 0; i < count; ++i) {
            const int32_t pred = predicted_mode(grid, pos[i], w);
            // The arithmetic path reads the predicted-mode flag, and reads the remainder only on a
            // 0 flag.
            grid[pos[i]] = aec_read_pred_mode_flag(ctx) ? pred : luma_mode(pred, aec_read_intra_luma_pred_mode(ctx));
        }
    } else {
        for (int i = 0; i < count; ++i)
            grid[pos[i]] = luma_mode(predicted_mode(grid, pos[i], w), read_mode_code(br));
    }
}

// Luma modes of the macroblock into the work-area grid, each predicted from the grid.
template <bool is8, bool aec>
void read_luma_modes(decoder_ctx *ctx)
{
    mb_work &mb = ctx->mb;
    int32_t *grid = is8 ? mb.mode8 : mb.mode4;
    const int w = is8 ? 3 : 5;
    constexpr int count = is8 ? 4 : 16;
    const uint8_t *pos = is8 ? mode8_grid_pos : mode4_grid_pos;
    bit_reader *br = &ctx->bs;
    uint64_t bits;
    // Every code (a 1 flag, or a 0 flag and two bits) lies in the payload and in one window of
    // at least 57 sure bits: all from it, without branches.
    if (aec || mb.base_pred_flag || br->position + 3 * count > br->length || !bit_window64_inline(br, &bits)) {
        read_luma_modes_other<is8, aec>(ctx);
        return;
    }
    // Fast path: the length check leaves room for 3 bits per block (48 for 4x4, within the 57-bit
    // window), so each code comes from the top of bits by table lookup, with no bounds checks.
    int32_t used = 0;
#pragma GCC unroll 16
    for (int i = 0; i < count; ++i) {
        const int32_t lesser = std::min(grid[pos[i] - w], grid[pos[i] - 1]);
        // (lesser + 1) & 15 maps an unavailable neighbour, -1, to row 0; the top three bits cover
        // both code shapes, since the entry of a 1 flag ignores the two bits after it.
        const int entry = kModeOfCode.mode[(lesser + 1) & 15][bits >> 61];
        grid[pos[i]] = entry & 15;
        const int n = entry >> 4;
        // Shifting by the entry's length moves the next code to the top; used totals the lengths
        // so position advances once, ending where the slow path would.
        bits <<= n;
        used += n;
    }
    br->position += used;
}

// Coded block pattern and QP change; 0, -2 or -11.
int read_cbp_and_qp(decoder_ctx *ctx, int32_t mb_type, bool is8, bool aec)
{
    mb_work &mb = ctx->mb;
    bit_reader *br = &ctx->bs;
    const int fmt = ctx->chroma_format;
    // 4:2:0 codes a 6-bit pattern through a 64-entry map, other formats a 4-bit one through a
    // 16-entry map.
    const int32_t map_size = fmt == 1 ? 64 : 16;
    auto refuse = [](int32_t code) {
        std::printf("illegal intra cbp code%d\n", code);
        return -2;
    };
    if (!aec) {
        // In the VLC case an 8x8 macroblock type carries the pattern code itself as mb_type - 1
        // (type 5 gives code 4); 4x4 macroblocks read it as ue.
        const int32_t code = is8 ? mb_type - 1 : read_ue(br);
        if (code < 0 || code >= map_size)
            return refuse(code);
        mb.cbp = fmt == 1 ? cbp_map_420[code][0] : cbp_map_4bit[code][0];
        // 4:2:2 adds a second 4-bit pattern in bits 4..7, which chroma_block_residual takes as the
        // Cb and Cr blocks of the lower half.
        if (fmt == 2) {
            const int32_t upper = read_ue(br);
            if (upper < 0 || upper > 15)
                return refuse(upper);
            mb.cbp += cbp_map_4bit[upper][0] << 4;
        }
        // For 4x4 macroblocks, each 8x8 quadrant k whose cbp bit is set reads a 4-bit pattern of
        // its four 4x4 blocks.
        if (!is8) {
            for (int k = 0; k < 4; ++k) {
                if (!(mb.cbp & (1 << k)))
                    continue;
                const int32_t c = read_ue(br);
                if (c < 0 || c > 15)
                    return refuse(c);
                mb.cbp4x4[k] = cbp_map_4bit[c][0];
            }
        }
        // The QP change is read only when some block is coded and the slice QP is not fixed; the
        // sum is formed in 64 bits, so a large se value cannot overflow before mb_qp_wrap.
        if (mb.cbp && !ctx->fixed_slice_qp)
            ctx->mb_qp = mb_qp_wrap(static_cast<int64_t>(ctx->mb_qp) + read_se(br), ctx->bit_depth);
        return 0;
    }
    // Arithmetic path: returns -11 before reading when the arithmetic decoder has run out of data.
    if (aec_data_exhausted(ctx))
        return -11;
    const int32_t cbp = aec_read_cbp(ctx);
    if (cbp < 0 || cbp >= map_size)
        return refuse(cbp);
    mb.cbp = cbp;
    if (fmt == 2) {
        const int32_t upper = aec_read_cbp(ctx);
        if (upper < 0 || upper > 15)
            return refuse(upper);
        mb.cbp += upper * 16;
    }
    if (!is8)
        for (int k = 0; k < 4; ++k)
            if (mb.cbp & (1 << k))
                mb.cbp4x4[k] = static_cast<uint8_t>(aec_read_cbp(ctx) & 15);
    // A macroblock with no coded blocks, or with a fixed QP, reads no delta and clears the
    // arithmetic decoder's last-delta state instead.
    if (mb.cbp == 0 || ctx->fixed_slice_qp)
        aec_clear_last_qp_delta(ctx);
    else
        ctx->mb_qp = mb_qp_wrap(static_cast<int64_t>(ctx->mb_qp) + aec_read_mb_qp_delta(ctx), ctx->bit_depth);
    return 0;
}

// Residual of luma block i (4x4 or 8x8) when coded: 0 or -8.
template <bool is8, bool aec>
[[gnu::always_inline]] inline int luma_residual(decoder_ctx *ctx, int i)
{
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    mb_work &mb = ctx->mb;
    // An 8x8 block's bit is cbp bit i; a 4x4 block's bit is bit i & 3 of its quadrant's pattern,
    // so block 6 uses bit 2 of cbp4x4[1].
    const bool coded = is8 ? (mb.cbp >> i) & 1 : (mb.cbp4x4[i >> 2] >> (i & 3)) & 1;
    if (!coded)
        return 0;
    // blk_offset holds the four 8x8 origins first, then the sixteen 4x4 ones from index 4.
    uint8_t *dst = layer.mb_plane[0] + layer.blk_offset[is8 ? i : 4 + i];
    const int32_t ls = layer.luma_stride;
    if (aec) {
        if (is8)
            aec_read_coefs(ctx, ctx->mb_qp, dst, ls, 1);
        else
            aec_read_coefs2(ctx, ctx->mb_qp, dst, ls, 1);
        return 0;
    }
    const int r = is8 ? vlc_read_coefs(ctx, vlc2d_intra_tables, 1, ctx->mb_qp, dst, ls)
                      : vlc_read_coefs2(ctx, vlc2d_intra_tables, 1, ctx->mb_qp, dst, ls);
    return r ? -8 : 0;
}

// Residual of the chroma block for pattern bit 4..7 when that bit is set: even bits are Cb and odd
// bits Cr, and bits 6 and 7 are the lower 8 rows used by 4:2:2; returns 0 or -8.
int chroma_block_residual(decoder_ctx *ctx, int bit, bool aec)
{
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    if (!(ctx->mb.cbp & (1 << bit)))
        return 0;
    const int32_t cs = layer.chroma_stride;
    uint8_t *dst = layer.mb_plane[1 + (bit & 1)] + (bit >= 6 ? 8 * cs : 0);
    // Chroma uses its own quantizer, derived from the macroblock QP.
    const int32_t qp = chroma_qp(ctx, ctx->mb_qp);
    if (aec) {
        aec_read_coefs(ctx, qp, dst, cs, 0);
        return 0;
    }
    return vlc_read_coefs(ctx, vlc2d_chroma_tables, 0, qp, dst, cs) ? -8 : 0;
}

// Origins of the luma blocks in decoding order: 8x8 raster, 4x4 four per 8x8 quadrant.
constexpr uint8_t blk8_x[4] = {0, 8, 0, 8}, blk8_y[4] = {0, 0, 8, 8};
// 4x4 block i lies in 8x8 quadrant i >> 2: blocks 4..7, for instance, cover x 8..15 and y 0..7.
constexpr uint8_t blk4_x[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
constexpr uint8_t blk4_y[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

template <typename P, bool is8, bool aec>
int predict_intra_depth(decoder_ctx *ctx)
{
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    mb_work &mb = ctx->mb;
    // The function tables are indexed by bit depth minus 8, so 8-bit samples use row 0.
    const int row = ctx->bit_depth - 8;
    const int32_t ls = layer.luma_stride;
    const luma_view<P> view(ctx);
    const uint8_t *l = mb.left;
    if (is8) {
        // The low four availability bits select a per-block entry, which is passed to gather_luma
        // with the edges the block's mode needs.
        const uint8_t *ready = intra_ready.blk8[view.avail & 15];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const int32_t mode = mb.mode8[mode8_grid_pos[i]];
            const uint8_t *t = gather_luma<P, 8>(view, blk8_x[i], blk8_y[i], ready[i], luma_edge_need[mode]);
            intra_pred8x8_funcs[row][mode](layer.mb_plane[0] + layer.blk_offset[i], t, l, ls);
            // Each block's residual is added before the next block gathers its edges, so later
            // blocks predict from the reconstructed samples of earlier ones.
            if (luma_residual<is8, aec>(ctx, i) != 0)
                return -8;
        }
    } else {
        const uint8_t *ready = intra_ready.blk4[view.avail & 15];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            const int32_t mode = mb.mode4[mode4_grid_pos[i]];
            const uint8_t *t = gather_luma<P, 4>(view, blk4_x[i], blk4_y[i], ready[i], luma_edge_need[mode]);
            intra_pred4x4_funcs[row][mode](layer.mb_plane[0] + layer.blk_offset[4 + i], t, l, ls);
            if (luma_residual<is8, aec>(ctx, i) != 0)
                return -8;
        }
    }
    // 4:2:2 has two 8-row chroma halves, each with its own mode; 4:2:0 has one and monochrome
    // none.
    const int passes = ctx->chroma_format == 2 ? 2 : ctx->chroma_format == 1 ? 1 : 0;
    const int32_t cs = layer.chroma_stride;
#pragma GCC unroll 2
    for (int j = 0; j < passes; ++j) {
        const int32_t mode = mb.chroma_mode[j];
        const uint8_t *top[2];
        gather_chroma<P>(ctx, j, chroma_edge_need[mode], top);
        const intra_pred_fn pred = intra_pred_chroma_funcs[row][mode];
        pred(layer.mb_plane[1] + 8 * j * cs, top[0], mb.left_c[0], cs);
        pred(layer.mb_plane[2] + 8 * j * cs, top[1], mb.left_c[1], cs);
        // Pass j owns pattern bits 4 + 2j (Cb) and 5 + 2j (Cr), so the lower half uses bits 6 and
        // 7.
        if (chroma_block_residual(ctx, 4 + 2 * j, aec) != 0 || chroma_block_residual(ctx, 5 + 2 * j, aec) != 0)
            return -8;
    }
    return 0;
}

template <bool is8, bool aec>
int predict_intra(decoder_ctx *ctx)
{
    if (ctx->bit_depth > 8)
        return predict_intra_depth<uint16_t, is8, aec>(ctx);
    return predict_intra_depth<uint8_t, is8, aec>(ctx);
}

// The base-layer picture with the current enhancement picture's POC and sample format, tried as
// current, first reference, then second reference; null when none matches.
frame_buf *find_base_picture(decoder_ctx *ctx)
{
    const layer_ctx &base = ctx->layer[0];
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    const int32_t poc = layer.poc_cur;
    // Read in the enhancement picture's sample format: a base picture of another one is none.
    const int32_t format = layer.cur ? layer.cur->format : 0;
    if (base.cur && base.poc_cur == poc && base.cur->format == format)
        return base.cur;
    if (base.ref0 && base.poc_ref0 == poc && base.ref0->format == format)
        return base.ref0;
    if (base.ref1 && base.poc_ref1 == poc && base.ref1->format == format)
        return base.ref1;
    return nullptr;
}

// The prediction of a macroblock whose base picture is missing: the middle sample value, never
// what the buffer held before.
template <typename P>
void predict_middle(const decoder_ctx *ctx, const layer_ctx &layer)
{
    // Middle of the sample range: 128 at 8 bits, 512 at 10.
    const P mid = static_cast<P>(1 << (ctx->bit_depth - 1));
    for (int64_t y = 0; y < 16; ++y)
        std::fill_n(reinterpret_cast<P *>(layer.mb_plane[0] + y * layer.luma_stride), 16, mid);
    if (ctx->chroma_format != 1 && ctx->chroma_format != 2)
        return;
    // Chroma blocks are 8 samples wide, with 8 rows at 4:2:0 and 16 at 4:2:2; other formats fill
    // luma only.
    const int64_t rows = ctx->chroma_format == 1 ? 8 : 16;
    for (int p = 1; p <= 2; ++p)
        for (int64_t y = 0; y < rows; ++y)
            std::fill_n(reinterpret_cast<P *>(layer.mb_plane[p] + y * layer.chroma_stride), 8, mid);
}

// Prediction copied from the base picture, then the residual; when the base picture is missing,
// the middle value is used and the residual is still read.
template <bool is8, bool aec>
int predict_from_base(decoder_ctx *ctx)
{
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    frame_buf *base = find_base_picture(ctx);
    if (!base) {
        std::printf("can not find base layer picture\n");
        if (ctx->bit_depth > 8)
            predict_middle<uint16_t>(ctx, layer);
        else
            predict_middle<uint8_t>(ctx, layer);
    } else {
        const int row = ctx->bit_depth - 8;
        const int64_t s = ctx->bit_depth > 8 ? 2 : 1;
        // Macroblock (mb_x, mb_y) takes the base luma block at (8*mb_x, 8*mb_y); s turns samples
        // into bytes, so mb_x 3 at 16 bits starts 48 bytes in.
        const int32_t x = 8 * layer.mb_x, y = 8 * layer.mb_y;
        // Padding comes first because the kernels read one sample before the block and two after
        // it.
        if (ctx->bit_depth > 8)
            pad_base_block_edges(ctx, base, x, y);
        else
            pad_base_block_edges8(ctx, base, x, y);
        intra_pred_multi_funcs[row](layer.mb_plane[0], base->plane[0] + y * int64_t(base->stride[0]) + x * s,
                                    layer.luma_stride, base->stride[0], 8);
        if (ctx->chroma_format == 1 || ctx->chroma_format == 2) {
            // Chroma base blocks start at 4*mb_x, with n rows: 4 at 4:2:0, and 8 at 4:2:2 with
            // rows scaled by 8 instead of 4.
            const int32_t n = ctx->chroma_format == 1 ? 4 : 8;
            const int64_t cy = ctx->chroma_format == 1 ? 4 * layer.mb_y : 8 * layer.mb_y;
            for (int p = 1; p <= 2; ++p)
                intra_pred_multi_chroma_funcs[row](layer.mb_plane[p],
                                                   base->plane[p] + cy * base->stride[p] + 4 * layer.mb_x * s,
                                                   layer.chroma_stride, base->stride[p], n);
        }
    }
    for (int i = 0; i < (is8 ? 4 : 16); ++i)
        if (luma_residual<is8, aec>(ctx, i) != 0)
            return -8;
    // The VLC chroma residual is read in one call; the arithmetic path walks pattern bits 4..7
    // instead.
    if (!aec)
        return vlc_read_chroma_coefs(ctx) ? -8 : 0;
    for (int bit = 4; bit < 8; ++bit)
        chroma_block_residual(ctx, bit, true);
    return 0;
}

// Leaves QP, coded block pattern and kind for the right neighbour in the work area, and for the
// row below in the row buffers at column mb_x; decode_intra_mb passes kind 1 for 8x8 and 0 for
// 4x4.
void save_context(decoder_ctx *ctx, int32_t kind)
{
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    mb_work &mb = ctx->mb;
    const int32_t x = layer.mb_x;
    mb.left_qp = ctx->mb_qp;
    layer.buf[LB_QP_ROW][x] = static_cast<uint8_t>(ctx->mb_qp);
    mb.left_cbp = mb.cbp;
    layer.buf[LB_CBP_ROW][x] = static_cast<uint8_t>(mb.cbp);
    mb.left_kind = kind;
    reinterpret_cast<int32_t *>(layer.buf[LB_KIND_ROW])[x] = kind;
    if (ctx->cur_layer == 1 && ctx->enh_buf) {
        mb.left_base_pred = mb.base_pred_flag;
        reinterpret_cast<int32_t *>(ctx->enh_buf)[x] = mb.base_pred_flag;
    }
    // Outside pic_type 3 the macroblock's co-located kind entry is cleared.
    if (ctx->pic_type != 3)
        layer.buf[LB_COLOCATED_KIND][layer.cur_mb_addr] = 0;
    // The macroblock's motion entries (5, 6, 9 and 10 of each list) mark it intra for the inter
    // macroblocks of its slice; an I slice has none.
    if (ctx->pic_type == 1)
        return;
    static const int16_t intra_pair[2][MV_FIELDS] = {{0, 0, 1, -2, 0, 0}, {0, 0, 1, -2, 0, 0}};
    for (int list = 0; list < 2; ++list) {
        // Each copy writes two adjacent entries, 5-6 and 9-10, offset by 12 for list 1.
        std::memcpy(mb.mv_cache[12 * list + 5], intra_pair, sizeof intra_pair);
        std::memcpy(mb.mv_cache[12 * list + 9], intra_pair, sizeof intra_pair);
    }
}

// Replicates border samples of a base picture around the 8x8 luma block at (x, y) and its chroma
// blocks, only where those blocks come near the picture's edges.
template <typename P>
void pad_edges(decoder_ctx *ctx, frame_buf *frame, int32_t x, int32_t y)
{
    // s halves chroma height for 4:2:0; chroma width is always halved, so chroma blocks are 4 wide
    // and 4 or 8 rows high.
    const int s = ctx->chroma_format == 1 ? 1 : 0;
    const int planes = ctx->chroma_format == 0 ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
        const bool luma = p == 0;
        const int32_t w = luma ? frame->width : frame->width / 2;
        const int32_t h = luma ? frame->height : frame->height >> s;
        const int32_t bx = luma ? x : x / 2;
        const int32_t by = luma ? y : y >> s;
        const int32_t rows = luma ? 8 : 8 >> s;
        const int32_t cols = luma ? 8 : 4;
        const int32_t stride = frame->stride[p];
        auto at = [&](int32_t cx, int32_t cy) -> P & {
            return reinterpret_cast<P *>(frame->plane[p] + int64_t(cy) * stride)[cx];
        };
        // The upsampling kernels read one sample before the block and two after it.
        for (int32_t r = std::max(by - 1, 0); r <= std::min(by + rows + 1, h - 1); ++r) {
            if (bx < 1)
                at(-1, r) = at(0, r);
            // Example: width 32, block at 24 and 8 wide gives 32 <= 34, so columns 32 and 33 copy
            // column 31.
            if (w <= bx + cols + 2)
                at(w, r) = at(w + 1, r) = at(w - 1, r);
        }
        // Rows are padded after columns and span bx - 1 to bx + cols + 2, so the corners copy
        // columns that were padded already.
        for (int32_t c = bx - 1; c <= bx + cols + 2; ++c) {
            if (by < 1)
                at(c, -1) = at(c, 0);
            if (h <= by + rows + 2)
                at(c, h) = at(c, h + 1) = at(c, h - 1);
        }
    }
}

} // namespace

// 16-bit sample variant; pad_base_block_edges8 below is the 8-bit one.
void pad_base_block_edges(decoder_ctx *ctx, frame_buf *frame, int32_t x, int32_t y)
{
    pad_edges<uint16_t>(ctx, frame, x, y);
}

void pad_base_block_edges8(decoder_ctx *ctx, frame_buf *frame, int32_t x, int32_t y)
{
    pad_edges<uint8_t>(ctx, frame, x, y);
}

// Returns 0, or -2 on a negative type or an illegal mode or pattern, -8 on a residual error, -11
// on exhausted data.
int decode_intra_mb(decoder_ctx *ctx, int32_t mb_type)
{
    if (mb_type < 0)
        return -2;
    mb_work &mb = ctx->mb;
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    bit_reader *br = &ctx->bs;
    const bool aec = ctx->cur_pps->aec_flag != 0;
    // Type 0 is the 4x4 mode; any positive type is 8x8, and its value also carries the VLC pattern
    // code.
    const bool is8 = mb_type >= 1;

    mb_context_load(ctx);
    // Only enhancement slices of an SVC sequence carry the base-prediction flag; otherwise it
    // keeps the value in the work area after mb_context_load.
    if (ctx->cur_sps->svc_flag && enhancement_slice(ctx))
        mb.base_pred_flag = aec ? aec_read_base_pred_flag(ctx) : static_cast<int32_t>(read_bit(br));
    static void (*const read_modes[2][2])(decoder_ctx *) = {
        {read_luma_modes<false, false>, read_luma_modes<false, true>},
        {read_luma_modes<true, false>, read_luma_modes<true, true>}};
    read_modes[is8][aec](ctx);

    // Chroma modes default to 0 and are read only without base prediction and when chroma exists;
    // each must be 0..6.
    mb.chroma_mode[0] = mb.chroma_mode[1] = 0;
    if (!mb.base_pred_flag && ctx->chroma_format != 0) {
        const int32_t m0 = aec ? aec_read_intra_chroma_pred_mode(ctx, 0) : read_ue(br);
        if (m0 < 0 || m0 > 6) {
            std::printf("illegal intra_chroma_pred_mode(%d)\n", m0);
            return -2;
        }
        mb.chroma_mode[0] = m0;
        if (ctx->chroma_format == 2) {
            const int32_t m1 = aec ? aec_read_intra_chroma_pred_mode(ctx, 1) : read_ue(br);
            if (m1 < 0 || m1 > 6) {
                std::printf("illegal intra_chroma_pred_mode_422\n");
                return -2;
            }
            mb.chroma_mode[1] = m1;
        }
    }
    // Chroma modes are stored for the right neighbour and for the row below before the pattern is
    // read, so they remain even when a later step fails.
    mb.left_chroma_mode[0] = mb.chroma_mode[0];
    mb.left_chroma_mode[1] = mb.chroma_mode[1];
    reinterpret_cast<int32_t *>(layer.buf[LB_ROW_A])[layer.mb_x] = mb.chroma_mode[0];
    reinterpret_cast<int32_t *>(layer.buf[LB_ROW_B])[layer.mb_x] = mb.chroma_mode[1];
    store_intra_pred_modes(ctx, mb.chroma_mode, is8);

    // Stops with -11 before the pattern when the bit reader has run out.
    if (bit_reader_exhausted(br))
        return -11;
    const int cbp_result = read_cbp_and_qp(ctx, mb_type, is8, aec);
    if (cbp_result != 0)
        return cbp_result;

    const int32_t kind = is8 ? 1 : 0;
    write_lf_record(ctx, kind);
    // [from the base layer][8x8][arithmetic]
    static int (*const predict[2][2][2])(decoder_ctx *) = {
        {{predict_intra<false, false>, predict_intra<false, true>},
         {predict_intra<true, false>, predict_intra<true, true>}},
        {{predict_from_base<false, false>, predict_from_base<false, true>},
         {predict_from_base<true, false>, predict_from_base<true, true>}}};
    // The table is indexed [base prediction][8x8][arithmetic] and picks one of eight
    // instantiations.
    const int result = predict[mb.base_pred_flag != 0][is8][aec](ctx);
    if (result != 0)
        return result;

    // Exhaustion is checked again after the residual; edges and context are saved only when every
    // step succeeded.
    if (bit_reader_exhausted(br) || (aec && aec_data_exhausted(ctx)))
        return -11;
    finish_mb_edges(ctx);
    save_context(ctx, kind);
    return 0;
}
