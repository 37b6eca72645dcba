/*
 * Portable run/level expansion and dequantisation, and the dispatch pointers the decoder calls
 * through. coef_init installs the portable forms and then lets coef_init_ssse3 replace them by CPU
 * flags, so it must run before any decoding.
 */
#include "coef.h"

#include <cstring>

#include "dsp_init.h"

coef_fn coef_funcs[COEF_SIZES];
coef16_fn coef8x8_s16_func;

// Words are read last to first: low 16 bits hold a step (run + 1), high 16 bits a signed level.
// The position starts at -1, so a step of 1 lands on position 0, and the mask keeps any run inside
// the block. A later write to the same position replaces an earlier one. Example: qp 30 gives
// shift 4 and row 2, so an 8x8 frame-scan level 3 at position 0 becomes 3 * 40 << 4 = 1920.
template <int N>
static void expand_dequant(const uint32_t *words, int32_t *block, int32_t qp, int32_t count, int32_t scan,
                           const coef_dequant_tables<N> &tables)
{
    std::memset(block, 0, sizeof(int32_t) * N * N);
    if (count <= 0)
        return;
    const coef_qp_split q = coef_qp_splits.t[coef_qp_guard(qp)];
    const int shift = q.shift;
    const coef_dequant_entry *order = tables.t[scan & 1][q.row];
    int pos = -1;
    for (int32_t i = count - 1; i >= 0; --i) {
        const int step = static_cast<int>(words[i] & 0xFFFF);
        const int32_t level = static_cast<int16_t>(words[i] >> 16);
        pos = (pos + step) & (N * N - 1);
        const coef_dequant_entry e = order[pos];
        block[e.index] = coef_dequant_level(level, e.scale, shift);
    }
}

void coef_expand_dequant8x8(const uint32_t *words, int32_t *block, int32_t qp, int32_t count, int32_t scan)
{
    expand_dequant<8>(words, block, qp, count, scan, coef_dequant_8x8);
}

int32_t coef_expand_dequant8x8_s16(const uint32_t *words, int16_t *block, int32_t qp, int32_t count, int32_t scan)
{
    alignas(16) int32_t wide[64];
    expand_dequant<8>(words, wide, qp, count, scan, coef_dequant_8x8);
    // Adding 32768 maps -32768..32767 onto 0..65535, so any bit above 15 marks a value outside
    // that range: 40000 gives 0x11C40, and -32769 wraps to 0xFFFFFFFF.
    uint32_t outside = 0;
    for (int i = 0; i < 64; ++i) {
        block[i] = static_cast<int16_t>(wide[i]);
        outside |= static_cast<uint32_t>(wide[i]) + 32768u;
    }
    return static_cast<int32_t>(outside >> 16);
}

void coef_expand_dequant4x4(const uint32_t *words, int32_t *block, int32_t qp, int32_t count, int32_t scan)
{
    expand_dequant<4>(words, block, qp, count, scan, coef_dequant_4x4);
}

void coef_init(uint32_t cpu_flags)
{
    coef_funcs[COEF_8X8] = coef_expand_dequant8x8;
    coef_funcs[COEF_4X4] = coef_expand_dequant4x4;
    coef8x8_s16_func = coef_expand_dequant8x8_s16;
    coef_init_ssse3(cpu_flags);
}

void coef_init_ssse3(uint32_t cpu_flags)
{
    if (!(cpu_flags & 0x80))
        return;
    coef_funcs[COEF_8X8] = coef_expand_dequant8x8_ssse3;
    coef_funcs[COEF_4X4] = coef_expand_dequant4x4_ssse3;
    coef8x8_s16_func = coef_expand_dequant8x8_s16_ssse3;
}
