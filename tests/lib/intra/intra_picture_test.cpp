// Random intra pictures decode to exactly the pictures the independent model reconstructs.
#include <gtest/gtest.h>

#include "intra_fixture.h"
#include "intra_stream.h"

namespace {

using intra_test::StreamConfig;

using Case = intra_test::NamedConfig<StreamConfig>;

StreamConfig config(uint32_t w, uint32_t h, uint32_t fmt, int32_t depth)
{
    return intra_test::sized_config<StreamConfig>(w, h, fmt, depth, false);
}

std::vector<Case> cases()
{
    // The shared format cases without deblocking, plus two more. With max_coefs 64 an 8x8 block
    // can fill all 64 coefficients, and the last case adds a one-row rectangle to a two-layer
    // stream.
    std::vector<Case> out = intra_test::format_cases(false);
    StreamConfig dense = config(3, 3, 1, 8);
    dense.max_coefs = 64;
    out.push_back({"dense_residual", dense});
    StreamConfig roi_svc = config(4, 3, 1, 8);
    roi_svc.svc = true;
    // On a 4-wide picture, addresses 5 and 6 are (1, 1) and (2, 1): a 2x1 rectangle that the
    // enhancement layer doubles to 4x2.
    roi_svc.rects = {{5, 6}};
    out.push_back({"regions_two_layers", roi_svc});
    return out;
}

class RandomIntraPictures : public testing::TestWithParam<Case> {};

TEST_P(RandomIntraPictures, DecodeEqualToModel)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        StreamConfig cfg = GetParam().cfg;
        // Each case runs six streams. The seed mixes in the sample format so that cases differing
        // only in format get different streams; seed 2 in 4:2:2 gives 15840.
        cfg.seed = seed * 7919 + cfg.chroma_format;
        const intra_test::Built built = intra_test::build_stream(cfg);
        // build_stream returns no bytes when the writer could not code a chosen value.
        ASSERT_FALSE(built.bytes.empty()) << "the writer refused a value";
        ASSERT_NO_FATAL_FAILURE(
            intra_test::expect_layers_equal(built.expected, intra_test::decode_all(built.bytes), seed));
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, RandomIntraPictures, testing::ValuesIn(cases()),
                         intra_test::config_name<StreamConfig>);

TEST(IntraPicture, LowPassWithoutResidualIsFlatMidGrey)
{
    for (int32_t depth : {8, 10}) {
        StreamConfig cfg = config(4, 3, 2, depth);
        // all_dc keeps only luma mode 2 and chroma mode 0 and codes no residual; every sample must
        // then be half the range, 128 at 8 bits and 512 at 10.
        cfg.all_dc = true;
        cfg.max_slices = 3;
        const intra_test::Built built = intra_test::build_stream(cfg);
        const intra_test::Decoded got = intra_test::decode_all(built.bytes);
        ASSERT_EQ(got.result, 0);
        // The default configuration has two pictures, and without svc only layer 0 has output.
        ASSERT_EQ(got.pictures[0].size(), 2u);
        for (const auto &pic : got.pictures[0])
            for (int p = 0; p < pic.planes; ++p)
                for (int32_t y = 0; y < pic.height[p]; ++y)
                    for (int32_t x = 0; x < pic.width[p]; ++x)
                        ASSERT_EQ(pic.get(p, x, y), 1 << (depth - 1)) << "plane " << p << " (" << x << ", " << y << ")";
    }
}

TEST(IntraPicture, SameSamplesWithTheSsse3Kernels)
{
    StreamConfig cfg = config(5, 4, 1, 8);
    cfg.max_coefs = 20;
    const intra_test::Built built = intra_test::build_stream(cfg);
    const intra_test::Decoded plain = intra_test::decode_all(built.bytes, 0);
    // The same stream is decoded with no CPU flags and with every capability the machine reports,
    // and the samples must match.
    const intra_test::Decoded simd = intra_test::decode_all(built.bytes, ZQ_SVAC_Dec_GetCPUCaps());
    // Puts the library back to no CPU flags for whatever runs next.
    ZQ_SVAC_Dec_Init(0);
    ASSERT_EQ(plain.pictures[0].size(), simd.pictures[0].size());
    for (size_t i = 0; i < plain.pictures[0].size(); ++i)
        EXPECT_EQ(intra_test::first_difference(plain.pictures[0][i], simd.pictures[0][i]), "");
}

} // namespace
