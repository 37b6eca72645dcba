/*
 * Drives the decoder context directly through an opened decoder handle cast to decoder_ctx. It
 * checks how reset_picture_state places a slice's first macroblock and the block offsets inside
 * it. It also checks how alloc_layer_buffers behaves when an allocation fails part way and when
 * the enhancement layer is added, and how conceal_missing_mbs fills a picture whose layout no
 * longer matches the sequence. Each test sets the context fields these calls read before calling
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "conceal.h"
#include "decoder_ctx.h"
#include "mem.h"
#include "svacdec.h"

namespace {

class DecoderContext : public testing::Test {
protected:
    void SetUp() override
    {
        ZQ_SVAC_Dec_Init(0);
        handle = ZQ_SVAC_Dec_Open();
        ASSERT_NE(handle, nullptr);
        // The opened handle is the decoder_ctx itself, which the tests reach into.
        ctx = static_cast<decoder_ctx *>(handle);
    }
    void TearDown() override { ZQ_SVAC_Dec_Close(handle); }
    void *handle = nullptr;
    decoder_ctx *ctx = nullptr;
};

TEST_F(DecoderContext, SliceStartPlacesTheFirstMacroblock)
{
    // luma_step is bytes per sample (2 for the 16-bit 4:2:2 format), and chroma_rows is the chroma
    // rows per macroblock: 8 for 4:2:0, 16 for 4:2:2, unused for 4:0:0.
    struct Case { int format, bit_depth, chroma_format, first_mb; int luma_step, chroma_rows; };
    const Case cases[] = {
        {FRAME_FMT_420, 8, 1, 0, 1, 8},
        {FRAME_FMT_420, 8, 1, 13, 1, 8},
        {FRAME_FMT_422_16, 10, 2, 13, 2, 16},
        {FRAME_FMT_400, 8, 0, 7, 1, 16},
    };
    // 5×4 macroblocks match the 80×64 pictures taken from the pool below.
    ctx->mb_width = 5;
    ctx->mb_height = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " first mb " << c.first_mb);
        layer_ctx &layer = ctx->layer[0];
        // Releases the previous case's picture before taking one in this case's format.
        frame_unref(&layer.cur);
        layer.cur = frame_pool_get(&layer.pool, 80, 64, c.format);
        ASSERT_NE(layer.cur, nullptr);
        ctx->bit_depth = c.bit_depth;
        ctx->chroma_format = c.chroma_format;
        layer.first_mb = c.first_mb;
        ASSERT_EQ(reset_picture_state(ctx), 0);

        const int s = c.luma_step, l = layer.cur->stride[0], k = layer.cur->stride[1];
        // first_mb 13 in a 5-wide picture is column 3, row 2.
        const int x = c.first_mb % 5, y = c.first_mb / 5;
        EXPECT_EQ(layer.first_mb_x, x);
        EXPECT_EQ(layer.first_mb_y, y);
        EXPECT_EQ(layer.luma_stride, l);
        // Plane pointers move in bytes: in the 16-bit case, macroblock (3, 2) starts 32 rows down
        // and 16 × 2 × 3 = 96 bytes in.
        EXPECT_EQ(layer.mb_plane[0], layer.cur->plane[0] + 16 * y * l + 16 * s * x);
        if (c.chroma_format) {
            EXPECT_EQ(layer.mb_plane[1], layer.cur->plane[1] + c.chroma_rows * y * k + 8 * s * x);
            EXPECT_EQ(layer.mb_plane[2], layer.cur->plane[2] + c.chroma_rows * y * k + 8 * s * x);
        } else {
            EXPECT_EQ(layer.mb_plane[1], nullptr);
        }
        // Byte offsets of twenty blocks from the macroblock's corner: first the four 8×8 quarters,
        // then the 4×4 blocks of each quarter in turn, top-left quarter first. With s = 2, block 5
        // lies 8 bytes to the right.
        const int expected[20] = {
            0, 8 * s, 8 * l, 8 * l + 8 * s,
            0, 4 * s, 4 * l, 4 * l + 4 * s,
            8 * s, 12 * s, 8 * s + 4 * l, 12 * s + 4 * l,
            8 * l, 8 * l + 4 * s, 12 * l, 12 * l + 4 * s,
            8 * l + 8 * s, 8 * l + 12 * s, 12 * l + 8 * s, 12 * l + 12 * s,
        };
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(layer.blk_offset[i], expected[i]) << "block " << i;
    }
}

TEST_F(DecoderContext, LayerBuffersAreAllOrNothing)
{
    ctx->mb_width = 120;
    ctx->mb_height = 68;
    ctx->cur_layer = 0;
    // Arms the failure countdown so that one of this call's allocations fails; the failed call
    // must leave buf[0] null rather than a partly built set.
    mem_fail_countdown = 5;
    EXPECT_EQ(alloc_layer_buffers(ctx), -1);
    EXPECT_EQ(ctx->layer[0].buf[0], nullptr) << "a failed set does not look allocated";
    // With the countdown spent, the retry succeeds and every buffer of the set is present.
    ASSERT_EQ(alloc_layer_buffers(ctx), 0);
    for (uint8_t *buf : ctx->layer[0].buf)
        EXPECT_NE(buf, nullptr);
    EXPECT_NE(ctx->buf256, nullptr);
    // Writes the last byte of 48 bytes per macroblock, so a colocated motion buffer smaller than
    // 48 × 120 × 68 would be caught by a memory checker.
    ctx->layer[0].buf[LB_COLOCATED_MOTION][48 * 120 * 68 - 1] = 1;
    EXPECT_EQ(ctx->enh_buf, nullptr) << "base layer only";
    EXPECT_EQ(ctx->layer[1].buf[0], nullptr);

    // The enhancement buffer appears only once the enhancement layer is current and flagged.
    ctx->cur_layer = 1;
    ctx->has_enhancement = 1;
    ASSERT_EQ(alloc_layer_buffers(ctx), 0);
    EXPECT_NE(ctx->enh_buf, nullptr);
}

// A damaged stream may change the sequence's size, bit depth or chroma format after a picture
// was allocated: concealment fills the picture by its own layout, every sample with its middle
// value and nothing past its planes.
TEST_F(DecoderContext, ConcealmentFillsThePictureByItsOwnLayout)
{
    struct Case { const char *what; int format, bit_depth, chroma_format; };
    const Case cases[] = {
        {"8-bit 4:2:0 picture, 10-bit 4:2:2 sequence", FRAME_FMT_420, 10, 2},
        {"8-bit 4:2:0 picture, 8-bit 4:2:2 sequence", FRAME_FMT_420, 8, 2},
        {"10-bit 4:2:0 picture, 8-bit 4:2:0 sequence", FRAME_FMT_420_16, 8, 1},
        {"8-bit 4:0:0 picture, 10-bit 4:2:0 sequence", FRAME_FMT_400, 10, 1},
    };
    // The sequence now has 4x4 macroblocks; the picture was made for 2x2.
    ctx->mb_width = 4;
    // The sequence is 64×64, while each picture below is 32×32 in its own format.
    ctx->mb_height = 4;
    ctx->mb_total = 16;
    ctx->cur_layer = 0;
    ASSERT_EQ(alloc_layer_buffers(ctx), 0);
    layer_ctx &layer = ctx->layer[0];
    // kGuard bytes of kUntouched follow each plane to catch writes past it.
    constexpr int kSize = 32, kGuard = 4096;
    constexpr uint8_t kUntouched = 0xa5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool wide = c.format == FRAME_FMT_420_16;
        const int s = wide ? 2 : 1;
        const int planes = c.format == FRAME_FMT_400 ? 1 : 3;
        // s is bytes per sample; the 4:2:0 chroma planes are a quarter of the luma plane.
        const int bytes[3] = {kSize * kSize * s, kSize * kSize * s / 4, kSize * kSize * s / 4};
        std::vector<uint8_t> memory[3];
        frame_buf picture{};
        picture.plane_count = planes;
        picture.width = picture.height = kSize;
        picture.format = c.format;
        for (int p = 0; p < planes; ++p) {
            memory[p].assign(static_cast<size_t>(bytes[p] + kGuard), kUntouched);
            picture.plane[p] = memory[p].data();
            picture.stride[p] = (p == 0 ? kSize : kSize / 2) * s;
        }
        // All stamps are zero against serial 1 and no macroblock is decoded, so all 16 macroblocks
        // are left to concealment.
        std::memset(layer.buf[LB_MB_STAMP], 0, 16 * sizeof(uint32_t));
        layer.pic_serial = 1;
        layer.mbs_decoded = 0;
        layer.ref0 = nullptr;
        layer.cur = &picture;
        ctx->bit_depth = c.bit_depth;
        ctx->chroma_format = c.chroma_format;
        ctx->nal_type = 2;   // IDR: filled with the middle value, no reference copied
        conceal_missing_mbs(ctx);
        // The picture lives in this loop's scope, so the layer must not keep pointing at it.
        layer.cur = nullptr;

        for (int p = 0; p < planes; ++p) {
            int wrong = 0, outside = 0;
            for (int i = 0; i < bytes[p]; i += s) {
                // 16-bit samples are read little-endian. The middle value follows the picture's
                // format, 512 for the 16-bit one and 128 otherwise, whatever the sequence's bit
                // depth says.
                const int value = wide ? memory[p][i] | memory[p][i + 1] << 8 : memory[p][i];
                wrong += value != (wide ? 512 : 128);
            }
            for (int i = bytes[p]; i < bytes[p] + kGuard; ++i)
                outside += memory[p][i] != kUntouched;
            EXPECT_EQ(wrong, 0) << "plane " << p << ": samples not the middle value";
            EXPECT_EQ(outside, 0) << "plane " << p << ": bytes written past the plane";
        }
    }
}

} // namespace
