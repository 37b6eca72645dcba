// The decoder alone on a stream of the packet format, for the live-window benchmarks: every SVAC
// video packet from the first key frame through the decoder library, each picture taken and
// given back untouched; the CPU of the calling thread only. Either back to back, or paced: each
// packet waits for its time at the stream's frame rate, as a live stream arrives. A thread that
// sleeps between pictures finds its caches and the core colder at each wake-up, so the paced
// figure is the cost of decoding live, the back-to-back one the decoder's best.
#ifndef BENCH_LIVEWINDOWS_DECODEALONE_H
#define BENCH_LIVEWINDOWS_DECODEALONE_H

#include <dlfcn.h>
#include <errno.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "packetfmt.h"
#include "svacdec.h"

namespace livebench {

struct DecodeFigures {
    long pictures = 0;
    double cpuSeconds = 0;
    int frameRate = 0;  // of the first picture decoded; 0 when none
};

inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Sleeps until `due` on the monotonic clock.
inline void SleepUntil(const timespec &due)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

// Decodes the stream with the library at libraryPath, over again (a fresh decoder each pass)
// until the passes have taken at least minSeconds of CPU, or with `paced` at least minSeconds
// of wall time; a stream that gives no picture stops after one pass. Paced, each video packet
// is fed at its time stamp's distance from the first key frame's (each pass starts anew). No
// pictures when the library cannot be loaded.
inline DecodeFigures DecodeAlone(const std::string &libraryPath, const std::vector<packetfmt::Packet> &packets,
                                 double minSeconds = 0, bool paced = false)
{
    DecodeFigures figures;
    void *lib = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return figures;
    auto symbol = [lib](const char *name) { return dlsym(lib, name); };
    auto caps = reinterpret_cast<decltype(&ZQ_SVAC_Dec_GetCPUCaps)>(symbol("ZQ_SVAC_Dec_GetCPUCaps"));
    auto init = reinterpret_cast<decltype(&ZQ_SVAC_Dec_Init)>(symbol("ZQ_SVAC_Dec_Init"));
    auto open = reinterpret_cast<decltype(&ZQ_SVAC_Dec_Open)>(symbol("ZQ_SVAC_Dec_Open"));
    auto decode = reinterpret_cast<decltype(&ZQ_SVAC_Dec_Decode)>(symbol("ZQ_SVAC_Dec_Decode"));
    auto getFrame = reinterpret_cast<decltype(&ZQ_SVACDEC_ZQ_SVAC_get_output_frame)>(
        symbol("ZQ_SVACDEC_ZQ_SVAC_get_output_frame"));
    auto releaseFrame = reinterpret_cast<decltype(&ZQ_SVACDEC_ZQ_SVAC_release_output_frame)>(
        symbol("ZQ_SVACDEC_ZQ_SVAC_release_output_frame"));
    auto close = reinterpret_cast<decltype(&ZQ_SVAC_Dec_Close)>(symbol("ZQ_SVAC_Dec_Close"));
    if (!caps || !init || !open || !decode || !getFrame || !releaseFrame || !close)
        return figures;
    init(caps());
    std::vector<uint8_t> extension(sizeof(extension_data_record));
    auto *ext = reinterpret_cast<extension_data_record *>(extension.data());
    const double start = ThreadCpuSeconds();
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    const auto wallSeconds = [&started] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec - started.tv_sec) + double(now.tv_nsec - started.tv_nsec) * 1e-9;
    };
    do {
        void *handle = open();
        if (!handle)
            break;
        const long before = figures.pictures;
        bool keySeen = false;
        bool passStarted = false;
        int64_t firstStamp = 0;
        timespec passStart{};
        for (const packetfmt::Packet &p : packets) {
            if (p.info.kind != packetfmt::kVideo || p.info.encoding != packetfmt::kEncSvac)
                continue;
            keySeen = keySeen || p.info.key;
            if (!keySeen)
                continue;
            if (figures.frameRate == 0)
                figures.frameRate = p.info.frameRate;
            if (paced) {
                // At its time stamp's distance from the pass's first picture.
                if (!passStarted) {
                    passStarted = true;
                    firstStamp = p.info.timestampMs;
                    clock_gettime(CLOCK_MONOTONIC, &passStart);
                }
                const long long at = (long long)(p.info.timestampMs - firstStamp) * 1000000LL;
                timespec when = passStart;
                when.tv_sec += time_t(at / 1000000000LL);
                when.tv_nsec += long(at % 1000000000LL);
                if (when.tv_nsec >= 1000000000L) {
                    when.tv_nsec -= 1000000000L;
                    ++when.tv_sec;
                }
                SleepUntil(when);
            }
            size_t offset = 0;
            while (offset < p.payload.size()) {
                const decode_input in{p.payload.data() + offset, int32_t(p.payload.size() - offset), 0};
                const int32_t used = decode(handle, &in, ext);
                output_frame_rec rec{};
                while (getFrame(handle, &rec) == 0) {
                    ++figures.pictures;
                    releaseFrame(handle, &rec);
                    rec = output_frame_rec{};
                }
                if (used <= 0)
                    break;
                offset += size_t(used);
            }
        }
        close(handle);
        figures.cpuSeconds = ThreadCpuSeconds() - start;
        if (figures.pictures == before)
            break;
    } while ((paced ? wallSeconds() : figures.cpuSeconds) < minSeconds);
    return figures;
}

}  // namespace livebench

#endif
