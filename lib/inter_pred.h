// Motion-compensated prediction of an inter macroblock into the picture being decoded, from
// the vectors in its motion cache, through the motion-compensation kernel tables.
#pragma once
#include <cstdint>

struct decoder_ctx;
struct layer_ctx;

// Partition layout of each macroblock kind (0..30): 0 one 16x16 prediction, otherwise four 8x8
// ones. For the two-partition B kinds: bits 0/1 forward, 2/3 backward, 4/5 symmetric for
// partition 0/1, and the shape 0x40 16x8, 0x80 8x16.
extern const uint8_t mc_shape_table[31];

// 0, or -2 when a list-0 reference index is 2 or more or names a missing reference picture
// (and when a list-1 vector meets a missing backward reference); a reference whose size,
// format, strides or planes differ from the picture in decoding counts as missing.
int inter_pred_mb(decoder_ctx *ctx, int32_t kind);
// What the prediction of a skipped macroblock in a run of them leaves for the next one of the
// run: where it read its reference and with which kernels (luma null: nothing to reuse).
struct skip_mc_reuse {
    const uint8_t *luma, *cb, *cr;
    void (*luma_fn)(uint8_t *, const uint8_t *, int32_t);
    void (*chroma_fn)(uint8_t *, uint8_t *, const uint8_t *, const uint8_t *, int32_t, int32_t, int32_t, int32_t);
    int32_t fx, fy;
    uint32_t vector;    // the macroblock's vector, both components
    int32_t x;          // its column
    int64_t room;       // samples its luma window may move right and stay inside the picture
};

// inter_pred_mb of a skipped macroblock of an 8-bit 4:2:0 picture with a block buffer, within
// a run: the left neighbour's reading (reuse) moved along where it has the same vector and
// stays inside the picture, else found anew and kept there.
int inter_pred_skip_8bit(decoder_ctx *ctx, const layer_ctx &layer, skip_mc_reuse &reuse);

// Notes for the slice about to be decoded which references fit the picture in decoding (size,
// format, strides, every plane), so that its macroblocks need not ask again.
void inter_pred_start_slice(decoder_ctx *ctx);
