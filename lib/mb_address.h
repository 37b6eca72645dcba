// Regions of interest and the walk from one macroblock to the next within a slice.
#pragma once
#include <cstdint>

struct decoder_ctx;
struct layer_ctx;

// Rectangle index of the macroblock at a raster address of the current layer (the lowest
// index when rectangles overlap), or -1 for the background.
int32_t roi_region_of_mb(decoder_ctx *ctx, int32_t addr);

// Builds the current layer's region map for the current picture parameter set when it is
// missing or stale. 0, or -1 when it cannot be allocated.
int roi_map_update(decoder_ctx *ctx);

// Moves to the next macroblock of the slice after one was decoded: 1 to go on with it, 0 when
// the slice has no further macroblock.
int mb_advance(decoder_ctx *ctx);
// mb_advance of a P picture's macroblock that is not the last of its row, in a slice walked
// plainly (walk_plain), whose layer keeps motion rows: the step within the row, less its tests.
void mb_advance_p_in_row(decoder_ctx *ctx, layer_ctx &layer);
// The reference lines that the steps of a P picture's macroblock row ask for ahead, less their
// column's part, where the slice asks for them (WALK_REFERENCE).
struct row_asks {
    uintptr_t luma, cb, cr;
};
void mb_row_asks(const layer_ctx &layer, row_asks &asks);
// mb_advance_p_in_row of a macroblock with its four neighbours present, in a slice whose
// reference is asked for ahead (WALK_REFERENCE, P pictures only), less keeping its motion
// (mb_keep_motion_p, or the caller's own): the next one has them too, but the top-right at the
// row's last column. asks: of the macroblock's row.
void mb_advance_p_inside(decoder_ctx *ctx, layer_ctx &layer, const row_asks &asks);
// mb_keep_motion of a P picture whose layer keeps motion rows, for entries just written.
void mb_keep_motion_p(decoder_ctx *ctx, const layer_ctx &layer);
// Per slice, after the references are checked: how mb_advance walks it (walk_in_rows, walk_plain).
void mb_walk_start_slice(decoder_ctx *ctx);

// Steps of the macroblock layer that mb_advance runs: keep the motion of the macroblock just
// decoded for its neighbours, and reset the left-neighbour context at a row start.
void mb_keep_motion(decoder_ctx *ctx);
void mb_reset_left_context(decoder_ctx *ctx);

// Marks macroblocks first..end - 1 as decoded in the layer's picture (LB_MB_STAMP), counting
// those not marked before.
void mb_mark_decoded(layer_ctx &layer, int32_t first, int32_t end);
