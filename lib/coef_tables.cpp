// Scan orders and dequantisation scales of the coefficient expansion. Each scan entry is
// {storage index N*u + v, scale index (u mod 4) + 4 (v mod 4)}; scan 0 zig-zag, scan 1 field.
#include "coef.h"

// Scan position 1 of scan 0 is index 4 (u 1, v 0), the first horizontal frequency, while scan 1
// takes index 1 (v 1) first and runs mostly by storage index. Scale index of {9, 6}: u 2, v 1
// gives 2 + 4 * 1 = 6.
constexpr coef_scan_entry coef_scan_table_4x4[2][16] = {
    {
        {0, 0}, {4, 1}, {1, 4}, {2, 8}, {5, 5}, {8, 2}, {12, 3}, {9, 6},
        {6, 9}, {3, 12}, {7, 13}, {10, 10}, {13, 7}, {14, 11}, {11, 14}, {15, 15},
    },
    {
        {0, 0}, {1, 4}, {4, 1}, {2, 8}, {3, 12}, {5, 5}, {6, 9}, {7, 13},
        {8, 2}, {9, 6}, {10, 10}, {11, 14}, {12, 3}, {13, 7}, {14, 11}, {15, 15},
    },
};

// Scale indexes wrap every four frequencies: {40, 1} is u 5, v 0, giving 5 mod 4 = 1, and {32, 0}
// is u 4, giving 0. The 8x8 scales therefore repeat in 4x4 tiles.
constexpr coef_scan_entry coef_scan_table_8x8[2][64] = {
    {
        {0, 0}, {8, 1}, {1, 4}, {2, 8}, {9, 5}, {16, 2}, {24, 3}, {17, 6},
        {10, 9}, {3, 12}, {4, 0}, {11, 13}, {18, 10}, {25, 7}, {32, 0}, {40, 1},
        {33, 4}, {26, 11}, {19, 14}, {12, 1}, {5, 4}, {6, 8}, {13, 5}, {20, 2},
        {27, 15}, {34, 8}, {41, 5}, {48, 2}, {56, 3}, {49, 6}, {42, 9}, {35, 12},
        {28, 3}, {21, 6}, {14, 9}, {7, 12}, {15, 13}, {22, 10}, {29, 7}, {36, 0},
        {43, 13}, {50, 10}, {57, 7}, {58, 11}, {51, 14}, {44, 1}, {37, 4}, {30, 11},
        {23, 14}, {31, 15}, {38, 8}, {45, 5}, {52, 2}, {59, 15}, {60, 3}, {53, 6},
        {46, 9}, {39, 12}, {47, 13}, {54, 10}, {61, 7}, {62, 11}, {55, 14}, {63, 15},
    },
    {
        {0, 0}, {1, 4}, {2, 8}, {8, 1}, {3, 12}, {4, 0}, {9, 5}, {10, 9},
        {5, 4}, {6, 8}, {11, 13}, {16, 2}, {17, 6}, {7, 12}, {12, 1}, {18, 10},
        {24, 3}, {13, 5}, {14, 9}, {19, 14}, {25, 7}, {26, 11}, {32, 0}, {15, 13},
        {20, 2}, {33, 4}, {21, 6}, {27, 15}, {34, 8}, {22, 10}, {28, 3}, {35, 12},
        {40, 1}, {41, 5}, {23, 14}, {29, 7}, {36, 0}, {42, 9}, {48, 2}, {43, 13},
        {30, 11}, {37, 4}, {49, 6}, {50, 10}, {44, 1}, {31, 15}, {38, 8}, {51, 14},
        {45, 5}, {39, 12}, {52, 2}, {46, 9}, {53, 6}, {47, 13}, {54, 10}, {56, 3},
        {55, 14}, {57, 7}, {58, 11}, {59, 15}, {60, 3}, {61, 7}, {62, 11}, {63, 15},
    },
};

// Rows by qp mod 7, columns by scale index.
constexpr uint8_t dequant_scale_table_4x4[7][16] = {
    {16, 16, 16, 16, 16, 17, 16, 17, 16, 16, 16, 16, 16, 17, 16, 17},
    {18, 18, 18, 18, 18, 19, 18, 19, 18, 18, 18, 18, 18, 19, 18, 19},
    {20, 21, 20, 21, 21, 22, 21, 22, 20, 21, 20, 21, 21, 22, 21, 22},
    {22, 23, 22, 23, 23, 24, 23, 24, 22, 23, 22, 23, 23, 24, 23, 24},
    {26, 27, 26, 27, 27, 28, 27, 28, 26, 27, 26, 27, 27, 28, 27, 28},
    {28, 29, 28, 29, 29, 30, 29, 30, 28, 29, 28, 29, 29, 30, 29, 30},
    {30, 31, 30, 31, 31, 33, 31, 33, 30, 31, 30, 31, 31, 33, 31, 33},
};

// Row 0, column 10 (u 2, v 2) is 35. A row is chosen by qp mod 7, and qp / 7 is the shift applied
// after the multiply.
constexpr uint8_t dequant_scale_table_8x8[7][16] = {
    {32, 30, 33, 30, 30, 28, 31, 28, 33, 31, 35, 31, 30, 28, 31, 28},
    {36, 33, 37, 33, 33, 31, 35, 31, 37, 35, 39, 35, 33, 31, 35, 31},
    {40, 37, 42, 37, 37, 35, 39, 35, 42, 39, 44, 39, 37, 35, 39, 35},
    {44, 41, 46, 41, 41, 39, 43, 39, 46, 43, 48, 43, 41, 39, 43, 39},
    {52, 49, 54, 49, 49, 46, 51, 46, 54, 51, 57, 51, 49, 46, 51, 46},
    {56, 52, 58, 52, 52, 49, 55, 49, 58, 55, 61, 55, 52, 49, 55, 49},
    {60, 56, 63, 56, 56, 53, 59, 53, 63, 59, 66, 59, 56, 53, 59, 53},
};

namespace {

// Merges each scan with each scale row, so expansion needs one lookup per word for both storage
// index and scale. Example: 8x8 scan 0, row 2, position 14 takes {32, 0} and scale row 2 column 0,
// giving {32, 40}.
template <int N>
constexpr coef_dequant_tables<N> fold_scales(const coef_scan_entry (&scans)[2][N * N], const uint8_t (&scales)[7][16])
{
    // Zero-initialised so every member is set, as a constexpr evaluation needs.
    coef_dequant_tables<N> d{};
    for (int scan = 0; scan < 2; ++scan)
        for (int q = 0; q < 7; ++q)
            for (int pos = 0; pos < N * N; ++pos)
                d.t[scan][q][pos] = {scans[scan][pos].index, scales[q][scans[scan][pos].scale]};
    return d;
}

// The same entries as parallel index and scale arrays by scan, without the qp row folded in.
template <int N>
constexpr coef_scan_split<N> split_scans(const coef_scan_entry (&scans)[2][N * N])
{
    coef_scan_split<N> d{};
    for (int scan = 0; scan < 2; ++scan)
        for (int pos = 0; pos < N * N; ++pos) {
            d.index[scan][pos] = scans[scan][pos].index;
            d.scale[scan][pos] = scans[scan][pos].scale;
        }
    return d;
}

// Entry i is the index at scan position i & 63, so a byte that wraps at 256 still lands on
// position mod 64: i 70 gives position 6, storage index 24 in scan 0.
constexpr coef_scan_bytes_8x8 repeat_scans(const coef_scan_entry (&scans)[2][64])
{
    coef_scan_bytes_8x8 d{};
    for (int scan = 0; scan < 2; ++scan)
        for (int i = 0; i < 256; ++i)
            d.index[scan][i] = scans[scan][i & 63].index;
    return d;
}

// 224 entries cover qp 0..223 as coef_qp_guard limits it, so the largest shift, at qp 223, is 31
// with row 6 and never reaches 32.
constexpr coef_qp_split_table split_qps()
{
    coef_qp_split_table s{};
    for (int qp = 0; qp < 7 * 32; ++qp)
        s.t[qp] = {static_cast<uint8_t>(qp / 7), static_cast<uint8_t>(qp % 7)};
    return s;
}

} // namespace

// Evaluated at compile time. The extern declarations in coef.h give these constexpr objects
// external linkage, so other files can read them.
constexpr coef_qp_split_table coef_qp_splits = split_qps();
constexpr coef_dequant_tables<4> coef_dequant_4x4 = fold_scales<4>(coef_scan_table_4x4, dequant_scale_table_4x4);
constexpr coef_dequant_tables<8> coef_dequant_8x8 = fold_scales<8>(coef_scan_table_8x8, dequant_scale_table_8x8);
constexpr coef_scan_split<4> coef_scan_split_4x4 = split_scans<4>(coef_scan_table_4x4);
constexpr coef_scan_split<8> coef_scan_split_8x8 = split_scans<8>(coef_scan_table_8x8);
constexpr coef_scan_bytes_8x8 coef_scan_bytes = repeat_scans(coef_scan_table_8x8);
