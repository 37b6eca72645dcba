// Residual code round trips: pairs written through the writer's inverse of each code table
// come back from the decoder's block readers unchanged, and the readers end exactly where the
// writer stopped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "coef.h"
#include "cpu.h"
#include "decoder_ctx.h"
#include "idct.h"
#include "intra_stream.h"
#include "svacdec.h"
#include "svacwriter/mb_writer.h"
#include "vlc_residual.h"
#include "vlc_tables.h"

namespace {

using svacwriter::CoefList;
using svacwriter::VlcTableSet;

class VlcRoundTrip : public testing::Test {
protected:
    void SetUp() override
    {
        ZQ_SVAC_Dec_Init(0);
        handle_ = ZQ_SVAC_Dec_Open();
        ctx_ = static_cast<decoder_ctx *>(handle_);
        ctx_->bit_depth = 8;
        ctx_->pic_structure = -1;
    }
    void TearDown() override { ZQ_SVAC_Dec_Close(handle_); }

    // The words of one block: reads them, fails on an error.
    std::vector<uint32_t> words(const vlc2d_table *tables, int escape, bool small)
    {
        const int n = vlc_read_words(ctx_, tables, escape, small);
        EXPECT_GE(n, 0);
        return std::vector<uint32_t>(ctx_->mb.pairs, ctx_->mb.pairs + (n > 0 ? n : 0));
    }

    // Writes the list, reads it back; the pairs as the reader stored them.
    void round_trip(VlcTableSet set, const CoefList &pairs, bool small)
    {
        svacwriter::BitWriter w;
        ASSERT_TRUE(svacwriter::write_coef_block(w, set, pairs, small)) << w.error();
        const uint64_t bits = w.bit_count();
        w.put_bits(0xFFFF, 16);   // something after the block
        std::vector<uint8_t> bytes = w.take_bytes();
        bytes.resize(bytes.size() + BIT_READER_PADDING, 0);
        bit_reader_init(&ctx_->bs, bytes.data(), static_cast<int32_t>(bits + 16), static_cast<int32_t>(bytes.size()));
        const vlc2d_table *tables = set == VlcTableSet::kIntraLuma   ? vlc2d_intra_tables
                                    : set == VlcTableSet::kInterLuma ? vlc2d_inter_tables
                                                                     : vlc2d_chroma_tables;
        const int escape = set == VlcTableSet::kIntraLuma ? 1 : 0;
        const std::vector<uint32_t> got = words(tables, escape, small);
        ASSERT_EQ(static_cast<uint64_t>(ctx_->bs.position), bits) << "reader and writer disagree on code lengths";
        std::vector<uint32_t> want;
        for (const auto &p : pairs)
            want.push_back(p.advance | (static_cast<uint32_t>(p.level) << 16));
        ASSERT_EQ(got, want);
    }

    void *handle_ = nullptr;
    decoder_ctx *ctx_ = nullptr;
    uint8_t dst_[8 * 8] = {};
};

const VlcTableSet kSets[] = {VlcTableSet::kIntraLuma, VlcTableSet::kInterLuma, VlcTableSet::kChroma};

// The largest level that table t serves (the last table: no limit).
int32_t threshold(VlcTableSet set, int t)
{
    const vlc2d_table *tables = set == VlcTableSet::kIntraLuma   ? vlc2d_intra_tables
                                : set == VlcTableSet::kInterLuma ? vlc2d_inter_tables
                                                                 : vlc2d_chroma_tables;
    return tables[t].threshold;
}

// Every entry and an escape of every table: a first pair whose level leads into table t, then
// the entry (or the escape) coded in t.
TEST_F(VlcRoundTrip, EveryEntryAndEscapeOfEveryTable)
{
    for (VlcTableSet set : kSets) {
        const int count = svacwriter::vlc_table_count(set);
        for (int t = 0; t < count; ++t) {
            const CoefList lead = t == 0 ? CoefList{} : CoefList{{threshold(set, t - 1) + 1, 1}};
            int entries = 0;
            for (int32_t level = -30; level <= 30; ++level)
                for (uint32_t adv = 1; adv <= 30 && level != 0; ++adv) {
                    if (svacwriter::vlc_code_of(set, t, level, adv) < 0)
                        continue;
                    ++entries;
                    CoefList pairs = lead;
                    pairs.push_back({level, adv});
                    round_trip(set, pairs, false);
                }
            EXPECT_EQ(entries, 58) << "table " << t;
            for (CoefList esc : {CoefList{{-1, 40}}, CoefList{{55, 1}}, CoefList{{-200, 2}}, CoefList{{3, 60}}}) {
                CoefList pairs = lead;
                pairs.insert(pairs.end(), esc.begin(), esc.end());
                round_trip(set, pairs, false);
            }
        }
    }
}

// Every entry of every table followed by every entry of the table it leads to (the reader
// takes such two short codes from one table lookup), then the end of block.
TEST_F(VlcRoundTrip, EveryEntryFollowedByEveryEntryOfItsNextTable)
{
    for (VlcTableSet set : kSets) {
        const int count = svacwriter::vlc_table_count(set);
        std::vector<CoefList> entries(count);
        for (int t = 0; t < count; ++t)
            for (int32_t level = -30; level <= 30; ++level)
                for (uint32_t adv = 1; adv <= 30 && level != 0; ++adv)
                    if (svacwriter::vlc_code_of(set, t, level, adv) >= 0)
                        entries[t].push_back({level, adv});
        for (int t = 0; t < count; ++t) {
            const CoefList lead = t == 0 ? CoefList{} : CoefList{{threshold(set, t - 1) + 1, 1}};
            for (const auto &first : entries[t]) {
                int next = t;
                while (next < count - 1 && threshold(set, next) < std::abs(first.level))
                    ++next;
                for (const auto &second : entries[next]) {
                    CoefList pairs = lead;
                    pairs.push_back(first);
                    pairs.push_back(second);
                    round_trip(set, pairs, false);
                }
            }
        }
    }
}

// Lists up to the pair limit of a block (the last pairs read one at a time), with and without
// the end of block behind them.
TEST_F(VlcRoundTrip, ListsUpToThePairLimit)
{
    const struct {
        const char *what;
        int pairs;
        int32_t level;
        bool small;
        uint32_t last_advance;   // advance of a pair added at the end, 0: none
    } cases[] = {
        {"64 pairs, end of block", 64, 1, false, 0},
        {"63 pairs of level -1, end of block", 63, -1, false, 0},
        {"64 pairs and a wrapping advance fill the limit", 64, 2, false, 64},
        {"64 pairs of level 3, end of block", 64, 3, false, 0},
        {"65 short pairs fill the limit", 65, 1, false, 0},
        {"16 pairs, end of block", 16, 1, true, 0},
        {"17 short pairs fill the limit", 17, -1, true, 0},
        {"16 pairs and a wrapping advance fill the limit", 16, -2, true, 16},
    };
    for (VlcTableSet set : kSets)
        for (const auto &c : cases) {
            if (c.small && set == VlcTableSet::kChroma)
                continue;
            SCOPED_TRACE(c.what);
            CoefList pairs(static_cast<size_t>(c.pairs), {c.level, 1});
            if (c.last_advance != 0)
                pairs.push_back({c.level, c.last_advance});
            round_trip(set, pairs, c.small);
        }
}

TEST_F(VlcRoundTrip, RandomBlocksOfBothSizes)
{
    std::mt19937 rng(5);
    for (VlcTableSet set : kSets)
        for (int i = 0; i < 400; ++i) {
            const bool small = set != VlcTableSet::kChroma && (i & 1);
            round_trip(set, intra_test::random_coefs(rng, small ? 4 : 8, small ? 16 : 64), small);
        }
}

TEST_F(VlcRoundTrip, ReaderEdgeCases)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> codes;   // order-2 code numbers of the intra luma set
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {"end of block first", {58}, {}},
        {"code 0 is +1, then the end of block of table 1", {0, 8}, {1u | (1u << 16)}},
        {"code 1 is -1", {1, 8}, {1u | (0xFFFFu << 16)}},
    };
    for (const Case &c : cases) {
        svacwriter::BitWriter w;
        for (uint32_t code : c.codes)
            w.put_ue_k(code, 2);
        const uint64_t bits = w.bit_count();
        std::vector<uint8_t> bytes = w.take_bytes();
        bytes.resize(bytes.size() + 16, 0);
        bit_reader_init(&ctx_->bs, bytes.data(), static_cast<int32_t>(bits), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(words(vlc2d_intra_tables, 1, false), c.want) << c.what;
    }
}

TEST_F(VlcRoundTrip, EscapeCodesAndTheirSigns)
{
    // Escape codes 59, 60, 61 with an escape value of 0: advance 1 negative, advance 1
    // positive, advance 2 negative; reference levels of intra table 0 are 4 and 3.
    const struct {
        uint32_t code;
        uint32_t want;
    } cases[] = {{59, 1u | (static_cast<uint32_t>(-4) << 16)}, {60, 1u | (4u << 16)},
                 {61, 2u | (static_cast<uint32_t>(-3) << 16)}};
    for (const auto &c : cases) {
        svacwriter::BitWriter w;
        w.put_ue_k(c.code, 2);
        w.put_ue_k(0, 1);
        w.put_ue_k(8, 2);    // levels 3 and 4 lead to table 3: its end of block
        const uint64_t bits = w.bit_count();
        std::vector<uint8_t> bytes = w.take_bytes();
        bytes.resize(bytes.size() + 16, 0);
        bit_reader_init(&ctx_->bs, bytes.data(), static_cast<int32_t>(bits), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(words(vlc2d_intra_tables, 1, false), std::vector<uint32_t>{c.want}) << c.code;
    }
}

TEST_F(VlcRoundTrip, BadCodesAreRefused)
{
    const struct {
        const char *what;
        std::vector<std::pair<uint32_t, int>> codes;   // value, order
        bool small;
        int cut;                                        // payload bits dropped at the end
        int want;
    } cases[] = {
        {"escape advance 65 in an 8x8 block", {{59 + 2 * 64, 2}}, false, 0, -8},
        {"escape advance 17 in a 4x4 block", {{59 + 2 * 16, 2}}, true, 0, -8},
        {"data ends inside the block", {{0, 2}, {0, 2}}, false, 2, -11},
    };
    for (const auto &c : cases) {
        svacwriter::BitWriter w;
        for (auto [v, k] : c.codes)
            w.put_ue_k(v, k);
        const uint64_t bits = w.bit_count();
        std::vector<uint8_t> bytes = w.take_bytes();
        bytes.resize(bytes.size() + 16, 0);
        bit_reader_init(&ctx_->bs, bytes.data(), static_cast<int32_t>(bits) - c.cut,
                        static_cast<int32_t>(bytes.size()));
        const int r = c.small ? vlc_read_coefs2(ctx_, vlc2d_intra_tables, 1, 28, dst_, 8)
                              : vlc_read_coefs(ctx_, vlc2d_intra_tables, 1, 28, dst_, 8);
        EXPECT_EQ(r, c.want) << c.what;
    }
}

// An 8x8 block of one word adds what its expansion through the coefficient kernel and the
// transform add, whatever the coefficient block held before: the DC value, others within the
// single transform's range and beyond it, in frame and field scans, by every kernel set.
TEST_F(VlcRoundTrip, OneWordBlocksAddAsTheirExpansion)
{
    const struct {
        int32_t level;
        uint32_t advance;
        int32_t qp;
        int32_t pic_structure;
    } cases[] = {
        {5, 1, 28, -1}, {-7, 1, 40, 0}, {3, 2, 28, -1}, {-2, 9, 33, -1}, {1, 64, 20, 0},
        {45, 5, 28, -1}, {55, 3, 28, -1}, {-60, 17, 28, 0}, {230, 40, 14, -1}, {30000, 1, 50, -1},
    };
    std::mt19937 rng(9);
    for (const uint32_t flags : {0u, cpu_detect()}) {
        ZQ_SVAC_Dec_Init(flags);
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " level " << c.level);
            ctx_->pic_structure = c.pic_structure;
            const uint32_t word = c.advance | (static_cast<uint32_t>(c.level) << 16);
            uint8_t base[8 * 8];
            for (uint8_t &b : base)
                b = static_cast<uint8_t>(rng());
            // The expansion and its transform.
            uint8_t want[8 * 8];
            std::memcpy(want, base, sizeof want);
            alignas(16) int32_t block[64];
            const int32_t scan = c.pic_structure != -1 ? 1 : 0;
            coef_funcs[COEF_8X8](&word, block, c.qp, 1, scan);
            int index = 0;
            for (int i = 0; i < 64; ++i)
                if (block[i] != 0)
                    index = i;
            if (index == 0)
                idct_dc_add(want, block[0], 8, false, 8);
            else
                idct8x8_single_funcs[0](want, block, index, 8);
            // The block after whatever came before.
            for (int32_t &v : ctx_->mb.coef)
                v = static_cast<int32_t>(rng() % 4001) - 2000;
            ctx_->mb.pairs[0] = word;
            uint8_t got[8 * 8];
            std::memcpy(got, base, sizeof got);
            residual_block_add(ctx_, c.qp, 1, got, 8, false);
            EXPECT_EQ(0, std::memcmp(got, want, sizeof got));
        }
        }
    ZQ_SVAC_Dec_Init(0);
}

} // namespace
