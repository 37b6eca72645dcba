// Shared fixture of the front-end tests: one decoder instance fed with writer-made streams the
// way a host feeds it, with a slice decoder that takes every macroblock as decoded.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../common/printed.h"
#include "../common/stub_instance.h"
#include "svacwriter/svac_writer.h"

namespace frontend_test {

using test_support::printed;

using Bytes = std::vector<uint8_t>;

// Macroblocks visited by the slices, with the neighbours available to each.
struct Visit {
    int32_t addr;
    int32_t avail;
    bool operator==(const Visit &o) const { return addr == o.addr && avail == o.avail; }
};
inline std::vector<Visit> *visit_log = nullptr;

// Slices without macroblock data: header, then every macroblock of the slice's region through
// the addressing walk, then the reference rotation of a finished I or P picture.
inline int32_t headers_only_slice(decoder_ctx *ctx)
{
    const int result = parse_slice_header(ctx);
    if (result < 0)
        return result;
    return test_support::take_macroblocks(ctx, [](const layer_ctx &layer) {
        if (visit_log)
            visit_log->push_back({layer.cur_mb_addr, layer.mb_avail});
    });
}

struct Output {
    int32_t layer;
    int32_t poc;
    int32_t width, height;
    bool operator==(const Output &o) const
    {
        return layer == o.layer && poc == o.poc && width == o.width && height == o.height;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Output &o)
{
    return os << "{layer " << o.layer << " poc " << o.poc << " " << o.width << "x" << o.height << "}";
}

class Decoder : public test_support::StubInstance {
public:
    Decoder() : StubInstance(headers_only_slice) {}

    int32_t decode(const uint8_t *data, int32_t size, int32_t mask = 0)
    {
        decode_input in{data, size, mask};
        const int32_t r = ZQ_SVAC_Dec_Decode(handle(), &in, &ext_);
        drain();
        return r;
    }
    int32_t decode(const Bytes &s, int32_t mask = 0)
    {
        return decode(s.data(), static_cast<int32_t>(s.size()), mask);
    }

    // Feeds a buffer like a host: again with the rest after every partial return. Returns
    // the first negative code, else 0; calls counts the decode calls.
    int32_t feed(const Bytes &s, int32_t mask = 0, int *calls = nullptr)
    {
        return feed_like_host(s, [&](const uint8_t *data, int32_t size) {
            if (calls)
                ++*calls;
            return decode(data, size, mask);
        });
    }

    void finish(int32_t layer)
    {
        while (ZQ_SVAC_Get_LastFrame(handle(), layer) == 1)
            drain();
    }

    void drain()
    {
        drain_with([&](const output_frame_rec &rec) {
            outputs.push_back({rec.layer, ctx->layer[rec.layer].poc_last_out, rec.width, rec.height});
        });
    }

    std::vector<Output> outputs;

private:
    extension_data_record ext_{};
};

inline svacwriter::SliceHeader slice(uint32_t frame_num, uint32_t type = svacwriter::kSliceI,
                                     uint32_t first_mb = 0)
{
    svacwriter::SliceHeader sh;
    sh.frame_num = frame_num;
    sh.slice_type = type;
    sh.first_mb_in_slice = first_mb;
    return sh;
}

} // namespace frontend_test
