// Table data as rows: order k, threshold, largest advance with a reference level, the reference
// levels, the code of the end-of-block entry and the positive entries (level, advance) in code
// order. Each positive entry takes the next two free codes, +level first, then -level; the
// end-of-block entry keeps its own code. Steps follow from the thresholds of the set.
#include "vlc_tables.h"

#include <climits>

namespace {

// One table's source data. pairs has 29 entries and each takes two codes, so with the end-of-block
// code a row fills exactly VLC2D_CODES = 59 code numbers. ref_level has room for 27 levels, but
// only the first max_advance are read, so its zero padding never reaches a table.
struct vlc2d_row {
    int8_t order;
    int32_t threshold;
    int8_t max_advance;
    int8_t ref_level[VLC2D_MAX_REF_LEVELS];
    int8_t eob_code;
    int8_t pairs[29][2];
};

// N built tables kept side by side, so that pair_entry can look a second code up in the table the
// first code moves to.
template <int N>
struct vlc2d_set {
    vlc2d_table t[N];
};

// Leading zeros of the bits bits of x.
constexpr int leading_zeros(uint32_t x, int bits)
{
    // Counts zero bits from bit bits - 1 downward. For bits 4, x = 0b0010 gives 2. x = 0 gives
    // bits, which short_code turns into a length past bits.
    int z = 0;
    while (z < bits && !(x & (1u << (bits - 1 - z))))
        ++z;
    return z;
}

// The code at the top of the bits bits of x in table t: its length (0 when it does not fit
// or is an escape) and code number.
constexpr int short_code(const vlc2d_table &t, uint32_t x, int bits, int *code)
{
    // An order-k code is z zeros, a one, then z + k more bits. Example: order 0 and 9 bits with x
    // = 0b001010000 give z = 2 and len 5.
    const int len = 2 * leading_zeros(x, bits) + 1 + t.order;
    if (len > bits)
        return 0;
    *code = static_cast<int>(x >> (bits - len)) - (1 << t.order);
    // Code numbers from 59 up are escapes. Like a code too long for bits, they report length 0 and
    // leave *code set.
    return *code < VLC2D_CODES ? len : 0;
}

// A short code's advance and level as the two bytes of a pair entry.
constexpr uint32_t bytes_of(const vlc2d_entry &e)
{
    // The level passes through uint8_t first. Converting the int8_t straight to uint32_t would
    // sign-extend -1 and fill every upper byte, not just byte 1.
    return static_cast<uint32_t>(static_cast<uint8_t>(e.advance)) | static_cast<uint32_t>(static_cast<uint8_t>(e.level)) << 8;
}

// The pair entry of table i of a set whose entries are built, by the next bits x: its control
// word and its words.
template <int N>
constexpr void pair_entry(vlc2d_set<N> &set, int i, uint32_t x)
{
    constexpr int B = VLC2D_PAIR_BITS;
    // References into the table being built; entries not written keep the zeros from build_set.
    uint16_t &control = set.t[i].pair[x];
    uint32_t &words = set.t[i].pair_bytes[x];
    int c1 = 0;
    const int len1 = short_code(set.t[i], x, B, &c1);
    // No code fits in ten bits, or the first code is an escape: the entry holds only the stop bit
    // with length 0.
    if (len1 == 0) {
        control = VLC2D_PAIR_STOP;
        return;
    }
    const vlc2d_entry e1 = set.t[i].entries[c1];
    // The first code ends the block, so the entry holds its length and the stop bit, with no bytes
    // and no move.
    if (e1.advance == 0) {
        control = static_cast<uint16_t>(len1 | VLC2D_PAIR_STOP);
        return;
    }
    words = bytes_of(e1);
    // j is at most N - 1, because build_set stops every step at the set's last table.
    const int j = i + e1.step;
    int c2 = 0;
    // These are the bits after the first code. When the first code takes all ten bits, zero bits
    // remain, and short_code returns 0 because its length is at least 1.
    const int len2 = short_code(set.t[j], x & ((1u << (B - len1)) - 1), B - len1, &c2);
    if (len2 == 0) {
        // Only one code fits. Its move is stored in units of 36 (9216 / 256), so a move of 2
        // tables stores 72 in bits 8-15.
        control = static_cast<uint16_t>(len1 | e1.step * VLC2D_PAIR_STEP_UNIT << 8);
        return;
    }
    const vlc2d_entry e2 = set.t[j].entries[c2];
    if (e2.advance == 0) {
        // The second code ends the block. FIRST says that words holds a code before it, and no
        // move is stored because the block ends here.
        control = static_cast<uint16_t>((len1 + len2) | VLC2D_PAIR_STOP | VLC2D_PAIR_FIRST);
        return;
    }
    words |= bytes_of(e2) << 16;
    // e2.step counts from table j, so the sum counts from table i. For example, steps 1 and 2 from
    // table 0 store 3 * 36 = 108.
    control = static_cast<uint16_t>((len1 + len2) | VLC2D_PAIR_TWO | (e1.step + e2.step) * VLC2D_PAIR_STEP_UNIT << 8);
}

template <int N>
constexpr vlc2d_set<N> build_set(const vlc2d_row (&rows)[N])
{
    // set{} zeroes every table, so direct patterns that are never written keep length 0 and
    // ref_level[0] stays 0.
    vlc2d_set<N> set{};
    for (int i = 0; i < N; ++i) {
        const vlc2d_row &r = rows[i];
        vlc2d_table &t = set.t[i];
        t.order = r.order;
        t.threshold = r.threshold;
        for (int a = 1; a <= VLC2D_MAX_ADVANCE; ++a)
            t.ref_level[a] = static_cast<int8_t>(a <= r.max_advance ? r.ref_level[a - 1] : 1);
        for (int m = 0; m < VLC2D_ESCAPE_STEPS; ++m) {
            int step = 0;
            // Moves to the first table from i whose threshold is at least m, stopping at the last
            // table. With intra thresholds 0, 1, 2, 4, 7, 10, m = 5 from table 1 passes 1, 2 and 4
            // and stops at table 4, a step of 3.
            while (i + step < N - 1 && rows[i + step].threshold < m)
                ++step;
            t.escape_step[m] = static_cast<int8_t>(step);
        }
        // pair_entry takes level 0 with advance 0 as the end of block.
        t.entries[r.eob_code] = vlc2d_entry{0, 0, 0, 0};
        int code = 0;
        for (int p = 0; p < 29; ++p) {
            const int level = r.pairs[p][0];
            int step = 0;
            // This is the same search with the entry's level. Level 3 in intra table 0 passes
            // thresholds 0, 1 and 2 and moves 3 tables on.
            while (i + step < N - 1 && rows[i + step].threshold < level)
                ++step;
            for (int sign = 0; sign < 2; ++sign) {
                // The end-of-block code is skipped wherever it falls. With eob_code 8, pair 4
                // takes codes 9 and 10; with eob_code 58, the end of block comes after all pairs.
                if (code == r.eob_code)
                    ++code;
                t.entries[code] = vlc2d_entry{static_cast<int8_t>(sign ? -level : level), r.pairs[p][1],
                                              static_cast<int8_t>(step), 0};
                ++code;
            }
        }
        // Escape codes alternate sign, odd codes -1 and even +1, and their advance rises every two
        // codes. Codes 59 and 60 have advance 1, and codes 185 and 186 have advance 64.
        for (int c = VLC2D_CODES; c < VLC2D_CODES + VLC2D_ESCAPE_CODES; ++c)
            t.entries[c] = vlc2d_entry{static_cast<int8_t>(c & 1 ? -1 : 1),
                                       static_cast<int8_t>(((c - VLC2D_CODES) >> 1) + 1), 0, -1};
        for (int p = 0; p < (1 << VLC2D_DIRECT_BITS); ++p) {
            int c = 0;
            // Patterns whose code is longer than nine bits, or an escape, keep length 0.
            const int len = short_code(t, static_cast<uint32_t>(p), VLC2D_DIRECT_BITS, &c);
            if (len == 0)
                continue;
            const vlc2d_entry &e = t.entries[c];
            t.direct[p] = vlc2d_direct{e.level, e.advance, e.step, static_cast<uint8_t>(len)};
        }
    }
    // Pair entries are built only after every table's entries, because pair_entry reads the second
    // code from a later table of the set.
    for (int i = 0; i < N; ++i)
        for (uint32_t x = 0; x < (1u << VLC2D_PAIR_BITS); ++x)
            pair_entry(set, i, x);
    return set;
}

constexpr vlc2d_row intra_rows[VLC2D_INTRA_TABLES] = {
    {2, 0, 23, {4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 58,
     {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {2, 1}, {1, 12}, {1, 13}, {1, 14},
      {1, 15}, {2, 2}, {1, 16}, {1, 17}, {3, 1}, {1, 18}, {1, 19}, {2, 3}, {1, 20}, {1, 21}, {2, 4}, {1, 22}, {2, 5}, {1, 23}}},
    {2, 1, 15, {7, 4, 4, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}, 8,
     {{1, 1}, {1, 2}, {2, 1}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {3, 1}, {2, 2}, {1, 7}, {1, 8}, {1, 9}, {2, 3}, {4, 1}, {1, 10},
      {1, 11}, {2, 4}, {3, 2}, {1, 12}, {2, 5}, {5, 1}, {1, 13}, {2, 6}, {1, 14}, {2, 7}, {2, 8}, {3, 3}, {6, 1}, {1, 15}}},
    {2, 2, 10, {10, 6, 4, 4, 3, 3, 3, 2, 2, 2}, 8,
     {{1, 1}, {2, 1}, {1, 2}, {3, 1}, {1, 3}, {2, 2}, {4, 1}, {1, 4}, {5, 1}, {1, 5}, {3, 2}, {2, 3}, {1, 6}, {6, 1}, {2, 4},
      {1, 7}, {4, 2}, {7, 1}, {3, 3}, {2, 5}, {1, 8}, {2, 6}, {8, 1}, {1, 9}, {5, 2}, {3, 4}, {2, 7}, {9, 1}, {1, 10}}},
    {2, 4, 7, {13, 7, 5, 4, 3, 2, 2}, 8,
     {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {4, 1}, {5, 1}, {2, 2}, {1, 3}, {6, 1}, {3, 2}, {7, 1}, {1, 4}, {8, 1}, {2, 3}, {4, 2},
      {1, 5}, {9, 1}, {5, 2}, {2, 4}, {10, 1}, {3, 3}, {1, 6}, {11, 1}, {6, 2}, {1, 7}, {2, 5}, {3, 4}, {12, 1}, {4, 3}}},
    {2, 7, 5, {18, 8, 4, 2, 2}, 6,
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {1, 2}, {7, 1}, {8, 1}, {2, 2}, {9, 1}, {10, 1}, {1, 3}, {3, 2}, {11, 1},
      {4, 2}, {12, 1}, {13, 1}, {5, 2}, {1, 4}, {2, 3}, {14, 1}, {6, 2}, {15, 1}, {16, 1}, {3, 3}, {1, 5}, {7, 2}, {17, 1}}},
    {2, 10, 3, {22, 7, 3}, 0,
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {1, 2}, {11, 1}, {12, 1}, {13, 1}, {2, 2},
      {14, 1}, {15, 1}, {3, 2}, {16, 1}, {1, 3}, {17, 1}, {4, 2}, {18, 1}, {5, 2}, {19, 1}, {20, 1}, {6, 2}, {21, 1}, {2, 3}}},
    {2, INT_MAX, 2, {27, 4}, 0,
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1},
      {16, 1}, {1, 2}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1}, {2, 2}, {22, 1}, {23, 1}, {24, 1}, {25, 1}, {3, 2}, {26, 1}}},
};

constexpr vlc2d_row inter_rows[VLC2D_INTER_TABLES] = {
    {3, 0, 26, {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 58,
     {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}, {1, 13}, {2, 1}, {1, 14},
      {1, 15}, {1, 16}, {1, 17}, {1, 18}, {1, 19}, {3, 1}, {1, 20}, {1, 21}, {2, 2}, {1, 22}, {1, 23}, {1, 24}, {1, 25}, {1, 26}}},
    {2, 1, 19, {5, 4, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 2,
     {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 1}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {2, 2}, {1, 11}, {1, 12}, {3, 1},
      {1, 13}, {1, 14}, {2, 3}, {1, 15}, {2, 4}, {1, 16}, {2, 5}, {1, 17}, {4, 1}, {2, 6}, {1, 18}, {1, 19}, {2, 7}, {3, 2}}},
    {2, 2, 14, {7, 5, 4, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}, 2,
     {{1, 1}, {1, 2}, {2, 1}, {1, 3}, {1, 4}, {3, 1}, {2, 2}, {1, 5}, {1, 6}, {1, 7}, {2, 3}, {4, 1}, {1, 8}, {3, 2}, {2, 4},
      {1, 9}, {1, 10}, {5, 1}, {2, 5}, {1, 11}, {2, 6}, {1, 12}, {3, 3}, {6, 1}, {4, 2}, {1, 13}, {2, 7}, {3, 4}, {1, 14}}},
    {2, 3, 10, {10, 6, 5, 4, 3, 3, 2, 2, 2, 2}, 2,
     {{1, 1}, {2, 1}, {1, 2}, {3, 1}, {1, 3}, {2, 2}, {4, 1}, {1, 4}, {5, 1}, {1, 5}, {3, 2}, {2, 3}, {1, 6}, {6, 1}, {2, 4},
      {1, 7}, {4, 2}, {7, 1}, {3, 3}, {1, 8}, {2, 5}, {8, 1}, {1, 9}, {3, 4}, {2, 6}, {5, 2}, {1, 10}, {9, 1}, {4, 3}}},
    {2, 6, 7, {13, 7, 5, 4, 3, 2, 2}, 2,
     {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {4, 1}, {5, 1}, {2, 2}, {1, 3}, {6, 1}, {3, 2}, {7, 1}, {1, 4}, {8, 1}, {2, 3}, {4, 2},
      {1, 5}, {9, 1}, {5, 2}, {2, 4}, {1, 6}, {10, 1}, {3, 3}, {11, 1}, {1, 7}, {6, 2}, {3, 4}, {2, 5}, {12, 1}, {4, 3}}},
    {2, 9, 5, {17, 8, 4, 3, 2}, 0,
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {1, 2}, {6, 1}, {7, 1}, {8, 1}, {2, 2}, {9, 1}, {1, 3}, {10, 1}, {3, 2}, {11, 1},
      {4, 2}, {12, 1}, {1, 4}, {2, 3}, {13, 1}, {5, 2}, {14, 1}, {6, 2}, {1, 5}, {15, 1}, {3, 3}, {16, 1}, {2, 4}, {7, 2}}},
    {2, INT_MAX, 4, {22, 6, 3, 2}, 0,
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {1, 2}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {2, 2}, {13, 1},
      {1, 3}, {14, 1}, {15, 1}, {3, 2}, {16, 1}, {17, 1}, {18, 1}, {4, 2}, {19, 1}, {20, 1}, {2, 3}, {1, 4}, {5, 2}, {21, 1}}},
};

constexpr vlc2d_row chroma_rows[VLC2D_CHROMA_TABLES] = {
    {2, 0, 25, {5, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 58,
     {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {2, 1}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14},
      {1, 15}, {3, 1}, {1, 16}, {1, 17}, {1, 18}, {1, 19}, {1, 20}, {1, 21}, {1, 22}, {2, 2}, {1, 23}, {1, 24}, {1, 25}, {4, 1}}},
    {0, 1, 20, {6, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0,
     {{1, 1}, {1, 2}, {2, 1}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {3, 1}, {1, 7}, {1, 8}, {2, 2}, {1, 9}, {1, 10}, {1, 11}, {4, 1},
      {1, 12}, {1, 13}, {1, 14}, {2, 3}, {1, 15}, {2, 4}, {5, 1}, {3, 2}, {1, 16}, {1, 17}, {1, 18}, {2, 5}, {1, 19}, {1, 20}}},
    {1, 2, 11, {10, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2}, 2,
     {{1, 1}, {2, 1}, {1, 2}, {3, 1}, {1, 3}, {4, 1}, {2, 2}, {1, 4}, {5, 1}, {1, 5}, {3, 2}, {2, 3}, {1, 6}, {6, 1}, {1, 7},
      {2, 4}, {7, 1}, {1, 8}, {4, 2}, {1, 9}, {3, 3}, {2, 5}, {2, 6}, {8, 1}, {1, 10}, {1, 11}, {9, 1}, {5, 2}, {3, 4}}},
    {1, 4, 8, {14, 7, 4, 3, 3, 2, 2, 2}, 0,
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {5, 1}, {2, 2}, {6, 1}, {1, 3}, {7, 1}, {3, 2}, {8, 1}, {1, 4}, {2, 3}, {9, 1},
      {4, 2}, {1, 5}, {10, 1}, {3, 3}, {5, 2}, {2, 4}, {11, 1}, {1, 6}, {12, 1}, {1, 7}, {6, 2}, {13, 1}, {2, 5}, {1, 8}}},
    {0, INT_MAX, 5, {20, 7, 3, 2, 2}, 0,
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {1, 2}, {9, 1}, {10, 1}, {11, 1}, {2, 2}, {12, 1}, {13, 1},
      {3, 2}, {14, 1}, {1, 3}, {15, 1}, {4, 2}, {16, 1}, {17, 1}, {5, 2}, {1, 4}, {2, 3}, {18, 1}, {6, 2}, {19, 1}, {1, 5}}},
};

// Being constexpr, build_set runs at compile time, so an out-of-range index into the row or table
// arrays stops the build.
constexpr vlc2d_set<VLC2D_INTRA_TABLES> intra_set = build_set(intra_rows);
constexpr vlc2d_set<VLC2D_INTER_TABLES> inter_set = build_set(inter_rows);
constexpr vlc2d_set<VLC2D_CHROMA_TABLES> chroma_set = build_set(chroma_rows);

// The moves of the pair entries (at most to the set's last table) fit their bits.
template <int N>
constexpr bool pairs_fit(const vlc2d_set<N> &)
{
    // With 9216-byte tables the unit is 36, so a seven-table set needs 6 * 36 = 216, within the
    // 255 that bits 8-15 can hold.
    return (N - 1) * VLC2D_PAIR_STEP_UNIT <= (VLC2D_PAIR_STEP >> 8);
}
static_assert(pairs_fit(intra_set) && pairs_fit(inter_set) && pairs_fit(chroma_set), "pair fields");

template <int N>
constexpr bool entries_filled(const vlc2d_set<N> &set)
{
    // pair_entry takes advance 0 as the end of block, so a row pair with advance 0 and a nonzero
    // level fails the build here.
    for (int i = 0; i < N; ++i)
        for (int c = 0; c < VLC2D_CODES; ++c)
            if (set.t[i].entries[c].advance == 0 && set.t[i].entries[c].level != 0)
                return false;
    return true;
}
static_assert(entries_filled(intra_set) && entries_filled(inter_set) && entries_filled(chroma_set), "table rows");

// The residual reader looks short codes up for orders 0..3 only.
template <int N>
constexpr bool orders_within(const vlc2d_set<N> &set)
{
    for (int i = 0; i < N; ++i)
        if (set.t[i].order < 0 || set.t[i].order > VLC2D_MAX_ORDER)
            return false;
    return true;
}
static_assert(orders_within(intra_set) && orders_within(inter_set) && orders_within(chroma_set), "table orders");

// An escape's level above the last entry of escape_step moves on to the set's last table.
template <int N>
constexpr bool escape_steps_cover(const vlc2d_row (&rows)[N])
{
    // Only the second-to-last row is checked, since the thresholds rise from row to row. Intra has
    // 10, inter 9 and chroma 4, all below 11, so escape_step[11] of table i is N - 1 - i.
    return rows[N - 2].threshold < VLC2D_ESCAPE_STEPS - 1;
}
static_assert(escape_steps_cover(intra_rows) && escape_steps_cover(inter_rows) && escape_steps_cover(chroma_rows),
              "escape steps");

} // namespace

// Every table of the set must be named here. With fewer initializers than VLC2D_INTRA_TABLES, the
// remaining tables would be zero.
const vlc2d_table vlc2d_intra_tables[VLC2D_INTRA_TABLES] = {
    intra_set.t[0], intra_set.t[1], intra_set.t[2], intra_set.t[3], intra_set.t[4], intra_set.t[5], intra_set.t[6],
};
const vlc2d_table vlc2d_inter_tables[VLC2D_INTER_TABLES] = {
    inter_set.t[0], inter_set.t[1], inter_set.t[2], inter_set.t[3], inter_set.t[4], inter_set.t[5], inter_set.t[6],
};
const vlc2d_table vlc2d_chroma_tables[VLC2D_CHROMA_TABLES] = {
    chroma_set.t[0], chroma_set.t[1], chroma_set.t[2], chroma_set.t[3], chroma_set.t[4],
};

// Indexed by code number 0..63, with column 0 for intra and column 1 for inter; every value fits
// in six bits.
const uint8_t cbp_map_420[64][2] = {
    {63, 0},  {15, 15}, {31, 63}, {47, 31}, {0, 16},  {14, 32}, {13, 47}, {11, 13}, {7, 14},  {5, 11},  {10, 12},
    {8, 5},   {12, 10}, {61, 7},  {4, 48},  {55, 3},  {1, 2},   {2, 8},   {59, 4},  {3, 1},   {62, 61}, {9, 55},
    {6, 59},  {29, 62}, {45, 29}, {51, 27}, {23, 23}, {39, 19}, {27, 30}, {46, 28}, {53, 9},  {30, 6},  {43, 60},
    {37, 21}, {60, 44}, {16, 26}, {21, 51}, {28, 35}, {19, 18}, {35, 20}, {42, 24}, {26, 53}, {44, 17}, {32, 37},
    {58, 39}, {24, 45}, {20, 58}, {17, 43}, {18, 42}, {48, 46}, {22, 36}, {33, 33}, {25, 34}, {49, 40}, {40, 52},
    {36, 49}, {34, 50}, {50, 56}, {52, 25}, {54, 22}, {41, 54}, {56, 57}, {38, 41}, {57, 38},
};

// Same layout for 16 code numbers, with four-bit values.
const uint8_t cbp_map_4bit[16][2] = {
    {15, 0}, {0, 1}, {7, 2}, {11, 4}, {13, 8}, {14, 3}, {3, 5}, {5, 10},
    {10, 12}, {12, 15}, {1, 7}, {2, 11}, {4, 13}, {8, 14}, {6, 6}, {9, 9},
};

// Values equal the index up to 33 and then rise more slowly: index 40 gives 37, and 53..55 give
// 42. The values never decrease.
const uint8_t chroma_qp_table[56] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
    28, 29, 30, 31, 32, 33, 33, 34, 35, 35, 36, 36, 37, 37, 38, 38, 39, 39, 39, 40, 40, 40, 41, 41, 41, 42, 42, 42,
};
