/*
 * Recomputes the demo device's SVAC pictures so a test can match the digests a window journaled.
 * ParamsOf reads a stream file's generation parameters back from its video packets. FrameHash and
 * FrameNumberOf re-encode the chunk holding a frame with demodevice::EncodeSvacChunk and hash its
 * reconstruction through RgbHash. RgbHash converts to RGB32 and runs FNV-1a 64 over each row's
 * visible bytes. A frame number splits into a chunk of kSvacChunkGops times gop frames and an
 * index within that chunk.
 */
#include "demoframes.h"

#include "brevixrun.h"
#include "packetfmt.h"
#include "scale_core.h"
#include "yuvpicture.h"

#include <cstdio>
#include <map>
#include <vector>

std::string RgbHash(const svacenc::Yuv& yuv, int width, int height)
{
    const scalecore::YuvPicture src = testsupport::PictureOf(yuv);
    const bool own = width == yuv.width && height == yuv.height;
    // At the picture's own size the rows are packed; otherwise each row is padded to a multiple of
    // 16 pixels (width 350 gives 352*4 = 1408 bytes), and one spare row is allocated.
    const size_t stride = own ? size_t(width) * 4 : size_t((width + 15) / 16 * 16) * 4;
    std::vector<uint8_t> rgb(stride * size_t(height + (own ? 0 : 1)));
    if (!scalecore::ToRgb32(src, rgb.data(), width, height, stride, !own))
        return {};
    uint64_t hash = 1469598103934665603ull;
    // Only width*4 bytes of each row are hashed, so padding never enters the digest.
    for (int y = 0; y < height; ++y)
        for (size_t x = 0; x < size_t(width) * 4; ++x)
            hash = (hash ^ rgb[size_t(y) * stride + x]) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string RgbHash(const svacenc::Yuv& yuv)
{
    return RgbHash(yuv, yuv.width, yuv.height);
}

// The demo device's stream file as generation parameters, read back from its packets.
bool ParamsOf(const QString& file, demodevice::StreamParams* params)
{
    const QByteArray bytes = ReadFile(file);
    int frames = 0, keys = 0, secondKey = -1;
    for (const packetfmt::Packet& p : packetfmt::ParseAll(bytes.constData(), size_t(bytes.size()))) {
        if (p.info.kind != packetfmt::kVideo)
            continue;
        if (frames == 0) {
            params->encoding = p.info.encoding;
            params->width = p.info.width;
            params->height = p.info.height;
            params->fps = p.info.frameRate;
            params->startMs = p.info.timestampMs;
        }
        // keys++ == 1 holds at the second key frame: with key frames at 0 and 25, gop becomes 25.
        // With a single key frame, gop is the whole frame count.
        if (p.info.key && keys++ == 1)
            secondKey = frames;
        ++frames;
    }
    if (frames == 0 || params->fps == 0 || params->encoding != packetfmt::kEncSvac)
        return false;
    // Integer division, so frames after the last whole second are dropped.
    params->seconds = frames / params->fps;
    params->gop = secondKey > 0 ? secondKey : frames;
    return true;
}

std::string FrameHash(const demodevice::StreamParams& params, int frame)
{
    return FrameHash(params, frame, std::string());
}

std::string FrameHash(const demodevice::StreamParams& params, int frame, const std::string& size)
{
    const int chunkFrames = demodevice::kSvacChunkGops * params.gop;
    if (frame < 0 || chunkFrames <= 0)
        return {};
    std::vector<svacenc::Yuv> recon;
    // With chunkFrames 100, frame 250 re-encodes chunk 2 and takes its picture 50.
    if (!demodevice::EncodeSvacChunk(params, frame / chunkFrames, nullptr, &recon))
        return {};
    const size_t index = size_t(frame % chunkFrames);
    if (index >= recon.size())
        return {};
    int width = recon[index].width, height = recon[index].height;
    // A size that does not parse as two numbers gives an empty digest rather than falling back to
    // the picture's own size.
    if (!size.empty() && std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2)
        return {};
    return RgbHash(recon[index], width, height);
}

int FrameNumberOf(const demodevice::StreamParams& params, const std::string& digest, const std::string& size,
                  int near, int reach)
{
    const int chunkFrames = demodevice::kSvacChunkGops * params.gop;
    // Without a size, the stream's own dimensions are used for every picture.
    int width = params.width, height = params.height;
    if (chunkFrames <= 0 || digest.empty() || (!size.empty() && std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2))
        return -1;
    // Each chunk is encoded once, its pictures' digests kept.
    std::map<int, std::vector<std::string>> chunks;
    const auto digestOf = [&](int frame) -> std::string {
        const int chunk = frame / chunkFrames;
        auto found = chunks.find(chunk);
        if (found == chunks.end()) {
            std::vector<svacenc::Yuv> recon;
            std::vector<std::string> digests;
            if (demodevice::EncodeSvacChunk(params, chunk, nullptr, &recon))
                for (const svacenc::Yuv& yuv : recon)
                    digests.push_back(RgbHash(yuv, width, height));
            // A chunk that fails to encode is cached empty, so it is never encoded again and its
            // frames never match.
            found = chunks.emplace(chunk, std::move(digests)).first;
        }
        const size_t index = size_t(frame % chunkFrames);
        return index < found->second.size() ? found->second[index] : std::string();
    };
    const int last = params.seconds * params.fps - 1;
    // At each distance the earlier frame is tried first, so it wins a tie; distance 0 checks near
    // twice, and frames outside 0..last are skipped.
    for (int distance = 0; distance <= reach; ++distance)
        for (int frame : {near - distance, near + distance})
            if (frame >= 0 && frame <= last && digestOf(frame) == digest)
                return frame;
    return -1;
}
