// Random intra streams for the decoder tests and the benchmark: syntax values chosen at random
// within what the syntax and the neighbour rules allow, written with the stream writer, and
// the pictures the independent model reconstructs from the same values.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "picture_model.h"
#include "svacwriter/svac_writer.h"

namespace intra_test {

struct StreamConfig {
    uint32_t mb_width = 4, mb_height = 3;
    uint32_t chroma_format = 1;
    int32_t bit_depth = 8;
    bool svc = false;                            // base layer and an enhancement layer
    std::vector<svacwriter::RoiRect> rects;      // regions of interest (base addresses)
    bool fixed_qp = false;
    uint32_t pictures = 2;
    uint32_t max_slices = 2;                     // slices per region (raster splits)
    bool rects_first = false;                    // rectangle slices before the background's
    uint32_t seed = 1;
    uint32_t max_coefs = 8;                      // per block
    bool all_dc = false;                         // low-pass modes only, no residual
    bool loop_filter = false;                    // deblocking on, with random slice offsets
};

struct Built {
    std::vector<uint8_t> bytes;
    // Expected pictures per layer, in decoding order.
    std::vector<intra_model::Picture> expected[2];
    uint64_t macroblocks = 0;
    uint64_t filtered_samples = 0;               // samples the model's deblocking changed
};

Built build_stream(const StreamConfig &cfg);

// Two deblocked pictures of up to three slices each (an IDR picture, then an I picture), with
// filter offsets coded in some slices and carried into the others; with svc an enhancement
// layer of twice the size predicts from the base pictures.
StreamConfig filter_offsets_config(uint32_t mb_width, uint32_t mb_height, bool svc, uint32_t seed);

// Random (level, advance) list of a block with n x n coefficients, coding order.
svacwriter::CoefList random_coefs(std::mt19937 &rng, int n, uint32_t max_coefs);

// Luma modes block i of an intra macroblock at (x, y) may take: the predicted mode (also set in
// pred) and those of the four others the syntax codes, where the missing neighbours allow them.
std::vector<int32_t> luma_mode_options(const svacwriter::IntraModeMap &map, const svacwriter::IntraMb &mb, uint32_t x,
                                       uint32_t y, int32_t avail, int i, int32_t &pred);

// Chroma modes 0..max_mode of chroma block j that the missing neighbours allow.
std::vector<int32_t> chroma_mode_options(int32_t max_mode, int32_t avail, int j);

// Block kind and prediction modes of an intra macroblock at (x, y), chosen at random among the
// options above; chroma modes up to max_chroma_mode, none in 4:0:0.
void random_intra_modes(std::mt19937 &rng, const svacwriter::IntraModeMap &map, uint32_t x, uint32_t y,
                        int32_t avail, uint32_t chroma_format, int32_t max_chroma_mode, svacwriter::IntraMb &mb);

} // namespace intra_test
