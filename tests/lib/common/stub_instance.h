// A decoder instance that a test feeds the way a host does, with the library's slice decoder
// replaced by a stub while it lives: the tests of what comes before and around the macroblock
// layer.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder_ctx.h"
#include "mb_address.h"
#include "nal_walk.h"
#include "slice_header.h"
#include "svacdec.h"

namespace test_support {

// The rest of a slice after its header, for a stub that takes every macroblock as decoded: each
// macroblock of the slice's region through the addressing walk (visit sees it before the walk
// moves on), then the library's own end of the slice (the reference rotation of a finished I or
// P picture).
template <class Visit>
int32_t take_macroblocks(decoder_ctx *ctx, Visit visit)
{
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    ctx->pic_type = ctx->slice_type == 2 ? 1 : ctx->slice_type == 0 ? 2 : 3;
    layer.poc_cur = (2 * ctx->frame_num) & 511;
    do {
        visit(layer);
    } while (mb_advance(ctx));
    return end_slice_references(ctx);
}

class StubInstance {
public:
    explicit StubInstance(int32_t (*slice_decoder)(decoder_ctx *))
    {
        ZQ_SVAC_Dec_Init(0);
        handle_ = ZQ_SVAC_Dec_Open();
        ctx = static_cast<decoder_ctx *>(handle_);
        saved_ = nal_slice_decoder;
        nal_slice_decoder = slice_decoder;
    }
    ~StubInstance()
    {
        nal_slice_decoder = saved_;
        ZQ_SVAC_Dec_Close(handle_);
    }
    StubInstance(const StubInstance &) = delete;
    StubInstance &operator=(const StubInstance &) = delete;

    // Feeds a buffer like a host: decode(data, size) again with the rest after every partial
    // return. Returns the first negative code, else 0.
    template <class Decode>
    static int32_t feed_like_host(const std::vector<uint8_t> &s, Decode decode)
    {
        size_t off = 0;
        while (off < s.size()) {
            const int32_t r = decode(s.data() + off, static_cast<int32_t>(s.size() - off));
            if (r < 0)
                return r;
            if (r == 0)
                break;
            off += static_cast<size_t>(r);
        }
        return 0;
    }

    // Hands every output picture the instance holds to take, then releases it.
    template <class Take>
    void drain_with(Take take)
    {
        output_frame_rec rec;
        while (ZQ_SVACDEC_ZQ_SVAC_get_output_frame(handle_, &rec) == 0) {
            take(rec);
            ZQ_SVACDEC_ZQ_SVAC_release_output_frame(handle_, &rec);
        }
    }

    void *handle() const { return handle_; }

    decoder_ctx *ctx = nullptr;

private:
    void *handle_ = nullptr;
    int32_t (*saved_)(decoder_ctx *) = nullptr;
};

} // namespace test_support
