// Concealment of the macroblocks that a finished picture never decoded.
#pragma once

struct decoder_ctx;

// Fills every macroblock of the current layer's picture in decoding that no slice decoded
// (a slice lost, cut short or sent over other macroblocks): from the newest reference when it
// has the picture's format and is of the same sequence, else with the middle sample value.
// Nothing to do, and nothing done, when every macroblock was decoded.
void conceal_missing_mbs(decoder_ctx *ctx);
