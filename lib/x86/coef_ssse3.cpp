// SSSE3 forms of the coefficient expansion: the block is cleared with aligned vector stores,
// the words are walked as in the portable kernels, two at a time; in blocks of many words each
// level is multiplied by its scale already shifted for the block's qp. The 16-bit form stores
// each value truncated and tells whether one did not fit; for blocks of many words it places
// the levels alone and scales the whole block in vectors.
#include <tmmintrin.h>

#include <cstddef>
#include <cstring>

#include "coef.h"

namespace {

// The words, last first, two at a time with no branch on the count's parity: an odd count
// starts with a zero word, a step of none that writes zero at the last scan position (already
// clear). place(word) places one word.
template <typename F>
inline void walk_words(const uint32_t *words, int32_t count, F place)
{
    const uint32_t odd = static_cast<uint32_t>(count) & 1;
    int32_t i = count - 1 + static_cast<int32_t>(odd);
    place(words[count - 1] & (odd - 1));
    place(words[i - 1]);
    for (i -= 2; i > 0; i -= 2) {
        place(words[i]);
        place(words[i - 1]);
    }
}

// Blocks of at least this many words take the scales shifted once for the block.
constexpr int32_t SHIFTED_SCALE_WORDS = 8;

// Element types of the expanded block: 32-bit values as they are, or 16-bit values truncated,
// with the values outside -32768..32767 noted.
struct wide_elements {
    using type = int32_t;
    static void put(int32_t *block, int index, int32_t value, uint32_t &) { block[index] = value; }
};
struct narrow_elements {
    using type = int16_t;
    static void put(int16_t *block, int index, int32_t value, uint32_t &outside)
    {
        block[index] = static_cast<int16_t>(value);
        outside |= static_cast<uint32_t>(value) + 32768u;
    }
};

// The block cleared and the words placed: 0, or nonzero when a value lay outside 16 bits.
template <int N, typename E>
inline int32_t expand_dequant_ssse3(const uint32_t *words, typename E::type *block, int32_t qp, int32_t count,
                                    int32_t scan, const coef_dequant_tables<N> &tables,
                                    const coef_scan_split<N> &scans, const uint8_t (&scales)[7][16])
{
    const __m128i zero = _mm_setzero_si128();
    auto *out = reinterpret_cast<__m128i *>(block);
    constexpr int vectors = N * N * static_cast<int>(sizeof(typename E::type)) / 16;
    #pragma GCC unroll 16
    for (int i = 0; i < vectors; ++i)
        _mm_store_si128(out + i, zero);
    if (count <= 0)
        return 0;
    const coef_qp_split q = coef_qp_splits.t[coef_qp_guard(qp)];
    // The position kept as wide as an address, so that it indexes the scan table as it is.
    size_t pos = ~size_t{0};
    uint32_t outside = 0;
    if (count < SHIFTED_SCALE_WORDS) {
        const int shift = q.shift;
        const coef_dequant_entry *order = tables.t[scan & 1][q.row];
        walk_words(words, count, [&](uint32_t word) {
            pos = (pos + word) & (N * N - 1);   // the step is the lower half
            const coef_dequant_entry e = order[pos];
            // The level is the upper half of the word.
            E::put(block, e.index, coef_dequant_level(static_cast<int32_t>(word) >> 16, e.scale, shift), outside);
        });
        return static_cast<int32_t>(outside >> 16);
    }
    // The 16 scales of the row shifted by qp / 7: a product by one of them wraps like the
    // shifted product.
    alignas(16) uint32_t factor[16];
    {
        __m128i row;
        std::memcpy(&row, scales[q.row], 16);
        const __m128i count_bits = _mm_cvtsi32_si128(q.shift);
        const __m128i lo = _mm_unpacklo_epi8(row, zero), hi = _mm_unpackhi_epi8(row, zero);
        auto *f = reinterpret_cast<__m128i *>(factor);
        _mm_store_si128(f, _mm_sll_epi32(_mm_unpacklo_epi16(lo, zero), count_bits));
        _mm_store_si128(f + 1, _mm_sll_epi32(_mm_unpackhi_epi16(lo, zero), count_bits));
        _mm_store_si128(f + 2, _mm_sll_epi32(_mm_unpacklo_epi16(hi, zero), count_bits));
        _mm_store_si128(f + 3, _mm_sll_epi32(_mm_unpackhi_epi16(hi, zero), count_bits));
    }
    const uint8_t *indexes = scans.index[scan & 1], *scale_indexes = scans.scale[scan & 1];
    walk_words(words, count, [&](uint32_t word) {
        pos = (pos + word) & (N * N - 1);
        E::put(block, indexes[pos],
               static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(word) >> 16) *
                                    factor[scale_indexes[pos]]),
               outside);
    });
    return static_cast<int32_t>(outside >> 16);
}

// Shuffles of a 16-byte scale row into the scales of an 8x8 block's column u (u mod 4 = k):
// lane v takes scale index k + 4 (v mod 4), widened to 16 bits.
alignas(16) constexpr uint8_t column_scale_shuffles[4][16] = {
    {0, 0x80, 4, 0x80, 8, 0x80, 12, 0x80, 0, 0x80, 4, 0x80, 8, 0x80, 12, 0x80},
    {1, 0x80, 5, 0x80, 9, 0x80, 13, 0x80, 1, 0x80, 5, 0x80, 9, 0x80, 13, 0x80},
    {2, 0x80, 6, 0x80, 10, 0x80, 14, 0x80, 2, 0x80, 6, 0x80, 10, 0x80, 14, 0x80},
    {3, 0x80, 7, 0x80, 11, 0x80, 15, 0x80, 3, 0x80, 7, 0x80, 11, 0x80, 15, 0x80},
};

// Up to this qp every scale shifted by qp / 7 stays below 32768 (66 << 9 is the first that
// does not), so that a 16-bit product by it is exact in its high half.
constexpr int32_t NARROW_SCALE_QP = 68;

// Blocks of at least this many words place the raw levels and scale the block in vectors. The
// vector loads come right after the scattered stores and wait until those are written (a load
// spanning several stores takes no forwarding): below this count the scalar product of each
// value as it is placed costs less.
constexpr int32_t VECTOR_SCALE_WORDS = 24;

} // namespace

void coef_expand_dequant8x8_ssse3(const uint32_t *words, int32_t *block, int32_t qp, int32_t count, int32_t scan)
{
    expand_dequant_ssse3<8, wide_elements>(words, block, qp, count, scan, coef_dequant_8x8, coef_scan_split_8x8,
                                           dequant_scale_table_8x8);
}

// Blocks of many words: the raw levels placed first, one store each, then multiplied by their
// scales shifted for the qp, eight at a time; a value fits in 16 bits where the high half of
// its product is the sign of the low half. Fewer words, or a larger qp, take each value scaled
// as it is placed.
int32_t coef_expand_dequant8x8_s16_ssse3(const uint32_t *words, int16_t *block, int32_t qp, int32_t count,
                                         int32_t scan)
{
    if (count >= VECTOR_SCALE_WORDS && static_cast<uint32_t>(qp) <= static_cast<uint32_t>(NARROW_SCALE_QP)) {
        const __m128i zero = _mm_setzero_si128();
        auto *out = reinterpret_cast<__m128i *>(block);
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            _mm_store_si128(out + i, zero);
        const uint8_t *indexes = coef_scan_bytes.index[scan & 1];
        // The running sum of the words, last first: its low six bits are the scan position.
        // An odd count starts with a zero word, as in walk_words; the others' levels are read
        // as the upper halves in memory.
        const uint32_t odd = static_cast<uint32_t>(count) & 1;
        const uint32_t first = words[count - 1] & (odd - 1);
        uint32_t pos = first - 1;
        block[indexes[pos & 255]] = static_cast<int16_t>(first >> 16);
        const auto place = [&](int32_t i) {
            pos += words[i];
            int16_t level;
            std::memcpy(&level, reinterpret_cast<const char *>(words + i) + 2, sizeof level);
            block[indexes[pos & 255]] = level;
        };
        place(count - 2 + static_cast<int32_t>(odd));
        for (int32_t i = count - 3 + static_cast<int32_t>(odd); i > 0; i -= 2) {
            place(i);
            place(i - 1);
        }
        const coef_qp_split q = coef_qp_splits.t[qp];
        __m128i row;
        std::memcpy(&row, dequant_scale_table_8x8[q.row], 16);
        const __m128i count_bits = _mm_cvtsi32_si128(q.shift);
        __m128i factor[4];
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            factor[k] = _mm_sll_epi16(
                _mm_shuffle_epi8(row, _mm_load_si128(reinterpret_cast<const __m128i *>(column_scale_shuffles[k]))),
                count_bits);
        __m128i outside = zero;
        #pragma GCC unroll 8
        for (int u = 0; u < 8; ++u) {
            const __m128i level = _mm_load_si128(out + u);
            const __m128i lo = _mm_mullo_epi16(level, factor[u & 3]);
            const __m128i hi = _mm_mulhi_epi16(level, factor[u & 3]);
            outside = _mm_or_si128(outside, _mm_xor_si128(hi, _mm_srai_epi16(lo, 15)));
            _mm_store_si128(out + u, lo);
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi16(outside, zero)) ^ 0xFFFF;
    }
    return expand_dequant_ssse3<8, narrow_elements>(words, block, qp, count, scan, coef_dequant_8x8,
                                                          coef_scan_split_8x8, dequant_scale_table_8x8);
}

void coef_expand_dequant4x4_ssse3(const uint32_t *words, int32_t *block, int32_t qp, int32_t count, int32_t scan)
{
    expand_dequant_ssse3<4, wide_elements>(words, block, qp, count, scan, coef_dequant_4x4, coef_scan_split_4x4,
                                           dequant_scale_table_4x4);
}
