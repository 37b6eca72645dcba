#include "lf_record_fill.h"

#include <cstring>

#include "decoder_ctx.h"
#include "lf_record.h"
#include "lf_strength.h"

namespace {

constexpr int32_t kSkipped = 6;   // kind of a skipped P macroblock
// The header of records with no edge to filter.
constexpr lf_slice kFiltersNothing = {nullptr, 1, 0, 0, 0, 0, 0, 0, 0};

static_assert(MV_X == 0 && MV_Y == 1 && MV_DISTANCE == 2 && MV_REF_IDX == 3 && LF_MOTION_FIELDS == 4,
              "leading fields copied");

// The entries of one list the strengths compare: the macroblock's four blocks and the
// neighbours across its left and top edges.
inline void copy_motion(int16_t (*to)[LF_MOTION_FIELDS], const int16_t (*cache)[MV_FIELDS])
{
    static constexpr int kCompared[LF_MOTION_ENTRIES] = {1, 2, 4, 5, 6, 8, 9, 10};
#pragma GCC unroll 8
    for (int e : kCompared)
        std::memcpy(to[lf_motion_slot(e)], cache[e], sizeof to[0]);
}

// Takes the record when a ring row starts (r null) or a slice does, and writes the header its
// records point at from there on beside it.
[[gnu::noinline]] lf_record *start_header(decoder_ctx *ctx, lf_record *r)
{
    lf_worker &w = ctx->lf;
    if (!r)
        r = lf_worker_next_record(ctx);
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    lf_slice *s = w.slices + (r - w.ring);
    s->lf_disabled = ctx->lf_disabled;
    s->chroma_format = ctx->chroma_format;
    const int32_t shift = ctx->bit_depth - 8;
    s->luma_shift = shift;
    s->chroma_shift = shift;
    s->alpha_offset = ctx->alpha_offset;
    s->beta_offset = ctx->beta_offset;
    s->luma_stride = layer.luma_stride;
    s->chroma_stride = layer.chroma_stride;
    s->table = lf_worker_table(&w, shift, ctx->alpha_offset, ctx->beta_offset);
    w.slice = s;
    w.slice_count = ctx->slice_count;
    return r;
}

// The macroblock's fields of a taken record.
[[gnu::always_inline]] inline void fill(decoder_ctx *ctx, int32_t kind, lf_record *r)
{
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    const mb_work &mb = ctx->mb;
    const int32_t x = layer.mb_x;
    r->slice = ctx->lf.slice;
    r->luma = layer.mb_plane[0];
    r->cb = layer.mb_plane[1];
    r->cr = layer.mb_plane[2];
    r->avail = layer.mb_avail;
    r->qp = ctx->mb_qp;
    r->qp_left = mb.left_qp;
    r->qp_top = layer.buf[LB_QP_ROW][x];
    r->cbp = mb.cbp;
    r->cbp_left = mb.left_cbp;
    r->cbp_top = layer.buf[LB_CBP_ROW][x];
    r->kind = kind;
    r->kind_left = mb.left_kind;
    r->kind_top = reinterpret_cast<const int32_t *>(layer.buf[LB_KIND_ROW])[x];
    // Strengths read no motion of intra macroblocks, and list 1 only of B kinds (7 and up).
    if (kind >= 2) {
        copy_motion(r->motion[0], mb.mv_cache);
        if (kind >= 7)
            copy_motion(r->motion[1], mb.mv_cache + 12);
    }
    r->mb_x = x;
    r->mb_y = layer.mb_y;
}

// Heads (vector, distance, reference) of motion cache entries e and f alike.
inline bool same_head(const int16_t (*cache)[MV_FIELDS], int e, int f)
{
    uint64_t a, b;
    std::memcpy(&a, cache[e], sizeof a);
    std::memcpy(&b, cache[f], sizeof b);
    return a == b;
}

// A skipped macroblock (its four blocks of one entry) after a skipped left neighbour, both
// neighbours inter and without residual beside its edges, and every entry compared across the
// edges the same as its own: no edge moves, as lf_inter_edges_none would find, which the other
// cases still ask. The caller knows both neighbours present and the macroblock's cbp 0.
// AFTER_SKIP: the left neighbour is known skipped (cbp 0).
template <bool AFTER_SKIP = false>
inline bool still_beside_still(const decoder_ctx *ctx, const layer_ctx &layer)
{
    const mb_work &mb = ctx->mb;
    const int32_t x = layer.mb_x;
    const int32_t kind_top = reinterpret_cast<const int32_t *>(layer.buf[LB_KIND_ROW])[x];
    return (AFTER_SKIP || (mb.left_kind == kSkipped && (mb.left_cbp & 0xA) == 0)) &&
           (layer.buf[LB_CBP_ROW][x] & 0xC) == 0 && static_cast<uint32_t>(kind_top) > 1 &&
           same_head(mb.mv_cache, 5, 4) && same_head(mb.mv_cache, 5, 8) && same_head(mb.mv_cache, 5, 1) &&
           same_head(mb.mv_cache, 5, 2);
}

// still_beside_still of any skipped macroblock.
inline bool still_among_still(const decoder_ctx *ctx)
{
    const int32_t avail = ctx->layer[ctx->cur_layer].mb_avail;
    return (avail & (MB_LEFT | MB_TOP)) == (MB_LEFT | MB_TOP) && (ctx->mb.cbp & 15) == 0 &&
           still_beside_still(ctx, ctx->layer[ctx->cur_layer]);
}

// The record of a skipped macroblock (no residual). One whose motion matches its
// neighbours' has nothing to filter: its record only points at a header that filters nothing.
// Looked for after a skipped left neighbour, where such runs are found.
[[gnu::noinline]] lf_record *write_skipped(decoder_ctx *ctx, lf_record *r)
{
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    const mb_work &mb = ctx->mb;
    const int32_t x = layer.mb_x;
    if (mb.left_kind == kSkipped && (mb.cbp & 15) == 0 &&
        lf_inter_edges_none(&mb.mv_cache[0][0], layer.mb_avail, mb.left_kind,
                            reinterpret_cast<const int32_t *>(layer.buf[LB_KIND_ROW])[x], mb.left_cbp,
                            layer.buf[LB_CBP_ROW][x])) {
        r->slice = &kFiltersNothing;
        return r;
    }
    fill(ctx, kSkipped, r);
    return r;
}

// A record that starts a ring row or a slice.
[[gnu::noinline]] lf_record *write_first(decoder_ctx *ctx, int32_t kind, lf_record *r)
{
    r = start_header(ctx, r);
    fill(ctx, kind, r);
    return r;
}

} // namespace

lf_record *write_lf_record(decoder_ctx *ctx, int32_t kind)
{
    const layer_ctx &layer = ctx->layer[ctx->cur_layer];
    // Slice values change only where a slice starts: at its first macroblock, under a new count.
    lf_record *r = lf_worker_take_record(&ctx->lf);
    if (!r || layer.cur_mb_addr == layer.first_mb || ctx->slice_count != ctx->lf.slice_count)
        return write_first(ctx, kind, r);
    if (kind == kSkipped) {
        if (still_among_still(ctx)) {
            r->slice = &kFiltersNothing;
            return r;
        }
        return write_skipped(ctx, r);
    }
    fill(ctx, kind, r);
    return r;
}

lf_record *write_lf_record_skip_inside(decoder_ctx *ctx, const layer_ctx &layer, bool after_skip)
{
    lf_record *r = lf_worker_take_record(&ctx->lf);
    // After a record of the slice, on the slice's count, at a macroblock past its first.
    if (!r || (!after_skip && (layer.cur_mb_addr == layer.first_mb || ctx->slice_count != ctx->lf.slice_count)))
        return write_first(ctx, kSkipped, r);
    if (after_skip ? still_beside_still<true>(ctx, layer) : still_beside_still(ctx, layer)) {
        r->slice = &kFiltersNothing;
        return r;
    }
    return write_skipped(ctx, r);
}
