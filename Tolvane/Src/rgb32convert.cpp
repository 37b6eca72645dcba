/*
 * Converts planar I420 pictures to RGB32 through a scaler the host provides, keeping one scaler
 * handle alive while the source size, output size, output stride and roomy flag stay as they were.
 * Convert checks its arguments, reopens the handle through Close when any of those six values
 * changed, then hands the three source planes and the single destination plane to SCALE_start.
 * Close releases the handle and zeroes the cached geometry, so the next Convert always opens a new
 * one.
 */
#include "rgb32convert.h"

#include "playlibrary.h"

namespace Tolvane {

namespace {

constexpr int32_t kScaleQuality = 30;

}  // namespace

CRGB32Convert::CRGB32Convert(HostContext* context) : m_context(context) {}

CRGB32Convert::~CRGB32Convert()
{
    Close();
}

void CRGB32Convert::Close()
{
    if (m_handle != nullptr) {
        SCALE_CALL(m_context, SCALE_close, m_handle);
        m_handle = nullptr;
    }
    m_width = 0;
    m_height = 0;
    m_dstWidth = 0;
    m_dstHeight = 0;
    m_dstStride = 0;
    m_roomy = false;
}

bool CRGB32Convert::Convert(const Source& source, uint8_t* destination, int32_t* outWidth, int32_t* outHeight,
                            int32_t width, int32_t height, int32_t stridePixels, bool roomy)
{
    // A width or height of 0 or below means the source's own size: a 640x480 source then gives
    // 640x480 with a stride of 640 and roomy off, whatever stride and roomy were passed.
    if (width <= 0 || height <= 0) {
        width = source.width;
        height = source.height;
        stridePixels = source.width;
        roomy = false;
    }
    // The stride counts pixels and must hold a whole row: width 320 with stride 300 is refused
    // before any handle is opened.
    if (destination == nullptr || source.width <= 0 || source.height <= 0 || stridePixels < width) {
        return false;
    }
    if (m_handle == nullptr || source.width != m_width || source.height != m_height || width != m_dstWidth
        || height != m_dstHeight || stridePixels != m_dstStride || roomy != m_roomy) {
        Close();
        SCALE_PARAMS params{};
        params.srcWidth = source.width;
        params.srcHeight = source.height;
        params.srcStride = source.lineSize[0];
        params.dstWidth = width;
        params.dstHeight = height;
        params.dstStride = stridePixels;
        params.dstBits = SCALE_BITS_RGB32;
        params.srcFormat = SCALE_FMT_I420;
        params.flags = kScaleQuality;
        params.reserved = roomy ? SCALE_ROOMY_ROWS : 0;
        m_handle = SCALE_CALL(m_context, SCALE_open, &params);
        // Close has already zeroed the cached sizes, so the next call tries to open again.
        if (m_handle == nullptr) {
            return false;
        }
        m_width = source.width;
        m_height = source.height;
        m_dstWidth = width;
        m_dstHeight = height;
        m_dstStride = stridePixels;
        m_roomy = roomy;
    }

    SCALE_PLANES from{};
    SCALE_PLANES to{};
    for (int i = 0; i < 3; ++i) {
        from.plane[i] = source.plane[i];
        from.lineSize[i] = source.lineSize[i];
    }
    to.plane[0] = destination;
    to.lineSize[0] = stridePixels;
    // 0 is the scaler's success, so a missing function must not be taken for one.
    auto* start = Foundation::ResolveHostFunction<std::remove_pointer_t<decltype(&SCALE_start)>>(
        m_context, PlayLibrary::kScaleModule, "SCALE_start");
    // Any answer other than 0 is a failure, and the out sizes are then left as they were.
    if (start == nullptr || start(m_handle, &from, &to) != 0) {
        return false;
    }
    if (outWidth != nullptr) {
        *outWidth = width;
    }
    if (outHeight != nullptr) {
        *outHeight = height;
    }
    return true;
}

}  // namespace Tolvane
