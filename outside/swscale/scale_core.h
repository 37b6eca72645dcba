// Planar YUV 4:2:0 to RGB32 (BT.601, limited range), with nearest-sample resizing. Pictures
// converted at their own size, of a width that is a multiple of 16 and an even height (decoded
// pictures as a rule), go through the system's SIMD scaling library; so does every size into a
// destination with roomy rows (a window's picture: each row has room up to a multiple of 16
// pixels and one more row follows the last), resized first by taking the nearest samples, the
// chroma of each 2x2 block of the destination from its top-left pixel. The rest, and
// everything when SCALECORE_PORTABLE=1 is in the environment (benchmarks compare the two),
// goes through the portable loop.
#ifndef OUTSIDE_SWSCALE_SCALE_CORE_H
#define OUTSIDE_SWSCALE_SCALE_CORE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gather.h"

struct SwsContext;

namespace scalecore {

// A source picture. With bitDepth 8 every sample is a byte; above 8 every sample is a
// little-endian 16-bit word holding bitDepth significant bits. Strides are in bytes.
struct YuvPicture {
    const uint8_t *plane[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    int bitDepth = 8;
};

// Keeps the library's conversion state for the last geometry; one per thread or handle.
// Through the library each channel is within 3 of YuvToRgb's (its rounding differs); samples
// above 8 bits are cut to 8 first, as the portable loop does.
class Converter {
public:
    Converter() = default;
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    ~Converter();

    // As ToRgb32.
    bool Run(const YuvPicture &src, uint8_t *dst, int dstWidth, int dstHeight, size_t dstStride,
             bool roomyRows = false);

private:
    bool Prepare(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
    // Readies the column tables for src at width, in whole rows of `columns`.
    void PrepareColumns(int srcWidth, int width, int columns);
    // Readies the source row of each of `rows` destination rows for src at height: rows from
    // `height` on repeat the last source row.
    void PrepareRows(int srcHeight, int height, int rows);
    // Rows first .. first + count - 1 (first and count even) of the nearest samples of src at
    // the prepared columns and rows, in whole rows of `columns`. The planes are the
    // converter's slice buffers.
    YuvPicture ResampleRows(const YuvPicture &src, int columns, int first, int count);

    SwsContext *m_context = nullptr;
    int m_geometry[4] = {0, 0, 0, 0};
    std::vector<uint8_t> m_narrow[3];   // deeper samples cut to 8 bits
    std::vector<uint8_t> m_resized[3];  // a slice of nearest samples at the destination's size
    RowGather m_luma;                   // the source column of each destination column
    RowGather m_chroma;                 // ... of each chroma column: that of its left luma column
    int m_columnsFor[3] = {0, 0, 0};    // source width, destination width and columns of both
    std::vector<int> m_rows;            // the source row of each destination row
    int m_rowsFor[2] = {0, 0};          // source height and destination height of m_rows
};

// Writes dstWidth x dstHeight pixels of 0xFFRRGGBB words (B, G, R, 255 in memory) at dst,
// dstStride bytes apart. The source is sampled at the nearest position when the sizes
// differ. False, with nothing written, on a bad argument. Uses a converter of the calling
// thread. roomyRows: the destination's rows are roomy (see above).
bool ToRgb32(const YuvPicture &src, uint8_t *dst, int dstWidth, int dstHeight, size_t dstStride,
             bool roomyRows = false);

// The portable conversion: exactly YuvToRgb per pixel.
bool ToRgb32Portable(const YuvPicture &src, uint8_t *dst, int dstWidth, int dstHeight, size_t dstStride);

// One pixel of the conversion, for 8-bit samples: 0xFFRRGGBB.
uint32_t YuvToRgb(int y, int u, int v);

}  // namespace scalecore

#endif
