// The scaler's conversion through the system scaling library: within 3 levels per channel of
// the portable BT.601 conversion, rows and padding honoured, and the module still the one
// loaded by its full path, not the system library of the same base name.
#include "scale_core.h"
#include "swscale.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTolerance = 3;   // levels per channel against the portable conversion

struct Planes {
    std::vector<uint8_t> data[3];
    scalecore::YuvPicture picture;
};

// Random samples in every plane, rows padded by 40 bytes of a fixed value.
Planes RandomPicture(int width, int height, int depth, uint32_t seed)
{
    std::mt19937 rng(seed);
    Planes p;
    const int bytes = depth > 8 ? 2 : 1;
    for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? width : (width + 1) / 2, h = i == 0 ? height : (height + 1) / 2;
        const int stride = w * bytes + 40;
        p.data[i].assign(size_t(stride) * size_t(h), 0x5A);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = rng() % (1u << depth);
                uint8_t *s = p.data[i].data() + size_t(y) * size_t(stride) + size_t(x) * size_t(bytes);
                s[0] = uint8_t(v);
                if (bytes == 2)
                    s[1] = uint8_t(v >> 8);
            }
        p.picture.plane[i] = p.data[i].data();
        p.picture.stride[i] = stride;
    }
    p.picture.width = width;
    p.picture.height = height;
    p.picture.bitDepth = depth;
    return p;
}

TEST(ScaleLibrary, WithinToleranceOfThePortableConversion)
{
    struct Case {
        int width, height, depth;
    };
    const Case cases[] = {{16, 2, 8}, {64, 34, 8}, {176, 144, 8}, {352, 288, 10}, {1280, 16, 8}, {48, 8, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.depth) + "-bit");
        const Planes in = RandomPicture(c.width, c.height, c.depth, uint32_t(c.width * 7 + c.height));
        // Destination rows of 5 extra pixels that must stay as they are.
        const size_t stride = size_t(c.width + 5) * 4;
        std::vector<uint8_t> want(stride * size_t(c.height), 0xEE), got(want);
        ASSERT_TRUE(scalecore::ToRgb32Portable(in.picture, want.data(), c.width, c.height, stride));
        scalecore::Converter converter;
        ASSERT_TRUE(converter.Run(in.picture, got.data(), c.width, c.height, stride));
        int worst = 0;
        double sum = 0;
        for (int y = 0; y < c.height; ++y) {
            const uint8_t *w = want.data() + size_t(y) * stride, *g = got.data() + size_t(y) * stride;
            for (int x = 0; x < c.width * 4; ++x) {
                const int d = std::abs(int(w[x]) - int(g[x]));
                worst = std::max(worst, d);
                sum += d;
            }
            for (size_t x = size_t(c.width) * 4; x < stride; ++x)
                ASSERT_EQ(g[x], 0xEE) << "row " << y << " written past its end";
        }
        EXPECT_LE(worst, kTolerance);
        EXPECT_LT(sum / (double(c.width) * c.height * 4), 1.5) << "mean difference per channel";
        // The same converter again at another size, then back.
        std::vector<uint8_t> small(16 * 4 * 2);
        const Planes other = RandomPicture(16, 2, c.depth, 5);
        EXPECT_TRUE(converter.Run(other.picture, small.data(), 16, 2, 16 * 4));
        std::vector<uint8_t> again(want.size(), 0xEE);
        ASSERT_TRUE(converter.Run(in.picture, again.data(), c.width, c.height, stride));
        EXPECT_EQ(again, got);
    }
}

// Resizing, odd heights and widths the library cannot serve without writing past a row stay exact.
TEST(ScaleLibrary, OtherGeometriesKeepThePortableResult)
{
    struct Case {
        int width, height, dstWidth, dstHeight;
    };
    const Case cases[] = {{2, 2, 2, 2}, {12, 4, 12, 4}, {18, 6, 18, 6}, {64, 33, 64, 33}, {32, 8, 48, 12}, {64, 16, 16, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Planes in = RandomPicture(c.width, c.height, 8, 3);
        const size_t stride = size_t(c.dstWidth) * 4;
        std::vector<uint8_t> want(stride * size_t(c.dstHeight)), got(want.size());
        ASSERT_TRUE(scalecore::ToRgb32Portable(in.picture, want.data(), c.dstWidth, c.dstHeight, stride));
        ASSERT_TRUE(scalecore::ToRgb32(in.picture, got.data(), c.dstWidth, c.dstHeight, stride));
        EXPECT_EQ(got, want);
    }
}

// Resizings into a roomy destination: the windows' sizes of the demo device's pictures, and
// odd, small, unresized and enlarged ones.
struct Resize {
    int width, height, depth, dstWidth, dstHeight;
};
const Resize kResizes[] = {{1920, 1080, 8, 1278, 718}, {704, 576, 8, 1278, 718}, {1280, 720, 8, 638, 358},
                           {1920, 1080, 8, 318, 178},  {64, 48, 8, 32, 24},      {96, 64, 8, 45, 31},
                           {352, 288, 10, 100, 99},    {40, 30, 8, 40, 30},      {33, 17, 8, 20, 17},
                           {64, 16, 8, 200, 50}};

std::string Name(const Resize &c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.dstWidth) + "x" +
           std::to_string(c.dstHeight);
}

// A roomy destination (rows with room up to 16 pixels, a spare row) takes every geometry
// through the library: resized to the nearest samples, within the tolerance of the portable
// conversion where the chroma is one value per picture (the library takes each 2x2 block's
// chroma from its top-left pixel), and nothing written beyond the room.
TEST(ScaleLibrary, RoomyDestinationsTakeEveryGeometry)
{
    for (const Resize &c : kResizes) {
        SCOPED_TRACE(Name(c));
        Planes in = RandomPicture(c.width, c.height, c.depth, 11);
        for (int i = 1; i < 3; ++i) {
            const int bytes = c.depth > 8 ? 2 : 1;
            for (size_t k = 0; k + 1 < in.data[i].size(); k += size_t(bytes)) {
                in.data[i][k] = uint8_t(i == 1 ? 0x60 : 0xA0);
                if (bytes == 2)
                    in.data[i][k + 1] = 0;
            }
        }
        const size_t stride = size_t((c.dstWidth + 15) / 16 * 16) * 4;
        const size_t rows = size_t(c.dstHeight) + 1;
        constexpr size_t kGuard = 256;
        std::vector<uint8_t> want(stride * size_t(c.dstHeight)), got(stride * rows + kGuard, 0xEE);
        ASSERT_TRUE(scalecore::ToRgb32Portable(in.picture, want.data(), c.dstWidth, c.dstHeight, stride));
        scalecore::Converter converter;
        ASSERT_TRUE(converter.Run(in.picture, got.data(), c.dstWidth, c.dstHeight, stride, true));
        int worst = 0;
        for (int y = 0; y < c.dstHeight; ++y)
            for (int x = 0; x < c.dstWidth * 4; ++x) {
                const size_t at = size_t(y) * stride + size_t(x);
                worst = std::max(worst, std::abs(int(got[at]) - int(want[at])));
            }
        EXPECT_LE(worst, kTolerance);
        for (size_t k = stride * rows; k < got.size(); ++k)
            ASSERT_EQ(got[k], 0xEE) << "written past the spare row at " << k - stride * rows;
    }
}

// The nearest-sample tables the converter builds: source column of each of `columns`
// destination columns for a destination `width` wide, the last source column past it.
std::vector<int> NearestColumns(int srcWidth, int width, int columns)
{
    std::vector<int> table(static_cast<size_t>(columns));
    for (int x = 0; x < columns; ++x)
        table[size_t(x)] = x < width ? int(int64_t(x) * srcWidth / width) : srcWidth - 1;
    return table;
}

// The vector kernel writes what the sample-by-sample loop writes, reads only the row (a
// buffer of exactly its width, for the address checker) and writes at most its spill beyond.
TEST(ScaleLibrary, GatherKernelMatchesTheSampleBySampleLoop)
{
    if (!__builtin_cpu_supports("ssse3"))
        GTEST_SKIP() << "no SSSE3";
    struct Case {
        int inWidth, width, columns;
    };
    const Case cases[] = {
        {1920, 1278, 1280}, {960, 639, 640},  {704, 1278, 1280}, {16, 16, 16},  {16, 5, 16},
        {17, 100, 112},     {4096, 100, 112}, {33, 16, 16},      {31, 45, 48},  {100, 1, 16},
        {15, 40, 48},       {1280, 1280, 1280},
    };
    constexpr size_t kGuard = 32;
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.inWidth) + " to " + std::to_string(c.width));
        std::vector<uint8_t> row(static_cast<size_t>(c.inWidth));
        for (uint8_t &v : row)
            v = uint8_t(rng());
        scalecore::RowGather gather;
        gather.Prepare(NearestColumns(c.inWidth, c.width, c.columns), c.inWidth);
        ASSERT_EQ(gather.Outputs(), c.columns);
        const size_t room = size_t(c.columns) + scalecore::RowGather::kSpill;
        std::vector<uint8_t> want(room + kGuard, 0xEE), got(want);
        gather.Run(row.data(), want.data(), nullptr);
        gather.Run(row.data(), got.data(), scalecore::gather_row_ssse3);
        const std::vector<int> table = NearestColumns(c.inWidth, c.width, c.columns);
        for (int x = 0; x < c.columns; ++x)
            ASSERT_EQ(want[size_t(x)], row[size_t(table[size_t(x)])]) << "column " << x;
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + c.columns, got.begin()));
        for (size_t k = room; k < got.size(); ++k)
            ASSERT_EQ(got[k], 0xEE) << "written " << k - size_t(c.columns) << " bytes past the row";
    }
}

// Resizing into a roomy destination gives exactly the conversion of the nearest-sample
// picture made sample by sample (the chroma of each 2x2 block of the destination from its
// top-left pixel), on random pictures of every plane.
TEST(ScaleLibrary, ResizingEqualsConvertingTheNearestSamples)
{
    for (const Resize &c : kResizes) {
        SCOPED_TRACE(Name(c));
        const Planes in = RandomPicture(c.width, c.height, c.depth, uint32_t(c.dstWidth));
        const int columns = (c.dstWidth + 15) / 16 * 16, rows = (c.dstHeight + 1) / 2 * 2;
        const std::vector<int> table = NearestColumns(c.width, c.dstWidth, columns);
        const std::vector<int> lines = NearestColumns(c.height, c.dstHeight, rows);
        const int shift = c.depth - 8;
        auto sample = [&](int plane, int x, int y) {
            const uint8_t *s = in.data[plane].data() + size_t(y) * size_t(in.picture.stride[plane]);
            return c.depth > 8 ? uint8_t((s[2 * x] | s[2 * x + 1] << 8) >> shift) : s[x];
        };
        Planes nearest;
        for (int i = 0; i < 3; ++i) {
            const int w = i == 0 ? columns : columns / 2, h = i == 0 ? rows : rows / 2;
            nearest.data[i].resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    nearest.data[i][size_t(y) * size_t(w) + size_t(x)] =
                        i == 0 ? sample(0, table[size_t(x)], lines[size_t(y)])
                               : sample(i, table[size_t(2 * x)] / 2, lines[size_t(2 * y)] / 2);
            nearest.picture.plane[i] = nearest.data[i].data();
            nearest.picture.stride[i] = w;
        }
        nearest.picture.width = columns;
        nearest.picture.height = rows;
        const size_t stride = size_t(columns) * 4;
        std::vector<uint8_t> want(stride * size_t(rows)), got(stride * size_t(rows + 1));
        scalecore::Converter reference, converter;
        ASSERT_TRUE(reference.Run(nearest.picture, want.data(), columns, rows, stride));
        ASSERT_TRUE(converter.Run(in.picture, got.data(), c.dstWidth, c.dstHeight, stride, true));
        for (int y = 0; y < c.dstHeight; ++y)
            ASSERT_EQ(std::memcmp(want.data() + size_t(y) * stride, got.data() + size_t(y) * stride,
                                  size_t(c.dstWidth) * 4),
                      0)
                << "row " << y;
    }
}

// The module loaded by its full path is this project's scaler; the system library it uses is
// another object, reached through the module's versioned dependency.
TEST(ScaleLibrary, ModuleByFullPathIsTheStandIn)
{
    void *module = dlopen(SWSCALE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    void *open = dlsym(module, "SCALE_open");
    ASSERT_NE(open, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(open, &info), 0);
    char moduleReal[PATH_MAX], openReal[PATH_MAX];
    ASSERT_NE(realpath(SWSCALE_MODULE_PATH, moduleReal), nullptr);
    ASSERT_NE(realpath(info.dli_fname, openReal), nullptr);
    EXPECT_STREQ(openReal, moduleReal);

    void *system = dlsym(module, "sws_getContext");
    ASSERT_NE(system, nullptr);
    ASSERT_NE(dladdr(system, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libswscale.so.6"), std::string::npos) << info.dli_fname;

    // A conversion through the module's entry points.
    auto openFn = reinterpret_cast<SCALE_open_fn>(open);
    auto startFn = reinterpret_cast<SCALE_start_fn>(dlsym(module, "SCALE_start"));
    auto closeFn = reinterpret_cast<SCALE_close_fn>(dlsym(module, "SCALE_close"));
    ASSERT_TRUE(startFn && closeFn);
    SCALE_PARAMS params{32, 2, 32, 32, 2, 32, SCALE_BITS_RGB32, SCALE_FMT_I420, 0, 0};
    void *h = openFn(&params);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> y(64, 235), u(16, 128), v(16, 128), out(32 * 2 * 4);
    SCALE_PLANES src{{y.data(), u.data(), v.data(), nullptr}, {32, 16, 16, 0}};
    SCALE_PLANES dst{{out.data(), nullptr, nullptr, nullptr}, {32, 0, 0, 0}};
    EXPECT_EQ(startFn(h, &src, &dst), 0);
    closeFn(h);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_GE(out[i], 255 - kTolerance) << i;
    dlclose(module);
}

}  // namespace
