#include "nal_walk.h"

#include <cstring>

#include <emmintrin.h>

#include "decoder_ctx.h"
#include "mem.h"

int32_t (*nal_slice_decoder)(decoder_ctx *ctx) = decode_slice_data;

namespace {

constexpr int64_t MAX_PAYLOAD_BITS = 0x7FFFFFF8;

// What a pair of zeros at j makes of the payload, by the byte after it: 0, 1 or 2 ends it at j
// (returned), 3 is an escape (r returned, *escape set), anything else is payload (-1).
inline int32_t zero_pair_end(const uint8_t *src, int32_t j, int32_t r, bool *escape)
{
    if (j + 2 >= r || src[j + 2] > 3)
        return -1;
    if (src[j + 2] != 3)
        return j;
    *escape = true;
    return r;
}

// End of the payload: the first 00 00 00, 00 00 01 or 00 00 02; *escape tells whether an
// 00 00 03 comes first (the end is then r, found while unescaping). Sixteen bytes a step:
// coded data rarely holds two zeros side by side.
int32_t payload_end(const uint8_t *src, int32_t r, bool *escape)
{
    *escape = false;
    int32_t i = 0;
    uint32_t last_zero = 0;   // the byte before the block is zero
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= r; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const uint32_t z = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        // Bit k: bytes i - 1 + k and i + k are both zero.
        const uint32_t from = z << 1 | last_zero;
        uint32_t pairs = from & z;
        last_zero = z >> 15;
        for (; pairs; pairs &= pairs - 1) {
            const int32_t end = zero_pair_end(src, i - 1 + __builtin_ctz(pairs), r, escape);
            if (end >= 0)
                return end;
        }
    }
    for (int32_t j = i > 0 ? i - 1 : 0; j + 2 < r; ++j) {
        if (src[j] || src[j + 1])
            continue;
        const int32_t end = zero_pair_end(src, j, r, escape);
        if (end >= 0)
            return end;
    }
    return r;
}

// Chooses the picture of the current layer that goes out now that a picture is complete.
void complete_picture(decoder_ctx *ctx, int32_t *got_picture)
{
    layer_ctx &layer = ctx->layer[ctx->cur_layer];
    *got_picture = 1;
    lf_worker_wait_idle(ctx);
    if (ctx->pic_type == 3) {
        frame_move(&layer.output, &layer.cur);
        layer.poc_last_out = layer.poc_cur;
        if (!layer.output)
            *got_picture = 0;
        return;
    }
    const int32_t last = layer.poc_last_out;
    const int32_t next = (last + 2) & 511;
    auto ahead = [last](int32_t poc) { return ((poc - last) & 511) >= 1 && ((poc - last) & 511) < 256; };
    // A key picture (an IDR picture, the first picture, or an I picture whose number does not
    // follow on from the last output: the numbering starts over) ends the group before. The
    // reference of that group still waiting goes out first, then the key picture.
    const bool idr = ctx->nal_type == 2 || ctx->nal_type == 4;
    if (layer.ref0 && (idr || (ctx->pic_type == 1 && (last < 0 || !ahead(layer.poc_ref0))))) {
        if (layer.ref1 && !layer.ref1_out && ahead(layer.poc_ref1))
            frame_ref(&layer.output_before, layer.ref1);
        layer.ref1_out = 1;
        frame_ref(&layer.output, layer.ref0);
        layer.poc_last_out = layer.poc_ref0;
        return;
    }
    layer.ref1_out = 0;
    frame_buf *out = nullptr;
    int32_t out_poc = 0;
    if (layer.ref0 && next == layer.poc_ref0) {
        out = layer.ref0, out_poc = layer.poc_ref0;
    } else if (layer.ref1 && next == layer.poc_ref1) {
        out = layer.ref1, out_poc = layer.poc_ref1;
    } else if (layer.ref1 && ahead(layer.poc_ref1)) {
        // A picture was lost: the older reference has not gone out although a newer one
        // followed it, so no picture can fill the gap any more. Resume with the nearer one.
        const bool ref0_first = layer.ref0 && ahead(layer.poc_ref0) &&
                                ((layer.poc_ref0 - last) & 511) < ((layer.poc_ref1 - last) & 511);
        out = ref0_first ? layer.ref0 : layer.ref1;
        out_poc = ref0_first ? layer.poc_ref0 : layer.poc_ref1;
    }
    if (!out) {
        *got_picture = 0;
        return;
    }
    frame_ref(&layer.output, out);
    layer.poc_last_out = out_poc;
}

// Work buffer of at least size bytes; null when it cannot grow (the old one is gone then).
uint8_t *work_buffer(decoder_ctx *ctx, int32_t size)
{
    if (size < 0)
        return nullptr;
    void *grown = mem_realloc(ctx->nal_work_buffer, &ctx->nal_work_capacity, size);
    if (!grown) {
        mem_freep(&ctx->nal_work_buffer);
        ctx->nal_work_capacity = 0;
        return nullptr;
    }
    ctx->nal_work_buffer = static_cast<uint8_t *>(grown);
    return ctx->nal_work_buffer;
}

} // namespace

namespace {

// nal_unescape once payload_end has told end and escape.
int32_t unescape(const uint8_t *src, int32_t r, int32_t end, bool escape, uint8_t *dst, int32_t *out_len)
{
    if (!escape) {
        if (dst && end > 0)
            std::memcpy(dst, src, static_cast<size_t>(end));
        *out_len = end;
        return end;
    }
    int32_t i = 0, o = 0;
    while (i < r) {
        if (r - i >= 3 && src[i] == 0 && src[i + 1] == 0 && src[i + 2] <= 3) {
            if (src[i + 2] != 3)
                break;
            if (dst)
                dst[o] = dst[o + 1] = 0;
            o += 2;
            i += 3;
            continue;
        }
        if (dst)
            dst[o] = src[i];
        ++o;
        ++i;
    }
    *out_len = o;
    return i;
}

} // namespace

int32_t nal_unescape(const uint8_t *src, int32_t r, uint8_t *dst, int32_t *out_len)
{
    bool escape;
    const int32_t end = payload_end(src, r, &escape);
    return unescape(src, r, end, escape, dst, out_len);
}

int64_t nal_payload_bits(const uint8_t *buf, int32_t *len)
{
    while (*len > 1 && buf[*len - 1] == 0)
        --*len;
    if (*len <= 0)
        return -1;
    const uint8_t last = buf[*len - 1];
    if (last == 0)
        return 8;
    return 8 * static_cast<int64_t>(*len) - (__builtin_ctz(last) + 1);
}

int32_t decode_nal_units(decoder_ctx *ctx, int32_t *got_picture, const uint8_t *data, int32_t length)
{
    *got_picture = 0;
    for (layer_ctx &layer : ctx->layer) {
        frame_unref(&layer.output_before);
        frame_unref(&layer.output);
    }
    int32_t pos = 0;
    bool stop = false;   // the walk ends at the next start code
    for (;;) {
        for (;; ++pos) {
            if (pos + 3 >= length)
                return pos;
            if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1)
                break;
        }
        if (*got_picture || stop)
            return pos;

        const uint8_t header = data[pos + 3];
        ctx->nal_ref = (header >> 6) & 1;
        ctx->nal_type = (header >> 2) & 15;
        ctx->nal_encrypted = (header >> 1) & 1;
        ctx->nal_auth = header & 1;
        const int32_t start = pos + 3 + (ctx->nal_auth ? 2 : 1);
        if (ctx->nal_auth)
            ctx->nal_auth_byte = start <= length ? data[start - 1] : 0;
        const int32_t r = start < length ? length - start : 0;
        const uint8_t *src = data + (start < length ? start : length);

        // Emulation prevention removed into the work buffer, which keeps zeroed padding
        // behind the payload for the reader.
        int32_t out_len = 0;
        bool escape;
        const int32_t end = payload_end(src, r, &escape);
        uint8_t *buf = work_buffer(ctx, (escape ? r : end) + BIT_READER_PADDING);
        const int32_t consumed = unescape(src, r, end, escape, buf, &out_len);
        pos = start + consumed < length ? start + consumed : length;
        if (buf) {
            std::memset(buf + out_len, 0, BIT_READER_PADDING);
            if (ctx->nal_encrypted && ctx->stream_encrypted) {
                // Zero bytes at the end are padding, or the first zero of a start code that the
                // host's buffer cut off, never ciphertext: they stay out of the decryption
                // wherever the buffer ends.
                int32_t cipher_len = out_len;
                while (cipher_len > 0 && buf[cipher_len - 1] == 0)
                    --cipher_len;
                decrypt_nal_payload(ctx, buf, cipher_len);
            }
        }
        const int32_t padded = out_len + BIT_READER_PADDING;
        const int64_t bits = buf ? nal_payload_bits(buf, &out_len) : -1;

        const int32_t type = ctx->nal_type;
        if (type >= 1 && type <= 4)
            ctx->cur_layer = type <= 2 ? 0 : 1;
        const bool parsed = (type >= 1 && type <= 5) || (type >= 7 && type <= 9);
        if (!parsed)
            continue;
        layer_ctx &layer = ctx->layer[ctx->cur_layer];
        if ((type == 2 || type == 4) && !layer.idr_seen) {
            frame_unref(&layer.ref0);
            frame_unref(&layer.ref1);
            layer.idr_seen = 1;
        }
        if ((type >= 1 && type <= 4) && !layer.idr_seen)
            continue;   // slices before the layer's first IDR are not decoded
        if (!buf || bits < 0 || bits >= MAX_PAYLOAD_BITS)
            return -2;
        bit_reader_init(&ctx->bs, buf, static_cast<int32_t>(bits), padded);

        int32_t result = 0;
        switch (type) {
        case 7: result = parse_sps(ctx); break;
        case 8: result = parse_pps(ctx); break;
        case 9: result = parse_sec_param_set(ctx); break;
        case 5: result = parse_extension_unit(ctx); break;
        default:
            result = nal_slice_decoder(ctx);
            if (result == 0) {
                complete_picture(ctx, got_picture);
                // A completed picture ends the call even when nothing goes out yet (a
                // reference waiting for the B pictures before it): the next picture's units,
                // and its extension data, which the host reads once per call, come in the
                // next one.
                stop = true;
                continue;
            }
            if (result > 0)
                result = 0;
            break;
        }
        if (result != 0)
            return result;
    }
}
