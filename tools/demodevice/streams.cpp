/*
 * Makes the demo device's stream and picture files. MakeStream lays out params.seconds*params.fps
 * video packets, and before each one the 40 ms PCM tone packets that are due by its timestamp.
 * SVAC payloads are produced first by EncodeSvacStream, which splits the frames into chunks of
 * whole picture groups and encodes them on up to four threads, each chunk with its own encoder,
 * into a vector indexed by frame number. I420 and test-picture frames are made per frame from
 * packetfmt's test picture. The file helpers write through a temporary .part file, create
 * directory chains and build 24-bit BMP images.
 */
#include "streams.h"

#include "packetfmt.h"
#include "picture.h"
#include "svacenc/encoder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <sys/stat.h>

namespace demodevice {

namespace {

// The moving test picture (colour bars, a moving square, the time and frame number burnt in)
// as raw I420 bytes, so that an uncompressed channel reads as a test pattern.
std::vector<uint8_t> I420Picture(int w, int h, uint32_t frame, int64_t timestampMs)
{
    // Describes the frame as a test picture and lets the player draw it. If drawing fails, the
    // frame falls back to a uniform w*h*3/2 buffer of 16s, which is 38016 bytes for 176x144.
    packetfmt::TestPicture t;
    t.frameNumber = frame;
    t.timestampMs = timestampMs;
    t.width = uint16_t(w);
    t.height = uint16_t(h);
    const std::vector<uint8_t> payload = packetfmt::EncodeTestPicture(t);
    const play::PicturePtr drawn = play::DrawTestPicture(payload.data(), payload.size());
    return drawn ? std::vector<uint8_t>(drawn->Plane(0), drawn->Plane(0) + drawn->Bytes())
                 : std::vector<uint8_t>(size_t(w) * h * 3 / 2, 16);
}

svacenc::Config SvacConfig(const StreamParams &params)
{
    svacenc::Config config;
    config.width = params.width;
    config.height = params.height;
    config.gop = params.gop;
    // With no bit budget given, each picture gets width*height/40 bits: 704*576/40 = 10137.
    config.target_bits = params.bitsPerPicture > 0 ? params.bitsPerPicture : params.width * params.height / 40;
    config.qp = 28;
    config.min_qp = 24;
    config.search_range = 8;
    // The partition search costs a fifth of the encoding time for a few macroblocks.
    config.partitions = false;
    // An empty key leaves the cipher off; any other key turns on cipher mode 2 with the key's
    // bytes.
    if (!params.key.empty()) {
        config.cipher = 2;
        config.key.assign(params.key.begin(), params.key.end());
    }
    return config;
}

int64_t FrameTime(const StreamParams &params, int frame)
{
    // Each frame's time is computed from the start rather than accumulated, so rounding never
    // drifts: at 15 fps, frames 1 and 2 fall at 66 and 133 ms.
    return params.startMs + frame * 1000LL / params.fps;
}

// Frames of one chunk: kSvacChunkGops groups of pictures.
int ChunkFrames(const StreamParams &params)
{
    // max(1, gop) keeps a zero or negative picture group from making empty chunks.
    return kSvacChunkGops * std::max(1, params.gop);
}

}  // namespace

// Encodes frames [first, last) of one chunk with a fresh encoder, so chunks share no encoder state
// and can run on separate threads. coded, when given, must already hold a slot for every frame of
// the stream, since results go to their absolute frame index; recon receives the encoder's
// reconstruction after each picture, in order.
bool EncodeSvacChunk(const StreamParams &params, int chunk, std::vector<svacenc::Coded> *coded,
                     std::vector<svacenc::Yuv> *recon)
{
    const int frames = params.seconds * params.fps;
    const int length = ChunkFrames(params);
    // The last chunk is cut at the stream's end; a chunk past the end encodes nothing.
    const int first = chunk * length, last = std::min(frames, first + length);
    svacenc::Encoder encoder(SvacConfig(params));
    if (!encoder.ok()) {
        std::fprintf(stderr, "DemoDevice: %s\n", encoder.error().c_str());
        return false;
    }
    for (int f = first; f < last; ++f) {
        packetfmt::TestPicture t;
        t.frameNumber = uint32_t(f);
        t.timestampMs = FrameTime(params, f);
        t.width = uint16_t(params.width);
        t.height = uint16_t(params.height);
        const std::vector<uint8_t> payload = packetfmt::EncodeTestPicture(t);
        const play::PicturePtr drawn = play::DrawTestPicture(payload.data(), payload.size());
        svacenc::Yuv picture;
        // The drawn picture is copied into the encoder's buffer only when its byte count equals
        // the allocated size; any mismatch fails the chunk.
        if (!drawn || !picture.allocate(params.width, params.height) || drawn->Bytes() != picture.data.size())
            return false;
        picture.data.assign(drawn->Plane(0), drawn->Plane(0) + drawn->Bytes());
        svacenc::Coded c;
        if (!encoder.encode(picture, &c)) {
            std::fprintf(stderr, "DemoDevice: %s\n", encoder.error().c_str());
            return false;
        }
        if (coded)
            (*coded)[size_t(f)] = std::move(c);
        if (recon)
            recon->push_back(encoder.reconstruction());
    }
    return true;
}

bool EncodeSvacStream(const StreamParams &params, std::vector<svacenc::Coded> *coded)
{
    const int frames = params.seconds * params.fps;
    const int length = ChunkFrames(params);
    // Rounds up so that a partial last chunk is still encoded: 100 frames in chunks of 30 make 4
    // chunks, the last with 10 frames.
    const int chunks = (frames + length - 1) / length;
    // Sized before any thread starts, so concurrent writes to different frames never reallocate
    // the vector.
    coded->assign(size_t(frames), svacenc::Coded());
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    // Each worker claims the next chunk index from the shared counter until none remain or a chunk
    // fails. Chunks cover disjoint frames, so the workers write disjoint slots.
    auto work = [&] {
        for (int c = next++; c < chunks && ok; c = next++)
            if (!EncodeSvacChunk(params, c, coded, nullptr))
                ok = false;
    };
    const auto start = std::chrono::steady_clock::now();
    // hardware_concurrency may report 0, hence the floor of 1; the cap is 4 threads.
    const int threads = int(std::min<unsigned>(4, std::max(1u, std::thread::hardware_concurrency())));
    std::vector<std::thread> pool;
    // Starts from 1 because the calling thread works too, and never starts more threads than there
    // are chunks.
    for (int i = 1; i < std::min(threads, chunks); ++i)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("SVAC %dx%d: %d pictures in %.2f s (%.0f pictures/s on %d threads)\n", params.width, params.height,
                frames, seconds, seconds > 0 ? frames / seconds : 0.0, std::min(threads, chunks));
    return ok;
}

std::vector<uint8_t> MakeStream(const StreamParams &params)
{
    std::vector<uint8_t> out;
    const int frames = params.seconds * params.fps;
    const int64_t endMs = params.startMs + int64_t(params.seconds) * 1000;
    int64_t nextAudio = params.startMs;
    uint32_t audioSeq = 0;
    std::vector<svacenc::Coded> coded;
    // A failed SVAC encoding yields an empty vector.
    if (params.encoding == packetfmt::kEncSvac && !EncodeSvacStream(params, &coded))
        return {};
    for (int f = 0; f < frames; ++f) {
        const int64_t ts = FrameTime(params, f);
        // 320 samples at 8000 Hz last 40 ms, which matches the step of nextAudio. Every packet
        // that starts at or before the frame's time goes in before that frame, and none start at
        // or after the stream's end; at 25 fps that is one audio packet per frame.
        while (params.audio && nextAudio <= ts && nextAudio < endMs) {
            int16_t samples[320];
            for (int i = 0; i < 320; ++i)
                samples[i] = int16_t(2000.0 * std::sin(2.0 * M_PI * 440.0 * (audioSeq * 320 + i) / 8000.0));
            packetfmt::PacketInfo a;
            a.kind = packetfmt::kAudio;
            a.encoding = packetfmt::kEncPcm16;
            a.key = true;
            a.channels = 1;
            a.sampleRate = 8000;
            a.sequence = audioSeq++;
            a.timestampMs = nextAudio;
            packetfmt::AppendPacket(a, samples, sizeof samples, out);
            nextAudio += 40;
        }
        packetfmt::PacketInfo v;
        v.kind = packetfmt::kVideo;
        v.encoding = params.encoding;
        // Picture groups start every gop frames; for SVAC this is replaced by the encoder's own
        // key flag.
        v.key = f % params.gop == 0;
        v.width = uint16_t(params.width);
        v.height = uint16_t(params.height);
        v.frameRate = uint8_t(params.fps);
        v.sequence = uint32_t(f);
        v.timestampMs = ts;
        if (params.encoding == packetfmt::kEncSvac) {
            v.key = coded[size_t(f)].key;
            packetfmt::AppendPacket(v, coded[size_t(f)].stream.data(), coded[size_t(f)].stream.size(), out);
        } else if (params.encoding == packetfmt::kEncI420) {
            const std::vector<uint8_t> pic = I420Picture(params.width, params.height, uint32_t(f), ts);
            packetfmt::AppendPacket(v, pic.data(), pic.size(), out);
        } else {
            packetfmt::TestPicture t;
            t.frameNumber = uint32_t(f);
            t.timestampMs = ts;
            t.width = uint16_t(params.width);
            t.height = uint16_t(params.height);
            const std::vector<uint8_t> payload = packetfmt::EncodeTestPicture(t);
            packetfmt::AppendPacket(v, payload.data(), payload.size(), out);
        }
    }
    return out;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // Writing to path.part and then renaming means path is replaced only after all bytes were
    // written and the file closed. On any failure the part file is removed and path is left as it
    // was.
    const std::string temp = path + ".part";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool WriteText(const std::string &path, const std::string &text)
{
    return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool MakeDirs(const std::string &path)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading '/', so absolute paths work. For example, "a/b/c"
        // makes a, a/b and a/b/c; the last pass takes the whole path because find returns npos.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        // Directories that already exist count as success.
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::vector<uint8_t> MakeBmp(int width, int height, int seed)
{
    // BMP rows are padded to four bytes: a width of 5 needs 15 bytes and gets 16, while the
    // 64-pixel pictures need no padding.
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t dataSize = uint32_t(rowBytes * height);
    // 54 header bytes, the 14-byte file header and the 40-byte info header, come before the
    // pixels; fields not set stay 0, which means no compression.
    std::vector<uint8_t> b(54 + dataSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    // One colour plane at 24 bits per pixel; put32 stores values little-endian, as BMP requires.
    b[26] = 1;
    b[28] = 24;
    put32(34, dataSize);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixel bytes are blue, green, red, and the positive height makes rows bottom-up, so y
            // = 0 is the bottom row. Values wrap at 8 bits into repeating gradients, and the seed
            // shifts blue and red.
            uint8_t *p = &b[54 + size_t(y) * rowBytes + size_t(x) * 3];
            p[0] = uint8_t(x * 4 + seed * 40);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t((x + y) * 3 + seed * 90);
        }
    }
    return b;
}

}  // namespace demodevice
