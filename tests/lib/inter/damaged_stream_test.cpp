// Damaged streams, made from the writer's and the encoder's streams by dropping, cutting,
// repeating, reordering and overwriting units and by changing parameter sets, decode alike on
// every path: portable and SSSE3 kernels, loop filter inline and on the worker thread, a new
// instance and one that decoded another stream before, and twice over. Each call also keeps
// the interface's promise of at most one queued picture.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../common/nal_units.h"
#include "inter_stream.h"
#include "intra_stream.h"
#include "lf_worker.h"
#include "svacdec.h"
#include "svacenc/encoder.h"
#include "svacwriter/sec_writer.h"
#include "svacwriter/unit_encryptor.h"

namespace {

using nal_units::Bytes;
using nal_units::Units;

using nal_units::join;
using nal_units::split;

int nal_type(const Bytes &u) { return u.size() > 3 ? (u[3] >> 2) & 15 : -1; }
bool is_slice(const Bytes &u) { return nal_type(u) >= 1 && nal_type(u) <= 4; }

std::vector<size_t> slice_positions(const Units &units)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < units.size(); ++i)
        if (is_slice(units[i]))
            at.push_back(i);
    return at;
}

inter_test::StreamConfig writer_config(uint32_t w, uint32_t h, uint32_t fmt, int32_t depth, uint32_t seed)
{
    inter_test::StreamConfig c;
    c.mb_width = w;
    c.mb_height = h;
    c.chroma_format = fmt;
    c.bit_depth = depth;
    c.loop_filter = true;
    c.max_slices = 3;
    c.p_pictures = 4;
    c.seed = seed;
    return c;
}

Bytes writer_stream(uint32_t w, uint32_t h, uint32_t fmt, int32_t depth, uint32_t seed)
{
    return inter_test::build_stream(writer_config(w, h, fmt, depth, seed)).bytes;
}

Bytes intra_writer_stream(uint32_t w, uint32_t h, bool svc, uint32_t seed)
{
    return intra_test::build_stream(intra_test::filter_offsets_config(w, h, svc, seed)).bytes;
}

// The stream with one byte from the middle of a unit on set to 0xFB, every step bytes: a
// damage that cannot make a start code.
std::vector<Bytes> overwritten_bytes(const Bytes &stream, size_t unit, size_t step)
{
    const Units units = split(stream);
    std::vector<Bytes> out;
    for (size_t at = units[unit].size() / 2; at < units[unit].size(); at += step) {
        if (units[unit][at] == 0xFB)
            continue;
        Units u = units;
        u[unit][at] = 0xFB;
        out.push_back(join(u));
    }
    return out;
}

// Moving texture with noise, coded by the encoder: I and P pictures, one slice each.
Bytes encoder_stream(svacenc::Entropy entropy, int width, int height, int pictures, int gop)
{
    svacenc::Config cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.gop = gop;
    cfg.qp = 30;
    cfg.entropy = entropy;
    svacenc::Encoder enc(cfg);
    EXPECT_TRUE(enc.ok()) << enc.error();
    Bytes out;
    uint32_t noise = 12345;
    for (int n = 0; n < pictures; ++n) {
        svacenc::Yuv pic;
        pic.allocate(width, height);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < pic.rows(p); ++y)
                for (int x = 0; x < pic.stride(p); ++x) {
                    noise = noise * 1103515245u + 12345u;
                    const int v = ((x + 3 * n) * 5 + y * 3) % 200 + 20 + static_cast<int>((noise >> 24) & 15);
                    pic.plane(p)[y * pic.stride(p) + x] = static_cast<uint8_t>(p ? 128 + (v & 31) : v);
                }
        svacenc::Coded coded;
        EXPECT_TRUE(enc.encode(pic, &coded)) << enc.error();
        out.insert(out.end(), coded.stream.begin(), coded.stream.end());
    }
    return out;
}

struct Case {
    std::string name;
    Bytes stream;
    uint32_t mb_width, mb_height, chroma_format;   // of the first sequence
};

// The damages applied to one stream.
void add_damages(std::vector<Case> &cases, const std::string &base, const Bytes &stream, uint32_t w, uint32_t h,
                 uint32_t fmt)
{
    const Units units = split(stream);
    const std::vector<size_t> slices = slice_positions(units);
    ASSERT_GE(slices.size(), 3u) << base;
    auto add = [&](const std::string &what, const Units &u) { cases.push_back({base + "/" + what, join(u), w, h, fmt}); };
    add("intact", units);
    const size_t picks[] = {slices[0], slices[1], slices[slices.size() / 2], slices.back()};
    for (size_t k : picks) {
        const std::string at = std::to_string(k);
        Units u = units;
        u.erase(u.begin() + static_cast<std::ptrdiff_t>(k));
        add("missing" + at, u);

        u = units;
        u[k].resize(4 + (u[k].size() - 4) / 2);
        add("cut" + at, u);

        u = units;
        u.insert(u.begin() + static_cast<std::ptrdiff_t>(k) + 1, units[k]);
        add("repeated" + at, u);

        u = units;
        for (size_t i = 0, at = u[k].size() / 2; i < 3 && at + 5 * i < u[k].size(); ++i)
            u[k][at + 5 * i] ^= static_cast<uint8_t>(0x5A + 17 * i);
        add("overwritten" + at, u);

        // Only the header is left: the picture has no decoded macroblock from this slice.
        u = units;
        u[k].resize(std::min<size_t>(u[k].size(), 7));
        add("header-only" + at, u);
    }
    // A slice that starts before the one decoded just ahead of it: the slices of a picture
    // swapped, or the first slice of a picture sent again after the next.
    for (size_t i = 0; i + 1 < slices.size(); ++i) {
        const size_t a = slices[i], b = slices[i + 1];
        if (b != a + 1 || units[a][3] != units[b][3])
            continue;
        Units u = units;
        std::swap(u[a], u[b]);
        add("jump-back-swap" + std::to_string(a), u);
        u = units;
        u.insert(u.begin() + static_cast<std::ptrdiff_t>(b) + 1, units[a]);
        add("jump-back-again" + std::to_string(a), u);
        break;
    }
    // Every slice sent twice, as a retransmitting link does.
    Units twice;
    for (const Bytes &u : units) {
        twice.push_back(u);
        if (is_slice(u))
            twice.push_back(u);
    }
    add("all-repeated", twice);
}

std::vector<Case> damaged_cases()
{
    std::vector<Case> cases;
    const Bytes w420 = writer_stream(5, 4, 1, 8, 7);
    const Bytes w422 = writer_stream(4, 3, 2, 10, 8);
    const Bytes enc_vlc = encoder_stream(svacenc::Entropy::kVlc, 64, 48, 5, 3);
    const Bytes enc_aec = encoder_stream(svacenc::Entropy::kArithmetic, 48, 32, 5, 3);
    add_damages(cases, "writer-420", w420, 5, 4, 1);
    add_damages(cases, "writer-422-10bit", w422, 4, 3, 2);
    add_damages(cases, "encoder-vlc", enc_vlc, 4, 3, 1);
    add_damages(cases, "encoder-aec", enc_aec, 3, 2, 1);
    // Parameter sets that change: another format, or a geometry that the instance refuses,
    // follows in the middle of a picture or after it.
    {
        const Units a = split(w420), b = split(w422);
        const std::vector<size_t> sa = slice_positions(a);
        Units u(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(sa[1]));
        u.insert(u.end(), b.begin(), b.end());
        u.insert(u.end(), a.begin() + static_cast<std::ptrdiff_t>(sa[1]), a.end());
        cases.push_back({"params-change-mid-picture", join(u), 5, 4, 1});
        const Bytes same_size = writer_stream(4, 3, 0, 8, 11);
        Bytes both = w422;
        both.insert(both.end(), enc_vlc.begin(), enc_vlc.end());
        both.insert(both.end(), same_size.begin(), same_size.end());
        both.insert(both.end(), w420.begin(), w420.end());
        cases.push_back({"params-change-between-streams", both, 4, 3, 2});
    }
    return cases;
}

struct Path {
    uint32_t cpu;
    bool worker;
    bool used;
};

std::string path_name(const Path &p)
{
    return std::string(p.cpu ? "ssse3" : "portable") + (p.worker ? "/worker" : "/inline") + (p.used ? "/used" : "/new");
}

uint64_t fnv(uint64_t h, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

struct Transcript {
    std::string codes;      // per call: result and pictures queued
    std::string pictures;   // every picture: geometry and a hash of its visible samples
    int most_per_call = 0;
};

int drain(void *h, Transcript &t)
{
    output_frame_rec rec;
    int n = 0;
    while (ZQ_SVACDEC_ZQ_SVAC_get_output_frame(h, &rec) == 0) {
        const int bytes = rec.bit_depth > 8 ? 2 : 1;
        uint64_t hash = 0xCBF29CE484222325ull;
        const int planes = rec.chroma_format ? 3 : 1;
        for (int p = 0; p < planes; ++p) {
            const int w = (p ? rec.width / 2 : rec.width) * bytes;
            const int rows = p && rec.chroma_format == 1 ? rec.height / 2 : rec.height;
            for (int y = 0; y < rows; ++y)
                hash = fnv(hash, rec.plane[p] + static_cast<int64_t>(y) * rec.stride[p], static_cast<size_t>(w));
        }
        std::ostringstream s;
        s << rec.width << 'x' << rec.height << " L" << rec.layer << " f" << rec.chroma_format << " d" << rec.bit_depth
          << " " << std::hex << hash << "\n";
        t.pictures += s.str();
        ZQ_SVACDEC_ZQ_SVAC_release_output_frame(h, &rec);
        ++n;
    }
    return n;
}

size_t next_start_code(const Bytes &s, size_t pos)
{
    for (size_t i = pos + 1; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            return i;
    return s.size();
}

// Feeds each buffer as a host does: the rest after each call, a failed unit skipped to the
// next start code; then the last frames of both layers.
Transcript feed(void *h, const Units &buffers)
{
    Transcript t;
    std::vector<uint8_t> ext(1 << 16);
    for (const Bytes &s : buffers) {
        size_t pos = 0;
        while (pos < s.size()) {
            decode_input in{s.data() + pos, static_cast<int32_t>(s.size() - pos), 0};
            const int32_t r = ZQ_SVAC_Dec_Decode(h, &in, reinterpret_cast<extension_data_record *>(ext.data()));
            const int n = drain(h, t);
            t.most_per_call = std::max(t.most_per_call, n);
            t.codes += std::to_string(r) + ":" + std::to_string(n) + " ";
            if (r < 0)
                pos = next_start_code(s, pos);
            else if (r == 0)
                break;
            else
                pos += static_cast<size_t>(r);
        }
    }
    for (int32_t layer = 0; layer < 2; ++layer) {
        int32_t got;
        while ((got = ZQ_SVAC_Get_LastFrame(h, layer)) == 1) {
            const int n = drain(h, t);
            t.most_per_call = std::max(t.most_per_call, n);
            t.codes += "last:" + std::to_string(n) + " ";
        }
    }
    return t;
}

Transcript decode(const Units &buffers, const Bytes &before, const Path &p)
{
    ZQ_SVAC_Dec_Init(p.cpu);
    const int32_t saved = lf_worker_min_mbs;
    lf_worker_min_mbs = p.worker ? 0 : INT32_MAX;
    void *h = ZQ_SVAC_Dec_Open();
    lf_worker_min_mbs = saved;
    EXPECT_NE(h, nullptr);
    if (!h)
        return {};
    if (p.used)
        feed(h, {before});
    // The worker choice is read at each picture start as well.
    lf_worker_min_mbs = p.worker ? 0 : INT32_MAX;
    Transcript t = feed(h, buffers);
    lf_worker_min_mbs = saved;
    ZQ_SVAC_Dec_Close(h);
    return t;
}

Transcript decode(const Bytes &stream, const Bytes &before, const Path &p)
{
    return decode(Units{stream}, before, p);
}

// The last line of the transcript's pictures, empty when none came out.
std::string last_picture(const Transcript &t)
{
    if (t.pictures.empty())
        return {};
    const size_t start = t.pictures.rfind('\n', t.pictures.size() - 2);
    return t.pictures.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(DamagedStreams, EveryPathDecodesAlike)
{
    const std::vector<Case> cases = damaged_cases();
    const uint32_t caps = ZQ_SVAC_Dec_GetCPUCaps();
    std::vector<Path> paths;
    for (uint32_t cpu : {0u, caps & 0x80u})
        for (bool worker : {false, true})
            for (bool used : {false, true})
                paths.push_back({cpu, worker, used});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A stream decoded before, of the size the instance then keeps, in another sample
        // format: none of its pictures can serve as a reference of the case's stream.
        const Bytes before = writer_stream(c.mb_width, c.mb_height, c.chroma_format == 0 ? 1 : 0, 8, 99);
        const Transcript first = decode(c.stream, before, paths[0]);
        EXPECT_LE(first.most_per_call, 1);
        for (const Path &p : paths) {
            for (int run = 0; run < 2; ++run) {
                const Transcript t = decode(c.stream, before, p);
                EXPECT_EQ(t.pictures, first.pictures) << path_name(p) << " run " << run;
                // What the instance did before may change what a unit returns, never a picture.
                if (!p.used) {
                    EXPECT_EQ(t.codes, first.codes) << path_name(p) << " run " << run;
                }
                EXPECT_LE(t.most_per_call, 1) << path_name(p);
            }
        }
    }
    ZQ_SVAC_Dec_Init(caps);
}

// Whatever the memory held before: with an enhancement layer that predicts from base
// pictures that a failed or lost slice left unfinished, and for every case above, the pictures
// are the same when fresh memory is filled with one byte or another.
TEST(DamagedStreams, NoSampleComesFromUnwrittenMemory)
{
    std::vector<Case> cases = damaged_cases();
    const Bytes svc = intra_writer_stream(6, 4, true, 33);
    add_damages(cases, "intra-svc", svc, 6, 4, 1);
    const Units units = split(svc);
    for (size_t k : slice_positions(units))
        for (const Bytes &b : overwritten_bytes(svc, k, 23))
            cases.push_back({"intra-svc/overwritten-at-" + std::to_string(k), b, 6, 4, 1});
    const Path path{ZQ_SVAC_Dec_GetCPUCaps() & 0x80u, false, false};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mallopt(M_PERTURB, 0x5A);
        const Transcript a = decode(c.stream, {}, path);
        mallopt(M_PERTURB, 0xA5);
        const Transcript b = decode(c.stream, {}, path);
        mallopt(M_PERTURB, 0);
        EXPECT_EQ(a.pictures, b.pictures);
        EXPECT_EQ(a.codes, b.codes);
    }
}

// A slice of an IDR picture that follows a slice of the same picture that failed is still of
// that picture: filter offsets it does not code are those coded before in the picture, not
// those of a new sequence. The I picture after it, coded whole and carrying the same offsets,
// comes out as in the intact stream.
TEST(DamagedStreams, SliceAfterFailedOneKeepsItsPictureFilterOffsets)
{
    const Bytes intact = intra_writer_stream(5, 4, false, 31);
    const Path path{0, false, false};
    const std::string expected = last_picture(decode(intact, {}, path));
    ASSERT_FALSE(expected.empty());
    const Units units = split(intact);
    int failed = 0;
    for (size_t k : slice_positions(units)) {
        if (nal_type(units[k]) != 2)
            continue;
        for (const Bytes &b : overwritten_bytes(intact, k, 3)) {
            const Transcript t = decode(b, {}, path);
            failed += t.codes.find('-') != std::string::npos;
            EXPECT_EQ(last_picture(t), expected) << "slice unit " << k << ": " << t.codes;
        }
    }
    EXPECT_GT(failed, 0);
}

// The stream with a security parameter set in front and every slice encrypted under key.
Bytes encrypted(const Bytes &clear, uint32_t cipher, const Bytes &key, bool authenticated)
{
    svacwriter::UnitEncryptor enc;
    EXPECT_TRUE(enc.set_key(cipher, key.data(), key.size()));
    svacwriter::SecParamSet set;
    set.encryption_flag = true;
    set.encryption_type = cipher;
    set.authentication_flag = authenticated;
    set.sign_type = authenticated ? 1 : 0;
    set.auth_values = {7, 9};
    std::vector<svacwriter::NalUnit> units = {svacwriter::sec_param_set_unit(set)};
    for (const Bytes &b : split(clear)) {
        // 00 00 01, the header byte, then the escaped payload.
        svacwriter::NalUnit u;
        u.header.nal_type = static_cast<uint32_t>(nal_type(b));
        u.header.ref_flag = (b[3] >> 6) & 1;
        int zeros = 0;
        for (size_t i = 4; i < b.size(); ++i) {
            if (zeros >= 2 && b[i] == 3) {
                zeros = 0;
                continue;
            }
            u.payload.push_back(b[i]);
            zeros = b[i] ? 0 : zeros + 1;
        }
        if (is_slice(b)) {
            u.header.authentication_flag = authenticated;
            u.header.authentication_byte = 0x5A;
            EXPECT_TRUE(enc.encrypt(u)) << u.error;
        }
        units.push_back(std::move(u));
    }
    return svacwriter::make_stream(units);
}

// An encrypted unit decodes the same wherever the host's buffer ends: the whole stream in one
// buffer, one unit per buffer, and one unit per buffer followed by one or two zero bytes
// (padding, or the first zero of a four-byte start code cut off the next unit). Each gives
// the pictures of the clear stream.
TEST(EncryptedStreams, EveryCutOfTheBuffersGivesThePicturesOfTheClearStream)
{
    struct Cipher {
        const char *name;
        uint32_t type;
        size_t key_size;
        bool authenticated;
    };
    const Cipher ciphers[] = {{"des", svacwriter::kCipherDes, 8, false},
                              {"aes128-auth", svacwriter::kCipherAes, 16, true},
                              {"aes192", svacwriter::kCipherAes, 24, false},
                              {"aes256", svacwriter::kCipherAes, 32, false}};
    struct Clear {
        const char *name;
        Bytes stream;
    };
    const Clear clears[] = {{"ipp", writer_stream(4, 3, 1, 8, 5)},
                            {"ipp-422-10bit", writer_stream(3, 2, 2, 10, 6)},
                            {"intra-svc", intra_writer_stream(4, 3, true, 7)}};
    const Path path{ZQ_SVAC_Dec_GetCPUCaps() & 0x80u, false, false};
    for (const Clear &clear : clears) {
        const Transcript want = decode(clear.stream, {}, path);
        ASSERT_FALSE(want.pictures.empty()) << clear.name;
        for (const Cipher &c : ciphers) {
            SCOPED_TRACE(std::string(clear.name) + "/" + c.name);
            Bytes key(c.key_size);
            for (size_t i = 0; i < key.size(); ++i)
                key[i] = static_cast<uint8_t>(0x31 + 7 * i);
            const Bytes stream = encrypted(clear.stream, c.type, key, c.authenticated);
            const Units units = split(stream);
            Units padded = units, double_padded = units;
            for (Bytes &u : padded)
                u.push_back(0);
            for (Bytes &u : double_padded)
                u.insert(u.end(), {0, 0});
            const std::pair<const char *, Units> cuts[] = {
                {"whole", {stream}}, {"unit per call", units}, {"unit and a zero", padded},
                {"unit and two zeros", double_padded}};
            for (const auto &cut : cuts) {
                ZQ_SVAC_Dec_Init(path.cpu);
                void *h = ZQ_SVAC_Dec_Open();
                ASSERT_NE(h, nullptr);
                ZQ_SVAC_Set_Key(h, key.data(), static_cast<uint32_t>(key.size()));
                const Transcript t = feed(h, cut.second);
                ZQ_SVAC_Dec_Close(h);
                EXPECT_EQ(t.pictures, want.pictures) << cut.first << ": " << t.codes;
            }
        }
    }
}

} // namespace
