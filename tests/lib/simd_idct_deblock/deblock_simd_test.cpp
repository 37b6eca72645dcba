// The SSSE3 deblocking filters give the samples of the portable kernels of their slots.
#include "../common/guarded_memory.h"
#include "deblock.h"
#include "lf_record.h"
#include "lf_strength.h"
#include "simd_check.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

namespace {

// A slot of one of the kernel tables, by the kind that indexes it.
template <class Kind> struct Slot {
    const char *name;
    Kind kind;
    bool vertical;
};

template <class Kind> void PrintTo(const Slot<Kind> &slot, std::ostream *os) { *os << slot.name; }

template <class Kind> std::string slot_name(const ::testing::TestParamInfo<Slot<Kind>> &info)
{
    return info.param.name;
}

using EdgeSlot = Slot<DeblockEdgeKind>;
using PairSlot = Slot<DeblockPairKind>;

// Luma edges; chroma has SSSE3 kernels only in the pair slots below.
const EdgeSlot kEdgeSlots[] = {
    {"luma_vertical_8bit", DEBLOCK_LUMA_V, true},
    {"luma_horizontal_8bit", DEBLOCK_LUMA_H, false},
};

template <class Fn> struct Kernels {
    Fn portable;
    Fn ssse3;
};

// The 8-bit kernels of a slot in the table as portable init and as SSSE3 init fill it.
template <class Fn, size_t Kinds, size_t Rows> Kernels<Fn> kernels_of(Fn (&table)[Kinds][Rows], size_t kind)
{
    deblock_init(0);
    const Fn portable = table[kind][DEBLOCK_ROW_8BIT];
    deblock_init(kSsse3);
    const Fn ssse3 = table[kind][DEBLOCK_ROW_8BIT];
    deblock_init(cpu_detect());
    return {portable, ssse3};
}

struct EdgeParams {
    int alpha;
    int beta;
    uint8_t clip[2];
    uint8_t strength[2];
};

EdgeParams random_params(Rng &rng)
{
    EdgeParams p;
    p.alpha = int(rng.chance(30) ? rng.range(1, 255) : rng.range(1, 64));
    p.beta = int(rng.chance(30) ? rng.range(1, 255) : rng.range(1, 18));
    for (int h = 0; h < 2; ++h) {
        p.clip[h] = uint8_t(rng.chance(85) ? rng.range(0, 13) : rng.range(0, 253));
        p.strength[h] = uint8_t(rng.range(0, 3));
    }
    if (rng.chance(5))
        p.strength[0] = p.strength[1] = 0;
    // Outside what the decoder passes; the kernels still agree.
    const std::vector<int> odd = {0, -3, 256, 300, 1000, 1023, 5000};
    if (rng.chance(3))
        p.alpha = rng.pick(odd);
    if (rng.chance(3))
        p.beta = rng.pick(odd);
    if (rng.chance(2))
        p.clip[rng.range(0, 1)] = 255;
    return p;
}

int clamp_byte(int v) { return std::min(std::max(v, 0), 255); }

// One line whose steps all stay within the gate and the strong filter's full-filter limits.
std::array<int, 8> smooth_line(const EdgeParams &e, Rng &rng)
{
    const int step = std::clamp(std::min(e.alpha - 1, (e.alpha >> 2) + 1), 0, 255);
    const int side = std::clamp(e.beta - 1, 0, 255);
    auto near = [&rng](int v, int limit) { return clamp_byte(v + (rng.chance(50) ? 1 : -1) * int(rng.range(0, limit))); };
    std::array<int, 8> s{};
    s[3] = rng.byte();
    s[4] = near(s[3], step);
    s[2] = near(s[3], side);
    s[1] = near(s[3], side);
    s[5] = near(s[4], side);
    s[6] = near(s[4], side);
    s[0] = rng.byte();
    s[7] = rng.byte();
    return s;
}

// One line p3 p2 p1 p0 q0 q1 q2 q3, built so that the gate and the filter choices fall on both
// sides of their thresholds.
std::array<int, 8> random_line(const EdgeParams &e, Rng &rng)
{
    std::array<int, 8> s{};
    switch (rng.range(0, 4)) {
    case 0:   // anything
        for (int &v : s)
            v = rng.byte();
        return s;
    case 1: { // flat sides at the extremes
        const int lo = int(rng.range(0, 3)), hi = int(rng.range(252, 255));
        const bool up = rng.chance(50);
        for (int i = 0; i < 8; ++i)
            s[i] = (i < 4) == up ? lo : hi;
        return s;
    }
    default: { // thresholds around alpha, beta and the small step
        auto sign = [&] { return rng.chance(50) ? 1 : -1; };
        auto near = [&](int limit) {
            switch (rng.range(0, 3)) {
            case 0: return limit - 1;
            case 1: return limit;
            default: return int(rng.range(0, std::max(limit - 1, 0)));
            }
        };
        const int small = std::min((e.alpha >> 2) + 1 + int(rng.range(0, 1)), 255);
        const int step = rng.chance(30) ? small : near(e.alpha);
        const int p0 = rng.byte();
        const int q0 = clamp_byte(p0 + sign() * step);
        s[3] = p0;
        s[4] = q0;
        s[2] = clamp_byte(p0 + sign() * near(e.beta));
        s[5] = clamp_byte(q0 + sign() * near(e.beta));
        s[1] = clamp_byte(p0 + sign() * near(e.beta));
        s[6] = clamp_byte(q0 + sign() * near(e.beta));
        s[0] = clamp_byte(s[1] + int(rng.range(-12, 12)));
        s[7] = clamp_byte(s[6] + int(rng.range(-12, 12)));
        return s;
    }
    }
}

// Area of the samples a kernel may read: columns -4..3 of every line of a vertical edge,
// rows -4..3 of a horizontal edge.
struct EdgeArea {
    int width;
    int height;
    uint8_t *pix(BandedPlane &plane, bool vertical) const
    {
        return plane.origin() + (vertical ? 4 : 4 * plane.stride);
    }
};

void put_line(BandedPlane &plane, bool vertical, int line, const std::array<int, 8> &s)
{
    for (int i = 0; i < 8; ++i) {
        const size_t at = vertical ? size_t(line) * plane.stride + i : size_t(i) * plane.stride + line;
        plane.origin()[at] = uint8_t(s[size_t(i)]);
    }
}

// What the random rounds of a slot share: the seeded generator, the area of `lines` lines across
// the edge, and the clip and strength pairs at the end of guard pages (only their two bytes may
// be read).
struct EdgeRounds {
    EdgeRounds(bool vertical, int lines) : rng(seed), area(vertical ? EdgeArea{8, lines} : EdgeArea{lines, 8}) {}

    // Aligned rows (as the decoder passes them) on even rounds, any alignment on odd ones.
    static bool aligned(int round) { return round % 2 == 0; }
    int stride_extra(int round)
    {
        static const int kOddExtras[] = {0, 1, 5, 8, 24};
        const int width = area.width + 2 * BandedPlane::kMargin;
        return aligned(round) ? (16 - width % 16) % 16 + 16 * int(rng.range(0, 1)) : kOddExtras[round % 5];
    }
    void set_pairs(const EdgeParams &e)
    {
        std::memcpy(clip, e.clip, 2);
        std::memcpy(strength, e.strength, 2);
    }

    const uint32_t seed = test_seed();
    Rng rng;
    const EdgeArea area;
    GuardedBytes clip_page{16}, strength_page{16};
    uint8_t *const clip = clip_page.tail(2);
    uint8_t *const strength = strength_page.tail(2);
};

// A round's parameters and plane, for a failure message.
std::string round_text(const EdgeParams &e, const BandedPlane &plane, int round)
{
    return "alpha " + std::to_string(e.alpha) + ", beta " + std::to_string(e.beta) + ", clip " +
           std::to_string(e.clip[0]) + "/" + std::to_string(e.clip[1]) + ", strength " +
           std::to_string(e.strength[0]) + "/" + std::to_string(e.strength[1]) + ", stride " +
           std::to_string(plane.stride) + ", alignment " + std::to_string(plane.align) + ", round " +
           std::to_string(round);
}

class DeblockSimd : public ::testing::TestWithParam<EdgeSlot> {};

TEST_P(DeblockSimd, MatchesPortableKernel)
{
    if (!cpu_has_ssse3())
        GTEST_SKIP() << "the processor lacks SSSE3";
    const EdgeSlot &slot = GetParam();
    const auto k = kernels_of(deblock_funcs, slot.kind);
    if (k.portable == k.ssse3)
        GTEST_SKIP() << "no SSSE3 kernel in this slot";

    const int lines = 16;
    EdgeRounds r(slot.vertical, lines);
    SCOPED_TRACE("seed " + std::to_string(r.seed));
    int failures = 0;
    for (int round = 0; round < test_rounds(6000) && failures < 5; ++round) {
        const EdgeParams e = random_params(r.rng);
        const int extra = r.stride_extra(round);
        BandedPlane ref(r.area.width, r.area.height, extra, r.aligned(round) ? 0 : int(r.rng.range(0, 15)), r.rng);
        // Some rounds smooth on every line: the filters' all-lines paths.
        const bool smooth = r.rng.chance(15);
        for (int n = 0; n < lines; ++n)
            put_line(ref, slot.vertical, n, smooth ? smooth_line(e, r.rng) : random_line(e, r.rng));
        BandedPlane simd = ref;
        r.set_pairs(e);

        k.portable(r.area.pix(ref, slot.vertical), ref.stride, e.alpha, e.beta, r.clip, r.strength);
        k.ssse3(r.area.pix(simd, slot.vertical), simd.stride, e.alpha, e.beta, r.clip, r.strength);

        const std::string diff = ref.first_difference(simd);
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << slot.name << ": " << round_text(e, simd, round) << ": " << diff;
        }
    }
}

// Strength (0, 0) and thresholds that no line can pass: nothing to filter.
struct IdleCase {
    int alpha, beta;
    uint8_t strength[2];
};
const IdleCase kIdleCases[] = {{40, 10, {0, 0}}, {0, 10, {2, 2}}, {40, 0, {3, 3}}, {-5, 10, {1, 1}}};
const uint8_t kIdleClip[2] = {2, 2};

// Calls call(base, stride, idle case) for every idle case over `rows` rows of smooth samples
// (every gate would pass) that are read-only during the calls: a kernel that writes faults.
template <class Call>
void expect_no_writes(int rows, Call call)
{
    const int stride = 32;
    const size_t size = size_t(stride) * size_t(rows);
    GuardedBytes region(size);
    uint8_t *base = region.begin();
    for (size_t i = 0; i < size; ++i)
        base[i] = uint8_t(60 + (i % 3));
    ASSERT_EQ(mprotect(base, size, PROT_READ), 0);
    for (const IdleCase &c : kIdleCases)
        call(base, stride, c);
    ASSERT_EQ(mprotect(base, size, PROT_READ | PROT_WRITE), 0);
}

TEST_P(DeblockSimd, WritesNothingWithoutWork)
{
    if (!cpu_has_ssse3())
        GTEST_SKIP() << "the processor lacks SSSE3";
    const EdgeSlot &slot = GetParam();
    const auto k = kernels_of(deblock_funcs, slot.kind);
    if (k.portable == k.ssse3)
        GTEST_SKIP() << "no SSSE3 kernel in this slot";
    expect_no_writes(24, [&](uint8_t *base, int stride, const IdleCase &c) {
        k.ssse3(base + 4 * stride + 4, stride, c.alpha, c.beta, kIdleClip, c.strength);
    });
}

INSTANTIATE_TEST_SUITE_P(Slots, DeblockSimd, ::testing::ValuesIn(kEdgeSlots), slot_name<DeblockEdgeKind>);

// Kernels of both chroma planes at once: each plane gets what the portable kernel gives it,
// whatever the two planes' alignments.
const PairSlot kPairSlots[] = {
    {"chroma_pair_vertical_8bit", DEBLOCK_CHROMA_PAIR_V, true},
    {"chroma_pair_horizontal_8bit", DEBLOCK_CHROMA_PAIR_H, false},
};

class DeblockPairSimd : public ::testing::TestWithParam<PairSlot> {};

TEST_P(DeblockPairSimd, MatchesPortableKernel)
{
    if (!cpu_has_ssse3())
        GTEST_SKIP() << "the processor lacks SSSE3";
    const PairSlot &slot = GetParam();
    const auto k = kernels_of(deblock_pair_funcs, slot.kind);
    ASSERT_NE(k.portable, k.ssse3);

    const int lines = 8;
    EdgeRounds r(slot.vertical, lines);
    SCOPED_TRACE("seed " + std::to_string(r.seed));
    int failures = 0;
    for (int round = 0; round < test_rounds(6000) && failures < 5; ++round) {
        const EdgeParams e = random_params(r.rng);
        const bool aligned = r.aligned(round);
        const int extra = r.stride_extra(round);
        BandedPlane ref_cb(r.area.width, r.area.height, extra, aligned ? 0 : int(r.rng.range(0, 15)), r.rng);
        BandedPlane ref_cr(r.area.width, r.area.height, extra,
                           aligned ? 8 * int(r.rng.range(0, 1)) : int(r.rng.range(0, 15)), r.rng);
        const bool smooth = r.rng.chance(15);
        auto line = [&] { return smooth ? smooth_line(e, r.rng) : random_line(e, r.rng); };
        for (int n = 0; n < lines; ++n) {
            put_line(ref_cb, slot.vertical, n, line());
            put_line(ref_cr, slot.vertical, n, line());
        }
        BandedPlane simd_cb = ref_cb, simd_cr = ref_cr;
        r.set_pairs(e);

        k.portable(r.area.pix(ref_cb, slot.vertical), r.area.pix(ref_cr, slot.vertical), ref_cb.stride, e.alpha,
                   e.beta, r.clip, r.strength);
        k.ssse3(r.area.pix(simd_cb, slot.vertical), r.area.pix(simd_cr, slot.vertical), simd_cb.stride, e.alpha,
                e.beta, r.clip, r.strength);

        for (const auto &[plane, ref, simd] : {std::tuple{"cb", &ref_cb, &simd_cb}, std::tuple{"cr", &ref_cr, &simd_cr}}) {
            const std::string diff = ref->first_difference(*simd);
            if (diff.empty())
                continue;
            ++failures;
            ADD_FAILURE() << slot.name << " " << plane << ": " << round_text(e, *simd, round) << ": " << diff;
        }
    }
}

TEST_P(DeblockPairSimd, WritesNothingWithoutWork)
{
    if (!cpu_has_ssse3())
        GTEST_SKIP() << "the processor lacks SSSE3";
    const auto k = kernels_of(deblock_pair_funcs, GetParam().kind);
    expect_no_writes(40, [&](uint8_t *base, int stride, const IdleCase &c) {
        k.ssse3(base + 4 * stride + 4, base + 20 * stride + 4, stride, c.alpha, c.beta, kIdleClip, c.strength);
    });
}

INSTANTIATE_TEST_SUITE_P(Slots, DeblockPairSimd, ::testing::ValuesIn(kPairSlots), slot_name<DeblockPairKind>);

} // namespace

namespace {

// Samples of blocks of 4 lines and columns, each a level near its neighbours' with a little
// noise: the gates pass on some lines and not on others.
void fill_blocky(BandedPlane &plane, int width, int height, Rng &rng)
{
    const int spread = rng.chance(50) ? 6 : 40;
    const int base = int(rng.range(spread, 255 - spread));
    int level[8][8];
    for (auto &row : level)
        for (int &v : row)
            v = base + int(rng.range(-spread, spread));
    const int noise = int(rng.range(0, 3));
    const int m = BandedPlane::kMargin;
    for (int y = -m; y < height + m; ++y)
        for (int x = -m; x < width + m; ++x)
            plane.origin()[y * plane.stride + x] =
                uint8_t(clamp_byte(level[(y + m) / 4 % 8][(x + m) / 4 % 8] + int(rng.range(-noise, noise))));
}

// A macroblock of an 8-bit 4:2:0 picture with its own slice header.
struct RandomMb : lf_record, lf_slice {
    RandomMb(Rng &rng, BandedPlane &y, BandedPlane &cb, BandedPlane &cr, const lf_qp_table *t) : lf_record{}, lf_slice{}
    {
        luma = y.origin();
        this->cb = cb.origin();
        this->cr = cr.origin();
        slice = this;
        table = t;
        chroma_format = 1;
        luma_stride = y.stride;
        chroma_stride = cb.stride;
        alpha_offset = t->alpha_offset;
        beta_offset = t->beta_offset;
        avail = int32_t(rng.range(0, 15));
        auto any_qp = [&rng] { return int32_t(rng.chance(80) ? rng.range(24, 51) : rng.range(0, 51)); };
        qp = any_qp();
        qp_left = rng.chance(70) ? qp : any_qp();
        qp_top = rng.chance(70) ? qp : any_qp();
        cbp = int32_t(rng.range(0, 15));
        cbp_left = int32_t(rng.range(0, 15));
        cbp_top = int32_t(rng.range(0, 15));
        kind = int32_t(rng.range(0, 9));
        auto neighbour = [&rng] { return int32_t(rng.chance(15) ? rng.range(0, 1) : rng.range(2, 9)); };
        kind_left = neighbour();
        kind_top = neighbour();
        for (auto &list : motion)
            for (auto &entry : list) {
                entry[0] = int16_t(rng.range(-6, 6));
                entry[1] = int16_t(rng.range(-6, 6));
                entry[2] = int16_t(rng.range(0, 3));
                entry[3] = int16_t(rng.range(0, 1));
            }
    }
};

} // namespace

// The macroblock kernel against the edge walk over the portable kernels: same samples in the
// macroblock and around it, for every kind it takes, strength and threshold.
TEST(DeblockMacroblockSimd, MatchesTheEdgeWalk)
{
    if (!cpu_has_ssse3())
        GTEST_SKIP() << "the processor lacks SSSE3";
    const uint32_t seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    int failures = 0;
    for (int round = 0; round < test_rounds(4000) && failures < 5; ++round) {
        lf_qp_table table;
        lf_qp_table_fill(&table, 0, rng.chance(80) ? 0 : int32_t(rng.range(-12, 12)),
                         rng.chance(80) ? 0 : int32_t(rng.range(-12, 12)));
        BandedPlane ref_y(16, 16, int(rng.range(0, 2)) * 16, 0, rng), ref_cb(8, 8, 8, 0, rng), ref_cr(8, 8, 8, 8, rng);
        fill_blocky(ref_y, 16, 16, rng);
        fill_blocky(ref_cb, 8, 8, rng);
        fill_blocky(ref_cr, 8, 8, rng);
        BandedPlane y(ref_y), cb(ref_cb), cr(ref_cr);
        Rng twin = rng;
        RandomMb ref(rng, ref_y, ref_cb, ref_cr, &table), mb(twin, y, cb, cr, &table);

        deblock_init(0);
        mb_loop_filter(&ref);
        deblock_init(kSsse3);
        ASSERT_NE(deblock_mb_8bit_420, nullptr);
        mb_loop_filter(&mb);

        for (const auto &[plane, a, b] :
             {std::tuple{"y", &ref_y, &y}, std::tuple{"cb", &ref_cb, &cb}, std::tuple{"cr", &ref_cr, &cr}}) {
            const std::string diff = a->first_difference(*b);
            if (diff.empty())
                continue;
            ++failures;
            ADD_FAILURE() << plane << ": kind " << mb.kind << ", avail " << mb.avail << ", qp " << mb.qp << "/"
                          << mb.qp_left << "/" << mb.qp_top << ", cbp " << mb.cbp << "/" << mb.cbp_left << "/"
                          << mb.cbp_top << ", round " << round << ": " << diff;
        }
    }
    deblock_init(cpu_detect());
}
