/*
 * Checks the coefficient expansion kernels, which turn a list of packed step/level words into a
 * dequantised n×n block. Each kernel is tested against hand-worked blocks, against the qp clamp
 * and the doubling every seven qps, and with a negative count. The scan and folded dequant tables
 * they read are checked too, then the SSSE3 kernels against the portable ones on random lists, and
 * finally the 16-bit forms against the 32-bit expansion and its out-of-range flag. The worked
 * cases show how the words are applied: from the last listed to the first, each step moving a scan
 * position on from -1 and wrapping at n×n.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "coef.h"

namespace {

// Packs the step into the low 16 bits and the level into the high 16, both truncated to 16 bits,
// so word(1, -3) is 0xFFFD0001.
uint32_t word(int step, int level)
{
    return static_cast<uint32_t>(step & 0xFFFF) | (static_cast<uint32_t>(level & 0xFFFF) << 16);
}

struct Kernel {
    const char *name;
    coef_fn fn;
    int n;               // 4 or 8
    // Marks kernels that need SSSE3; the fixture skips them on CPUs without it.
    bool ssse3;
};

const Kernel kernels[] = {
    {"4x4", coef_expand_dequant4x4, 4, false},
    {"8x8", coef_expand_dequant8x8, 8, false},
    {"4x4_ssse3", coef_expand_dequant4x4_ssse3, 4, true},
    {"8x8_ssse3", coef_expand_dequant8x8_ssse3, 8, true},
};

// One hand-worked expansion: every block entry not listed in nonzero must come out 0.
struct Case {
    const char *name;
    int n;
    std::vector<uint32_t> words;   // in list order
    int qp, scan;
    std::vector<std::pair<int, int32_t>> nonzero;   // storage index, value
};

// In worked_example the last word (2, 5) is placed first, at scan position 1, storage index 4;
// then (1, -3) lands at position 2, index 1. qp 9 shifts by 9 / 7 = 1, so both come out as level ×
// 42. step0_is_last_position starts at -1, which wraps to 15. In position_wraps the running
// position 15 + 3 wraps to 2, and later_word_overwrites shows a word listed earlier replacing one
// listed later at the same index. min_level_qp62 is -32768 × 30 << 8.
const std::vector<Case> cases = {
    {"worked_example", 4, {word(1, -3), word(2, 5)}, 9, 0, {{4, 210}, {1, -126}}},
    {"dc_4x4_qp0", 4, {word(1, 1)}, 0, 0, {{0, 16}}},
    {"dc_4x4_qp7", 4, {word(1, 1)}, 7, 0, {{0, 32}}},
    {"dc_8x8_qp0", 8, {word(1, 1)}, 0, 0, {{0, 32}}},
    {"dc_8x8_qp7", 8, {word(1, 1)}, 7, 0, {{0, 64}}},
    {"step0_is_last_position", 4, {word(0, 1)}, 0, 0, {{15, 17}}},
    {"min_level_qp62", 4, {word(1, -32768)}, 62, 0, {{0, -251658240}}},
    {"field_scan_4x4", 4, {word(2, 1), word(2, 1)}, 0, 1, {{1, 16}, {2, 16}}},
    {"field_scan_8x8", 8, {word(4, 2)}, 0, 1, {{8, 2 * 30}}},
    {"zigzag_8x8_last", 8, {word(64, 1)}, 3, 0, {{63, 39}}},
    {"position_wraps", 4, {word(3, 2), word(16, 1)}, 0, 0, {{15, 17}, {1, 2 * 16}}},
    {"later_word_overwrites", 4, {word(16, 7), word(1, 1)}, 0, 0, {{0, 7 * 16}}},
    {"no_words", 8, {}, 20, 0, {}},
};

class CoefExpand : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override
    {
        if (GetParam().ssse3 && !__builtin_cpu_supports("ssse3"))
            GTEST_SKIP() << "no SSSE3";
    }
};

TEST_P(CoefExpand, WorkedCases)
{
    const Kernel &k = GetParam();
    for (const Case &c : cases) {
        if (c.n != k.n)
            continue;
        SCOPED_TRACE(c.name);
        alignas(16) int32_t block[64];
        // Fills the block with a pattern no case expects, so entries the kernel leaves untouched
        // show up as mismatches.
        std::fill(block, block + 64, 0x55555555);
        k.fn(c.words.data(), block, c.qp, static_cast<int32_t>(c.words.size()), c.scan);
        std::vector<int32_t> expect(k.n * k.n, 0);
        for (auto [index, value] : c.nonzero)
            expect[index] = value;
        EXPECT_EQ(std::vector<int32_t>(block, block + k.n * k.n), expect);
        // The 4x4 kernels write only the first 16 entries; block[16] still holding the pattern
        // shows they stay inside the block.
        if (k.n == 4) {
            EXPECT_EQ(block[16], 0x55555555) << "nothing past the block";
        }
    }
}

TEST_P(CoefExpand, DcDoublesEverySevenQpsUpToTheGuard)
{
    // A DC level of 1 at qp is the row's first scale shifted by qp / 7; qp outside 0..223 is
    // taken as the nearest end.
    const Kernel &k = GetParam();
    // The DC scales indexed by qp % 7; the 8x8 row is twice the 4x4 row. For example, qp 16 on a
    // 4x4 kernel gives 20 << 2 = 80.
    const int dc16[7] = {16, 18, 20, 22, 26, 28, 30}, dc32[7] = {32, 36, 40, 44, 52, 56, 60};
    const uint32_t w = word(1, 1);
    for (int qp = -3; qp <= 230; ++qp) {
        alignas(16) int32_t block[64];
        k.fn(&w, block, qp, 1, 0);
        const int q = qp < 0 ? 0 : qp > 223 ? 223 : qp;
        const uint32_t scale = static_cast<uint32_t>(k.n == 4 ? dc16[q % 7] : dc32[q % 7]);
        // The shift is done on an unsigned value because near the top of the range (223 / 7 = 31)
        // it moves bits past the sign.
        ASSERT_EQ(block[0], static_cast<int32_t>(scale << (q / 7))) << "qp " << qp;
    }
}

TEST_P(CoefExpand, NegativeCountClearsTheBlock)
{
    alignas(16) int32_t block[64];
    std::fill(block, block + 64, -1);
    const uint32_t w = word(1, 1);
    // A count of -3 with every entry preset to -1: the kernel must still zero all n×n entries.
    GetParam().fn(&w, block, 0, -3, 0);
    for (int i = 0; i < GetParam().n * GetParam().n; ++i)
        ASSERT_EQ(block[i], 0);
}

// Names each instantiation after its kernel, as in Kernels/CoefExpand.WorkedCases/8x8_ssse3.
INSTANTIATE_TEST_SUITE_P(Kernels, CoefExpand, testing::ValuesIn(kernels),
                         [](const testing::TestParamInfo<Kernel> &info) { return info.param.name; });

TEST(CoefTables, ScansArePermutationsWithTheirScaleIndex)
{
    // Each scan must visit every storage index exactly once, and its scale index is the row and
    // column taken mod 4: storage index 13 of an 8x8 block is row 1, column 5, so scale 1 + 4 × 1
    // = 5.
    auto check = [](const coef_scan_entry *scan, int n) {
        std::vector<int> hits(n * n, 0);
        for (int i = 0; i < n * n; ++i) {
            const int u = scan[i].index / n, v = scan[i].index % n;
            ++hits[scan[i].index];
            EXPECT_EQ(scan[i].scale, u % 4 + 4 * (v % 4)) << "position " << i;
        }
        EXPECT_EQ(hits, std::vector<int>(n * n, 1));
    };
    for (int s = 0; s < 2; ++s) {
        check(coef_scan_table_4x4[s], 4);
        check(coef_scan_table_8x8[s], 8);
    }
    // Spot checks that pin the orders themselves: position 13 of the 8x8 field scan is index 7,
    // and position 6 of the 4x4 frame scan is index 12.
    EXPECT_EQ(coef_scan_table_8x8[1][13].index, 7);
    EXPECT_EQ(coef_scan_table_4x4[0][6].index, 12);
}

TEST(CoefTables, FoldedScalesFollowTheScanAndTheScaleTable)
{
    // The folded tables pair each scan position with its storage index and with the scale already
    // looked up for qp % 7, so one entry gives both where a word goes and what it is multiplied
    // by.
    for (int s = 0; s < 2; ++s)
        for (int q = 0; q < 7; ++q) {
            SCOPED_TRACE(testing::Message() << "scan " << s << " qp mod 7 " << q);
            for (int i = 0; i < 16; ++i) {
                const coef_scan_entry e = coef_scan_table_4x4[s][i];
                EXPECT_EQ(coef_dequant_4x4.t[s][q][i].index, e.index) << "4x4 position " << i;
                EXPECT_EQ(coef_dequant_4x4.t[s][q][i].scale, dequant_scale_table_4x4[q][e.scale]) << "4x4 position " << i;
            }
            for (int i = 0; i < 64; ++i) {
                const coef_scan_entry e = coef_scan_table_8x8[s][i];
                EXPECT_EQ(coef_dequant_8x8.t[s][q][i].index, e.index) << "8x8 position " << i;
                EXPECT_EQ(coef_dequant_8x8.t[s][q][i].scale, dequant_scale_table_8x8[q][e.scale]) << "8x8 position " << i;
            }
        }
}

TEST(CoefExpandSsse3, MatchesPortableForRandomLists)
{
    if (!__builtin_cpu_supports("ssse3"))
        GTEST_SKIP() << "no SSSE3";
    std::mt19937 rng(20240611);
    // max_words is one more than the block holds, so counts reach past n×n.
    const struct { coef_fn plain, simd; int n, max_words; } pairs[] = {
        {coef_expand_dequant4x4, coef_expand_dequant4x4_ssse3, 4, 17},
        {coef_expand_dequant8x8, coef_expand_dequant8x8_ssse3, 8, 65},
    };
    for (const auto &p : pairs) {
        for (int iteration = 0; iteration < 5000; ++iteration) {
            std::vector<uint32_t> words(p.max_words);
            const int count = static_cast<int>(rng() % (p.max_words + 1));
            for (uint32_t &w : words) {
                int level = static_cast<int>(rng() % 65535) - 32767;
                if (iteration % 7 == 0)
                    level = (rng() & 1) ? -32768 : 32767;
                // Two lists in three use steps 0..3, keeping positions close so that words
                // overwrite one another; the rest use steps up to 69, past a whole 8x8 block. A
                // zero level becomes 1.
                w = word(static_cast<int>(rng() % (iteration % 3 ? 4 : 70)), level ? level : 1);
            }
            // Every fifth list at any qp the guard lets through and beyond, where the shifts wrap.
            const int qp = iteration % 5 == 0 ? static_cast<int>(rng() % 234) - 3 : static_cast<int>(rng() % 70);
            const int scan = static_cast<int>(rng() & 1);
            alignas(16) int32_t a[64], b[64];
            // Both outputs start from the same fill and are compared over all 64 entries, so a 4x4
            // kernel's untouched tail must match too.
            std::fill(a, a + 64, 9);
            std::fill(b, b + 64, 9);
            p.plain(words.data(), a, qp, count, scan);
            p.simd(words.data(), b, qp, count, scan);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0)
                << p.n << "x" << p.n << " qp " << qp << " count " << count << " iteration " << iteration;
        }
    }
}

// The 16-bit expansion, portable and SSSE3, holds the 32-bit expansion's values truncated and
// says so whenever one of them lies outside -32768..32767 (the portable form exactly then);
// levels and qps that reach and pass that bound, and wrapping shifts.
TEST(CoefExpand16, TruncatesTheWideExpansionAndFlagsWhatDoesNotFit)
{
    struct Form { const char *name; coef16_fn fn; bool ssse3; };
    const Form forms[] = {{"portable", coef_expand_dequant8x8_s16, false},
                          {"ssse3", coef_expand_dequant8x8_s16_ssse3, true}};
    std::mt19937 rng(20261212);
    for (const Form &f : forms) {
        if (f.ssse3 && !__builtin_cpu_supports("ssse3"))
            continue;
        SCOPED_TRACE(f.name);
        // Counts of lists that overflowed 16 bits and lists that fit; the closing checks require
        // the random mix to reach both outcomes many times.
        int flagged = 0, clean = 0;
        for (int iteration = 0; iteration < 6000; ++iteration) {
            const int count = static_cast<int>(rng() % 66);
            std::vector<uint32_t> words(65);
            // Level bounds that keep most values within 16 bits, put them near the bound, or far past it.
            const int bound = iteration % 3 == 0 ? 4 : iteration % 3 == 1 ? 600 : 32768;
            for (uint32_t &w : words) {
                int level = static_cast<int>(rng() % (2 * bound)) - bound;
                w = word(static_cast<int>(rng() % (iteration % 2 ? 3 : 70)), level ? level : -1);
            }
            const int qp = iteration % 5 == 0 ? static_cast<int>(rng() % 234) - 3 : static_cast<int>(rng() % 64);
            const int scan = static_cast<int>(rng() & 1);
            alignas(16) int32_t wide[64];
            alignas(16) int16_t narrow[64];
            // Preset so that any entry the 16-bit form fails to write differs from the expansion.
            std::fill(narrow, narrow + 64, int16_t{0x5555});
            coef_expand_dequant8x8(words.data(), wide, qp, count, scan);
            // A nonzero return reports a value outside 16 bits.
            const int32_t outside = f.fn(words.data(), narrow, qp, count, scan);
            bool fits = true;
            for (int i = 0; i < 64; ++i) {
                fits = fits && wide[i] >= -32768 && wide[i] <= 32767;
                // Each 16-bit entry must equal the low 16 bits of the 32-bit one, whether it fits
                // or not.
                ASSERT_EQ(narrow[i], static_cast<int16_t>(wide[i]))
                    << "element " << i << " qp " << qp << " count " << count << " iteration " << iteration;
            }
            // The SSSE3 form may also flag a value that a later word at the same position replaced.
            if (!f.ssse3 || !fits) {
                ASSERT_EQ(outside != 0, !fits) << "qp " << qp << " count " << count << " iteration " << iteration;
            }
            ++(fits ? clean : flagged);
        }
        EXPECT_GT(flagged, 100);
        EXPECT_GT(clean, 1000);
    }
}

TEST(CoefExpand16, ValuesAtTheBoundFit)
{
    // qp 0 scales the DC level by 32: 1023 * 32 = 32736 fits, as does -1024 * 32 = -32768;
    // 1024 * 32 = 32768 does not. A level of 1 at qp 70 is 32 << 10 = 32768.
    const struct { int level, qp; bool fits; } cases[] = {
        {1023, 0, true}, {-1024, 0, true}, {1024, 0, false}, {-1025, 0, false}, {1, 63, true}, {1, 70, false}, {-1, 70, true},
    };
    for (coef16_fn fn : {coef_expand_dequant8x8_s16, coef_expand_dequant8x8_s16_ssse3}) {
        if (fn == coef_expand_dequant8x8_s16_ssse3 && !__builtin_cpu_supports("ssse3"))
            continue;
        for (const auto &c : cases) {
            const uint32_t w = word(1, c.level);
            alignas(16) int16_t block[64];
            // The return is zero exactly when the single value fits: {1, 63} is 32 << 9 = 16384,
            // and {-1, 70} is -32768.
            EXPECT_EQ(fn(&w, block, c.qp, 1, 0) == 0, c.fits) << "level " << c.level << " qp " << c.qp;
        }
    }
}

} // namespace
