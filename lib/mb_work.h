// Work area of the macroblock being decoded: mode grids, neighbour samples, motion cache,
// coded block pattern and the residual buffers. Part of decoder_ctx.
#pragma once
#include <cstdint>
#include <cstring>

constexpr int MV_CACHE_ENTRIES = 24;   // list 0 entries 0..11, list 1 entries 12..23 (4 x 3 grids)
enum mv_field { MV_X, MV_Y, MV_DISTANCE, MV_REF_IDX, MV_MVD_X, MV_MVD_Y, MV_FIELDS };

// Copies N motion entries entry by entry, head (vector, distance, reference) and tail (the
// difference): the pieces entries are stored in. A load that spans two stores still on their
// way waits for both to reach the cache, so entries just written are read back this way.
template <int N>
[[gnu::always_inline]] inline void copy_motion_entries(void *to, const void *from)
{
    static_assert(MV_FIELDS == 6 && MV_MVD_X == 4, "head of 8 bytes, tail of 4");
    for (int i = 0; i < N; ++i) {
        std::memcpy(static_cast<uint8_t *>(to) + 12 * i, static_cast<const uint8_t *>(from) + 12 * i, 8);
        std::memcpy(static_cast<uint8_t *>(to) + 12 * i + 8, static_cast<const uint8_t *>(from) + 12 * i + 8, 4);
    }
}

// Availability flags of the neighbours of a macroblock.
enum mb_avail_flag { MB_LEFT = 1, MB_TOP = 2, MB_TOP_RIGHT = 4, MB_TOP_LEFT = 8 };

constexpr int NB_ARRAY = 32;           // entries of a neighbour-sample array (16-bit capable)

struct mb_work {
    // Luma mode grids: 5 x 5 over 4x4 blocks and 3 x 3 over 8x8 blocks; row 0 and column 0
    // hold the neighbours' modes, -1 where no intra mode is available.
    int32_t mode4[25];
    int32_t mode8[9];
    int32_t chroma_mode[2];
    int32_t left_chroma_mode[2];

    int32_t cbp;                 // bits 0..3 luma 8x8, 4/5 Cb/Cr, 6/7 lower Cb/Cr (4:2:2)
    uint8_t cbp4x4[4];
    int32_t base_pred_flag;
    int32_t left_qp, left_cbp, left_kind, left_base_pred;

    // Unfiltered samples kept for intra prediction: the right column of the left macroblock
    // (luma 16, chroma per plane rows 0..7 at [1..8] and 8..15 at [11..18]; samples of the
    // picture's size, bytes or 16-bit) and the corners.
    alignas(16) uint16_t left_col[16];
    alignas(16) uint16_t left_col_chroma[2][20];
    uint16_t corner[3];
    int32_t corner_kept;         // corner holds the next macroblock's top-left samples (else the lines do)
    int32_t left_col_kept;       // the columns above hold the left macroblock's (else read the picture)
    int32_t bottom_row[2];       // byte offsets of the last luma and chroma sample rows (the slice's layer)
    // Finished macroblocks of one row, addresses lines_first .. lines_next - 1, whose bottom
    // rows are still only in the picture: copied to the intra lines as one run before anything
    // can change them (the loop filter gets their records, the row or the slice ends). Until
    // then the lines hold the row above there. lines_next is -1 when there are none.
    int32_t lines_next, lines_first;
    int32_t lines_end;           // one past the address of the row's last macroblock
    int32_t lines_from;          // column of lines_first
    const uint8_t *lines_src[3]; // bottom rows of lines_first

    // Neighbour arrays handed to the intra kernels (T and L; bytes or 16-bit samples).
    alignas(16) uint8_t top[2 * NB_ARRAY];
    alignas(16) uint8_t left[2 * NB_ARRAY];
    alignas(16) uint8_t top_c[2][2 * NB_ARRAY];
    alignas(16) uint8_t left_c[2][2 * NB_ARRAY];

    int16_t mv_cache[MV_CACHE_ENTRIES][MV_FIELDS];
    int8_t b_pred_dir[2][3];     // per row: left slot, then the macroblock's two 8x8 blocks
    int32_t b_pred_pos;          // grid position (1, 2, 4, 5) of the B block being decoded
    int32_t current_mv_pos;      // motion cache position whose vector is being decoded

    alignas(16) int32_t coef[64];
    uint32_t pairs[65];
    alignas(16) int16_t coef16[64];   // the 16-bit form of coef for 8-bit 8x8 blocks
};
