// Constant tables of the Exp-Golomb macroblock layer: the adaptive two-dimensional residual
// code tables, the coded-block-pattern maps and the chroma QP map.
#pragma once
#include <cstdint>

constexpr int VLC2D_CODES = 59;           // code numbers of table entries; 59 and above escape
constexpr int VLC2D_MAX_REF_LEVELS = 27;     // reference levels of a table row
constexpr int VLC2D_MAX_ORDER = 3;           // largest Exp-Golomb order of a table

struct vlc2d_entry {
    int8_t level;     // 0: end of block; an escape: the sign of its level, 1 or -1
    int8_t advance;   // run + 1; 0: end of block
    int8_t step;      // tables to move on after this entry (an escape: by its level)
    int8_t escape;    // -1 for an escape, else 0
};

constexpr int VLC2D_DIRECT_BITS = 9;

// A code of at most VLC2D_DIRECT_BITS bits that is no escape, by the next bits of the stream.
struct vlc2d_direct {
    int8_t level;     // 0: end of block
    int8_t advance;
    int8_t step;
    uint8_t length;   // 0: a longer code or an escape
};

// One or two codes at once: an entry by the next VLC2D_PAIR_BITS bits of the stream decodes
// the first code in its table and, when it fits in those bits too, the code behind it in the
// table the first one leads to. The entry's control word (the only one the next lookup waits
// for) holds:
//   bits 0-3   length of the codes (0: the first code is longer, or an escape)
//   bit 4      the entry stops the block's short codes: its last code is the end of block, or
//              it has none (length 0); bits 0-5 read as the length where it is clear
//   bit 6      a second pair follows
//   bit 7      a first pair comes before the end of block (stopping entries)
//   bits 8-15  tables to move on after both codes, times sizeof(vlc2d_table) / 256: the byte
//              distance to the table the next entry is looked up in
// Its codes' advances and levels, one byte each (advance, level of the first code, then of the
// second), are beside it in pair_bytes: short codes have small levels and advances, and half the
// bytes of whole words keep more of the tables in the first-level cache.
constexpr int VLC2D_PAIR_BITS = 10;
constexpr uint32_t VLC2D_PAIR_LENGTH = 0xF;
constexpr uint32_t VLC2D_PAIR_STOP = 1u << 4;
constexpr uint32_t VLC2D_PAIR_TWO = 1u << 6;
constexpr uint32_t VLC2D_PAIR_FIRST = 1u << 7;
constexpr uint32_t VLC2D_PAIR_STEP = 0xFF00;

constexpr int VLC2D_MAX_ADVANCE = 64;
constexpr int VLC2D_ESCAPE_CODES = 2 * VLC2D_MAX_ADVANCE;   // escapes of advance 1..64, each sign
constexpr int VLC2D_ESCAPE_STEPS = 12;                      // above every finite threshold of a set

// 9216 bytes apart (a multiple of 256, so that a pair entry holds the distance of a move; not
// of 4096, so that the tables of a set do not share the same first-level cache sets).
struct alignas(1024) vlc2d_table {
    uint16_t pair[1 << VLC2D_PAIR_BITS];
    uint32_t pair_bytes[1 << VLC2D_PAIR_BITS];
    vlc2d_direct direct[1 << VLC2D_DIRECT_BITS];
    vlc2d_entry entries[VLC2D_CODES + VLC2D_ESCAPE_CODES];
    int8_t ref_level[VLC2D_MAX_ADVANCE + 1];  // escape base level by advance (1 past the
                                              // largest advance with a reference level)
    int8_t escape_step[VLC2D_ESCAPE_STEPS];   // tables to move on after an escape, by its level
                                              // magnitude (the last entry for all larger ones)
    int8_t order;                             // Exp-Golomb order of the code numbers
    int32_t threshold;                        // largest absolute level this table serves
};
static_assert(sizeof(vlc2d_table) == 9216, "tables 9 KiB apart");
constexpr uint32_t VLC2D_PAIR_STEP_UNIT = sizeof(vlc2d_table) / 256;

constexpr int VLC2D_INTRA_TABLES = 7;
constexpr int VLC2D_INTER_TABLES = 7;
constexpr int VLC2D_CHROMA_TABLES = 5;

extern const vlc2d_table vlc2d_intra_tables[VLC2D_INTRA_TABLES];
extern const vlc2d_table vlc2d_inter_tables[VLC2D_INTER_TABLES];
extern const vlc2d_table vlc2d_chroma_tables[VLC2D_CHROMA_TABLES];

// Coded block pattern by code number: [0] intra, [1] inter.
extern const uint8_t cbp_map_420[64][2];
extern const uint8_t cbp_map_4bit[16][2];

// Chroma QP by luma QP index 0..55.
extern const uint8_t chroma_qp_table[56];
