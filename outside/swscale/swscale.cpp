/*
 * Converts I420 pictures, 8-bit or 10-bit, to RGB32 through a scalecore::Converter behind a C
 * interface. SCALE_open checks the parameters and copies them into a heap Scaler whose address is
 * the handle. SCALE_start builds a YuvPicture from the source planes and the stored sizes and runs
 * the converter into the destination buffer. SCALE_close deletes the handle, so the order of calls
 * is open, then start, then close.
 */
#include "swscale.h"

#include "scale_core.h"

#include <new>

#define SCALE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each side must be from 1 to 16384, so 16385 or 0 makes SCALE_open fail.
constexpr int32_t kMaxSide = 16384;

struct Scaler {
    SCALE_PARAMS params;
    scalecore::Converter converter;
};

bool ValidSide(int32_t v) { return v > 0 && v <= kMaxSide; }

}  // namespace

SCALE_EXPORT void *SCALE_open(const SCALE_PARAMS *params)
{
    if (!params || !ValidSide(params->srcWidth) || !ValidSide(params->srcHeight) ||
        !ValidSide(params->dstWidth) || !ValidSide(params->dstHeight))
        return nullptr;
    if (params->dstBits != SCALE_BITS_RGB32)
        return nullptr;
    if (params->srcFormat != SCALE_FMT_I420 && params->srcFormat != SCALE_FMT_I420_P10)
        return nullptr;
    // A zero stride passes; a nonzero one must hold at least dstWidth pixels.
    if (params->dstStride != 0 && params->dstStride < params->dstWidth)
        return nullptr;
    // On allocation failure this yields null, which the caller cannot tell apart from rejected
    // parameters.
    Scaler *scaler = new (std::nothrow) Scaler;
    if (scaler)
        scaler->params = *params;
    return scaler;
}

SCALE_EXPORT int32_t SCALE_start(void *handle, const SCALE_PLANES *src, const SCALE_PLANES *dst)
{
    if (!handle || !src || !dst || !dst->plane[0])
        return -1;
    Scaler *scaler = static_cast<Scaler *>(handle);
    const SCALE_PARAMS &p = scaler->params;
    scalecore::YuvPicture in;
    for (int i = 0; i < 3; ++i) {
        in.plane[i] = src->plane[i];
        in.stride[i] = src->lineSize[i];
    }
    in.width = p.srcWidth;
    in.height = p.srcHeight;
    in.bitDepth = p.srcFormat == SCALE_FMT_I420_P10 ? 10 : 8;
    // The line size is in pixels, and one that is not positive means rows packed at dstWidth; a
    // line of 1920 pixels becomes 7680 bytes.
    const int32_t linePixels = dst->lineSize[0] > 0 ? dst->lineSize[0] : p.dstWidth;
    if (linePixels < p.dstWidth)
        return -1;
    uint8_t *out = const_cast<uint8_t *>(dst->plane[0]);
    // The converter's bool result becomes 0 or -1.
    return scaler->converter.Run(in, out, p.dstWidth, p.dstHeight, size_t(linePixels) * 4,
                                 p.reserved == SCALE_ROOMY_ROWS)
               ? 0
               : -1;
}

SCALE_EXPORT void SCALE_close(void *handle)
{
    // Deleting a null handle does nothing.
    delete static_cast<Scaler *>(handle);
}
