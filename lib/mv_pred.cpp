#include "mv_pred.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "aec.h"
#include "decoder_ctx.h"

namespace {

// Products in 32-bit arithmetic with its wrap, free of signed overflow.
int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int32_t add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

int32_t scale_index(int32_t ref_idx) { return ref_idx > 0 ? 1 : 0; }

// An entry in two words, built in registers: storing it from a stack copy of 16-bit fields
// would make the wide loads of the copy wait on the narrow stores.
struct packed_entry {
    uint64_t head;   // vector, distance, reference
    uint32_t mvd;
};

packed_entry pack(int32_t x, int32_t y, int32_t dist, int32_t ref, int32_t dx, int32_t dy)
{
    static_assert(MV_X == 0 && MV_Y == 1 && MV_DISTANCE == 2 && MV_REF_IDX == 3 && MV_MVD_X == 4 && MV_MVD_Y == 5,
                  "entry layout");
    auto u = [](int32_t v) { return uint64_t(uint16_t(v)); };
    return {u(x) | u(y) << 16 | u(dist) << 32 | u(ref) << 48, uint32_t(u(dx) | u(dy) << 16)};
}

// DIFF: with the vector differences, which only the arithmetic decoder's contexts read.
template <bool DIFF = true>
void put_entry(int16_t *to, const packed_entry &e)
{
    std::memcpy(to, &e.head, sizeof e.head);
    if (DIFF)
        std::memcpy(to + MV_MVD_X, &e.mvd, sizeof e.mvd);
}

// The entries a fill covers besides pos, as offsets; 0 rewrites pos itself, so that every fill
// takes the same three copies and no branch on a fill that varies from block to block.
constexpr int8_t fill_offsets[4][3] = {{1, 4, 5}, {1, 0, 0}, {4, 0, 0}, {0, 0, 0}};
static_assert(MV_FILL_16X16 == 0 && MV_FILL_PAIR_H == 1 && MV_FILL_PAIR_V == 2 && MV_FILL_8X8 == 3, "fill order");

template <bool DIFF = true>
inline void fill_entries(mb_work &mb, int pos, int fill, const packed_entry &entry)
{
    put_entry<DIFF>(mb.mv_cache[pos], entry);
    const int8_t *off = fill_offsets[fill & 3];
    put_entry<DIFF>(mb.mv_cache[pos + off[0]], entry);
    put_entry<DIFF>(mb.mv_cache[pos + off[1]], entry);
    put_entry<DIFF>(mb.mv_cache[pos + off[2]], entry);
}

// scale_mv with dist * scale folded into one factor: the same value in 32-bit arithmetic, and
// the vector itself when the factor is 512.
int32_t scale_by(int32_t v, int32_t factor)
{
    return factor == 512 ? v : add32(mul32(v, factor), 256 - (v < 0 ? 1 : 0)) >> 9;
}

} // namespace

int32_t scale_mv(int32_t v, int32_t dist, int32_t scale)
{
    return add32(mul32(mul32(v, dist), scale), 256 - (v < 0 ? 1 : 0)) >> 9;
}

namespace {

// Vector and reference of an entry (its distance follows from the reference).
uint64_t vector_key(const int16_t *entry)
{
    uint64_t k;
    std::memcpy(&k, entry, sizeof k);
    static_assert(MV_X == 0 && MV_Y == 1 && MV_DISTANCE == 2 && MV_REF_IDX == 3, "entry layout");
    return k & 0xFFFF0000FFFFFFFFull;
}

// PLAIN: every vector of the slice refers to one picture whose distance factor is 512, so
// that scaling leaves vectors as they are.
template <bool PLAIN = false>
[[gnu::always_inline]] inline void predict(const decoder_ctx *ctx, int pos, int c_pos, int rule, int ref,
                                           int32_t *px, int32_t *py)
{
    const mb_work &mb = ctx->mb;
    const int16_t *a = mb.mv_cache[pos - 1];
    const int16_t *b = mb.mv_cache[pos - 4];
    const int16_t *c = mb.mv_cache[c_pos];
    // The lower right block's upper-right neighbour is not decoded yet.
    if (c[MV_REF_IDX] == -1 || pos == 10 || pos == 22)
        c = mb.mv_cache[pos - 5];
    const int32_t ra = a[MV_REF_IDX], rb = b[MV_REF_IDX], rc = c[MV_REF_IDX];
    // Three neighbours of one vector and reference (all available or none): the vector itself
    // when preferred, else the median, which is that vector scaled.
    // Unscaled, the median of three equal neighbours is theirs: PLAIN takes no branch on it.
    const uint64_t ka = vector_key(a);
    if (!PLAIN && ka == vector_key(b) && ka == vector_key(c)) {
        if (rule >= MV_PREFER_A && rule <= MV_PREFER_C && ra == ref) {
            *px = a[MV_X];
            *py = a[MV_Y];
            return;
        }
        const int32_t f = mul32(ctx->ref_distance[scale_index(ref)], ctx->ref_distance_scale[scale_index(ra)]);
        *px = scale_by(a[MV_X], f);
        *py = scale_by(a[MV_Y], f);
        return;
    }
    // Bit 0: A available, bit 1: B, bit 2: C.
    const unsigned have = unsigned(ra >= 0) | unsigned(rb >= 0) << 1 | unsigned(rc >= 0) << 2;
    const int16_t *only = have == 1 ? a : have == 2 ? b : have == 4 ? c : nullptr;
    if (!only) {
        if (rule == MV_PREFER_A && ra == ref)
            only = a;
        else if (rule == MV_PREFER_B && rb == ref)
            only = b;
        else if (rule == MV_PREFER_C && rc == ref)
            only = c;
    }
    if (only) {
        *px = only[MV_X];
        *py = only[MV_Y];
        return;
    }
    int64_t ax = a[MV_X], ay = a[MV_Y], bx = b[MV_X], by = b[MV_Y], cx = c[MV_X], cy = c[MV_Y];
    if (!PLAIN) {
        const int32_t dist = ctx->ref_distance[scale_index(ref)];
        const int32_t fa = mul32(dist, ctx->ref_distance_scale[scale_index(ra)]);
        const int32_t fb = mul32(dist, ctx->ref_distance_scale[scale_index(rb)]);
        const int32_t fc = mul32(dist, ctx->ref_distance_scale[scale_index(rc)]);
        ax = scale_by(a[MV_X], fa), ay = scale_by(a[MV_Y], fa);
        bx = scale_by(b[MV_X], fb), by = scale_by(b[MV_Y], fb);
        cx = scale_by(c[MV_X], fc), cy = scale_by(c[MV_Y], fc);
    }
    const int64_t vab = std::abs(ax - bx) + std::abs(ay - by);
    const int64_t vbc = std::abs(bx - cx) + std::abs(by - cy);
    const int64_t vca = std::abs(cx - ax) + std::abs(cy - ay);
    // The middle span, and the vector opposite it, picked by index: with varied motion every
    // outcome is as likely as the others, so a branch would miss a third of the time.
    const bool ab_shorter = vab < vbc;
    const int64_t lo = ab_shorter ? vab : vbc, hi = ab_shorter ? vbc : vab;
    const int64_t capped = vca < hi ? vca : hi;
    const int64_t m = capped > lo ? capped : lo;
    // Middle ab: C; middle bc: A; else (middle ca) B. Conditional moves, not a table in
    // memory, so the result does not wait on stores of the candidates.
    // The second pick by mask: the compiler would branch on it.
    const bool mid_ab = m == vab, mid_bc = !mid_ab && m == vbc;
    const int64_t x1 = mid_ab ? cx : bx, y1 = mid_ab ? cy : by;
    const int64_t take_a = -static_cast<int64_t>(mid_bc);
    *px = static_cast<int32_t>(x1 ^ ((ax ^ x1) & take_a));
    *py = static_cast<int32_t>(y1 ^ ((ay ^ y1) & take_a));
}

} // namespace

void predict_motion(const decoder_ctx *ctx, int pos, int c_pos, int rule, int ref, int32_t *px, int32_t *py)
{
    predict(ctx, pos, c_pos, rule, ref, px, py);
}

void store_skip_motion(decoder_ctx *ctx)
{
    mb_work &mb = ctx->mb;
    int32_t px, py;
    if (ctx->mv_plain) {
        // Skipped macroblocks among still ones take their neighbours' vector without the
        // median.
        uint32_t vector;
        if (skip_neighbours_agree(mb.mv_cache, vector)) {
            px = mb.mv_cache[4][MV_X];
            py = mb.mv_cache[4][MV_Y];
        } else {
            predict<true>(ctx, 5, 3, MV_MEDIAN_NO_MVD, 0, &px, &py);
        }
    } else
        predict(ctx, 5, 3, MV_MEDIAN_NO_MVD, 0, &px, &py);
    const packed_entry entry = pack(px, py, ctx->ref_distance[0], 0, 0, 0);
    put_entry(mb.mv_cache[5], entry);
    put_entry(mb.mv_cache[6], entry);
    put_entry(mb.mv_cache[9], entry);
    put_entry(mb.mv_cache[10], entry);
}

namespace {

// The two Exp-Golomb vector differences of a partition: from one window when the first has at
// most 7 leading zeros and the second at most 15 (42 sure bits stay after the first), else one
// by one.
[[gnu::always_inline]] inline void read_se_pair(bit_reader *br, int32_t *dx, int32_t *dy)
{
    uint64_t w;
    if (bit_window64_inline(br, &w) && w >= (uint64_t{1} << 56)) {
        const int len1 = 2 * __builtin_clzll(w) + 1;
        const uint64_t w2 = w << len1;
        if (w2 >= (uint64_t{1} << 48) && br->position + len1 <= br->length) {
            const int len2 = 2 * __builtin_clzll(w2) + 1;
            *dx = se_of_code(static_cast<uint32_t>(w >> (64 - len1)));
            *dy = se_of_code(static_cast<uint32_t>(w2 >> (64 - len2)));
            br->position += len1 + len2;
            return;
        }
    }
    *dx = read_se(br);
    *dy = read_se(br);
}

// store_motion, inline where the rule and fill are constants.
// PLAIN as predict's; VLC: the slice codes vector differences as Exp-Golomb codes.
template <bool PLAIN = false, bool VLC = false>
[[gnu::always_inline]] inline void store(decoder_ctx *ctx, int pos, int c_pos, int rule, int fill, int ref_idx)
{
    mb_work &mb = ctx->mb;
    int32_t px, py;
    predict<PLAIN>(ctx, pos, c_pos, rule, ref_idx, &px, &py);
    int32_t dx = 0, dy = 0;
    if (rule < MV_MEDIAN_NO_MVD) {
        if (!VLC)
            mb.current_mv_pos = pos;
        if (VLC) {
            read_se_pair(&ctx->bs, &dx, &dy);
        } else if (ctx->cur_pps->aec_flag) {
            dx = aec_read_mvd(ctx, 0);
            dy = aec_read_mvd(ctx, 1);
        } else {
            dx = read_se(&ctx->bs);
            dy = read_se(&ctx->bs);
        }
    }
    fill_entries<!VLC>(mb, pos, fill,
                       pack(add32(px, dx), add32(py, dy), ctx->ref_distance[scale_index(ref_idx)], ref_idx, dx, dy));
}

} // namespace

const int mv_block_pos[4] = {5, 6, 9, 10};
const int mv_block_c[4] = {2, 3, 6, 5};

void store_motion(decoder_ctx *ctx, int pos, int c_pos, int rule, int fill, int ref_idx)
{
    store(ctx, pos, c_pos, rule, fill, ref_idx);
}

namespace {

// PLAIN slices have one reference: every index is 0.
template <bool PLAIN, bool VLC>
[[gnu::noinline]] void store_p_shape(decoder_ctx *ctx, int shape, const int32_t *ref_idx)
{
    auto ref = [ref_idx](int i) { return PLAIN ? 0 : ref_idx[i]; };
    switch (shape) {
    case MV_P_16X16:
        store<PLAIN, VLC>(ctx, 5, 3, MV_MEDIAN, MV_FILL_16X16, ref(0));
        break;
    case MV_P_16X8:
        store<PLAIN, VLC>(ctx, 5, 3, MV_PREFER_B, MV_FILL_PAIR_H, ref(0));
        store<PLAIN, VLC>(ctx, 9, 4, MV_PREFER_A, MV_FILL_PAIR_H, ref(1));
        break;
    case MV_P_8X16:
        store<PLAIN, VLC>(ctx, 5, 2, MV_PREFER_A, MV_FILL_PAIR_V, ref(0));
        store<PLAIN, VLC>(ctx, 6, 3, MV_PREFER_C, MV_FILL_PAIR_V, ref(1));
        break;
    default:
        // Unrolled: each block's positions are constants.
        store<PLAIN, VLC>(ctx, 5, 2, MV_MEDIAN, MV_FILL_8X8, ref(0));
        store<PLAIN, VLC>(ctx, 6, 3, MV_MEDIAN, MV_FILL_8X8, ref(1));
        store<PLAIN, VLC>(ctx, 9, 6, MV_MEDIAN, MV_FILL_8X8, ref(2));
        store<PLAIN, VLC>(ctx, 10, 5, MV_MEDIAN, MV_FILL_8X8, ref(3));
        break;
    }
}

} // namespace

void store_p_motion(decoder_ctx *ctx, int shape, const int32_t *ref_idx)
{
    // The common P slice (one reference at a distance that divides 512, Exp-Golomb vector
    // differences) takes a form with neither scaling nor the arithmetic decoder's reads.
    if (ctx->mv_plain && !ctx->cur_pps->aec_flag)
        store_p_shape<true, true>(ctx, shape, ref_idx);
    else
        store_p_shape<false, false>(ctx, shape, ref_idx);
}

void store_motion_sym(decoder_ctx *ctx, int pos, int c_pos, int rule, int fill, int ref_idx)
{
    mb_work &mb = ctx->mb;
    int32_t px, py;
    predict(ctx, pos, c_pos, rule, ref_idx, &px, &py);
    const int16_t *fwd = mb.mv_cache[pos - 12];
    const int32_t bx = -(add32(mul32(fwd[MV_X], ctx->sym_scale), 256) >> 9);
    const int32_t by = -(add32(mul32(fwd[MV_Y], ctx->sym_scale), 256) >> 9);
    fill_entries(mb, pos, fill, pack(bx, by, ctx->ref_distance[0], 0, bx - px, by - py));
}
