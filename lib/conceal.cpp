#include "conceal.h"

#include <cstring>

#include "decoder_ctx.h"

namespace {

// One macroblock's block of a plane: rows x bytes at (x, y) in block units.
struct plane_block {
    int32_t rows, bytes;
};

void copy_block(uint8_t *dst, const uint8_t *src, int64_t stride, plane_block b)
{
    for (int32_t r = 0; r < b.rows; ++r)
        std::memcpy(dst + r * stride, src + r * stride, static_cast<size_t>(b.bytes));
}

void fill_block(uint8_t *dst, int64_t stride, plane_block b, int32_t bit_depth)
{
    const uint16_t mid = static_cast<uint16_t>(1u << (bit_depth - 1));
    for (int32_t r = 0; r < b.rows; ++r) {
        uint8_t *row = dst + r * stride;
        if (bit_depth > 8) {
            for (int32_t i = 0; i < b.bytes / 2; ++i)
                std::memcpy(row + 2 * i, &mid, 2);
        } else {
            std::memset(row, static_cast<int>(mid), static_cast<size_t>(b.bytes));
        }
    }
}

bool same_layout(const frame_buf *ref, const frame_buf *cur)
{
    if (!ref || ref->format != cur->format || ref->width != cur->width || ref->height != cur->height ||
        ref->plane_count != cur->plane_count)
        return false;
    for (int32_t p = 0; p < cur->plane_count; ++p)
        if (!ref->plane[p] || ref->stride[p] != cur->stride[p])
            return false;
    return true;
}

// Fills the macroblocks of a layer's picture in decoding that no slice decoded, its geometry
// given (the context holds the geometry of the layer of the slice at hand).
void conceal_layer(decoder_ctx *ctx, layer_ctx &layer, int32_t w, int32_t total, bool idr, bool keep_motion)
{
    frame_buf *cur = layer.cur;
    const uint32_t *stamp = reinterpret_cast<const uint32_t *>(layer.buf[LB_MB_STAMP]);
    if (!cur || !stamp || layer.mbs_decoded >= total)
        return;
    // The worker may still filter rows next to the macroblocks filled here.
    lf_worker_wait_idle(ctx);
    const frame_buf *src = !idr && same_layout(layer.ref0, cur) ? layer.ref0 : nullptr;
    // The picture's own layout, not the context's: a damaged stream can change the sequence's
    // bit depth, chroma format or size after the picture was allocated.
    const bool wide = cur->format == FRAME_FMT_400_16 || cur->format == FRAME_FMT_420_16 ||
                      cur->format == FRAME_FMT_422_16;
    const int32_t s = wide ? 2 : 1;
    const int32_t bit_depth = wide ? (ctx->bit_depth > 8 ? ctx->bit_depth : 10) : 8;
    const int32_t chroma_rows = cur->format == FRAME_FMT_422 || cur->format == FRAME_FMT_422_16 ? 16 : 8;
    const int64_t frame_mbs_w = (int64_t{cur->width} + 15) / 16;
    const int64_t frame_mbs_h = (int64_t{cur->height} + 15) / 16;
    for (int32_t a = 0; a < total; ++a) {
        if (stamp[a] == layer.pic_serial)
            continue;
        const int64_t x = a % w, y = a / w;
        if (x >= frame_mbs_w || y >= frame_mbs_h)
            continue;
        for (int32_t p = 0; p < cur->plane_count && p < 3; ++p) {
            const plane_block b = p == 0 ? plane_block{16, 16 * s} : plane_block{chroma_rows, 8 * s};
            const int64_t stride = cur->stride[p];
            const int64_t offset = y * b.rows * stride + x * b.bytes;
            if (src)
                copy_block(cur->plane[p] + offset, src->plane[p] + offset, stride, b);
            else
                fill_block(cur->plane[p] + offset, stride, b, bit_depth);
        }
        // A B picture's direct mode finds no motion of the reference here.
        if (!keep_motion && ctx->pic_type != 3 && layer.buf[LB_COLOCATED_KIND])
            layer.buf[LB_COLOCATED_KIND][a] = 0;
    }
}

} // namespace

void conceal_missing_mbs(decoder_ctx *ctx, bool failed)
{
    // An IDR picture begins a sequence: nothing before it is shown in its place.
    const bool idr = ctx->nal_type == 2 || ctx->nal_type == 4;
    conceal_layer(ctx, ctx->layer[ctx->cur_layer], ctx->mb_width, ctx->mb_total, idr, failed);
}

void conceal_base_in_decoding(decoder_ctx *ctx)
{
    layer_ctx &base = ctx->layer[0];
    if (ctx->cur_layer != 1 || base.picture_done == 1 || base.poc_cur != ctx->layer[1].poc_cur || !base.cur ||
        base.cur->width != 16 * ctx->base_mb_width || base.cur->height != 16 * ctx->base_mb_height)
        return;
    // The base picture of an enhancement IDR picture is an IDR picture.
    conceal_layer(ctx, base, ctx->base_mb_width, ctx->base_mb_count, ctx->nal_type == 4, true);
}
