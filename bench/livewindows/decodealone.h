// The decoder alone on a stream of the packet format, for the live-window benchmarks: every SVAC
// video packet from the first key frame through the decoder library, each picture taken and
// given back untouched; the CPU of the calling thread only.
#ifndef BENCH_LIVEWINDOWS_DECODEALONE_H
#define BENCH_LIVEWINDOWS_DECODEALONE_H

#include <dlfcn.h>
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

// Decodes the stream with the library at libraryPath, over again (a fresh decoder each pass)
// until the passes have taken at least minSeconds of CPU; a stream that gives no picture stops
// after one pass. No pictures when the library cannot be loaded.
inline DecodeFigures DecodeAlone(const std::string &libraryPath, const std::vector<packetfmt::Packet> &packets,
                                 double minSeconds = 0)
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
    do {
        void *handle = open();
        if (!handle)
            break;
        const long before = figures.pictures;
        bool keySeen = false;
        for (const packetfmt::Packet &p : packets) {
            if (p.info.kind != packetfmt::kVideo || p.info.encoding != packetfmt::kEncSvac)
                continue;
            keySeen = keySeen || p.info.key;
            if (!keySeen)
                continue;
            if (figures.frameRate == 0)
                figures.frameRate = p.info.frameRate;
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
    } while (figures.cpuSeconds < minSeconds);
    return figures;
}

}  // namespace livebench

#endif
