/*
 * Turns a decoded picture into still-image files. ToRgb32 converts the picture's three planes into
 * one packed buffer of 4 bytes per pixel through scalecore, and returns an empty buffer on
 * failure, which WriteBmp and WriteJpeg both treat as a failed write. WriteBmp then stores 24-bit
 * rows and WriteJpeg feeds rows to libjpeg. Each opens its target through PlacedFile and returns
 * what Close reports, given whether every write went through.
 */
#include "snapshot.h"

#include "placedfile.h"
#include "scale_core.h"

#include <csetjmp>
#include <cstdio>
#include <unistd.h>

#include <jpeglib.h>

namespace play {

namespace {

// Little-endian writers for the BMP header fields.
void Put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

// base must stay the first member: libjpeg hands back a pointer to it as info->err, and
// OnJpegError casts that pointer to the whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info)
{
    // Replaces libjpeg's default exit on error: control returns to the setjmp in WriteJpeg, which
    // cleans up.
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

}  // namespace

std::vector<uint8_t> ToRgb32(const Picture &picture)
{
    std::vector<uint8_t> rgb(size_t(picture.width) * picture.height * 4);
    scalecore::YuvPicture in;
    for (int i = 0; i < 3; ++i) {
        in.plane[i] = picture.Plane(i);
        in.stride[i] = picture.Stride(i);
    }
    in.width = picture.width;
    in.height = picture.height;
    if (!scalecore::ToRgb32(in, rgb.data(), picture.width, picture.height, size_t(picture.width) * 4))
        rgb.clear();
    return rgb;
}

bool WriteBmp(const std::string &path, const Picture &picture)
{
    const std::vector<uint8_t> rgb = ToRgb32(picture);
    if (rgb.empty())
        return false;
    const int w = picture.width, h = picture.height;
    // Each BMP row is padded to a multiple of 4 bytes, e.g. width 5 gives 15 bytes rounded up to
    // 16.
    const size_t rowBytes = (size_t(w) * 3 + 3) & ~size_t(3);
    const size_t imageBytes = rowBytes * size_t(h);
    // 54 bytes: a 14-byte file header, then a 40-byte info header; fields not set stay zero.
    uint8_t header[54] = {'B', 'M'};
    Put32(header + 2, uint32_t(54 + imageBytes));
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, uint32_t(w));
    Put32(header + 22, uint32_t(h));  // positive: rows stored bottom-up
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    Put32(header + 34, uint32_t(imageBytes));
    Put32(header + 38, 2835);  // 72 dpi
    Put32(header + 42, 2835);

    PlacedFile out;
    FILE *f = out.Open(path);
    if (!f)
        return false;
    bool written = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    std::vector<uint8_t> row(rowBytes, 0);
    // Source rows are read from the last to the first, so the file holds them bottom-up.
    for (int y = h - 1; written && y >= 0; --y) {
        const uint8_t *src = rgb.data() + size_t(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3 + 0] = src[x * 4 + 0];  // B
            row[size_t(x) * 3 + 1] = src[x * 4 + 1];  // G
            row[size_t(x) * 3 + 2] = src[x * 4 + 2];  // R
        }
        written = std::fwrite(row.data(), 1, rowBytes, f) == rowBytes;
    }
    return out.Close(written);
}

bool WriteJpeg(const std::string &path, const Picture &picture, int quality)
{
    const std::vector<uint8_t> rgb = ToRgb32(picture);
    if (rgb.empty())
        return false;
    PlacedFile out;
    FILE *f = out.Open(path);
    if (!f)
        return false;

    jpeg_compress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnJpegError;
    std::vector<uint8_t> line(size_t(picture.width) * 3);
    // setjmp returns nonzero only when OnJpegError jumps back here; the partial file is then
    // closed as failed.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return out.Close(false);
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(picture.width);
    cinfo.image_height = JDIMENSION(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t *src = rgb.data() + size_t(cinfo.next_scanline) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x) {
            // Pixels are stored B, G, R, so the bytes are reversed to give the R, G, B order that
            // JCS_RGB expects.
            line[size_t(x) * 3 + 0] = src[x * 4 + 2];
            line[size_t(x) * 3 + 1] = src[x * 4 + 1];
            line[size_t(x) * 3 + 2] = src[x * 4 + 0];
        }
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return out.Close(true);
}

}  // namespace play
