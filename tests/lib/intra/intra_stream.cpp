/*
 * Builds random intra streams. For each picture and layer it splits every region into slices, then
 * draws macroblock kinds, modes and residuals within what the neighbour rules allow. It writes
 * these values with the stream writer and records the same values as model slices. The model then
 * reconstructs the expected picture of each layer, and an enhancement layer predicts from the base
 * picture built just before it. The mode map, availability tracker and filter offsets pass through
 * the slices in writing order, so all random draws happen in a fixed order and one seed gives one
 * stream.
 */
#include "intra_stream.h"

#include <algorithm>
#include <set>

using namespace svacwriter;

namespace intra_test {

namespace {

// Uniform integer in lo..hi, both ends included.
int32_t pick(std::mt19937 &rng, int32_t lo, int32_t hi)
{
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

struct SlicePlan {
    std::vector<uint32_t> addrs;
};

// Slices of one layer: every region (the background and each rectangle) in raster order, cut
// at random points; the background's slices before or after the rectangles'.
std::vector<SlicePlan> plan_slices(std::mt19937 &rng, const intra_model::LayerGeometry &g, uint32_t max_slices,
                                   bool rects_first)
{
    const uint32_t count = g.mb_width * g.mb_height;
    std::vector<std::vector<uint32_t>> regions(g.rects.size() + 1);
    // region_of + 1 indexes slots 0..rects.size(), slot 0 taking the background and slot k+1
    // rectangle k, each filled in raster order.
    for (uint32_t a = 0; a < count; ++a)
        regions[static_cast<size_t>(intra_model::region_of(g, a) + 1)].push_back(a);
    if (rects_first)
        std::rotate(regions.begin(), regions.begin() + 1, regions.end());
    std::vector<SlicePlan> plans;
    for (const auto &addrs : regions) {
        if (addrs.empty())
            continue;
        const uint32_t slices = static_cast<uint32_t>(pick(rng, 1, static_cast<int32_t>(max_slices)));
        // Up to slices-1 cut points in 1..size-1; the set merges repeats, so fewer slices can
        // result, and no slice is empty. With six addresses and cuts {2, 4}, the slices take
        // addresses 0-1, 2-3 and 4-5 of the region; a one-address region gets no cuts.
        std::set<size_t> cuts;
        for (uint32_t s = 1; s < slices && addrs.size() > 1; ++s)
            cuts.insert(static_cast<size_t>(pick(rng, 1, static_cast<int32_t>(addrs.size()) - 1)));
        SlicePlan cur;
        for (size_t i = 0; i < addrs.size(); ++i) {
            if (cuts.count(i)) {
                plans.push_back(cur);
                cur = {};
            }
            cur.addrs.push_back(addrs[i]);
        }
        plans.push_back(cur);
    }
    return plans;
}

IntraMb random_mb(std::mt19937 &rng, const StreamConfig &cfg, const IntraModeMap &map, uint32_t x, uint32_t y,
                  int32_t avail, bool enhancement, bool fixed)
{
    // Luma modes are chosen block by block, because the prediction for block i is computed from
    // the modes already stored in mb.
    IntraMb mb;
    mb.kind = pick(rng, 0, 1) ? IntraKind::k8x8 : IntraKind::k4x4;
    // Only in the enhancement layer, one time in three, base prediction takes each block's
    // predicted mode instead of a drawn one.
    mb.base_pred_flag = enhancement && !cfg.all_dc && pick(rng, 0, 2) == 0;
    const int blocks = mb.kind == IntraKind::k8x8 ? 4 : 16;
    for (int i = 0; i < blocks; ++i) {
        int32_t pred = 0;
        std::vector<int32_t> options = luma_mode_options(map, mb, x, y, avail, i, pred);
        if (mb.base_pred_flag) {
            mb.luma_modes[i] = pred;
            continue;
        }
        // With all_dc only mode 2 survives for luma and only mode 0 for chroma.
        if (cfg.all_dc)
            options.erase(std::remove_if(options.begin(), options.end(), [](int32_t m) { return m != 2; }),
                          options.end());
        mb.luma_modes[i] = options[static_cast<size_t>(pick(rng, 0, static_cast<int32_t>(options.size()) - 1))];
    }
    // 4:2:2 has two chroma blocks to choose modes for and the other formats one; in 4:0:0 the
    // drawn mode is then overwritten with 0.
    for (int j = 0; j < (cfg.chroma_format == 2 ? 2 : 1); ++j) {
        std::vector<int32_t> options = chroma_mode_options(6, avail, j);
        if (cfg.all_dc)
            options.erase(std::remove_if(options.begin(), options.end(), [](int32_t m) { return m != 0; }),
                          options.end());
        mb.chroma_modes[j] = options[static_cast<size_t>(pick(rng, 0, static_cast<int32_t>(options.size()) - 1))];
    }
    if (cfg.chroma_format == 0)
        mb.chroma_modes[0] = mb.chroma_modes[1] = 0;
    // all_dc returns with cbp and qp_delta left at their defaults, so no residual is coded.
    if (cfg.all_dc)
        return mb;
    // The four low bits are the luma quarters, each given a random 4x4 pattern below; the mask
    // adds two bits in 4:2:0 and four in 4:2:2. A quarter of macroblocks get cbp 0, the rest a
    // uniform pattern, which may also be 0.
    const uint32_t mask = cfg.chroma_format == 1 ? 63u : cfg.chroma_format == 2 ? 255u : 15u;
    mb.cbp = pick(rng, 0, 3) == 0 ? 0u : static_cast<uint32_t>(pick(rng, 0, static_cast<int32_t>(mask)));
    for (int k = 0; k < 4; ++k)
        if (mb.cbp & (1u << k))
            mb.cbp4x4[k] = static_cast<uint8_t>(pick(rng, 0, 15));
    if (!fixed)
        mb.qp_delta = pick(rng, 0, 9) == 0 ? pick(rng, -60, 60) : pick(rng, -3, 3);
    const bool is8 = mb.kind == IntraKind::k8x8;
    // Coefficients are drawn for every block whether cbp marks it or not: up to 64 positions for
    // 8x8 blocks, 16 for 4x4, and chroma always as 8x8.
    for (int i = 0; i < blocks; ++i)
        mb.luma[i] = random_coefs(rng, is8 ? 8 : 4, cfg.max_coefs);
    for (auto &c : mb.chroma)
        c = random_coefs(rng, 8, cfg.max_coefs);
    return mb;
}

// 4x4 blocks are numbered by 8x8 quarter (i >> 2) and then by position inside it (i & 3). Block 5
// is the upper-right quarter's top-right block: on the top edge, not on the left edge.
bool on_left_edge(IntraKind kind, int i) { return kind == IntraKind::k8x8 ? (i & 1) == 0 : ((i >> 2) & 1) == 0 && (i & 1) == 0; }
bool on_top_edge(IntraKind kind, int i) { return kind == IntraKind::k8x8 ? i < 2 : (i >> 2) < 2 && (i & 3) < 2; }

} // namespace

std::vector<int32_t> luma_mode_options(const IntraModeMap &map, const IntraMb &mb, uint32_t x, uint32_t y,
                                       int32_t avail, int i, int32_t &pred)
{
    // Bit 0 of avail is the left neighbour, bit 1 the top.
    const bool left = avail & 1, top = avail & 2;
    pred = map.predict(x, y, left, top, mb.kind, mb.luma_modes, i);
    std::vector<int32_t> options;
    // The predicted mode is always codable. Any other mode m is coded as its rank among the modes
    // other than pred, and only ranks 0..3 fit: with pred 2, modes 0, 1, 3 and 4 get ranks 0, 1, 2
    // and 3.
    for (int32_t m : {pred, 0, 1, 2, 3, 4}) {
        const int32_t rem = m < pred ? m : m - 1;
        const bool codable = m == pred || (rem >= 0 && rem <= 3);
        // A missing neighbour matters only for blocks on the macroblock's left or top edge; a
        // negative luma_substitute result drops the mode.
        if (codable && intra_model::luma_substitute(m, on_left_edge(mb.kind, i) && !left,
                                                    on_top_edge(mb.kind, i) && !top) >= 0)
            options.push_back(m);
    }
    return options;
}

std::vector<int32_t> chroma_mode_options(int32_t max_mode, int32_t avail, int j)
{
    const bool left = avail & 1, top = avail & 2;
    std::vector<int32_t> options;
    // Only block 0 is checked against a missing top neighbour; block 1 is checked against the left
    // alone.
    for (int32_t m = 0; m <= max_mode; ++m)
        if (intra_model::chroma_substitute(m, !left, j == 0 && !top) >= 0)
            options.push_back(m);
    return options;
}

void random_intra_modes(std::mt19937 &rng, const IntraModeMap &map, uint32_t x, uint32_t y, int32_t avail,
                        uint32_t chroma_format, int32_t max_chroma_mode, IntraMb &mb)
{
    // Same mode rules as random_mb, without base prediction, all_dc or residual. The loop
    // condition skips chroma in 4:0:0 and leaves mb's chroma modes as they were.
    mb.kind = pick(rng, 0, 1) ? IntraKind::k8x8 : IntraKind::k4x4;
    const int blocks = mb.kind == IntraKind::k8x8 ? 4 : 16;
    for (int i = 0; i < blocks; ++i) {
        int32_t pred = 0;
        const std::vector<int32_t> options = luma_mode_options(map, mb, x, y, avail, i, pred);
        mb.luma_modes[i] = options[static_cast<size_t>(pick(rng, 0, static_cast<int32_t>(options.size()) - 1))];
    }
    for (int j = 0; j < (chroma_format == 2 ? 2 : 1) && chroma_format != 0; ++j) {
        const std::vector<int32_t> options = chroma_mode_options(max_chroma_mode, avail, j);
        mb.chroma_modes[j] = options[static_cast<size_t>(pick(rng, 0, static_cast<int32_t>(options.size()) - 1))];
    }
}

CoefList random_coefs(std::mt19937 &rng, int n, uint32_t max_coefs)
{
    const int size = n * n;
    // count is drawn in 0..min(max_coefs, n*n), then distinct positions: three draws in four fall
    // in 0..12 and one anywhere in the block, so low positions dominate.
    const int count = pick(rng, 0, std::min<int>(static_cast<int>(max_coefs), size));
    std::set<int> positions;
    while (static_cast<int>(positions.size()) < count)
        positions.insert(pick(rng, 0, pick(rng, 0, 3) == 0 ? size - 1 : std::min(size - 1, 12)));
    CoefList list;
    int previous = -1;
    for (int p : positions) {
        int32_t level;
        // Magnitudes: 14 in 20 are 1..3, 5 in 20 are 4..40, 1 in 20 is 41..300, each with a random
        // sign.
        const int kind = pick(rng, 0, 19);
        if (kind < 14)
            level = pick(rng, 1, 3);
        else if (kind < 19)
            level = pick(rng, 4, 40);
        else
            level = pick(rng, 41, 300);
        if (pick(rng, 0, 1))
            level = -level;
        // The advance is the distance from the previous position, the first counted from -1:
        // positions {0, 3, 7} give advances 1, 3 and 4.
        list.push_back({level, static_cast<uint32_t>(p - previous)});
        previous = p;
    }
    // Reversed, the list starts at the last coefficient: (level at 7, 4), (level at 3, 3), (level
    // at 0, 1).
    std::reverse(list.begin(), list.end());
    return list;
}

Built build_stream(const StreamConfig &cfg)
{
    std::mt19937 rng(cfg.seed);
    Built out;
    Sps sps;
    sps.chroma_format = cfg.chroma_format;
    sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = static_cast<uint32_t>(cfg.bit_depth - 8);
    sps.mb_width = cfg.mb_width;
    sps.mb_height = cfg.mb_height;
    sps.svc_flag = cfg.svc;
    sps.roi_flag = !cfg.rects.empty();
    Pps pps;
    // Each extra bit of depth adds 7 to the QP range, so a 10-bit stream draws its init QPs in
    // 32..52.
    const int32_t offset = 7 * (cfg.bit_depth - 8);
    pps.pic_init_qp = static_cast<uint32_t>(offset + pick(rng, 18, 38));
    // A second init QP applies to slices that start inside a region of interest.
    pps.pic_init_qp_for_roi = static_cast<uint32_t>(offset + pick(rng, 18, 38));
    pps.rois = cfg.rects;
    pps.loop_filter_disable_flag = !cfg.loop_filter;
    std::vector<NalUnit> units = {sps_unit(sps), pps_unit(pps, sps)};

    // Filter offsets that a slice does not code stay those of the last slice that did.
    int32_t alpha_offset = 0, beta_offset = 0;
    // With svc, each picture is coded as a base layer followed by an enhancement layer of twice
    // the width and height.
    const int layers = cfg.svc ? 2 : 1;
    for (uint32_t f = 0; f < cfg.pictures; ++f) {
        intra_model::Picture base_pic;
        for (int layer = 0; layer < layers; ++layer) {
            intra_model::LayerGeometry g;
            g.mb_width = cfg.mb_width << layer;
            g.mb_height = cfg.mb_height << layer;
            g.chroma_format = cfg.chroma_format;
            g.bit_depth = cfg.bit_depth;
            g.roi_flag = sps.roi_flag;
            if (layer == 0)
                g.rects = cfg.rects;
            else
                for (const RoiRect &r : cfg.rects) {
                    // A base rectangle (x1, y1)-(x2, y2) covers (2x1, 2y1)-(2x2+1, 2y2+1) in the
                    // doubled layer: on a 4-wide base, {5, 6} becomes {18, 29} on the 8-wide
                    // layer.
                    const uint32_t w = cfg.mb_width, x1 = r.top_left % w, y1 = r.top_left / w;
                    const uint32_t x2 = r.bottom_right % w, y2 = r.bottom_right / w;
                    g.rects.push_back({2 * y1 * 2 * w + 2 * x1, (2 * y2 + 1) * 2 * w + 2 * x2 + 1});
                }
            const bool enhancement = layer == 1;
            // The first picture's slices are IDR units; later pictures use plain slice units.
            const uint32_t nal_type = f == 0 ? (enhancement ? kNalIdrEnh : kNalIdrBase)
                                             : (enhancement ? kNalSliceEnh : kNalSliceBase);
            // The mode map and the availability tracker start fresh for each layer of each
            // picture.
            IntraModeMap map(g.mb_width, g.mb_height);
            intra_model::AvailabilityTracker av(g);
            std::vector<intra_model::CodedSlice> coded;
            // Slice numbers start at 1; each decoded macroblock is recorded with its slice number,
            // and avail is given the current one.
            int32_t number = 0;
            for (const SlicePlan &plan : plan_slices(rng, g, cfg.max_slices, cfg.rects_first)) {
                ++number;
                SliceHeader sh;
                sh.frame_num = f;
                sh.idr_pic_id = 0;
                sh.first_mb_in_slice = plan.addrs.front();
                sh.slice_type = kSliceI;
                sh.fixed_slice_qp = cfg.fixed_qp;
                sh.slice_qp_delta = pick(rng, -3, 3);
                if (cfg.loop_filter) {
                    // Two slices in three code new offsets, one in five of those within ±40 and
                    // the rest within ±6; the other slices reuse the carried values.
                    sh.filter_param_flag = pick(rng, 0, 2) != 0;
                    if (sh.filter_param_flag) {
                        const int32_t reach = pick(rng, 0, 4) == 0 ? 40 : 6;
                        sh.alpha_offset = alpha_offset = pick(rng, -reach, reach);
                        sh.beta_offset = beta_offset = pick(rng, -reach, reach);
                    }
                }
                // A slice never spans regions, so its first macroblock decides which init QP
                // applies: init 26 and delta -2 give slice QP 24.
                const bool in_roi = sps.roi_flag && intra_model::region_of(g, plan.addrs.front()) >= 0;
                intra_model::CodedSlice cs;
                cs.first_mb = plan.addrs.front();
                cs.fixed_qp = cfg.fixed_qp;
                cs.loop_filter = cfg.loop_filter;
                cs.alpha_offset = alpha_offset;
                cs.beta_offset = beta_offset;
                cs.slice_qp = static_cast<int32_t>(in_roi ? pps.pic_init_qp_for_roi : pps.pic_init_qp) + sh.slice_qp_delta;
                BitWriter w;
                write_slice_header(w, sh, sps, pps, nal_type);
                MbLayerParams params;
                params.chroma_format = cfg.chroma_format;
                params.enhancement = enhancement;
                params.fixed_slice_qp = cfg.fixed_qp;
                for (uint32_t addr : plan.addrs) {
                    const uint32_t x = addr % g.mb_width, y = addr / g.mb_width;
                    // Availability is asked before each macroblock and recorded after it, so each
                    // macroblock sees only those already written.
                    const int32_t avail = av.avail(addr, number, cs.first_mb);
                    IntraMb mb = random_mb(rng, cfg, map, x, y, avail, enhancement, cfg.fixed_qp);
                    write_intra_mb(w, mb, params, map, x, y, avail & 1, avail & 2);
                    av.decoded(addr, number);
                    cs.mbs.push_back({addr, mb});
                    ++out.macroblocks;
                }
                // A value the writer could not code leaves w failed, and the empty Built tells the
                // caller.
                if (!w.ok())
                    return Built{};
                units.push_back(finish_unit(nal_header(nal_type), w));
                coded.push_back(std::move(cs));
            }
            uint64_t filtered = 0;
            // The enhancement layer reconstructs from the base picture of the same frame kept in
            // base_pic; filtered receives the number of samples that deblocking changed.
            intra_model::Picture pic =
                intra_model::reconstruct(g, coded, enhancement ? &base_pic : nullptr, &filtered);
            out.filtered_samples += filtered;
            if (layer == 0)
                base_pic = pic;
            out.expected[layer].push_back(std::move(pic));
        }
    }
    // Joins all units, parameter sets first, into one byte stream.
    out.bytes = make_stream(units);
    return out;
}

// Deblocking on, at most three slices per region and two pictures; all other fields keep their
// defaults.
StreamConfig filter_offsets_config(uint32_t mb_width, uint32_t mb_height, bool svc, uint32_t seed)
{
    StreamConfig c;
    c.mb_width = mb_width;
    c.mb_height = mb_height;
    c.svc = svc;
    c.max_slices = 3;
    c.pictures = 2;
    c.loop_filter = true;
    c.seed = seed;
    return c;
}

} // namespace intra_test
