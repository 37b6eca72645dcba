// Fills the loop-filter record of the current macroblock from the decoding state.
#pragma once
#include <cstdint>

struct decoder_ctx;
struct layer_ctx;
struct lf_record;

// Takes the next record of the worker's ring and fills it for a macroblock of the given kind.
lf_record *write_lf_record(decoder_ctx *ctx, int32_t kind);
// write_lf_record of a skipped P macroblock with its four neighbours present and cbp 0 (inside
// a skip run); after_skip: its left neighbour is one too, whose record was written last.
lf_record *write_lf_record_skip_inside(decoder_ctx *ctx, const layer_ctx &layer, bool after_skip);
