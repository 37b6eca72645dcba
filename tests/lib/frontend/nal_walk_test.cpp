/*
 * Checks the decoder's walk over NAL units: removal of emulation-prevention bytes, the bit length
 * given by trailing bits, parameter sets read through escapes and both start-code forms, where
 * each decode call stops, and how pictures come out. Each test builds its input with the writer,
 * mostly through stream_units, and decodes it with the fixture's Decoder, whose slice decoder only
 * reads headers and walks macroblocks. Outputs are compared against records built by pic. feed
 * repeats calls the way a host does, and finish drains the pictures still held for layer 0, so
 * tests that check display order need both.
 */
#include <gtest/gtest.h>

#include "frontend_fixture.h"

namespace {

using namespace svacwriter;
using frontend_test::Bytes;
using frontend_test::Decoder;
using frontend_test::Output;
using frontend_test::printed;
using frontend_test::slice;

// Expected output of a layer-0 picture: poc is twice frame_num, so frame_num 3 gives poc 6, and
// the default 64x48 matches the 4x3 macroblocks of stream_units at 16 pixels each.
Output pic(int32_t frame_num, int32_t layer = 0, int32_t w = 64, int32_t h = 48)
{
    return Output{layer, 2 * frame_num, w, h};
}

// Parameter sets of a 4x3-macroblock stream, then one slice per (frame_num, type).
std::vector<NalUnit> stream_units(const std::vector<std::pair<uint32_t, uint32_t>> &pictures,
                                  StartCode sc = StartCode::kFourByte)
{
    Sps sps;
    Pps pps;
    std::vector<NalUnit> units = {sps_unit(sps, sc), pps_unit(pps, sps, sc)};
    // Only the first slice gets the IDR base type, because slices before the first IDR are skipped
    // (see UnitsThatAreSkippedOrRefused).
    bool first = true;
    for (auto [frame_num, type] : pictures) {
        units.push_back(slice_unit(slice(frame_num, type), sps, pps, first ? kNalIdrBase : kNalSliceBase, sc));
        first = false;
    }
    return units;
}

// Payloads of up to 40 bytes: the zeros fall on either side of every 16-byte step of the scan.
TEST(NalUnescape, EmulationPreventionAtEveryPosition)
{
    // 0x11 + 7*i never wraps onto a byte from 0 to 3 for i below 40, so the zero pair set at `at`
    // is the only one in the payload.
    Bytes base(40);
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<uint8_t>(0x11 + 7 * i);
    base.back() = 0x80;
    // Whatever follows the escaped payload (nothing, a three-byte start code, a four-byte one, or
    // 00 00 02), consumed must equal the escaped size, so each of them ends the payload exactly
    // there.
    const Bytes next_units[] = {{}, {0, 0, 1, 0x1C}, {0, 0, 0, 1, 0x1C}, {0, 0, 2}};
    // at + 3 < 40 keeps the pair and x at or before index 38, so the final 0x80 is never
    // overwritten; at 36 puts x at 38.
    for (size_t at = 0; at + 3 < base.size(); ++at) {
        // For x from 0 to 3 after two zeros the writer inserts an escape byte, so both the escaped
        // and the unescaped paths are covered at every offset.
        for (uint8_t x = 0; x <= 4; ++x) {   // 4: a zero pair that stays in the payload
            Bytes payload = base;
            payload[at] = payload[at + 1] = 0;
            payload[at + 2] = x;
            const Bytes escaped = escape_payload(payload.data(), payload.size());
            for (const Bytes &next : next_units) {
                SCOPED_TRACE(testing::Message() << "at " << at << " x " << int(x) << " next " << next.size());
                Bytes input = escaped;
                input.insert(input.end(), next.begin(), next.end());
                // Unescaping never lengthens the data, so the input size is enough for the output.
                Bytes out(input.size());
                int32_t out_len = -1;
                const int32_t consumed =
                    nal_unescape(input.data(), static_cast<int32_t>(input.size()), out.data(), &out_len);
                EXPECT_EQ(consumed, static_cast<int32_t>(escaped.size()));
                out.resize(static_cast<size_t>(out_len));
                EXPECT_EQ(out, payload);
            }
        }
    }
}

TEST(NalUnescape, EscapeBeforeAStartCodeEndsThePayloadThere)
{
    const Bytes input = {0xAA, 0, 0, 3, 0, 0, 1, 0x1C};
    Bytes out(input.size());
    int32_t out_len = 0;
    // Four bytes are consumed: the 03 escape is dropped and the payload ends before the 00 00 01,
    // leaving AA 00 00.
    EXPECT_EQ(nal_unescape(input.data(), static_cast<int32_t>(input.size()), out.data(), &out_len), 4);
    out.resize(static_cast<size_t>(out_len));
    EXPECT_EQ(out, (Bytes{0xAA, 0, 0}));
}

TEST(NalUnescape, TrailingBitsGiveTheBitLength)
{
    struct Case { Bytes payload; int64_t bits; int32_t len; };
    // The bit count stops before the last set bit, and trailing zero bytes are cut from len: AB 01
    // gives 8 + 7 = 15, AB 40 gives 8 + 1 = 9; an all-zero payload keeps one byte and counts 8,
    // and an empty one gives -1.
    const Case cases[] = {
        {{0xAB, 0x80}, 8, 2},
        {{0xAB, 0x80, 0, 0}, 8, 2},
        {{0xAB, 0x01}, 15, 2},
        {{0xAB, 0x40}, 9, 2},
        {{0x00}, 8, 1},
        {{0x00, 0x00}, 8, 1},
        {{}, -1, 0},
    };
    for (const Case &c : cases) {
        int32_t len = static_cast<int32_t>(c.payload.size());
        EXPECT_EQ(nal_payload_bits(c.payload.data(), &len), c.bits) << testing::PrintToString(c.payload);
        EXPECT_EQ(len, c.len);
    }
}

TEST(NalWalk, ParameterSetsThroughEmulationPreventionAndStartCodeForms)
{
    // Zero runs in the timing fields make the writer insert escapes at several offsets.
    const uint32_t values[][2] = {{0, 0}, {0x00000300, 0x00000001}, {0x01000000, 0x00000200}, {0xFFFFFFFF, 3}};
    for (const auto &v : values) {
        for (StartCode sc : {StartCode::kThreeByte, StartCode::kFourByte}) {
            SCOPED_TRACE(testing::Message() << std::hex << v[0] << " " << v[1] << " four " << (sc == StartCode::kFourByte));
            Sps sps;
            sps.sps_id = 5;
            sps.vui_flag = sps.timing_info_flag = true;
            sps.num_units_in_tick = v[0];
            sps.time_scale = v[1];
            sps.vui_tail_value = 0;
            BitWriter w;
            ASSERT_TRUE(write_sps(w, sps));
            // The SPS's written bit count, compared later with the decoder's payload length, so
            // escape bytes must be removed and no trailing bytes counted.
            const int64_t sps_bits = static_cast<int64_t>(w.bit_count());
            BitWriter empty;
            // An empty unit of type 6 after the SPS makes its end come from a start code rather
            // than from the end of the buffer.
            NalUnit other = finish_unit(nal_header(6), empty, sc);
            Bytes s = make_stream({sps_unit(sps, sc), other});
            Decoder d;
            // A stream without pictures is read to its end in one call.
            ASSERT_EQ(d.decode(s), static_cast<int32_t>(s.size()));
            const sps_record &rec = d.ctx->sps[5];
            EXPECT_EQ(rec.valid, 1);
            EXPECT_EQ(rec.num_units_in_tick, v[0]);
            EXPECT_EQ(rec.time_scale, v[1]);
            EXPECT_EQ(d.ctx->bs.length, sps_bits) << "nothing of the next start code stays on the payload";
        }
    }
}

TEST(NalWalk, HeaderFlagsSkipTheAuthenticationByteAndKeepEncryptedBytesWithoutCipher)
{
    Sps sps;
    sps.sps_id = 3;
    NalUnit unit = sps_unit(sps);
    unit.header.authentication_flag = true;
    unit.header.authentication_byte = 0x5A;
    unit.header.encryption_flag = true;
    Decoder d;
    // The stream is marked encrypted but no cipher is set; the SPS must still be parsed from the
    // unit's bytes.
    d.ctx->stream_encrypted = 1;
    Bytes s = make_stream({unit});
    EXPECT_EQ(d.decode(s), static_cast<int32_t>(s.size()));
    EXPECT_EQ(d.ctx->sps[3].valid, 1);
    EXPECT_EQ(d.ctx->nal_auth_byte, 0x5A);
}

TEST(NalWalk, EachCallStopsAtTheStartCodeAfterAnOutputPicture)
{
    std::vector<size_t> offsets;
    Bytes s;
    ASSERT_TRUE(concat_units(stream_units({{0, kSliceI}, {1, kSliceI}}), &s, &offsets));
    Decoder d;
    // Four-byte start codes: the call stops at the 00 00 01 of the next unit.
    ASSERT_EQ(d.decode(s), static_cast<int32_t>(offsets[3] + 1));
    EXPECT_EQ(d.outputs, (std::vector<Output>{pic(0)}));
    const int32_t rest = static_cast<int32_t>(s.size() - offsets[3] - 1);
    EXPECT_EQ(d.decode(s.data() + offsets[3] + 1, rest), rest);
    EXPECT_EQ(d.outputs, (std::vector<Output>{pic(0), pic(1)}));

    Decoder sets_only;
    Bytes p = make_stream(stream_units({}));
    // With no picture to output, the call consumes the whole buffer.
    EXPECT_EQ(sets_only.decode(p), static_cast<int32_t>(p.size()));
    EXPECT_TRUE(sets_only.outputs.empty());
}

TEST(NalWalk, SplittingAtAnyUnitBoundaryGivesTheSameResult)
{
    const std::vector<std::pair<uint32_t, uint32_t>> pictures = {
        {0, kSliceI}, {2, kSliceP}, {1, kSliceB}, {4, kSliceP}, {3, kSliceB}, {5, kSliceP}};
    for (StartCode sc : {StartCode::kThreeByte, StartCode::kFourByte}) {
        std::vector<size_t> offsets;
        Bytes s;
        ASSERT_TRUE(concat_units(stream_units(pictures, sc), &s, &offsets));
        Decoder whole;
        ASSERT_EQ(whole.feed(s), 0);
        whole.finish(0);
        ASSERT_EQ(whole.outputs.size(), 6u);
        // Each cut falls on a unit boundary, so every unit goes whole to one of the two feeds; the
        // result must match the uncut stream.
        for (size_t cut : offsets) {
            SCOPED_TRACE(cut);
            Decoder split;
            // The iterator offset takes a signed type, hence the cast of the unsigned offset.
            ASSERT_EQ(split.feed(Bytes(s.begin(), s.begin() + static_cast<long>(cut))), 0);
            ASSERT_EQ(split.feed(Bytes(s.begin() + static_cast<long>(cut), s.end())), 0);
            split.finish(0);
            EXPECT_EQ(split.outputs, whole.outputs);
        }
    }
}

TEST(NalWalk, DisplayOrder)
{
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> decode_order;
        std::vector<int32_t> shown;   // frame_num of each output picture, in order
    };
    // Decode order and display order differ with B pictures: I0 P2 B1 P4 B3 must show 0 1 2 3 4,
    // each B picture coming out before the reference decoded ahead of it.
    const Case cases[] = {
        {"P pictures go out as they complete", {{0, kSliceI}, {1, kSliceP}, {2, kSliceP}}, {0, 1, 2}},
        {"one B picture between references", {{0, kSliceI}, {2, kSliceP}, {1, kSliceB}, {4, kSliceP}, {3, kSliceB}},
         {0, 1, 2, 3, 4}},
        {"two B pictures between references",
         {{0, kSliceI}, {3, kSliceP}, {1, kSliceB}, {2, kSliceB}, {6, kSliceP}, {4, kSliceB}, {5, kSliceB}},
         {0, 1, 2, 3, 4, 5, 6}},
        {"an I picture restarts the order", {{0, kSliceI}, {1, kSliceP}, {0, kSliceI}, {1, kSliceP}}, {0, 1, 0, 1}},
        {"a lost P picture does not freeze the output",
         {{0, kSliceI}, {1, kSliceP}, {3, kSliceP}, {4, kSliceP}, {5, kSliceP}}, {0, 1, 3, 4, 5}},
        {"a lost B picture", {{0, kSliceI}, {2, kSliceP}, {4, kSliceP}, {3, kSliceB}}, {0, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        ASSERT_EQ(d.feed(make_stream(stream_units(c.decode_order))), 0);
        // Pictures still held for reordering come out only through finish, so without it the last
        // ones would be missing.
        d.finish(0);
        std::vector<Output> expected;
        for (int32_t fn : c.shown)
            expected.push_back(pic(fn));
        EXPECT_EQ(d.outputs, expected);
    }
}

TEST(NalWalk, UnitsThatAreSkippedOrRefused)
{
    Sps sps;
    Pps pps;
    // Builds a unit from raw bytes: the first byte becomes nal_type and the rest the payload, with
    // no writer checks.
    auto raw = [](std::initializer_list<uint8_t> bytes) {
        NalUnit u;
        u.header = nal_header(0);
        Bytes b(bytes);
        u.header.nal_type = b[0];
        u.payload.assign(b.begin() + 1, b.end());
        return u;
    };
    struct Case {
        const char *name;
        std::vector<NalUnit> units;
        int32_t result;
        size_t outputs;
    };
    const Case cases[] = {
        {"slices before the first IDR are skipped",
         {sps_unit(sps), pps_unit(pps, sps), slice_unit(slice(0), sps, pps, kNalSliceBase)}, -1, 0},
        {"enhancement slices before their IDR are skipped",
         {sps_unit(sps), pps_unit(pps, sps), slice_unit(slice(0), sps, pps, kNalSliceEnh)}, -1, 0},
        {"other unit types are skipped whatever they hold",
         {raw({0, 0xFF}), raw({6}), raw({10, 0x12}), raw({15, 0, 0, 0})}, -1, 0},
        {"an empty parameter set", {raw({7})}, -2, 0},
        {"an empty slice after the IDR",
         {sps_unit(sps), pps_unit(pps, sps), slice_unit(slice(0), sps, pps, kNalIdrBase), raw({1})}, -2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        Bytes s = make_stream(c.units);
        // make_stream gives an empty stream when a unit could not be written, which would make the
        // case meaningless.
        ASSERT_FALSE(s.empty());
        const int32_t r = d.feed(s);
        // -1 in a case means no error, and feed then returns 0; other codes must come back as they
        // are. In the empty-slice case the IDR picture is still output before the failure.
        EXPECT_EQ(r, c.result == -1 ? 0 : c.result);
        EXPECT_EQ(d.outputs.size(), c.outputs);
    }
}

TEST(NalWalk, AFailureEndsTheCallAndKeepsWhatWasBuilt)
{
    Sps sps;
    // other keeps sps's id, so the second SPS lands on the same slot with a different width and
    // the decoder refuses the change.
    Sps other = sps;
    other.mb_width = 8;
    Pps pps;
    pps.pps_id = 9;
    Bytes s = make_stream({sps_unit(sps), sps_unit(other), pps_unit(pps, sps)});
    Decoder d;
    const std::string line = printed([&] { EXPECT_EQ(d.decode(s), -5); });
    EXPECT_EQ(line, "SVAC parameters change, must reinit. (0 0 4 3) -> (0 0 8 3)\n");
    // The first SPS stays in place with width 4, and the PPS after the failing unit is never read.
    EXPECT_EQ(d.ctx->sps[0].mb_width, 4);
    EXPECT_EQ(d.ctx->pps[9].valid, 0) << "units after the failing one stay unread";
}

} // namespace
