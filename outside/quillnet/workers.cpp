/*
 * Runs the worker threads that feed an endpoint's callbacks. A live worker loops a packet list
 * forever with fresh times and sequence numbers. A transfer walks a clip, paced or rate-limited,
 * and may save it to a file. A talk worker sends 40 ms audio blocks. Each Start function hands
 * StartWorker a lambda that captures shared pointers, which keeps the endpoint and the data alive
 * for the thread. Workers stop when SleepUntil or WaitWhilePaused returns false, or when
 * WithCallbacks reports the endpoint closed. The transfer rereads TransferControl on every round
 * and applies a generation change before it sends the next packet.
 */
#include "workers.h"

#include "state.h"

#include <foundation/FilePlace.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quillnet {

namespace {

using Clock = std::chrono::steady_clock;
using packetfmt::Packet;

// Keeps the running-worker count while a worker thread lives.
struct WorkerCount {
    // The destructor runs on every exit path of a worker, so RunningWorkers drops even on an early
    // return.
    WorkerCount() { ++RunningWorkers(); }
    ~WorkerCount() { --RunningWorkers(); }
};

// Forward order is every index in turn. Reverse order keeps only video, grouped from each key
// frame, and drops video before the first key frame. For example, V0key A1 V2 V3key V4 gives
// groups [0,2] and [3,4], so the order is 3,4,0,2.
std::vector<size_t> BuildOrder(const Clip &clip, bool reverse)
{
    std::vector<size_t> order;
    const size_t n = clip.packets.size();
    if (!reverse) {
        order.reserve(n);
        for (size_t i = 0; i < n; ++i)
            order.push_back(i);
        return order;
    }
    // Groups of pictures from the last to the first, each in decoding order; no audio.
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < n; ++i) {
        const Packet &p = clip.At(i);
        if (p.info.kind != packetfmt::kVideo)
            continue;
        if (p.info.key)
            groups.emplace_back();
        if (!groups.empty())
            groups.back().push_back(i);
    }
    for (auto g = groups.rbegin(); g != groups.rend(); ++g)
        order.insert(order.end(), g->begin(), g->end());
    return order;
}

size_t PositionAt(const Clip &clip, const std::vector<size_t> &order, int64_t ts, bool reverse)
{
    // Forward finds the first packet at or after ts. Reverse finds the first key frame at or
    // before ts, which is the latest group starting no later than ts. order.size() means none was
    // found, which ends the transfer.
    for (size_t i = 0; i < order.size(); ++i) {
        const Packet &p = clip.At(order[i]);
        if (!reverse && p.info.timestampMs >= ts)
            return i;
        if (reverse && p.info.key && p.info.timestampMs <= ts)
            return i;
    }
    return order.size();
}

size_t PositionAtBytes(const Clip &clip, const std::vector<size_t> &order, int64_t bytes)
{
    int64_t sum = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        // Gives the first position where the bytes before it reach the target. With sizes
        // 100,200,300 and target 250, the sum is 300 at i=2, so the result is 2.
        if (sum >= bytes)
            return i;
        sum += int64_t(clip.At(order[i]).bytes.size());
    }
    return order.size();
}

void RunTransfer(std::shared_ptr<Endpoint> ep, std::shared_ptr<const Clip> clip, TransferOptions opt)
{
    WorkerCount count;
    // The file is written beside the path and put there whole once every block came.
    Foundation::PendingFile save;
    // A path that fails to open leaves the transfer running without saving.
    const bool saving = !opt.saveFile.empty() && save.OpenPath(opt.saveFile);
    // Callbacks take a 32-bit total, so larger clips report 0xFFFFFFFF.
    const uint32_t total = uint32_t(std::min<uint64_t>(clip->totalBytes, 0xFFFFFFFFu));
    uint64_t done = 0;
    // The value sent is bytes done, -1 at the end or -2 on failure. opt.timePosition chooses which
    // callback receives it.
    auto report = [&](int32_t value) {
        WithCallbacks(*ep, [&](Callbacks &cb) {
            if (opt.timePosition) {
                if (cb.timePosition)
                    cb.timePosition(ep->handle, total, value, 0, ep->record, cb.positionUser);
            } else if (cb.position) {
                cb.position(ep->handle, total, value, cb.positionUser);
            }
        });
    };
    TransferControl ctl = ep->Control();
    bool reverse = ctl.reverse;
    std::vector<size_t> order = BuildOrder(*clip, reverse);
    size_t pos = 0;
    unsigned generation = ctl.generation;
    auto baseWall = Clock::now();
    // Pacing anchor: a packet is due at baseWall plus |timestamp - baseTs| scaled by speed.
    int64_t baseTs = order.empty() ? 0 : clip->At(order[0]).info.timestampMs;
    auto lastReport = Clock::now();
    auto nextDue = Clock::now();  // rate limit: when the next packet may go
    for (;;) {
        if (!ep->WaitWhilePaused())
            break;
        ctl = ep->Control();
        if (ctl.fail) {
            report(-2);
            break;
        }
        if (ctl.generation != generation) {
            // At the end of the order, the last packet's time stands in for the position, so
            // flipping direction after the end still finds a place.
            const int64_t current = pos < order.size() ? clip->At(order[pos]).info.timestampMs
                                                       : (order.empty() ? 0 : clip->At(order.back()).info.timestampMs);
            if (ctl.reverse != reverse) {
                reverse = ctl.reverse;
                order = BuildOrder(*clip, reverse);
                pos = PositionAt(*clip, order, current, reverse);
            }
            // INT64_MIN and a negative byte count mean no seek, and a time seek wins over a byte
            // seek. Both are cleared and the control reread, so the generation kept below is the
            // one after clearing.
            if (ctl.seekMs != INT64_MIN || ctl.seekBytes >= 0) {
                pos = ctl.seekMs != INT64_MIN ? PositionAt(*clip, order, ctl.seekMs, reverse)
                                              : PositionAtBytes(*clip, order, ctl.seekBytes);
                ep->ChangeControl([](TransferControl &c) {
                    c.seekMs = INT64_MIN;
                    c.seekBytes = -1;
                });
                ctl = ep->Control();
            }
            generation = ctl.generation;
            // Pacing restarts from the new position at the present moment.
            baseWall = Clock::now();
            baseTs = pos < order.size() ? clip->At(order[pos]).info.timestampMs : 0;
        }
        if (pos >= order.size()) {
            // The saved file replaces any existing one before -1 is reported; a failed commit
            // reports -2 instead.
            if (saving && !save.Commit(Foundation::Placing::Replace)) {
                report(-2);
                break;
            }
            report(-1);
            break;
        }
        const Packet &p = clip->At(order[pos]);
        if (opt.paced) {
            // speedStep is a power of two. At step 1, a packet 400 ms after baseTs is due 200 ms
            // after baseWall. fabs covers reverse order, where timestamps fall.
            const double factor = std::ldexp(1.0, ctl.speedStep);
            const double ms = std::fabs(double(p.info.timestampMs - baseTs)) / factor;
            const auto due = baseWall + std::chrono::microseconds(int64_t(ms * 1000.0));
            if (Clock::now() < due) {
                // After sleeping, the loop restarts to reread the control, since a pause or seek
                // may have come meanwhile.
                if (!ep->SleepUntil(due, generation))
                    break;
                continue;
            }
        }
        int64_t rate = opt.bytesPerSecond;
        // At top speed, topSpeedBytesPerSecond caps the rate, or becomes the rate when none was
        // set.
        if (ctl.speedStep >= kTopSpeedStep && opt.topSpeedBytesPerSecond > 0)
            rate = rate > 0 ? std::min(rate, opt.topSpeedBytesPerSecond) : opt.topSpeedBytesPerSecond;
        if (rate > 0 && Clock::now() < nextDue) {
            if (!ep->SleepUntil(nextDue, generation))
                break;
            continue;
        }
        int taken = -1;
        WithCallbacks(*ep, [&](Callbacks &cb) {
            RunDataHook(ep->handle);
            // With no data callback, the packet counts as taken. A negative return stops the
            // worker; 0 retries the same packet after 10 ms.
            taken = cb.data ? cb.data(ep->handle, 0, p.bytes.data(), uint32_t(p.bytes.size()), cb.dataUser) : 1;
        });
        if (taken < 0)
            break;
        if (taken == 0) {
            if (!ep->SleepUntil(Clock::now() + std::chrono::milliseconds(10), generation))
                break;
            continue;
        }
        if (saving && !save.Write(reinterpret_cast<const char *>(p.bytes.data()), p.bytes.size())) {
            report(-2);
            break;
        }
        done += p.bytes.size();
        ep->flux += long(p.bytes.size());
        if (rate > 0)
            nextDue = std::max(nextDue, Clock::now()) +
                      std::chrono::microseconds(int64_t(p.bytes.size()) * 1000000 / rate);
        ++pos;
        // Progress is reported at most every 200 ms, capped at the int32 maximum.
        if (Clock::now() - lastReport >= std::chrono::milliseconds(200)) {
            report(int32_t(std::min<uint64_t>(done, 0x7FFFFFFF)));
            lastReport = Clock::now();
        }
    }
}

void RunLive(std::shared_ptr<Endpoint> ep, std::shared_ptr<const PacketList> packets)
{
    WorkerCount count;
    const PacketList &list = *packets;
    // The list must hold at least one packet, since front and back are read.
    const int64_t first = list.front().info.timestampMs;
    int64_t interval = 40;
    for (const Packet &p : list) {
        if (p.info.kind == packetfmt::kVideo && p.info.frameRate > 0) {
            // The frame interval comes from the first video packet with a frame rate: 25 gives 40
            // ms, and 40 is the default. The loop length adds one interval after the last packet,
            // with a floor of 1 ms.
            interval = 1000 / p.info.frameRate;
            break;
        }
    }
    const int64_t duration = std::max<int64_t>(list.back().info.timestampMs - first + interval, 1);
    const unsigned generation = ep->Control().generation;
    // The device starts sending, with its first key frame, once the client listens.
    while (!ep->Current().real) {
        if (!ep->SleepUntil(Clock::now() + std::chrono::milliseconds(5), generation))
            return;
    }
    const auto startWall = Clock::now();
    const int64_t startLocal = packetfmt::LocalNowMs();
    uint32_t videoSeq = 0, audioSeq = 0;
    std::vector<uint8_t> bytes;
    for (int64_t cycle = 0;; ++cycle) {
        for (const Packet &p : list) {
            // Every offset counts from startWall, so sleeps do not drift across cycles; cycle 2 of
            // a 1000 ms list sends its first packet 2000 ms in.
            const int64_t offset = cycle * duration + (p.info.timestampMs - first);
            if (!ep->SleepUntil(startWall + std::chrono::milliseconds(offset), generation))
                return;
            bytes = p.bytes;
            const bool video = p.info.kind == packetfmt::kVideo;
            // A copy is retimed to the local clock, with separate sequence counters for video and
            // audio.
            packetfmt::RetimePacket(bytes.data(), bytes.size(), startLocal + offset, video ? videoSeq++ : audioSeq++);
            const bool open = WithCallbacks(*ep, [&](Callbacks &cb) {
                RunDataHook(ep->handle);
                if (cb.real)
                    cb.real(ep->handle, 0, bytes.data(), uint32_t(bytes.size()), cb.dataUser);
            });
            if (!open)
                return;
            ep->flux += long(bytes.size());
        }
    }
}

std::vector<uint8_t> ToneBlock(int64_t ts, uint32_t seq, double hz)
{
    // 320 samples at 8000 Hz make 40 ms. seq*320+i carries the phase across blocks, so consecutive
    // blocks join without a jump.
    int16_t samples[320];
    for (int i = 0; i < 320; ++i)
        samples[i] = int16_t(3000.0 * std::sin(2.0 * M_PI * hz * double(seq * 320 + i) / 8000.0));
    packetfmt::PacketInfo info;
    info.kind = packetfmt::kAudio;
    info.encoding = packetfmt::kEncPcm16;
    info.key = true;
    info.channels = 1;
    info.sampleRate = 8000;
    info.sequence = seq;
    info.timestampMs = ts;
    std::vector<uint8_t> out;
    packetfmt::AppendPacket(info, samples, sizeof samples, out);
    return out;
}

void RunTalk(std::shared_ptr<Endpoint> ep, std::shared_ptr<const PacketList> audio)
{
    WorkerCount count;
    const auto start = Clock::now();
    const unsigned generation = ep->Control().generation;
    size_t next = 0;
    for (uint32_t seq = 0;; ++seq) {
        // Blocks are timed from start, one every 40 ms, so a late wake does not shift later
        // blocks.
        if (!ep->SleepUntil(start + std::chrono::milliseconds(40 * int64_t(seq)), generation))
            return;
        std::vector<uint8_t> device;
        if (audio && !audio->empty()) {
            // Cycles through the given audio; with none, a 440 Hz tone stands for the device.
            device = (*audio)[next].bytes;
            next = (next + 1) % audio->size();
        } else {
            device = ToneBlock(packetfmt::LocalNowMs(), seq, 440.0);
        }
        bool capture = false;
        {
            // capture is read under talkMutex, the lock its setter shares.
            std::lock_guard<std::mutex> lock(State::Get().talkMutex);
            capture = State::Get().capture;
        }
        const std::vector<uint8_t> local = capture ? ToneBlock(packetfmt::LocalNowMs(), seq, 660.0)
                                                   : std::vector<uint8_t>();
        const bool open = WithCallbacks(*ep, [&](Callbacks &cb) {
            // Without a talk callback, blocks are dropped but the loop keeps time.
            if (!cb.talk)
                return;
            cb.talk(ep->handle, reinterpret_cast<const char *>(device.data()), uint32_t(device.size()), 1, cb.dataUser);
            if (!local.empty())
                cb.talk(ep->handle, reinterpret_cast<const char *>(local.data()), uint32_t(local.size()), 0, cb.dataUser);
        });
        if (!open)
            return;
    }
}

}  // namespace

void StartLive(const std::shared_ptr<Endpoint> &ep, std::shared_ptr<const PacketList> packets)
{
    ep->StartWorker([ep, packets] { RunLive(ep, packets); });
}

void StartTransfer(const std::shared_ptr<Endpoint> &ep, std::shared_ptr<const Clip> clip,
                   const TransferOptions &options)
{
    ep->StartWorker([ep, clip, options] { RunTransfer(ep, clip, options); });
}

void StartTalk(const std::shared_ptr<Endpoint> &ep, std::shared_ptr<const PacketList> audio)
{
    ep->StartWorker([ep, audio] { RunTalk(ep, audio); });
}

}  // namespace quillnet
