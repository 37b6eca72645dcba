/*
 * Converts 4:2:0 YUV to BGRA words per call, through swscale or through a per-pixel loop.
 * Converter keeps one swscale context keyed by its geometry, plus column gathers and a row table
 * keyed by their sizes, so repeated calls at one size rebuild nothing. On the resampling path each
 * 16-row slice is first gathered at the padded destination size, then handed to sws_scale at its
 * own row offset. A failure of the library falls back to the portable loop, which writes the whole
 * destination again.
 */
#include "scale_core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace scalecore {

namespace {

inline int Clip8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A negative shift marks 8-bit samples; otherwise x indexes little-endian 16-bit words. For
// example, bitDepth 10 gives shift 2, so 1023 becomes 255.
inline int Sample(const uint8_t *row, int x, int shift)
{
    if (shift < 0)
        return row[x];
    const int v = row[2 * x] | (row[2 * x + 1] << 8);
    return v >> shift;
}

// Each plane must hold a row of its own width in bytes, with chroma width rounded up (width 5
// gives 3), and each destination row must hold dstWidth words.
bool Valid(const YuvPicture &src, const uint8_t *dst, int dstWidth, int dstHeight, size_t dstStride)
{
    if (!dst || src.width <= 0 || src.height <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return false;
    if (src.bitDepth < 8 || src.bitDepth > 16)
        return false;
    const int bytes = src.bitDepth > 8 ? 2 : 1;
    const int chromaWidth = (src.width + 1) / 2;
    for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? src.width : chromaWidth;
        if (!src.plane[i] || src.stride[i] < w * bytes)
            return false;
    }
    return dstStride >= size_t(dstWidth) * 4;
}

// Read once per process; BestGatherKernel reads the same variable on its own.
bool PortableOnly()
{
    static const bool portable = [] {
        const char *v = std::getenv("SCALECORE_PORTABLE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return portable;
}

constexpr int kSliceRows = 16;  // even: whole chroma rows

// YuvToRgb's coefficients in the library's 16.16 form: Cr to R, Cb to B, Cb to G, Cr to G.
const int kInverseTable[4] = {409 << 8, 516 << 8, 100 << 8, 208 << 8};

}  // namespace

// Fixed-point BT.601 with coefficients scaled by 256, adding 128 to round. For example, y 235 with
// u and v at 128 gives c = 65262, and (65262 + 128) >> 8 = 255, which is white.
uint32_t YuvToRgb(int y, int u, int v)
{
    const int c = 298 * (y - 16);
    const int d = u - 128;
    const int e = v - 128;
    const int r = Clip8((c + 409 * e + 128) >> 8);
    const int g = Clip8((c - 100 * d - 208 * e + 128) >> 8);
    const int b = Clip8((c + 516 * d + 128) >> 8);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

bool ToRgb32Portable(const YuvPicture &src, uint8_t *dst, int dstWidth, int dstHeight, size_t dstStride)
{
    if (!Valid(src, dst, dstWidth, dstHeight, dstStride))
        return false;
    // Above 8 bits the samples are brought to 8 bits by a shift.
    const int shift = src.bitDepth > 8 ? src.bitDepth - 8 : -1;

    // Each entry is floor(x * srcWidth / dstWidth), computed in 64 bits. For example, 1920 to 1280
    // maps x 1 to 1 and x 2 to 3.
    std::vector<int> columns(static_cast<size_t>(dstWidth));
    for (int x = 0; x < dstWidth; ++x)
        columns[size_t(x)] = int(int64_t(x) * src.width / dstWidth);
    for (int y = 0; y < dstHeight; ++y) {
        const int sy = int(int64_t(y) * src.height / dstHeight);
        const uint8_t *yRow = src.plane[0] + size_t(sy) * size_t(src.stride[0]);
        // sy / 2 is the 4:2:0 chroma row holding that luma row; sx / 2 picks the chroma column the
        // same way.
        const uint8_t *uRow = src.plane[1] + size_t(sy / 2) * size_t(src.stride[1]);
        const uint8_t *vRow = src.plane[2] + size_t(sy / 2) * size_t(src.stride[2]);
        uint32_t *out = reinterpret_cast<uint32_t *>(dst + size_t(y) * dstStride);
        for (int x = 0; x < dstWidth; ++x) {
            const int sx = columns[size_t(x)];
            out[x] = YuvToRgb(Sample(yRow, sx, shift), Sample(uRow, sx / 2, shift),
                              Sample(vRow, sx / 2, shift));
        }
    }
    return true;
}

// sws_freeContext does nothing on null, so a converter that was never prepared can still be
// destroyed.
Converter::~Converter() { sws_freeContext(m_context); }

bool Converter::Prepare(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
{
    const int geometry[4] = {srcWidth, srcHeight, dstWidth, dstHeight};
    // m_geometry is zeroed first and filled only on success, so it always describes m_context or
    // nothing.
    if (m_context && std::memcmp(geometry, m_geometry, sizeof geometry) == 0)
        return true;
    sws_freeContext(m_context);
    std::memset(m_geometry, 0, sizeof m_geometry);
    // Run passes equal source and destination sizes, so the nearest-sample flag leaves the library
    // only the colour conversion.
    m_context = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_YUV420P, dstWidth, dstHeight, AV_PIX_FMT_BGRA,
                               SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_context)
        return false;
    // Limited-range input, full-range output, YuvToRgb's matrix.
    if (sws_setColorspaceDetails(m_context, kInverseTable, 0, kInverseTable, 1, 0, 1 << 16, 1 << 16) < 0) {
        // A context without the matching matrix is dropped, so Run takes the portable loop.
        sws_freeContext(m_context);
        m_context = nullptr;
        return false;
    }
    std::memcpy(m_geometry, geometry, sizeof geometry);
    return true;
}

void Converter::PrepareColumns(int srcWidth, int width, int columns)
{
    if (m_columnsFor[0] == srcWidth && m_columnsFor[1] == width && m_columnsFor[2] == columns)
        return;
    std::vector<int> luma(static_cast<size_t>(columns)), chroma(static_cast<size_t>(columns / 2));
    // Columns past width repeat the last source column, which keeps the padding inside the row.
    // For example, 100 to width 70 in 80 columns gives 98 at column 69 and 99 from column 70 on.
    for (int x = 0; x < columns; ++x)
        luma[size_t(x)] = x < width ? int(int64_t(x) * srcWidth / width) : srcWidth - 1;
    // Chroma column x takes luma column 2x halved.
    for (int x = 0; x < columns / 2; ++x)
        chroma[size_t(x)] = luma[size_t(2 * x)] / 2;
    m_luma.Prepare(luma, srcWidth);
    m_chroma.Prepare(chroma, (srcWidth + 1) / 2);
    m_columnsFor[0] = srcWidth;
    m_columnsFor[1] = width;
    m_columnsFor[2] = columns;
}

void Converter::PrepareRows(int srcHeight, int height, int rows)
{
    // The row count is keyed through m_rows' own size.
    if (m_rowsFor[0] == srcHeight && m_rowsFor[1] == height && int(m_rows.size()) == rows)
        return;
    m_rows.resize(size_t(rows));
    // For example, srcHeight 9 to height 5 in 6 rows gives 0, 1, 3, 5, 7, then 8.
    for (int y = 0; y < rows; ++y)
        m_rows[size_t(y)] = y < height ? int(int64_t(y) * srcHeight / height) : srcHeight - 1;
    m_rowsFor[0] = srcHeight;
    m_rowsFor[1] = height;
}

// Planes are packed with stride equal to their width, and kSpill extra bytes absorb the last
// gather's overrun. The buffers are reused, so the returned picture holds only until the next
// call.
YuvPicture Converter::ResampleRows(const YuvPicture &src, int columns, int first, int count)
{
    YuvPicture out;
    out.width = columns;
    out.height = count;
    for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? columns : columns / 2;
        const int h = i == 0 ? count : count / 2;
        const int top = i == 0 ? first : first / 2;
        std::vector<uint8_t> &plane = m_resized[i];
        // The buffers only grow.
        if (plane.size() < size_t(w) * size_t(h) + RowGather::kSpill)
            plane.resize(size_t(w) * size_t(h) + RowGather::kSpill);
        const RowGather &gather = i == 0 ? m_luma : m_chroma;
        // The width of the source row in bytes, prefetched one 64-byte line at a time.
        const int rowBytes = i == 0 ? src.width : (src.width + 1) / 2;
        // A chroma row is that of the luma row of its top-left pixel.
        auto rowOf = [&](int y) {
            // For example, at first 16, chroma row y reads m_rows[2 * (8 + y)] / 2.
            return i == 0 ? m_rows[size_t(top + y)] : m_rows[size_t(2 * (top + y))] / 2;
        };
        const uint8_t *in = src.plane[i] + size_t(rowOf(0)) * size_t(src.stride[i]);
        for (int y = 0; y < h; ++y) {
            // The rows read lie apart, each a short stream of its own: the next is fetched
            // while this one is gathered.
            const uint8_t *next = y + 1 < h ? src.plane[i] + size_t(rowOf(y + 1)) * size_t(src.stride[i]) : nullptr;
            if (next != nullptr) {
                for (int x = 0; x < rowBytes; x += 64)
                    __builtin_prefetch(next + x);
            }
            gather.Run(in, plane.data() + size_t(y) * size_t(w));
            in = next;
        }
        out.plane[i] = plane.data();
        out.stride[i] = w;
    }
    return out;
}

bool Converter::Run(const YuvPicture &src, uint8_t *dst, int dstWidth, int dstHeight, size_t dstStride,
                    bool roomyRows)
{
    if (!Valid(src, dst, dstWidth, dstHeight, dstStride))
        return false;
    // The library's row loops work in groups of pixels and write past rows narrower than 16
    // or not a multiple of 16, and its last row of an odd height is not the portable one: at
    // other geometries it serves only roomy destinations, through a resampled picture of
    // whole 16-pixel rows and an even height whose excess lands in the room.
    const bool whole = src.width % 16 == 0 && src.height % 2 == 0 && dstWidth == src.width && dstHeight == src.height;
    // For example, 70x45 gives 80 columns and 46 rows, which needs a stride of at least 320 bytes.
    const int columns = (dstWidth + 15) / 16 * 16;
    const int rows = (dstHeight + 1) / 2 * 2;
    const bool roomy = roomyRows && dstStride >= size_t(columns) * 4;
    // sws_scale takes int strides, so larger strides stay on the portable loop.
    const bool library = !PortableOnly() && (whole || roomy) && dstStride <= size_t(INT32_MAX);
    const int width = whole ? dstWidth : columns;
    const int height = whole ? dstHeight : rows;
    // A context that cannot be made also ends in the portable loop.
    if (!library || !Prepare(width, height, width, height))
        return ToRgb32Portable(src, dst, dstWidth, dstHeight, dstStride);

    YuvPicture in = src;
    // Cutting to 8 bits by the same shift as Sample gives both paths the same values; chroma
    // heights round up.
    if (src.bitDepth > 8) {
        const int shift = src.bitDepth - 8;
        for (int i = 0; i < 3; ++i) {
            const int w = i == 0 ? src.width : (src.width + 1) / 2;
            const int h = i == 0 ? src.height : (src.height + 1) / 2;
            std::vector<uint8_t> &narrow = m_narrow[i];
            narrow.resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y) {
                const uint8_t *row = src.plane[i] + size_t(y) * size_t(src.stride[i]);
                uint8_t *out = narrow.data() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x)
                    out[x] = uint8_t((row[2 * x] | row[2 * x + 1] << 8) >> shift);
            }
            in.plane[i] = narrow.data();
            in.stride[i] = w;
        }
        in.bitDepth = 8;
    }
    // BGRA is one packed plane, so only the first pointer and stride are used.
    uint8_t *const out[4] = {dst, nullptr, nullptr, nullptr};
    const int outStrides[4] = {int(dstStride), 0, 0, 0};
    if (whole) {
        const uint8_t *planes[4] = {in.plane[0], in.plane[1], in.plane[2], nullptr};
        const int strides[4] = {in.stride[0], in.stride[1], in.stride[2], 0};
        if (sws_scale(m_context, planes, strides, 0, height, out, outStrides) != height)
            return ToRgb32Portable(src, dst, dstWidth, dstHeight, dstStride);
        return true;
    }
    // Resized a slice at a time, so that the nearest samples are converted while in cache.
    PrepareColumns(in.width, dstWidth, columns);
    PrepareRows(in.height, dstHeight, height);
    // height is even, so each count is even and each slice's chroma starts at first / 2; sws_scale
    // gets first, so it writes the matching destination rows.
    for (int first = 0; first < height; first += kSliceRows) {
        const int count = std::min(kSliceRows, height - first);
        const YuvPicture slice = ResampleRows(in, columns, first, count);
        const uint8_t *planes[4] = {slice.plane[0], slice.plane[1], slice.plane[2], nullptr};
        const int strides[4] = {slice.stride[0], slice.stride[1], slice.stride[2], 0};
        // The portable loop writes the whole destination again, including slices already
        // converted.
        if (sws_scale(m_context, planes, strides, first, count, out, outStrides) != count)
            return ToRgb32Portable(src, dst, dstWidth, dstHeight, dstStride);
    }
    return true;
}

bool ToRgb32(const YuvPicture &src, uint8_t *dst, int dstWidth, int dstHeight, size_t dstStride, bool roomyRows)
{
    // Each thread keeps its own context and buffers until the thread ends, so concurrent calls
    // share none of them.
    thread_local Converter converter;
    return converter.Run(src, dst, dstWidth, dstHeight, dstStride, roomyRows);
}

}  // namespace scalecore
