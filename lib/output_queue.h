// Output picture queue of an instance: pictures wait here, in output order, until the host
// releases them by frame id.
#pragma once
#include <cstdint>

#include "decoder_ctx.h"

// Appends a picture of the given layer with the chroma format and bit depth of the SPS in use.
// 0, or -2 when the picture is null or already queued.
int output_queue_append(decoder_ctx *ctx, frame_buf *pic, int32_t layer);

// Puts a picture chosen for output behind those waiting (one more reference).
void output_wait(decoder_ctx *ctx, frame_buf *pic, int32_t layer);
// Queues the oldest waiting picture of the layer (any layer when layer is -1): 1, or 0 when
// none waits.
int output_queue_waiting(decoder_ctx *ctx, int32_t layer);
// Drops every waiting picture.
void output_wait_release(decoder_ctx *ctx);
