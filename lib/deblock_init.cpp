// Installation of the deblocking edge filter table.
#include "deblock.h"

// The three dispatch globals start zeroed, so the 9-bit row and every slot not written below stay
// null.
deblock_fn deblock_funcs[N_DEBLOCK_KINDS][N_DEBLOCK_ROWS];
deblock_pair_fn deblock_pair_funcs[N_DEBLOCK_PAIR_KINDS][N_DEBLOCK_ROWS];
deblock_mb_fn deblock_mb_8bit_420;

// Portable kernels go into rows 0 and 2 first, and the SSSE3 pass runs last so that it can
// overwrite them. Setting deblock_mb_8bit_420 to null makes callers filter edge by edge unless the
// SSSE3 pass installs a whole-macroblock kernel.
void deblock_init(uint32_t cpu_flags)
{
    deblock_funcs[DEBLOCK_LUMA_V][DEBLOCK_ROW_8BIT] = deblock_luma_v;
    deblock_funcs[DEBLOCK_LUMA_H][DEBLOCK_ROW_8BIT] = deblock_luma_h;
    deblock_funcs[DEBLOCK_CHROMA_V][DEBLOCK_ROW_8BIT] = deblock_chroma_v;
    deblock_funcs[DEBLOCK_CHROMA_H][DEBLOCK_ROW_8BIT] = deblock_chroma_h;

    deblock_funcs[DEBLOCK_LUMA_V][DEBLOCK_ROW_10BIT] = deblock_luma_v_10bit;
    deblock_funcs[DEBLOCK_LUMA_H][DEBLOCK_ROW_10BIT] = deblock_luma_h_10bit;
    deblock_funcs[DEBLOCK_CHROMA_V][DEBLOCK_ROW_10BIT] = deblock_chroma_v_10bit;
    deblock_funcs[DEBLOCK_CHROMA_H][DEBLOCK_ROW_10BIT] = deblock_chroma_h_10bit;

    deblock_pair_funcs[DEBLOCK_CHROMA_PAIR_V][DEBLOCK_ROW_8BIT] = deblock_chroma_pair_v;
    deblock_pair_funcs[DEBLOCK_CHROMA_PAIR_H][DEBLOCK_ROW_8BIT] = deblock_chroma_pair_h;
    deblock_pair_funcs[DEBLOCK_CHROMA_PAIR_V][DEBLOCK_ROW_10BIT] = deblock_chroma_pair_v_10bit;
    deblock_pair_funcs[DEBLOCK_CHROMA_PAIR_H][DEBLOCK_ROW_10BIT] = deblock_chroma_pair_h_10bit;
    deblock_mb_8bit_420 = nullptr;

    deblock_init_ssse3(cpu_flags);
}

void deblock_init_ssse3(uint32_t cpu_flags)
{
    // Without bit 0x80 of cpu_flags the portable entries stay as deblock_init left them.
    if (!(cpu_flags & 0x80))
        return;
    // Only 8-bit entries are replaced: the luma slots, both pair slots and the macroblock kernel.
    // The single-plane chroma slots and the 10-bit row keep their portable kernels.
    deblock_funcs[DEBLOCK_LUMA_V][DEBLOCK_ROW_8BIT] = deblock_luma_v_ssse3;
    deblock_funcs[DEBLOCK_LUMA_H][DEBLOCK_ROW_8BIT] = deblock_luma_h_ssse3;
    deblock_pair_funcs[DEBLOCK_CHROMA_PAIR_V][DEBLOCK_ROW_8BIT] = deblock_chroma_pair_v_ssse3;
    deblock_pair_funcs[DEBLOCK_CHROMA_PAIR_H][DEBLOCK_ROW_8BIT] = deblock_chroma_pair_h_ssse3;
    deblock_mb_8bit_420 = deblock_mb_8bit_420_ssse3;
}
