// SSSE3 deblocking edge filters for 8-bit pictures. Luma filters 16 lines at once in byte
// lanes (the 8 lines of a half edge with both sides of each in one register), chroma 8 lines in
// 16-bit lanes, or the 8 lines of both planes in byte lanes;
// vertical edges are transposed into the layout of a horizontal edge and back. Every result equals the portable kernels' exact integer formula.
#include <tmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "deblock.h"

namespace {

// Samples across the edge, indexed like the rows above and below a horizontal edge.
enum { P3, P2, P1, P0, Q0, Q1, Q2, Q3, EDGE_ROWS };

inline __m128i pick(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// ---- byte lanes (luma) ----

inline __m128i bytes(int v) { return _mm_set1_epi8(static_cast<char>(v)); }

inline __m128i absdiff8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All-ones lanes where d <= limit (unsigned bytes).
inline __m128i at_most8(__m128i d, __m128i limit)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(d, limit), _mm_setzero_si128());
}

// Rounding averages overshoot the exact rounded mean by at most one; the exact result's low
// bit is bit `shift` of the rounded sum, which the byte sum modulo 256 still holds.
inline __m128i fix_low_bit(__m128i approx, __m128i sum, int shift)
{
    // Bit 0 of each byte of the shifted word is bit `shift` of that byte of the sum.
    const __m128i differs = _mm_xor_si128(approx, _mm_srli_epi16(sum, shift));
    return _mm_sub_epi8(approx, _mm_and_si128(differs, bytes(1)));
}

struct LumaLimits {
    __m128i alpha_m1;   // alpha - 1: a difference d passes when d <= alpha - 1
    __m128i beta_m1;
    __m128i small_max;  // (alpha >> 2) + 1: the largest step the strong filter treats as small
};

LumaLimits luma_limits(int32_t alpha, int32_t beta)
{
    return {bytes(std::min(alpha, 256) - 1), bytes(std::min(beta, 256) - 1),
            bytes(std::min((alpha >> 2) + 1, 255))};
}

// The steps beyond their limits or'ed together, then one comparison with 0.
inline __m128i luma_gate(const __m128i r[EDGE_ROWS], const LumaLimits &lim)
{
    const __m128i side = _mm_max_epu8(absdiff8(r[P1], r[P0]), absdiff8(r[Q1], r[Q0]));
    const __m128i over = _mm_or_si128(_mm_subs_epu8(absdiff8(r[P0], r[Q0]), lim.alpha_m1),
                                      _mm_subs_epu8(side, lim.beta_m1));
    return _mm_cmpeq_epi8(over, _mm_setzero_si128());
}

// v where mask is clear, 0 where it is set.
inline __m128i unless(__m128i mask, __m128i v) { return _mm_andnot_si128(mask, v); }

// Lanes of the lines of each half of an edge, as byte indexes: lanes 0..7 and 8..15 for luma,
// 0..3 and 4..7 of each plane for both chroma planes.
inline __m128i luma_halves() { return _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1); }
inline __m128i chroma_halves() { return _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1); }

// Two bytes (one per half of the edge) spread over the lanes of their halves.
inline __m128i spread(const uint8_t pair[2], __m128i halves)
{
    uint16_t both;
    std::memcpy(&both, pair, sizeof both);
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(both), halves);
}

// What the normal filter takes of the strengths: the lanes of halves with strength 0 (set),
// and the clip bound of each lane.
struct NormalLanes {
    __m128i off, tc0;
};

// From one clip bound and one strength per half.
inline NormalLanes given_lanes(const uint8_t clip[2], const uint8_t strength[2], __m128i halves)
{
    return {_mm_cmpeq_epi8(spread(strength, halves), _mm_setzero_si128()), spread(clip, halves)};
}

// From the strengths and a QP's clip bounds by strength: each lane's strength picks its bound.
inline NormalLanes table_lanes(const lf_qp_params &t, const uint8_t bs[2], __m128i halves)
{
    static_assert(sizeof t.clip == 4, "one clip bound per strength 0..3");
    const __m128i strengths = spread(bs, halves);
    uint32_t clips;
    std::memcpy(&clips, t.clip, sizeof clips);
    return {_mm_cmpeq_epi8(strengths, _mm_setzero_si128()),
            _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(clips)), strengths)};
}

// The normal filter's change of p0 and q0 where gate is set, clipped to tc, as its positive
// (up: p0 rises, q0 falls) and negative parts.
__attribute__((always_inline)) inline void normal_step(const __m128i r[EDGE_ROWS], __m128i gate, __m128i tc,
                                                       __m128i *up_out, __m128i *down_out)
{
    const __m128i one = bytes(1);
    // delta = (4(q0 - p0) + (p1 - q1) + 4) >> 3 = (q0 - p0) >> 1 + t - 32 with
    // t = (((p1 - q1) >> 2) + 64 + ((q0 - p0) & 1) + 1) >> 1, so delta = m + t - 160 with
    // m = ((q0 - p0) >> 1) + 128; it is split into its positive and negative parts.
    const __m128i ones = _mm_cmpeq_epi8(one, one);
    const __m128i m = _mm_avg_epu8(r[Q0], _mm_xor_si128(r[P0], ones));
    const __m128i h = _mm_avg_epu8(r[P1], _mm_xor_si128(r[Q1], ones)); // ((p1 - q1) >> 1) + 128
    const __m128i quarter = _mm_and_si128(_mm_srli_epi16(h, 1), bytes(0x7F));
    const __m128i t = _mm_avg_epu8(quarter, _mm_and_si128(_mm_xor_si128(r[P0], r[Q0]), one));
    const __m128i u = _mm_sub_epi8(bytes(160), t);
    // A bound of 0 outside the gate: no step there.
    const __m128i bound = _mm_and_si128(tc, gate);
    *up_out = _mm_min_epu8(_mm_subs_epu8(m, u), bound);
    *down_out = _mm_min_epu8(_mm_subs_epu8(u, m), bound);
}

// Normal filter; `off` marks the lines of halves with strength 0. False when no line passes
// the gate: r is left as it was.
__attribute__((always_inline)) inline bool luma_normal(__m128i r[EDGE_ROWS], const LumaLimits &lim, __m128i off,
                                                       __m128i tc0)
{
    const __m128i one = bytes(1);
    const __m128i gate = unless(off, luma_gate(r, lim));
    if (_mm_movemask_epi8(gate) == 0)
        return false;
    const __m128i ap = _mm_and_si128(at_most8(absdiff8(r[P2], r[P0]), lim.beta_m1), gate);
    const __m128i aq = _mm_and_si128(at_most8(absdiff8(r[Q2], r[Q0]), lim.beta_m1), gate);
    const __m128i tc = _mm_adds_epu8(_mm_adds_epu8(tc0, _mm_and_si128(ap, one)), _mm_and_si128(aq, one));

    __m128i up, down;
    normal_step(r, gate, tc, &up, &down);

    // p1 and q1 move within tc0 of themselves where ap (aq) is set, and not at all elsewhere.
    const __m128i tc_p = _mm_and_si128(tc0, ap), tc_q = _mm_and_si128(tc0, aq);
    // (p3 + p2 + p0 + q0 + 2) >> 2 and (q3 + q2 + q0 + p0 + 2) >> 2, with the p0 q0 terms shared.
    const __m128i avg_pq = _mm_avg_epu8(r[P0], r[Q0]);
    const __m128i sum_pq = _mm_add_epi8(_mm_add_epi8(r[P0], r[Q0]), bytes(2));
    const __m128i p1 = fix_low_bit(_mm_avg_epu8(_mm_avg_epu8(r[P3], r[P2]), avg_pq),
                                   _mm_add_epi8(_mm_add_epi8(r[P3], r[P2]), sum_pq), 2);
    const __m128i q1 = fix_low_bit(_mm_avg_epu8(_mm_avg_epu8(r[Q3], r[Q2]), avg_pq),
                                   _mm_add_epi8(_mm_add_epi8(r[Q3], r[Q2]), sum_pq), 2);
    r[P1] = _mm_min_epu8(_mm_max_epu8(p1, _mm_subs_epu8(r[P1], tc_p)), _mm_adds_epu8(r[P1], tc_p));
    r[Q1] = _mm_min_epu8(_mm_max_epu8(q1, _mm_subs_epu8(r[Q1], tc_q)), _mm_adds_epu8(r[Q1], tc_q));
    r[P0] = _mm_subs_epu8(_mm_adds_epu8(r[P0], up), down);
    r[Q0] = _mm_adds_epu8(_mm_subs_epu8(r[Q0], up), down);
    return true;
}

// ---- the normal filter of one 8-line half of a luma edge ----
// Each register holds a row of the p side in its low 8 lanes and the same row of the q side in
// its high 8: f[k] = (p_k | q_k). The terms alike on both sides (the side steps, the p1 and q1
// updates) take one operation for both.

inline __m128i swap_sides(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)); }

// tc_base is tc0 at most 253. False when no line passes the gate: f is left as it was.
__attribute__((always_inline)) inline bool luma_normal_sides(__m128i f[4], const LumaLimits &lim, __m128i tc0,
                                                             __m128i tc_base)
{
    const __m128i x = f[0], x_swapped = swap_sides(x);
    // Each side's own test; a line passes where both of its sides do.
    const __m128i over = _mm_or_si128(_mm_subs_epu8(absdiff8(x, x_swapped), lim.alpha_m1),
                                      _mm_subs_epu8(absdiff8(f[1], x), lim.beta_m1));
    const __m128i side_in = _mm_cmpeq_epi8(over, _mm_setzero_si128());
    const __m128i gate = _mm_and_si128(side_in, swap_sides(side_in));
    if (_mm_movemask_epi8(gate) == 0)
        return false;
    // (ap | aq): all-ones where a side's outer step is within beta - 1.
    const __m128i a = at_most8(absdiff8(f[2], x), lim.beta_m1);
    // tc0 + 1 for each of ap and aq (all-ones is -1).
    const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc_base, a), swap_sides(a));

    // The change of p0 and q0 from the low lanes, where p1 p0 q0 q1 sit in their own order.
    __m128i r[EDGE_ROWS];
    r[P1] = f[1], r[P0] = x, r[Q0] = x_swapped, r[Q1] = swap_sides(f[1]);
    __m128i up, down;
    normal_step(r, gate, tc, &up, &down);
    // p0 rises by up and falls by down, q0 the other way round.
    const __m128i rise = _mm_unpacklo_epi64(up, down), fall = _mm_unpacklo_epi64(down, up);

    // p1 (q1) moves within tc0 of itself where ap (aq) is set inside the gate, towards
    // (p3 + p2 + p0 + q0 + 2) >> 2 ((q3 + q2 + q0 + p0 + 2) >> 2).
    const __m128i tc_side = _mm_and_si128(_mm_and_si128(tc0, a), gate);
    const __m128i mean = fix_low_bit(_mm_avg_epu8(_mm_avg_epu8(f[3], f[2]), _mm_avg_epu8(x, x_swapped)),
                                     _mm_add_epi8(_mm_add_epi8(f[3], f[2]),
                                                  _mm_add_epi8(_mm_add_epi8(x, x_swapped), bytes(2))),
                                     2);
    f[1] = _mm_min_epu8(_mm_max_epu8(mean, _mm_subs_epu8(f[1], tc_side)), _mm_adds_epu8(f[1], tc_side));
    f[0] = _mm_subs_epu8(_mm_adds_epu8(x, rise), fall);
    return true;
}

// The strong filter's full results of one side: its new rows 2, 1 and 0.
struct StrongSide {
    __m128i x2, x1, x0;
};

// Of the side whose rows 3..0 are x3..x0, its opposite's rows 0 and 1 being y0 and y1; avg_pq
// and sum_pq are avg(p0, q0) and p0 + q0. The averaging trees of mean4 and mean8 with their
// repeated inputs folded (avg(x, x) is x) and shared terms computed once; sums only need their
// low bits.
__attribute__((always_inline)) inline StrongSide strong_side(__m128i x3, __m128i x2, __m128i x1, __m128i x0,
                                                            __m128i y0, __m128i y1, __m128i avg_pq, __m128i sum_pq)
{
    auto avg = [](__m128i a, __m128i b) { return _mm_avg_epu8(a, b); };
    auto add = [](__m128i a, __m128i b) { return _mm_add_epi8(a, b); };
    const __m128i two = bytes(2), four = bytes(4);
    const __m128i avg_21 = avg(x2, x1), sum_21 = add(x2, x1);
    // (x2 + x1 + x0 + y0 + 2) >> 2
    const __m128i sum_4 = add(sum_21, sum_pq);
    StrongSide out;
    out.x1 = fix_low_bit(avg(avg_21, avg_pq), add(sum_4, two), 2);
    // (x2 + x1 + 3x0 + 2y0 + y1 + 4) >> 3
    out.x0 = fix_low_bit(avg(avg(avg_21, x0), avg(avg_pq, avg(y0, y1))), add(add(sum_4, sum_pq), add(add(x0, y1), four)),
                         3);
    // (2x3 + 2x2 + 2x1 + x0 + y0 + 4) >> 3
    const __m128i sum_321 = add(x3, sum_21);
    out.x2 = fix_low_bit(avg(avg(x3, x2), avg(x1, avg_pq)), add(add(sum_321, sum_321), add(sum_pq, four)), 3);
    return out;
}

// (2x1 + x0 + y1 + 2) >> 2: the strong filter's row 0 of a side where the step is not small.
inline __m128i strong_one(__m128i x1, __m128i x0, __m128i y1)
{
    const __m128i sum = _mm_add_epi8(_mm_add_epi8(x1, x1), _mm_add_epi8(_mm_add_epi8(x0, y1), bytes(2)));
    return fix_low_bit(_mm_avg_epu8(x1, _mm_avg_epu8(x0, y1)), sum, 2);
}

inline bool all_lanes(__m128i mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }

// Steps across a strong edge: |p0 - q0|, the larger of |p1 - p0| and |q1 - q0|, and of
// |p2 - p0| and |q2 - q0|.
struct StrongSteps {
    __m128i across, side, outer_p, outer_q;
};

inline StrongSteps strong_steps(const __m128i r[EDGE_ROWS])
{
    return {absdiff8(r[P0], r[Q0]), _mm_max_epu8(absdiff8(r[P1], r[P0]), absdiff8(r[Q1], r[Q0])),
            absdiff8(r[P2], r[P0]), absdiff8(r[Q2], r[Q0])};
}

// Every line passes the gate and both sides' full-filter tests: each step within beta - 1 and
// the step across within both alpha - 1 and the small step.
inline bool all_smooth(const StrongSteps &d, const LumaLimits &lim)
{
    const __m128i steps = _mm_max_epu8(d.side, _mm_max_epu8(d.outer_p, d.outer_q));
    const __m128i across_max = _mm_min_epu8(lim.alpha_m1, lim.small_max);
    const __m128i over = _mm_or_si128(_mm_subs_epu8(steps, lim.beta_m1), _mm_subs_epu8(d.across, across_max));
    return all_lanes(_mm_cmpeq_epi8(over, _mm_setzero_si128()));
}

// The gate of each line from its steps.
inline __m128i strong_gate(const StrongSteps &d, const LumaLimits &lim)
{
    const __m128i over = _mm_or_si128(_mm_subs_epu8(d.across, lim.alpha_m1), _mm_subs_epu8(d.side, lim.beta_m1));
    return _mm_cmpeq_epi8(over, _mm_setzero_si128());
}

// Strong filter of every line; false as for luma_normal.
__attribute__((always_inline)) inline bool luma_strong(__m128i r[EDGE_ROWS], const LumaLimits &lim)
{
    const StrongSteps d = strong_steps(r);
    const __m128i p3 = r[P3], p2 = r[P2], p1 = r[P1], p0 = r[P0];
    const __m128i q0 = r[Q0], q1 = r[Q1], q2 = r[Q2], q3 = r[Q3];
    const __m128i avg_pq = _mm_avg_epu8(p0, q0), sum_pq = _mm_add_epi8(p0, q0);
    // Smooth edges take the full filter on every line.
    if (all_smooth(d, lim)) {
        const StrongSide p = strong_side(p3, p2, p1, p0, q0, q1, avg_pq, sum_pq);
        const StrongSide q = strong_side(q3, q2, q1, q0, p0, p1, avg_pq, sum_pq);
        r[P2] = p.x2, r[P1] = p.x1, r[P0] = p.x0;
        r[Q0] = q.x0, r[Q1] = q.x1, r[Q2] = q.x2;
        return true;
    }
    const __m128i gate = strong_gate(d, lim);
    if (_mm_movemask_epi8(gate) == 0)
        return false;
    const __m128i small = _mm_and_si128(at_most8(d.across, lim.small_max), gate);
    const __m128i full_p = _mm_and_si128(at_most8(d.outer_p, lim.beta_m1), small);
    const __m128i full_q = _mm_and_si128(at_most8(d.outer_q, lim.beta_m1), small);
    const StrongSide p = strong_side(p3, p2, p1, p0, q0, q1, avg_pq, sum_pq);
    const StrongSide q = strong_side(q3, q2, q1, q0, p0, p1, avg_pq, sum_pq);
    const __m128i p0_one = pick(gate, strong_one(p1, p0, q1), p0);
    const __m128i q0_one = pick(gate, strong_one(q1, q0, p1), q0);
    r[P2] = pick(full_p, p.x2, p2);
    r[P1] = pick(full_p, p.x1, p1);
    r[P0] = pick(full_p, p.x0, p0_one);
    r[Q0] = pick(full_q, q.x0, q0_one);
    r[Q1] = pick(full_q, q.x1, q1);
    r[Q2] = pick(full_q, q.x2, q2);
    return true;
}

// ---- both chroma planes in byte lanes: lines 0..7 of cb, then lines 0..7 of cr ----
// Only p0 and q0 change; the formulas are those of luma's p0 and q0.

__attribute__((always_inline)) inline void chroma_normal8(__m128i r[EDGE_ROWS], const LumaLimits &lim, __m128i off,
                                                          __m128i tc0)
{
    const __m128i gate = unless(off, luma_gate(r, lim));
    __m128i up, down;
    // tc0 + 1 saturates only where it exceeds every possible step.
    normal_step(r, gate, _mm_adds_epu8(tc0, bytes(1)), &up, &down);
    r[P0] = _mm_subs_epu8(_mm_adds_epu8(r[P0], up), down);
    r[Q0] = _mm_adds_epu8(_mm_subs_epu8(r[Q0], up), down);
}

__attribute__((always_inline)) inline void chroma_strong8(__m128i r[EDGE_ROWS], const LumaLimits &lim)
{
    const StrongSteps d = strong_steps(r);
    const __m128i p2 = r[P2], p1 = r[P1], p0 = r[P0], q0 = r[Q0], q1 = r[Q1], q2 = r[Q2];
    auto avg = [](__m128i a, __m128i b) { return _mm_avg_epu8(a, b); };
    auto add = [](__m128i a, __m128i b) { return _mm_add_epi8(a, b); };
    const __m128i avg_pq = avg(p0, q0), sum_pq = add(p0, q0);
    const __m128i four = bytes(4);
    const __m128i sum_p4 = add(add(p2, p1), sum_pq), sum_q4 = add(add(q2, q1), sum_pq);
    const __m128i p0_full = fix_low_bit(avg(avg(avg(p2, p1), p0), avg(avg_pq, avg(q0, q1))),
                                        add(add(sum_p4, sum_pq), add(add(p0, q1), four)), 3);
    const __m128i q0_full = fix_low_bit(avg(avg(avg(q2, q1), q0), avg(avg_pq, avg(p0, p1))),
                                        add(add(sum_q4, sum_pq), add(add(q0, p1), four)), 3);
    // Smooth edges take the full filter on every line.
    if (all_smooth(d, lim)) {
        r[P0] = p0_full;
        r[Q0] = q0_full;
        return;
    }
    const __m128i gate = strong_gate(d, lim);
    const __m128i small = _mm_and_si128(at_most8(d.across, lim.small_max), gate);
    const __m128i full_p = _mm_and_si128(at_most8(d.outer_p, lim.beta_m1), small);
    const __m128i full_q = _mm_and_si128(at_most8(d.outer_q, lim.beta_m1), small);
    r[P0] = pick(full_p, p0_full, pick(gate, strong_one(p1, p0, q1), p0));
    r[Q0] = pick(full_q, q0_full, pick(gate, strong_one(q1, q0, p1), q0));
}

// normal_both: the normal filter with both halves' strengths above 0.
enum class Pass { skip, normal, normal_both, strong };

inline Pass edge_pass(int32_t alpha, int32_t beta, const uint8_t *strength)
{
    if (alpha <= 0 || beta <= 0)
        return Pass::skip;   // no line can pass the gate
    if (strength[0] == 3)
        return Pass::strong;
    return (strength[0] | strength[1]) ? Pass::normal : Pass::skip;
}

// Inlined into each kernel with the pass fixed, so that the rows stay in registers. False
// when no line changes: nothing needs to be written back.
template <Pass pass>
__attribute__((always_inline)) inline bool luma_filter(__m128i r[EDGE_ROWS], const LumaLimits &lim,
                                                       const NormalLanes &n)
{
    if constexpr (pass == Pass::strong)
        return luma_strong(r, lim);
    else if constexpr (pass == Pass::normal_both)
        return luma_normal(r, lim, _mm_setzero_si128(), n.tc0);
    else
        return luma_normal(r, lim, n.off, n.tc0);
}

// 8x8 byte transpose. Source row i is the low (or high) 8 bytes of in[i]; out[k] holds
// column 2k in its low 8 bytes and column 2k + 1 in its high 8 bytes.
template <bool High>
inline void transpose8x8(const __m128i in[8], __m128i out[4])
{
    auto interleave = [](__m128i a, __m128i b) { return High ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b); };
    const __m128i t0 = interleave(in[0], in[1]);
    const __m128i t1 = interleave(in[2], in[3]);
    const __m128i t2 = interleave(in[4], in[5]);
    const __m128i t3 = interleave(in[6], in[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
    out[0] = _mm_unpacklo_epi32(u0, u2);
    out[1] = _mm_unpackhi_epi32(u0, u2);
    out[2] = _mm_unpacklo_epi32(u1, u3);
    out[3] = _mm_unpackhi_epi32(u1, u3);
}

// The compiler no longer sees how v was computed: addresses built on it stay base + index forms
// instead of one register per line.
template <class T> inline T opaque(T v)
{
    asm("" : "+r"(v));
    return v;
}

// Up to 16 lines s bytes apart: one base per four lines, each line's address a base plus 0, s,
// 2s or 3s, as the instructions' address forms take it.
template <class T> struct Lines {
    Lines(T *first, ptrdiff_t stride, int count) : s(stride), s3(opaque(3 * stride))
    {
        base[0] = first;
        for (int g = 1; g < 4; ++g)
            base[g] = g * 4 < count ? opaque(base[g - 1] + 4 * stride) : nullptr;
    }
    T *operator[](int y) const { return base[y >> 2] + ((y & 3) == 3 ? s3 : (y & 3) * s); }

    ptrdiff_t s, s3;
    T *base[4];
};

inline __m128i load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void store8(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
// 8 bytes at lo and 8 at hi in the low and high halves.
inline __m128i load_two8(const uint8_t *lo, const uint8_t *hi)
{
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(load8(lo)), reinterpret_cast<const __m64 *>(hi)));
}

inline void store_two8(uint8_t *lo, uint8_t *hi, __m128i v)
{
    store8(lo, v);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(hi), _mm_castsi128_ps(v));
}

// The high 8 bytes of v.
inline void store8_high(uint8_t *p, __m128i v) { _mm_storeh_pi(reinterpret_cast<__m64 *>(p), _mm_castsi128_ps(v)); }
inline void store4(uint8_t *p, __m128i v)
{
    const int32_t bits = _mm_cvtsi128_si32(v);
    std::memcpy(p, &bits, sizeof bits);
}

// Stores columns -2..1 (p1 p0 q0 q1) of lines 0..7 from the byte lanes of a (p1, p0) and b (q0, q1)
// interleaved: one 4-byte store per line, straight from the register.
inline void scatter4(uint8_t *pix, ptrdiff_t s, __m128i a, __m128i b)
{
    const __m128i quads[2] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
    uint8_t *at = pix - 2;
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k, at += 4 * s) {
        store4(at, quads[k]);
        store4(at + s, _mm_shuffle_epi32(quads[k], 1));
        store4(at + 2 * s, _mm_shuffle_epi32(quads[k], 2));
        store4(at + 3 * s, _mm_shuffle_epi32(quads[k], 3));
    }
}

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

template <Pass pass>
__attribute__((always_inline)) inline void luma_h(uint8_t *pix, ptrdiff_t s, const LumaLimits &lim,
                                                  const NormalLanes &n)
{
    __m128i r[EDGE_ROWS];
    const Lines<uint8_t> in(pix - 4 * s, s, EDGE_ROWS);
#pragma GCC unroll 16
    for (int i = 0; i < EDGE_ROWS; ++i)
        r[i] = load16(in[i]);
    if (!luma_filter<pass>(r, lim, n))
        return;
    constexpr int first = pass == Pass::strong ? P2 : P1;
    const Lines<uint8_t> out(opaque(pix) - 4 * s, s, EDGE_ROWS);
#pragma GCC unroll 16
    for (int i = first; i < EDGE_ROWS - first; ++i)
        store16(out[i], r[i]);
}

template <Pass pass>
__attribute__((always_inline)) inline void luma_v(uint8_t *pix, ptrdiff_t s, const LumaLimits &lim,
                                                  const NormalLanes &n)
{
    uint8_t *left = pix - 4;
    __m128i rows[16];
    const Lines<uint8_t> in(left, s, 16);
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y)
        rows[y] = load8(in[y]);
    __m128i top[4], bottom[4];
    transpose8x8<false>(rows, top);
    transpose8x8<false>(rows + 8, bottom);
    // r[k]: column k - 4 of all 16 lines
    __m128i r[EDGE_ROWS];
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        r[2 * k] = _mm_unpacklo_epi64(top[k], bottom[k]);
        r[2 * k + 1] = _mm_unpackhi_epi64(top[k], bottom[k]);
    }
    if (!luma_filter<pass>(r, lim, n))
        return;
    if constexpr (pass != Pass::strong) {
        // Only p1..q1 change: four bytes per line.
        scatter4(pix, s, _mm_unpacklo_epi8(r[P1], r[P0]), _mm_unpacklo_epi8(r[Q0], r[Q1]));
        scatter4(pix + 8 * s, s, _mm_unpackhi_epi8(r[P1], r[P0]), _mm_unpackhi_epi8(r[Q0], r[Q1]));
        return;
    }
    __m128i pairs[4];
    const Lines<uint8_t> out(opaque(left), s, 16);
    transpose8x8<false>(r, pairs);
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        store8(out[2 * k], pairs[k]);
        store8_high(out[2 * k + 1], pairs[k]);
    }
    transpose8x8<true>(r, pairs);
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        store8(out[8 + 2 * k], pairs[k]);
        store8_high(out[9 + 2 * k], pairs[k]);
    }
}

// A half edge's clip bound at most 253 over 16 lanes; the bounds of an 8-bit table (Table)
// are all below 8.
template <bool Table> inline __m128i clip_base(uint8_t clip)
{
    return bytes(Table ? clip : std::min<int>(clip, 253));
}

// Normal filter of the 8 lines of one half of a vertical edge (the other half has strength 0):
// one transpose each way, the sides of each column pair in one register.
template <bool Table>
__attribute__((always_inline)) inline void luma_v_half(uint8_t *pix, ptrdiff_t s, const LumaLimits &lim,
                                                       uint8_t clip)
{
    uint8_t *left = pix - 4;
    __m128i rows[8];
    const Lines<uint8_t> in(left, s, 8);
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y)
        rows[y] = load8(in[y]);
    __m128i cols[4];   // (p3 | p2), (p1 | p0), (q0 | q1), (q2 | q3)
    transpose8x8<false>(rows, cols);
    auto outer = [](__m128i p, __m128i q) {   // (low half of p | high half of q)
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(p), _mm_castsi128_pd(q), 2));
    };
    __m128i f[4];
    f[0] = _mm_alignr_epi8(cols[2], cols[1], 8);
    f[1] = outer(cols[1], cols[2]);
    f[2] = _mm_alignr_epi8(cols[3], cols[0], 8);
    f[3] = outer(cols[0], cols[3]);
    if (!luma_normal_sides(f, lim, bytes(clip), clip_base<Table>(clip)))
        return;
    scatter4(pix, s, _mm_unpacklo_epi8(f[1], f[0]), _mm_unpackhi_epi8(f[0], f[1]));
}

// Normal filter of the 8 columns of one half of a horizontal edge (the other half has
// strength 0): rows -k - 1 and k of the half in one register.
template <bool Table>
__attribute__((always_inline)) inline void luma_h_half(uint8_t *pix, ptrdiff_t s, const LumaLimits &lim,
                                                       uint8_t clip)
{
    const Lines<uint8_t> in(pix - 4 * s, s, EDGE_ROWS);
    __m128i f[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        f[k] = load_two8(in[P0 - k], in[Q0 + k]);
    if (!luma_normal_sides(f, lim, bytes(clip), clip_base<Table>(clip)))
        return;
    const Lines<uint8_t> out(opaque(pix) - 4 * s, s, EDGE_ROWS);
    store_two8(out[P0], out[Q0], f[0]);
    store_two8(out[P1], out[Q1], f[1]);
}

} // namespace

void deblock_luma_h_ssse3(uint8_t *pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t *clip,
                          const uint8_t *strength)
{
    const Pass pass = edge_pass(alpha, beta, strength);
    if (pass == Pass::strong)
        luma_h<Pass::strong>(pix, stride, luma_limits(alpha, beta), given_lanes(clip, strength, luma_halves()));
    else if (pass == Pass::skip)
        return;
    // Residual in one 8x8 block leaves half of the edge unfiltered.
    else if (strength[1] == 0)
        luma_h_half<false>(pix, stride, luma_limits(alpha, beta), clip[0]);
    else if (strength[0] == 0)
        luma_h_half<false>(pix + 8, stride, luma_limits(alpha, beta), clip[1]);
    else
        luma_h<Pass::normal_both>(pix, stride, luma_limits(alpha, beta), given_lanes(clip, strength, luma_halves()));
}

void deblock_luma_v_ssse3(uint8_t *pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t *clip,
                          const uint8_t *strength)
{
    const Pass pass = edge_pass(alpha, beta, strength);
    if (pass == Pass::strong) {
        luma_v<Pass::strong>(pix, stride, luma_limits(alpha, beta), given_lanes(clip, strength, luma_halves()));
        return;
    }
    if (pass == Pass::skip)
        return;
    // Residual in one 8x8 block leaves half of the edge unfiltered.
    if (strength[1] == 0)
        luma_v_half<false>(pix, stride, luma_limits(alpha, beta), clip[0]);
    else if (strength[0] == 0)
        luma_v_half<false>(pix + 8 * static_cast<ptrdiff_t>(stride), stride, luma_limits(alpha, beta), clip[1]);
    else
        luma_v<Pass::normal_both>(pix, stride, luma_limits(alpha, beta), given_lanes(clip, strength, luma_halves()));
}

namespace {

template <Pass pass>
__attribute__((always_inline)) inline void chroma_pair_filter(__m128i r[EDGE_ROWS], const LumaLimits &lim,
                                                              const NormalLanes &n)
{
    if constexpr (pass == Pass::strong)
        chroma_strong8(r, lim);
    else
        chroma_normal8(r, lim, n.off, n.tc0);
}

template <Pass pass>
__attribute__((always_inline)) inline void chroma_pair_h(uint8_t *cb, uint8_t *cr, ptrdiff_t s, const LumaLimits &lim,
                                                         const NormalLanes &n)
{
    // p2 and q2 are read only by the strong filter.
    constexpr int first = pass == Pass::strong ? P2 : P1;
    __m128i r[EDGE_ROWS];
    r[P3] = r[Q3] = r[P2] = r[Q2] = _mm_setzero_si128();
    const Lines<uint8_t> in_cb(cb - 4 * s, s, EDGE_ROWS), in_cr(cr - 4 * s, s, EDGE_ROWS);
#pragma GCC unroll 16
    for (int i = first; i < EDGE_ROWS - first; ++i)
        r[i] = load_two8(in_cb[i], in_cr[i]);
    chroma_pair_filter<pass>(r, lim, n);
    store_two8(cb - s, cr - s, r[P0]);
    store_two8(cb, cr, r[Q0]);
}

// Gathers columns -2..1 of 8 lines: p1 (low 8 bytes) and p0 (high) in *p, q0 and q1 in *q.
inline void gather4(const uint8_t *left, ptrdiff_t s, __m128i *p, __m128i *q)
{
    const Lines<const uint8_t> in(left, s, 8);
    auto line = [&in](int y) {
        int32_t v;
        std::memcpy(&v, in[y], sizeof v);
        return _mm_cvtsi32_si128(v);
    };
    const __m128i a01 = _mm_unpacklo_epi8(line(0), line(1)), a23 = _mm_unpacklo_epi8(line(2), line(3));
    const __m128i a45 = _mm_unpacklo_epi8(line(4), line(5)), a67 = _mm_unpacklo_epi8(line(6), line(7));
    const __m128i b0 = _mm_unpacklo_epi16(a01, a23), b1 = _mm_unpacklo_epi16(a45, a67);
    *p = _mm_unpacklo_epi32(b0, b1);
    *q = _mm_unpackhi_epi32(b0, b1);
}

template <Pass pass>
__attribute__((always_inline)) inline void chroma_pair_v(uint8_t *cb, uint8_t *cr, ptrdiff_t s, const LumaLimits &lim,
                                                         const NormalLanes &n)
{
    __m128i r[EDGE_ROWS];
    r[P3] = r[Q3] = r[P2] = r[Q2] = _mm_setzero_si128();
    if constexpr (pass == Pass::strong) {
        __m128i rows[16];
        const Lines<uint8_t> in_cb(cb - 4, s, 8), in_cr(cr - 4, s, 8);
#pragma GCC unroll 16
        for (int y = 0; y < 8; ++y) {
            rows[y] = load8(in_cb[y]);
            rows[8 + y] = load8(in_cr[y]);
        }
        __m128i top[4], bottom[4];   // columns 2k - 4 and 2k - 3 of cb, of cr
        transpose8x8<false>(rows, top);
        transpose8x8<false>(rows + 8, bottom);
#pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) {
            r[2 * k] = _mm_unpacklo_epi64(top[k], bottom[k]);
            r[2 * k + 1] = _mm_unpackhi_epi64(top[k], bottom[k]);
        }
    } else {
        __m128i p_cb, q_cb, p_cr, q_cr;
        gather4(cb - 2, s, &p_cb, &q_cb);
        gather4(cr - 2, s, &p_cr, &q_cr);
        r[P1] = _mm_unpacklo_epi64(p_cb, p_cr);
        r[P0] = _mm_unpackhi_epi64(p_cb, p_cr);
        r[Q0] = _mm_unpacklo_epi64(q_cb, q_cr);
        r[Q1] = _mm_unpackhi_epi64(q_cb, q_cr);
    }
    chroma_pair_filter<pass>(r, lim, n);
    // p1 and q1 go back unchanged.
    scatter4(cb, s, _mm_unpacklo_epi8(r[P1], r[P0]), _mm_unpacklo_epi8(r[Q0], r[Q1]));
    scatter4(cr, s, _mm_unpackhi_epi8(r[P1], r[P0]), _mm_unpackhi_epi8(r[Q0], r[Q1]));
}

} // namespace

void deblock_chroma_pair_h_ssse3(uint8_t *cb, uint8_t *cr, int32_t stride, int32_t alpha, int32_t beta,
                                 const uint8_t *clip, const uint8_t *strength)
{
    const Pass pass = edge_pass(alpha, beta, strength);
    if (pass == Pass::strong)
        chroma_pair_h<Pass::strong>(cb, cr, stride, luma_limits(alpha, beta), given_lanes(clip, strength, chroma_halves()));
    else if (pass == Pass::normal)
        chroma_pair_h<Pass::normal>(cb, cr, stride, luma_limits(alpha, beta), given_lanes(clip, strength, chroma_halves()));
}

void deblock_chroma_pair_v_ssse3(uint8_t *cb, uint8_t *cr, int32_t stride, int32_t alpha, int32_t beta,
                                 const uint8_t *clip, const uint8_t *strength)
{
    const Pass pass = edge_pass(alpha, beta, strength);
    if (pass == Pass::strong)
        chroma_pair_v<Pass::strong>(cb, cr, stride, luma_limits(alpha, beta), given_lanes(clip, strength, chroma_halves()));
    else if (pass == Pass::normal)
        chroma_pair_v<Pass::normal>(cb, cr, stride, luma_limits(alpha, beta), given_lanes(clip, strength, chroma_halves()));
}

// ---- every edge of a macroblock ----

namespace {

// The thresholds of one QP of a table: the limits over the lanes, with alpha, beta and clips.
inline const lf_qp_lanes &qp_at(const lf_qp_table &t, int32_t i) { return t.lanes[i]; }

inline LumaLimits limits_of(const lf_qp_lanes &l)
{
    auto lanes = [](const uint8_t (&v)[16]) { return _mm_load_si128(reinterpret_cast<const __m128i *>(v)); };
    return {lanes(l.alpha_m1), lanes(l.beta_m1), lanes(l.small_max)};
}

// The edge kernels above, one function per pass, so that each computes only its own line
// addresses; alpha is above 0 (so is beta) and some strength is.
#define MB_EDGE_FN [[gnu::noinline]] void

MB_EDGE_FN luma_v_strong(uint8_t *pix, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t *)
{
    luma_v<Pass::strong>(pix, s, limits_of(t), NormalLanes{});
}

MB_EDGE_FN luma_v_normal(uint8_t *pix, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t bs[2])
{
    luma_v<Pass::normal_both>(pix, s, limits_of(t), table_lanes(t.params, bs, luma_halves()));
}

MB_EDGE_FN luma_v_one_half(uint8_t *pix, ptrdiff_t s, const lf_qp_lanes &t, uint8_t bs)
{
    luma_v_half<true>(pix, s, limits_of(t), t.params.clip[bs]);
}

MB_EDGE_FN luma_h_one_half(uint8_t *pix, ptrdiff_t s, const lf_qp_lanes &t, uint8_t bs)
{
    luma_h_half<true>(pix, s, limits_of(t), t.params.clip[bs]);
}

MB_EDGE_FN luma_h_strong(uint8_t *pix, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t *)
{
    luma_h<Pass::strong>(pix, s, limits_of(t), NormalLanes{});
}

MB_EDGE_FN luma_h_normal(uint8_t *pix, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t bs[2])
{
    luma_h<Pass::normal>(pix, s, limits_of(t), table_lanes(t.params, bs, luma_halves()));
}

MB_EDGE_FN chroma_v_strong(uint8_t *cb, uint8_t *cr, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t *)
{
    chroma_pair_v<Pass::strong>(cb, cr, s, limits_of(t), NormalLanes{});
}

MB_EDGE_FN chroma_v_normal(uint8_t *cb, uint8_t *cr, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t bs[2])
{
    chroma_pair_v<Pass::normal>(cb, cr, s, limits_of(t), table_lanes(t.params, bs, chroma_halves()));
}

MB_EDGE_FN chroma_h_strong(uint8_t *cb, uint8_t *cr, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t *)
{
    chroma_pair_h<Pass::strong>(cb, cr, s, limits_of(t), NormalLanes{});
}

MB_EDGE_FN chroma_h_normal(uint8_t *cb, uint8_t *cr, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t bs[2])
{
    chroma_pair_h<Pass::normal>(cb, cr, s, limits_of(t), table_lanes(t.params, bs, chroma_halves()));
}

#undef MB_EDGE_FN

inline void mb_luma_v(uint8_t *pix, ptrdiff_t s, const lf_qp_lanes &t, const uint8_t bs[2])
{
    if (bs[0] == 3)
        luma_v_strong(pix, s, t, bs);
    else if (bs[1] == 0)
        luma_v_one_half(pix, s, t, bs[0]);   // residual in one 8x8 block leaves the other half
    else if (bs[0] == 0)
        luma_v_one_half(pix + 8 * s, s, t, bs[1]);
    else
        luma_v_normal(pix, s, t, bs);
}

// Every edge of an intra macroblock with its left and upper neighbours, the common macroblock
// of intra pictures: strength 3 across the macroblock edges and 2 inside, at x and y = 4 and 12
// too where FOUR (4x4 blocks). Its strengths known, the edge kernels are inlined into one walk
// in filter order.
template <bool FOUR>
[[gnu::noinline]] void intra_mb_edges(const lf_record *r, const lf_qp_table &t)
{
    const lf_slice &s = *r->slice;
    const ptrdiff_t ls = s.luma_stride, cs = s.chroma_stride;
    uint8_t *const y = r->luma;
    const int32_t q = r->qp, qc = t.chroma[q];
    const lf_qp_lanes &left = qp_at(t, (q + 1 + r->qp_left) >> 1);
    const lf_qp_lanes &left_c = qp_at(t, (qc + 1 + t.chroma[r->qp_left]) >> 1);
    const lf_qp_lanes &inner = qp_at(t, q);
    if (left.params.alpha)
        luma_v<Pass::strong>(y, ls, limits_of(left), NormalLanes{});
    if (left_c.params.alpha)
        chroma_pair_v<Pass::strong>(r->cb, r->cr, cs, limits_of(left_c), NormalLanes{});
    const NormalLanes lanes = {_mm_setzero_si128(), bytes(inner.params.clip[2])};
    if (inner.params.alpha) {
#pragma GCC unroll 3
        for (int x = FOUR ? 4 : 8; x < 16; x += FOUR ? 4 : 8)
            luma_v<Pass::normal_both>(y + x, ls, limits_of(inner), lanes);
    }
    const lf_qp_lanes &top = qp_at(t, (q + 1 + r->qp_top) >> 1);
    const lf_qp_lanes &top_c = qp_at(t, (qc + 1 + t.chroma[r->qp_top]) >> 1);
    if (top.params.alpha)
        luma_h<Pass::strong>(y, ls, limits_of(top), NormalLanes{});
    if (top_c.params.alpha)
        chroma_pair_h<Pass::strong>(r->cb, r->cr, cs, limits_of(top_c), NormalLanes{});
    if (inner.params.alpha) {
#pragma GCC unroll 3
        for (int k = FOUR ? 4 : 8; k < 16; k += FOUR ? 4 : 8)
            luma_h<Pass::normal_both>(y + k * ls, ls, limits_of(inner), lanes);
    }
}

inline bool any(const uint8_t bs[2]) { return (bs[0] | bs[1]) != 0; }

// A pair of strengths in one word, the first half's in its low byte: one load for the tests
// of both.
inline uint32_t pair_of(const uint8_t bs[2])
{
    uint16_t both;
    std::memcpy(&both, bs, sizeof both);
    return both;
}

// Every edge of a macroblock without edges of 4x4 blocks (nearly every inter macroblock) in filter order:
// the normal filter through one inlined kernel per kind of edge (the luma edges of one
// direction go through it in turn: the code stays small), the strong one (3 across an intra
// neighbour) through its own.
[[gnu::noinline]] void inter_mb_edges(const lf_record *r, const lf_strengths &bs, const lf_qp_table &t)
{
    const lf_slice &s = *r->slice;
    const ptrdiff_t ls = s.luma_stride, cs = s.chroma_stride;
    uint8_t *const y = r->luma;
    const int32_t q = r->qp, qc = t.chroma[q];
    const lf_qp_lanes &inner = qp_at(t, q);
    const lf_qp_lanes &left = qp_at(t, (q + 1 + r->qp_left) >> 1);
    const lf_qp_lanes &top = qp_at(t, (q + 1 + r->qp_top) >> 1);
    // The planes are filtered apart: chroma before luma.
    if (any(bs.left)) {
        const lf_qp_lanes &left_c = qp_at(t, (qc + 1 + t.chroma[r->qp_left]) >> 1);
        if (left_c.params.alpha && bs.left[0] == 3)
            chroma_v_strong(r->cb, r->cr, cs, left_c, bs.left);
        else if (left_c.params.alpha)
            chroma_pair_v<Pass::normal>(r->cb, r->cr, cs, limits_of(left_c),
                                        table_lanes(left_c.params, bs.left, chroma_halves()));
    }
    struct Edge {
        const lf_qp_lanes *t;
        const uint8_t *bs;
    };
    const Edge vertical[2] = {{&left, bs.left}, {&inner, bs.inner_v}};
#pragma GCC unroll 1
    for (int k = 0; k < 2; ++k) {
        const lf_qp_lanes &e = *vertical[k].t;
        const uint8_t *const b = vertical[k].bs;
        uint8_t *const pix = y + 8 * k;
        const uint32_t pair = pair_of(b), first = pair & 0xFF, second = pair >> 8;
        if (pair == 0 || !e.params.alpha)
            continue;
        if (first == 3)
            luma_v_strong(pix, ls, e, b);
        else if (first && second)
            luma_v<Pass::normal_both>(pix, ls, limits_of(e), table_lanes(e.params, b, luma_halves()));
        else if (first)
            luma_v_one_half(pix, ls, e, first);   // residual in one 8x8 block leaves the other half
        else
            luma_v_one_half(pix + 8 * ls, ls, e, second);
    }
    if (any(bs.top)) {
        const lf_qp_lanes &top_c = qp_at(t, (qc + 1 + t.chroma[r->qp_top]) >> 1);
        if (top_c.params.alpha && bs.top[0] == 3)
            chroma_h_strong(r->cb, r->cr, cs, top_c, bs.top);
        else if (top_c.params.alpha)
            chroma_pair_h<Pass::normal>(r->cb, r->cr, cs, limits_of(top_c),
                                        table_lanes(top_c.params, bs.top, chroma_halves()));
    }
    const Edge horizontal[2] = {{&top, bs.top}, {&inner, bs.inner_h}};
#pragma GCC unroll 1
    for (int k = 0; k < 2; ++k) {
        const lf_qp_lanes &e = *horizontal[k].t;
        const uint8_t *const b = horizontal[k].bs;
        uint8_t *const pix = y + 8 * k * ls;
        const uint32_t pair = pair_of(b), first = pair & 0xFF, second = pair >> 8;
        if (pair == 0 || !e.params.alpha)
            continue;
        if (first == 3)
            luma_h_strong(pix, ls, e, b);
        else if (first && second)
            luma_h<Pass::normal_both>(pix, ls, limits_of(e), table_lanes(e.params, b, luma_halves()));
        else if (first)
            luma_h_one_half(pix, ls, e, first);
        else
            luma_h_one_half(pix + 8, ls, e, second);
    }
}

// Every edge of a kind 0 macroblock with edges of 4x4 blocks whose strengths are not those of
// intra_mb_edges, in filter order, one kernel call per edge. A function of its own: the entry
// point only picks the walk, with no registers to save.
[[gnu::noinline]] void four_mb_edges(const lf_record *r, const lf_strengths &bs, const lf_qp_table &t)
{
    uint64_t pairs;
    std::memcpy(&pairs, &bs, sizeof pairs);
    constexpr uint64_t kLeft = 0xFFFF, kInnerV = kLeft << 16, kTop = kLeft << 32, kInnerH = kLeft << 48;
    const lf_slice &s = *r->slice;
    const ptrdiff_t ls = s.luma_stride, cs = s.chroma_stride;
    uint8_t *const y = r->luma;
    const int32_t q = r->qp;
    // Across a macroblock edge: the rounded mean of the two QPs (luma), of their chroma QPs.
    auto across = [&t, q](int32_t other) -> const lf_qp_lanes & { return qp_at(t, (q + 1 + other) >> 1); };
    auto chroma_across = [&t, q](int32_t other) -> const lf_qp_lanes & {
        return qp_at(t, (t.chroma[q] + 1 + t.chroma[other]) >> 1);
    };
    if (pairs & kLeft) {
        const lf_qp_lanes &luma = across(r->qp_left), &chroma = chroma_across(r->qp_left);
        if (luma.params.alpha)
            mb_luma_v(y, ls, luma, bs.left);
        if (chroma.params.alpha)
            (bs.left[0] == 3 ? chroma_v_strong : chroma_v_normal)(r->cb, r->cr, cs, chroma, bs.left);
    }
    const lf_qp_lanes &inner = qp_at(t, q);
    // The edges of 4x4 blocks at 4 and 12 beside those at 8.
    if (inner.params.alpha)
        mb_luma_v(y + 4, ls, inner, bs.inner4);
    if ((pairs & kInnerV) && inner.params.alpha)
        mb_luma_v(y + 8, ls, inner, bs.inner_v);
    if (inner.params.alpha)
        mb_luma_v(y + 12, ls, inner, bs.inner4);
    if (pairs & kTop) {
        const lf_qp_lanes &luma = across(r->qp_top), &chroma = chroma_across(r->qp_top);
        if (luma.params.alpha)
            (bs.top[0] == 3 ? luma_h_strong : luma_h_normal)(y, ls, luma, bs.top);
        if (chroma.params.alpha)
            (bs.top[0] == 3 ? chroma_h_strong : chroma_h_normal)(r->cb, r->cr, cs, chroma, bs.top);
    }
    if (inner.params.alpha)
        (bs.inner4[0] == 3 ? luma_h_strong : luma_h_normal)(y + 4 * ls, ls, inner, bs.inner4);
    if ((pairs & kInnerH) && inner.params.alpha)
        (bs.inner_h[0] == 3 ? luma_h_strong : luma_h_normal)(y + 8 * ls, ls, inner, bs.inner_h);
    if (inner.params.alpha)
        (bs.inner4[0] == 3 ? luma_h_strong : luma_h_normal)(y + 12 * ls, ls, inner, bs.inner4);
}

} // namespace

void deblock_mb_8bit_420_ssse3(const lf_record *r, const lf_strengths &bs, const lf_qp_table &t)
{
    // The pairs of strengths in one word: a group's edge is filtered where its pair is not
    // zero and its alpha is. The thresholds of a group are looked up only for its edges.
    static_assert(offsetof(lf_strengths, left) == 0 && offsetof(lf_strengths, inner_v) == 2 &&
                      offsetof(lf_strengths, top) == 4 && offsetof(lf_strengths, inner_h) == 6,
                  "byte order of the edges");
    uint64_t pairs;
    std::memcpy(&pairs, &bs, sizeof pairs);
    uint16_t fours;
    std::memcpy(&fours, bs.inner4, sizeof fours);
    // Left 3 3, inner_v 2 2, top 3 3, inner_h 2 2; inner4 2 2 of a kind 0 macroblock.
    constexpr uint64_t kIntraPairs = 0x0202030302020303;
    if (pairs == kIntraPairs) {
        if (r->kind != 0) {
            intra_mb_edges<false>(r, t);
            return;
        }
        if (fours == 0x0202) {
            intra_mb_edges<true>(r, t);
            return;
        }
    }
    if (!(r->kind == 0 && fours != 0)) {
        inter_mb_edges(r, bs, t);
        return;
    }
    four_mb_edges(r, bs, t);
}
