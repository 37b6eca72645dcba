/*
 * Writes SVAC macroblock syntax in Exp-Golomb mode. Each table set is built once from the text
 * rows of vlc_code_tables.h into maps from (level, advance) to code numbers. write_coef_block
 * walks a block's pairs through these maps, moving on to later tables as magnitudes grow and
 * escaping pairs the current table lacks. write_intra_mb writes the type, the mode flags and
 * remainders against modes predicted from an IntraModeMap, the chroma modes, pattern codes, QP
 * change and coefficient blocks, then stores its modes. A macroblock's left and upper neighbours
 * must have been written first for its modes to be predicted from them.
 */
#include "svacwriter/mb_writer.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "vlc_code_tables.h"

namespace svacwriter {

namespace {

// One code table in encoder form.
struct EncTable {
    // order is the k of the Exp-Golomb codes of this table, and a magnitude above threshold moves
    // coding to a later table. ref_levels give the escape base for advances up to max_advance, and
    // eob_code is the code number reserved for end of block.
    int order = 0;
    int64_t threshold = 0;
    uint32_t max_advance = 0;
    std::vector<int> ref_levels;
    int eob_code = 0;
    std::map<std::pair<int32_t, uint32_t>, int32_t> codes;   // (level, advance) -> code number
};

// Each entry "level:advance" gives two code numbers, the positive level first, counting up from 0
// and skipping eob_code. With eob_code 1 and entries 1:1 1:2, (1,1) is 0, (-1,1) is 2, (1,2) is 3
// and (-1,2) is 4.
std::vector<EncTable> build_set(int set)
{
    int count = 0;
    const detail::RowText* rows = detail::rows_of(set, &count);
    std::vector<EncTable> tables(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const detail::RowText& r = rows[i];
        EncTable& t = tables[static_cast<size_t>(i)];
        t.order = r.order;
        // A negative threshold in the row means the table is never left.
        t.threshold = r.threshold < 0 ? INT64_MAX : r.threshold;
        t.max_advance = static_cast<uint32_t>(r.max_advance);
        t.eob_code = r.eob_code;
        std::istringstream refs(r.ref_levels);
        for (int v; refs >> v;)
            t.ref_levels.push_back(v);
        std::istringstream entries(r.entries);
        int32_t code = 0;
        for (std::string item; entries >> item;) {
            const size_t colon = item.find(':');
            const int32_t level = std::stoi(item.substr(0, colon));
            const uint32_t advance = static_cast<uint32_t>(std::stoul(item.substr(colon + 1)));
            for (int sign : {1, -1}) {
                if (code == t.eob_code)
                    ++code;
                t.codes[{sign * level, advance}] = code++;
            }
        }
    }
    return tables;
}

const std::vector<EncTable>& tables_of(VlcTableSet set)
{
    // Built on first use and kept for the life of the program; row sets 0, 1 and 2 serve intra
    // luma, inter luma and chroma.
    static const std::vector<EncTable> intra = build_set(0);
    static const std::vector<EncTable> inter = build_set(1);
    static const std::vector<EncTable> chroma = build_set(2);
    switch (set) {
    case VlcTableSet::kIntraLuma: return intra;
    case VlcTableSet::kInterLuma: return inter;
    default: return chroma;
    }
}

int escape_order(VlcTableSet set, bool block4x4)
{
    if (block4x4)
        return 1;
    return set == VlcTableSet::kIntraLuma ? 1 : 0;
}

// Cell (cx, cy) of the 4x4 grid that block i of a macroblock covers first.
void block_cell(IntraKind kind, int i, int* cx, int* cy)
{
    // 8x8 block i starts at cell (2*(i&1), 2*(i>>1)). 4x4 blocks go by 8x8 quadrant, then in
    // raster order inside it, so block 6 starts at cell (2, 1).
    if (kind == IntraKind::k8x8) {
        *cx = 2 * (i & 1);
        *cy = 2 * (i >> 1);
        return;
    }
    const int q = i >> 2, j = i & 3;
    *cx = 2 * (q & 1) + (j & 1);
    *cy = 2 * (q >> 1) + (j >> 1);
}

int block_of_cell(IntraKind kind, int cx, int cy)
{
    // Inverse of block_cell: for 4x4, cell (2, 1) gives block 6; for 8x8, any of a block's four
    // cells gives that block.
    if (kind == IntraKind::k8x8)
        return (cy >> 1) * 2 + (cx >> 1);
    return ((cy >> 1) * 2 + (cx >> 1)) * 4 + (cy & 1) * 2 + (cx & 1);
}

int32_t find_code(const uint8_t* map, int size, uint32_t cbp)
{
    // Linear search; the first index whose map entry equals cbp is the code number.
    for (int c = 0; c < size; ++c)
        if (map[c] == cbp)
            return c;
    return -1;
}

} // namespace

int vlc_table_count(VlcTableSet set) { return static_cast<int>(tables_of(set).size()); }

int32_t vlc_code_of(VlcTableSet set, int t, int32_t level, uint32_t advance)
{
    const auto& tables = tables_of(set);
    if (t < 0 || t >= static_cast<int>(tables.size()))
        return -1;
    const EncTable& table = tables[static_cast<size_t>(t)];
    // Level 0 returns the end-of-block code whatever the advance.
    if (level == 0)
        return table.eob_code;
    const auto it = table.codes.find({level, advance});
    return it == table.codes.end() ? -1 : it->second;
}

bool write_coef_block(BitWriter& w, VlcTableSet set, const CoefList& pairs, bool block4x4)
{
    const auto& tables = tables_of(set);
    // The limits are one more than the coefficients in the block (64 or 16); a list at the limit
    // ends without an end-of-block code.
    const size_t max_pairs = block4x4 ? 17 : 65;
    const uint32_t max_advance = block4x4 ? 16 : 64;
    if (pairs.size() > max_pairs) {
        w.fail("coefficient block: too many pairs");
        return false;
    }
    size_t t = 0;
    for (const CoefPair& p : pairs) {
        // Pairs are looked up in the current table, which only ever moves forward.
        const EncTable& table = tables[t];
        // Taken in 64 bits so that INT32_MIN also has a magnitude.
        const int64_t magnitude = std::llabs(static_cast<int64_t>(p.level));
        if (p.level == 0 || p.advance < 1) {
            w.fail("coefficient block: zero level or advance");
            return false;
        }
        const auto it = table.codes.find({p.level, p.advance});
        if (it != table.codes.end()) {
            w.put_ue_k(static_cast<uint32_t>(it->second), table.order);
        } else {
            if (p.advance > max_advance) {
                w.fail("coefficient block: escape advance beyond the block");
                return false;
            }
            // Escape: the base is the table's reference level for this advance, or 1 past the
            // table's max_advance, and only magnitude minus base is sent. For level -5, advance 3
            // and max_advance 2: base 1, code 59+4+0 = 63, then 4 in the escape order.
            const int64_t base = p.advance > table.max_advance ? 1 : table.ref_levels[p.advance - 1];
            if (magnitude < base) {
                w.fail("coefficient block: level below the escape base");
                return false;
            }
            const uint32_t code = 59 + 2 * (p.advance - 1) + (p.level > 0 ? 1 : 0);
            w.put_ue_k(code, table.order);
            w.put_ue_k(static_cast<uint32_t>(magnitude - base), escape_order(set, block4x4));
        }
        // After each pair, later tables are skipped while their threshold is below the magnitude,
        // possibly several at once; the end-of-block code comes from the table reached.
        while (t + 1 < tables.size() && tables[t].threshold < magnitude)
            ++t;
    }
    if (pairs.size() < max_pairs)
        w.put_ue_k(static_cast<uint32_t>(tables[t].eob_code), tables[t].order);
    return w.ok();
}

int32_t intra_cbp_code_420(uint32_t cbp) { return find_code(detail::kIntraCbp420, 64, cbp); }
int32_t intra_cbp_code_4bit(uint32_t cbp) { return find_code(detail::kIntraCbp4bit, 16, cbp); }

// Cells start at -1, which predict treats as missing.
IntraModeMap::IntraModeMap(uint32_t mb_width, uint32_t mb_height)
    : width_(mb_width), cells_(16 * static_cast<size_t>(mb_width) * mb_height, -1)
{
}

int32_t IntraModeMap::cell(uint32_t x, uint32_t y, int cx, int cy) const
{
    // 16 cells per macroblock, macroblocks in raster order, and cell (cx, cy) at 4*cy + cx inside
    // its macroblock.
    return cells_[16 * (static_cast<size_t>(y) * width_ + x) + static_cast<size_t>(4 * cy + cx)];
}

// Neighbours inside the macroblock come from modes; these are always earlier blocks, since the
// blocks above and to the left come first in block order. Neighbours across the edge come from the
// bottom row or right column of the stored macroblock above or to the left. For example, 4x4 block
// 0 reads cell (0, 3) above and cell (3, 0) to the left; if either is -1 or unavailable, the
// prediction is 2.
int32_t IntraModeMap::predict(uint32_t x, uint32_t y, bool left, bool top, IntraKind kind, const int32_t* modes,
                              int block) const
{
    int cx, cy;
    block_cell(kind, block, &cx, &cy);
    // An 8x8 block spans two cells, so its neighbours are two cells away.
    const int step = kind == IntraKind::k8x8 ? 2 : 1;
    int32_t up, lf;
    if (cy > 0)
        up = modes[block_of_cell(kind, cx, cy - step)];
    else if (top && y > 0)
        up = cell(x, y - 1, cx, 4 - step);    // 8x8: the upper-left 4x4 of the 8x8 block above
    else
        up = -1;
    if (cx > 0)
        lf = modes[block_of_cell(kind, cx - step, cy)];
    else if (left && x > 0)
        lf = cell(x - 1, y, 4 - step, cy);
    else
        lf = -1;
    return up < 0 || lf < 0 ? 2 : std::min(up, lf);
}

void IntraModeMap::store(uint32_t x, uint32_t y, const IntraMb& mb)
{
    // An 8x8 mode fills all four of its cells, so later macroblocks read the same grid whatever
    // kind wrote it.
    int32_t* c = &cells_[16 * (static_cast<size_t>(y) * width_ + x)];
    for (int cy = 0; cy < 4; ++cy)
        for (int cx = 0; cx < 4; ++cx)
            c[4 * cy + cx] = mb.luma_modes[block_of_cell(mb.kind, cx, cy)];
}

bool write_intra_mb(BitWriter& w, const IntraMb& mb, const MbLayerParams& params, IntraModeMap& modes,
                    uint32_t mb_x, uint32_t mb_y, bool left_available, bool top_available)
{
    const bool is8 = mb.kind == IntraKind::k8x8;
    const uint32_t fmt = params.chroma_format;
    // The first coded block pattern code: 6 bits through the 4:2:0 map, else the luma bits.
    const int32_t code = fmt == 1 ? intra_cbp_code_420(mb.cbp & 63) : intra_cbp_code_4bit(mb.cbp & 15);
    const int32_t upper = fmt == 2 ? intra_cbp_code_4bit((mb.cbp >> 4) & 15) : 0;
    const uint32_t allowed = fmt == 1 ? 63u : fmt == 2 ? 255u : 15u;
    // Bits outside the format are refused, for example bit 6 under 4:2:0.
    if (code < 0 || upper < 0 || (mb.cbp & ~allowed)) {
        w.fail("intra macroblock: coded block pattern outside the map");
        return false;
    }
    // I_8X8 carries its pattern code in the type as 1 + code, while I_4X4 is type 0 and writes the
    // code later. An I_8X8 with pattern code 5 in a P slice is 1 + 5 + 4 = 10.
    w.put_ue((is8 ? 1 + static_cast<uint32_t>(code) : 0) + params.type_offset);
    if (params.enhancement)
        w.put_bit(mb.base_pred_flag);

    const int blocks = is8 ? 4 : 16;
    for (int i = 0; i < blocks; ++i) {
        const int32_t pred = modes.predict(mb_x, mb_y, left_available, top_available, mb.kind, mb.luma_modes, i);
        const int32_t mode = mb.luma_modes[i];
        // No mode is written for a base-layer predicted macroblock, so each mode must already be
        // the one the decoder will predict.
        if (mb.base_pred_flag) {
            if (mode != pred) {
                w.fail("intra macroblock: a base-layer predicted block takes the predicted mode");
                return false;
            }
            continue;
        }
        if (mode == pred) {
            w.put_bit(true);
            continue;
        }
        // The remainder skips the predicted mode: with prediction 2, modes 0, 1, 3 and 4 are sent
        // as 0, 1, 2 and 3, while mode 5 gives 4 and fails.
        const int32_t rem = mode < pred ? mode : mode - 1;
        if (rem < 0 || rem > 3) {
            w.fail("intra macroblock: luma mode not reachable from its predicted mode");
            return false;
        }
        w.put_bit(false);
        w.put_bits(static_cast<uint32_t>(rem), 2);
    }
    // Chroma modes are absent under base prediction and in luma-only streams; 4:2:2 adds one for
    // the lower block.
    if (!mb.base_pred_flag && fmt != 0) {
        w.put_ue(static_cast<uint32_t>(mb.chroma_modes[0]));
        if (fmt == 2)
            w.put_ue(static_cast<uint32_t>(mb.chroma_modes[1]));
    }
    if (!is8)
        w.put_ue(static_cast<uint32_t>(code));
    if (fmt == 2)
        w.put_ue(static_cast<uint32_t>(upper));
    // Each 8x8 block whose cbp bit is set gets the 4-bit pattern of its four 4x4 blocks.
    if (!is8) {
        for (int k = 0; k < 4; ++k) {
            if (!(mb.cbp & (1u << k)))
                continue;
            const int32_t c = intra_cbp_code_4bit(mb.cbp4x4[k]);
            if (c < 0) {
                w.fail("intra macroblock: 4x4 pattern outside the map");
                return false;
            }
            w.put_ue(static_cast<uint32_t>(c));
        }
    }
    if (mb.cbp != 0 && !params.fixed_slice_qp)
        w.put_se(mb.qp_delta);

    for (int i = 0; i < blocks; ++i) {
        // A 4x4 block is coded only when its 8x8 bit and its own bit in cbp4x4 are both set;
        // luma[i] follows the same block order.
        const bool coded = is8 ? (mb.cbp >> i) & 1 : ((mb.cbp >> (i >> 2)) & 1) && ((mb.cbp4x4[i >> 2] >> (i & 3)) & 1);
        if (coded && !write_coef_block(w, VlcTableSet::kIntraLuma, mb.luma[i], !is8))
            return false;
    }
    // Bits 4..7 pick chroma[0..3], and each chroma block is written with the chroma tables at 8x8
    // size.
    for (int bit = 4; bit < 8; ++bit)
        if ((mb.cbp >> bit) & 1 && !write_coef_block(w, VlcTableSet::kChroma, mb.chroma[bit - 4], false))
            return false;
    // Modes are stored only once the whole macroblock has been written, so a failure leaves the
    // map as it was.
    modes.store(mb_x, mb_y, mb);
    return w.ok();
}

} // namespace svacwriter
