// Concealment of the macroblocks that a finished picture never decoded.
#pragma once

struct decoder_ctx;

// Fills every macroblock of the current layer's picture in decoding that no slice decoded
// (a slice lost, cut short or sent over other macroblocks): from the newest reference when it
// has the picture's format and is of the same sequence, else with the middle sample value.
// Nothing to do, and nothing done, when every macroblock was decoded. A picture that failed
// is no reference: it keeps the co-located motion that a B picture's direct mode reads.
void conceal_missing_mbs(decoder_ctx *ctx, bool failed = false);
// Before an enhancement slice predicts from the base picture of its time that is still in
// decoding (a base slice lost): fills what no base slice decoded so far, keeping its motion.
void conceal_base_in_decoding(decoder_ctx *ctx);
