/*
 * Creates, tears down and recycles one decoder instance, and prepares the per-layer buffers and
 * first-macroblock addressing of a picture. decoder_ctx_init writes the non-zero start fields and
 * then starts the loop-filter worker. decoder_ctx_free stops that worker before release_state
 * frees what the instance owns, while decoder_ctx_reset only drains it and then zeroes every byte
 * outside ctx->lf. alloc_layer_buffers sizes the current layer's buffers from mb_width and
 * mb_height. reset_picture_state derives strides, block offsets and sample pointers from the
 * layer's current frame and first_mb.
 */
#include "decoder_ctx.h"

#include <cstddef>
#include <cstring>

#include "mem.h"
#include "output_queue.h"

namespace {

// The fields of a new instance that are not zero.
void set_initial_state(decoder_ctx *ctx)
{
    ctx->mb.lines_next = -1;
    ctx->cipher_type = ctx->hash_type = ctx->sign_type = -1;
    std::memset(ctx->key, 0, sizeof ctx->key);
    ctx->key_len = 0;
    for (layer_ctx &layer : ctx->layer) {
        for (auto &rec : layer.nb_default) {
            const int16_t defaults[6] = {0, 0, 1, -1, 0, 0};
            std::memcpy(rec, defaults, sizeof defaults);
        }
        layer.picture_done = 1;
        layer.poc_last_out = -1;
    }
    ctx->prev_pic_num = -1;
    ctx->frame_num = -1;
    ctx->last_sps_id = -1;
    // This overwrites the queue without releasing its list, so it may run only on a new instance
    // or after release_state.
    ctx->queue = output_queue{};
}

// Everything the instance owns but its worker.
void release_state(decoder_ctx *ctx)
{
    // Pictures waiting for output are released before the frame list; the count is then cleared so
    // that the queue reads as empty.
    output_wait_release(ctx);
    frame_queue_release(&ctx->queue.list);
    ctx->queue.count = 0;
    for (layer_ctx &layer : ctx->layer) {
        frame_unref(&layer.cur);
        frame_unref(&layer.output);
        frame_unref(&layer.output_before);
        frame_unref(&layer.ref0);
        frame_unref(&layer.ref1);
        frame_pool_destroy(&layer.pool);
        for (uint8_t *&buf : layer.buf)
            mem_freep(&buf);
        mem_freep(&layer.region_map);
        mem_freep(&layer.region_next);
    }
    pps_free_arrays(ctx);
    sec_state_free(ctx);
    mem_freep(&ctx->pad_block_buf);
    ctx->pad_block_cap = 0;
    mem_freep(&ctx->enh_buf);
    mem_freep(&ctx->buf256);
    mem_freep(&ctx->pic_work_buf);
    mem_freep(&ctx->nal_work_buffer);
    ctx->nal_work_capacity = 0;
}

} // namespace

int decoder_ctx_init(decoder_ctx *ctx)
{
    set_initial_state(ctx);
    return lf_worker_start(ctx);
}

int decoder_ctx_free(decoder_ctx *ctx)
{
    // The worker may still be filtering into pictures: it goes first.
    lf_worker_stop(ctx);
    release_state(ctx);
    return 0;
}

void decoder_ctx_reset(decoder_ctx *ctx)
{
    // Draining first stops the worker from touching pictures that release_state is about to
    // unreference.
    lf_worker_drain(ctx);
    release_state(ctx);
    // Back to the zeroed state of a new instance, but for the worker, which sleeps on its
    // own mutex and conditions inside ctx->lf.
    auto *bytes = reinterpret_cast<unsigned char *>(ctx);
    // Two memsets cover [0, lf_begin) and [lf_end, end of record), so the worker's mutex and
    // conditions survive the reset untouched.
    const size_t lf_begin = offsetof(decoder_ctx, lf), lf_end = lf_begin + sizeof(lf_worker);
    std::memset(bytes, 0, lf_begin);
    std::memset(bytes + lf_end, 0, sizeof(decoder_ctx) - lf_end);
    // Runs after the zeroing so that the non-zero defaults come back.
    set_initial_state(ctx);
}

int alloc_layer_buffers(decoder_ctx *ctx)
{
    const size_t w = static_cast<size_t>(ctx->mb_width);
    const size_t h = static_cast<size_t>(ctx->mb_height);
    // The check guards against zero or negative sizes: a negative width cast to size_t would
    // produce huge allocation sizes. Empty geometry returns -2, while allocation failure returns
    // -1.
    if (ctx->mb_width < 1 || ctx->mb_height < 1)
        return -2;
    // Example with mb_width 120 and mb_height 68: LB_MV_ROW0 takes 24*120+12 = 2892 bytes,
    // LB_COLOCATED_MOTION takes 48*120*68 = 391680 and LB_MB_STAMP takes 4*120*68 = 32640.
    const size_t sizes[LB_COUNT] = {
        w, w, 4 * w, 24 * w + 12, 24 * w + 12, 24 * w, 32 * w + 32, 20 * w, 20 * w,
        4 * w, 4 * w, 4 * w, 48 * w * h, w * h, 4 * w, 4 * w, 4 * w * h,
    };
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    // A buffer that already exists is kept as it is, so a repeated call only allocates the ones
    // still missing.
    for (int i = 0; i < LB_COUNT; ++i) {
        // buf256 lives in ctx and is shared by both layers; it is allocated once, when the loop
        // first reaches LB_LEFT_SLICE_IDS.
        if (i == LB_LEFT_SLICE_IDS && !ctx->buf256 && !(ctx->buf256 = static_cast<uint8_t *>(mem_alloc(256))))
            return -1;
        if (!layer.buf[i] && !(layer.buf[i] = static_cast<uint8_t *>(mem_alloc(sizes[i])))) {
            // A half-made set must not look allocated: the first buffer marks it.
            mem_freep(&layer.buf[0]);
            return -1;
        }
    }
    // The 4*w enhancement buffer is made only for layer 1 of a stream with an enhancement layer.
    if (ctx->cur_layer == 1 && ctx->has_enhancement && !ctx->enh_buf &&
        !(ctx->enh_buf = static_cast<uint8_t *>(mem_alloc(4 * w))))
        return -1;
    return 0;
}

int reset_picture_state(decoder_ctx *ctx)
{
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    frame_buf *pic = layer.cur;
    if (!pic || ctx->mb_width < 1)
        return -2;
    // s is the number of bytes per sample. v is the number of chroma lines per macroblock: 8 for
    // chroma_format 1, otherwise 16.
    const int32_t s = ctx->bit_depth > 8 ? 2 : 1;
    const int32_t v = ctx->chroma_format == 1 ? 8 : 16;
    const int32_t l = pic->stride[0];
    const int32_t k = pic->stride[1];
    layer.luma_stride = l;
    layer.chroma_stride = k;
    // These are byte offsets of the last line of a macroblock. With luma stride 1920 the luma
    // offset is 15*1920 = 28800.
    ctx->mb.bottom_row[0] = 15 * l;
    ctx->mb.bottom_row[1] = (v - 1) * k;

    // Entries 0..3 are the 8x8 origins in raster order, and entries 4+4b..7+4b are the four 4x4
    // origins inside 8x8 block b. For 8-bit luma with stride 1920, entry 15 is 8*1920 + 4*1920 + 4
    // = 23044.
    const int32_t origin8[4] = {0, 8 * s, 8 * l, 8 * l + 8 * s};
    const int32_t step4[4] = {0, 4 * s, 4 * l, 4 * l + 4 * s};
    for (int b = 0; b < 4; ++b) {
        layer.blk_offset[b] = origin8[b];
        for (int i = 0; i < 4; ++i)
            layer.blk_offset[4 + 4 * b + i] = origin8[b] + step4[i];
    }

    // Splits the address into column and row: with mb_width 120, first_mb 250 gives x 10 and y 2.
    const int32_t a = layer.first_mb;
    layer.first_mb_x = a % ctx->mb_width;
    layer.first_mb_y = a / ctx->mb_width;
    // x and y are 64-bit so that products such as 16*y*l are computed without 32-bit overflow on
    // tall pictures.
    const int64_t x = layer.first_mb_x, y = layer.first_mb_y;
    layer.mb_x = layer.first_mb_x;
    layer.mb_y = layer.first_mb_y;
    layer.cur_mb_addr = a;
    layer.mb_avail = 0;
    // Each macroblock row spans 16 luma lines and each column 16 samples of s bytes. With 8-bit
    // samples, stride 1920 and x 10, y 2, the offset is 61440 + 160 = 61600.
    layer.mb_plane[0] = pic->plane[0] + 16 * y * l + 16 * s * x;
    if (pic->plane_count == 3) {
        // Chroma steps v lines per macroblock row but only 8 samples per column.
        layer.mb_plane[1] = pic->plane[1] + v * y * k + 8 * s * x;
        layer.mb_plane[2] = pic->plane[2] + v * y * k + 8 * s * x;
    } else {
        // A picture without three planes leaves both chroma pointers null.
        layer.mb_plane[1] = layer.mb_plane[2] = nullptr;
    }
    return 0;
}
