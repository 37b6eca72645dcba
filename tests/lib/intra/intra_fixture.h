// Decoding harness of the intra tests: feeds a stream the way a host does and keeps a copy of
// every output picture, per layer, in output order.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../common/printed.h"
#include "intra_stream.h"
#include "picture_model.h"
#include "svacdec.h"

namespace intra_test {

struct Decoded {
    std::vector<intra_model::Picture> pictures[2];
    int32_t result = 0;
};

// A copy of an output picture's samples.
inline intra_model::Picture copy_picture(const output_frame_rec &rec)
{
    intra_model::Picture pic;
    pic.allocate(rec.width, rec.height, static_cast<uint32_t>(rec.chroma_format), rec.bit_depth);
    for (int p = 0; p < pic.planes; ++p)
        for (int32_t y = 0; y < pic.height[p]; ++y)
            std::memcpy(pic.at(p, 0, y), rec.plane[p] + static_cast<int64_t>(y) * rec.stride[p],
                        static_cast<size_t>(pic.stride[p]));
    return pic;
}

// Decodes the whole stream on an open instance, which ends drained; the library is initialised.
inline Decoded decode_on(void *h, const std::vector<uint8_t> &stream)
{
    Decoded out;
    std::vector<uint8_t> ext(1 << 16);
    auto drain = [&] {
        output_frame_rec rec;
        while (ZQ_SVACDEC_ZQ_SVAC_get_output_frame(h, &rec) == 0) {
            out.pictures[rec.layer & 1].push_back(copy_picture(rec));
            ZQ_SVACDEC_ZQ_SVAC_release_output_frame(h, &rec);
        }
    };
    size_t off = 0;
    while (off < stream.size()) {
        decode_input in{stream.data() + off, static_cast<int32_t>(stream.size() - off), 0};
        const int32_t r = ZQ_SVAC_Dec_Decode(h, &in, reinterpret_cast<extension_data_record *>(ext.data()));
        drain();
        if (r < 0) {
            out.result = r;
            break;
        }
        if (r == 0)
            break;
        off += static_cast<size_t>(r);
    }
    for (int layer = 0; layer < 2; ++layer)
        while (ZQ_SVAC_Get_LastFrame(h, layer) == 1)
            drain();
    return out;
}

inline Decoded decode_all(const std::vector<uint8_t> &stream, uint32_t cpu_flags = 0)
{
    ZQ_SVAC_Dec_Init(cpu_flags);
    void *h = ZQ_SVAC_Dec_Open();
    Decoded out = decode_on(h, stream);
    ZQ_SVAC_Dec_Close(h);
    return out;
}

// First differing sample, for a readable failure; empty when equal.
inline std::string first_difference(const intra_model::Picture &want, const intra_model::Picture &got)
{
    if (want.planes != got.planes || want.width[0] != got.width[0] || want.height[0] != got.height[0])
        return "geometry differs";
    for (int p = 0; p < want.planes; ++p)
        for (int32_t y = 0; y < want.height[p]; ++y)
            for (int32_t x = 0; x < want.width[p]; ++x)
                if (want.get(p, x, y) != got.get(p, x, y))
                    return "plane " + std::to_string(p) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                           "): model " + std::to_string(want.get(p, x, y)) + ", decoder " +
                           std::to_string(got.get(p, x, y));
    return {};
}

// Each layer's output is the expected pictures, in order; seed names the stream on a failure.
inline void expect_layers_equal(const std::vector<intra_model::Picture> (&expected)[2], const Decoded &got,
                                uint32_t seed)
{
    ASSERT_EQ(got.result, 0);
    for (int layer = 0; layer < 2; ++layer) {
        ASSERT_EQ(got.pictures[layer].size(), expected[layer].size()) << "layer " << layer;
        for (size_t i = 0; i < got.pictures[layer].size(); ++i)
            ASSERT_EQ(first_difference(expected[layer][i], got.pictures[layer][i]), "")
                << "seed " << seed << " layer " << layer << " picture " << i;
    }
}

// A stream configuration of a parameterised test, with the name its cases start with.
template <class Config> struct NamedConfig {
    const char *name;
    Config cfg;
};

template <class Config> void PrintTo(const NamedConfig<Config> &c, std::ostream *os) { *os << c.name; }

// The case's name, sample format and bit depth.
template <class Config> std::string config_name(const testing::TestParamInfo<NamedConfig<Config>> &info)
{
    const Config &c = info.param.cfg;
    const char *const formats[] = {"400", "420", "422"};
    return std::string(info.param.name) + "_" + formats[c.chroma_format] + "_" + std::to_string(c.bit_depth) + "bit";
}

// A random stream's configuration of pictures of w x h macroblocks in sample format fmt.
template <class Config> Config sized_config(uint32_t w, uint32_t h, uint32_t fmt, int32_t depth, bool loop_filter)
{
    Config c;
    c.mb_width = w;
    c.mb_height = h;
    c.chroma_format = fmt;
    c.bit_depth = depth;
    c.loop_filter = loop_filter;
    return c;
}

// Random intra pictures of every sample format at 8 and 10 bits: raster slices, regions apart
// with the background's slices after or before theirs, a region row handed over, two layers.
inline std::vector<NamedConfig<StreamConfig>> format_cases(bool loop_filter)
{
    std::vector<NamedConfig<StreamConfig>> out;
    for (int32_t depth : {8, 10})
        for (uint32_t fmt : {0u, 1u, 2u}) {
            StreamConfig c = sized_config<StreamConfig>(5, 4, fmt, depth, loop_filter);
            c.max_slices = 3;
            out.push_back({"plain", c});
            StreamConfig roi = sized_config<StreamConfig>(6, 5, fmt, depth, loop_filter);
            roi.rects = {{7, 15}, {20, 28}};   // a 3x2 and a 3x2 rectangle, apart
            roi.max_slices = 3;
            out.push_back({"regions", roi});
            roi.rects_first = true;
            out.push_back({"regions_first", roi});
            // A 4x3 rectangle: its sixth macroblock completes a loop-filter row while its
            // right neighbour, which predicts from it, is still to come.
            StreamConfig handover = sized_config<StreamConfig>(6, 5, fmt, depth, loop_filter);
            handover.rects = {{1, 16}};
            out.push_back({"region_row_handover", handover});
            StreamConfig svc = sized_config<StreamConfig>(3, 2, fmt, depth, loop_filter);
            svc.svc = true;
            out.push_back({"two_layers", svc});
        }
    StreamConfig fixed = sized_config<StreamConfig>(4, 4, 1, 8, loop_filter);
    fixed.fixed_qp = true;
    out.push_back({"fixed_qp", fixed});
    return out;
}

using test_support::printed;

} // namespace intra_test
