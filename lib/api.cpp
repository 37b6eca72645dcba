/*
 * Exported C entry points of the decoder. ZQ_SVAC_Dec_Init installs the per-CPU DSP routines and
 * sets the global flag that ZQ_SVAC_Dec_Open checks, so Init must run before any Open. Open
 * returns an initialised decoder_ctx as an opaque handle, which Set_Key, Decode and Close then
 * take. Decode runs decode_nal_units over one buffer; when a picture completes, it waits for the
 * worker and outputs that picture before any waiting one.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "api.h"
#include "cpu.h"
#include "decoder_ctx.h"
#include "dsp_init.h"
#include "mem.h"
#include "output_queue.h"
#include "svacdec.h"

// Set only by ZQ_SVAC_Dec_Init; ZQ_SVAC_Dec_DeInit leaves it set.
int32_t svac_lib_initialised = 0;

extern "C" {
SVAC_API int32_t dump_i = 1;
SVAC_API int32_t dump_p = 1;
SVAC_API int32_t dump_b = 1;
SVAC_API int32_t dump_coefs = 1;
SVAC_API int32_t DUMP_INFO = 1;
}

static void sec_init(uint32_t) {}

extern "C" SVAC_API int32_t ZQ_SVAC_Dec_Init(uint32_t cpu_flags)
{
    mc_init(cpu_flags);
    idct_init(cpu_flags);
    deblock_init(cpu_flags);
    intra_pred_init(cpu_flags);
    coef_init(cpu_flags);
    sec_init(cpu_flags);
    svac_lib_initialised = 1;
    return 0;
}

extern "C" SVAC_API int32_t ZQ_SVAC_Dec_DeInit(void)
{
    return 0;
}

extern "C" SVAC_API void *ZQ_SVAC_Dec_Open(void)
{
    if (!svac_lib_initialised) {
        std::printf("lib not init\n");
        return nullptr;
    }
    // Raw memory that decoder_ctx_init fills in. If init fails, decoder_ctx_free runs on a partly
    // set up context before the memory is released.
    auto *ctx = static_cast<decoder_ctx *>(mem_alloc(sizeof(decoder_ctx)));
    if (!ctx)
        return nullptr;
    // Without its worker an instance could never deblock, and its producer would block.
    if (decoder_ctx_init(ctx) != 0) {
        decoder_ctx_free(ctx);
        mem_free(ctx);
        return nullptr;
    }
    return ctx;
}

extern "C" SVAC_API void ZQ_SVAC_Dec_Close(void *handle)
{
    if (!handle)
        return;
    decoder_ctx_free(static_cast<decoder_ctx *>(handle));
    mem_free(handle);
}

// A null key counts as length 0, which clears the key. Longer keys are cut to SVAC_KEY_MAX bytes.
// Returns 0 in every case, a null handle included.
extern "C" SVAC_API int32_t ZQ_SVAC_Set_Key(void *handle, const unsigned char *key, uint32_t length)
{
    auto *ctx = static_cast<decoder_ctx *>(handle);
    if (!ctx)
        return 0;
    if (!key)
        length = 0;
    if (length > SVAC_KEY_MAX)
        length = SVAC_KEY_MAX;
    if (length)
        std::memcpy(ctx->key, key, length);
    ctx->key_len = length;
    return 0;
}

extern "C" SVAC_API int32_t ZQ_SVAC_Dec_Decode(void *handle, const decode_input *in, extension_data_record *ext)
{
    auto *ctx = static_cast<decoder_ctx *>(handle);
    // Null data is accepted only with length 0, so an empty call still releases a waiting picture
    // below.
    if (!ctx || !in || in->length < 0 || (!in->data && in->length > 0))
        return SVAC_ERR_INVALID;
    ctx->layer_mask = in->layer_mask;
    ctx->ext = ext;
    if (ext) {
        // Clears four 4-byte fields of the caller's record at fixed offsets, so nothing from an
        // earlier call is left in them.
        for (size_t offset : {0, 4024, 4668, 8312})
            std::memset(ext->bytes + offset, 0, 4);
    }
    int32_t got_picture = 0;
    int32_t result = decode_nal_units(ctx, &got_picture, in->data, in->length);
    if (got_picture) {
        layer_ctx &layer = ctx->layer[ctx->cur_layer];
        lf_worker_wait_idle(ctx);
        // After a key picture, a picture of the group before goes out ahead of it.
        if (layer.output_before)
            output_wait(ctx, layer.output_before, ctx->cur_layer);
        output_wait(ctx, layer.output, ctx->cur_layer);
    }
    // One picture per call: one that waits goes out in the next call.
    output_queue_waiting(ctx, -1);
    return result;
}

extern "C" SVAC_API const char *ZQ_SVAC_Dec_GetVersion(void)
{
    // One static buffer serves all handles and calls; the returned pointer stays valid.
    static char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%s (%s %s)", 0, 1, "117967", "Sep 21 2018", "10:57:22");
    return version;
}

extern "C" SVAC_API uint32_t ZQ_SVAC_Dec_GetCPUCaps(void)
{
    return cpu_detect();
}
