// The play-mode base on the player's side: demux, decode, data and picture-size callbacks,
// the frame record, host drawing through RGB32 conversion, the frame-decoded pool task and
// the traffic statistics.
#include "playmode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <new>


#include <ISorquin.h>

#include "countedpool.h"
#include "playlibrary.h"
#include "moduletasks.h"

namespace Tolvane {

namespace {

constexpr std::size_t kTrafficSamples = 10;
constexpr int kMaxInterval = 999;

CRGB32Convert::Source SourceOf(const FRAME_DECODE_INFO& picture)
{
    CRGB32Convert::Source source;
    for (int i = 0; i < 3; ++i) {
        source.plane[i] = picture.plane[i];
        source.lineSize[i] = picture.lineSize[i];
    }
    source.width = picture.width;
    source.height = picture.height;
    return source;
}

}  // namespace

// A port's last picture at its own size, converted when a snapshot asks for it. It holds the
// port's number, the library functions and whether the mode has let the port go: from then
// on it answers no picture, so a window that still shows the mode's last picture never reads
// a picture of another port that took the number. A read that the release overtook is
// dropped: the number is handed out again only after the release, so a read that found a new
// port's picture ends after the mark below was set.
class CPortPicture final : public SorquinPictureSource {
public:
    struct Functions {
        PLAY_ReadPicture_fn read = nullptr;
        SCALE_open_fn open = nullptr;
        SCALE_start_fn start = nullptr;
        SCALE_close_fn close = nullptr;
    };

    CPortPicture(int32_t port, const Functions& functions) : m_port(port), m_functions(functions) {}

    int32_t Port() const { return m_port; }
    void PortReleased() { m_released.store(true, std::memory_order_release); }

    bool Draw(std::vector<uint8_t>* rgb32, int* width, int* height) override
    {
        if (m_released.load(std::memory_order_acquire)) {
            return false;
        }
        Reading reading{this, rgb32, false, 0, 0};
        if (m_functions.read(m_port, &CPortPicture::Read, &reading) == 0 || !reading.done ||
            m_released.load(std::memory_order_acquire)) {
            return false;
        }
        *width = reading.width;
        *height = reading.height;
        return true;
    }

    static std::shared_ptr<CPortPicture> Make(HostContext* context, int32_t port)
    {
        Functions f;
        f.read = Foundation::ResolveHostFunction<std::remove_pointer_t<PLAY_ReadPicture_fn>>(
            context, PlayLibrary::kPlayModule, "PLAY_ReadPicture");
        f.open = Foundation::ResolveHostFunction<std::remove_pointer_t<SCALE_open_fn>>(
            context, PlayLibrary::kScaleModule, "SCALE_open");
        f.start = Foundation::ResolveHostFunction<std::remove_pointer_t<SCALE_start_fn>>(
            context, PlayLibrary::kScaleModule, "SCALE_start");
        f.close = Foundation::ResolveHostFunction<std::remove_pointer_t<SCALE_close_fn>>(
            context, PlayLibrary::kScaleModule, "SCALE_close");
        if (port == 0 || f.read == nullptr || f.open == nullptr || f.start == nullptr || f.close == nullptr) {
            return nullptr;
        }
        return std::make_shared<CPortPicture>(port, f);
    }

private:
    struct Reading {
        CPortPicture* self;
        std::vector<uint8_t>* rgb32;
        bool done;
        int width;
        int height;
    };

    static void Read(void* user, const FRAME_DECODE_INFO* picture)
    {
        auto* reading = static_cast<Reading*>(user);
        if (picture == nullptr || picture->width <= 0 || picture->height <= 0) {
            return;
        }
        const Functions& f = reading->self->m_functions;
        SCALE_PARAMS params{};
        params.srcWidth = picture->width;
        params.srcHeight = picture->height;
        params.srcStride = picture->lineSize[0];
        params.dstWidth = picture->width;
        params.dstHeight = picture->height;
        params.dstStride = picture->width;
        params.dstBits = SCALE_BITS_RGB32;
        params.srcFormat = SCALE_FMT_I420;
        void* handle = f.open(&params);
        if (handle == nullptr) {
            return;
        }
        try {
            reading->rgb32->resize(size_t(picture->width) * size_t(picture->height) * 4);
        } catch (const std::bad_alloc&) {
            f.close(handle);
            return;
        }
        SCALE_PLANES from{};
        SCALE_PLANES to{};
        for (int i = 0; i < 3; ++i) {
            from.plane[i] = picture->plane[i];
            from.lineSize[i] = picture->lineSize[i];
        }
        to.plane[0] = reading->rgb32->data();
        to.lineSize[0] = picture->width;
        reading->done = f.start(handle, &from, &to) == 0;
        f.close(handle);
        reading->width = picture->width;
        reading->height = picture->height;
    }

    const int32_t m_port;
    const Functions m_functions;
    std::atomic<bool> m_released{false};
};

void CPlayMode::DemuxCallBack(int32_t, const uint8_t*, int32_t, const PLAY_DEMUX_INFO* info, void*, void* user)
{
    if (user != nullptr) {
        static_cast<CPlayMode*>(user)->OnDemux(info);
    }
}

void CPlayMode::VisibleDecodeCallBack(int32_t, const FRAME_DECODE_INFO* picture, const FRAME_INFO_EX* frame,
                                      void* user)
{
    if (user != nullptr) {
        static_cast<CPlayMode*>(user)->OnDecoded(picture, frame);
    }
}

void CPlayMode::DataCallBack(const uint8_t* data, int32_t length, void* user)
{
    if (user != nullptr) {
        auto* mode = static_cast<CPlayMode*>(user);
        mode->m_streamDataSignal.Emit(mode, reinterpret_cast<char*>(const_cast<uint8_t*>(data)), length,
                                      mode->m_streamDataLock);
    }
}

void CPlayMode::EncTypeChangeCallBack(int32_t, void* user, int32_t width, int32_t height)
{
    if (user != nullptr) {
        static_cast<CPlayMode*>(user)->OnPictureSize(width, height);
    }
}

void CPlayMode::OnDemux(const PLAY_DEMUX_INFO* info)
{
    if (info != nullptr && info->type == 1) {
        m_encodeType.store(info->encodeType);
        m_frameRate.store(info->frameRate);
    }
}

void CPlayMode::OnPictureSize(int32_t width, int32_t height)
{
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        m_frameRecord.width = width;
        m_frameRecord.height = height;
    }
    if (!m_hostDraws) {
        std::map<int, int> regions;
        std::map<int, PlayRect> zooms;
        {
            std::lock_guard<std::mutex> lock(m_regionLock);
            regions = m_regions;
            zooms = m_zooms;
        }
        const PLAY_RECT whole{0, width, height, 0};
        for (const auto& entry : regions) {
            PLAY_CALL(m_context, PLAY_SetDisplayRegion, m_port.load(), entry.first, &whole, HandleOf(entry.second), 1);
            auto zoom = zooms.find(entry.second);
            if (zoom != zooms.end()) {
                const PlayRect& r = zoom->second;
                SetWindowZoom(entry.second, r.left, r.top, r.right, r.bottom);
            }
        }
    }
    EmitPictureSize(width, height);
}

const CPlayMode::ConvertedFrame* CPlayMode::ConvertLocked(const FRAME_DECODE_INFO* picture, uint32_t frameId)
{
    if (picture->width <= 0 || picture->height <= 0) {
        return nullptr;
    }
    const size_t size = size_t(picture->width) * size_t(picture->height) * 4;
    ConvertedFrame frame{nullptr, size, 0, 0, frameId};
    // Two buffers go round: the window module copies what it is shown.
    if (m_converted.size() > 1) {
        if (m_converted.front().size == size) {
            frame.buffer = std::move(m_converted.front().buffer);
        }
        m_converted.pop_front();
    }
    if (!frame.buffer) {
        frame.buffer.reset(new (std::nothrow) uint8_t[size]);
        if (!frame.buffer) {
            return nullptr;
        }
    }
    if (!m_converter.Convert(SourceOf(*picture), frame.buffer.get(), &frame.width, &frame.height)) {
        return nullptr;
    }
    m_converted.push_back(std::move(frame));
    return &m_converted.back();
}

bool CPlayMode::DrawInto(int winID, const FRAME_DECODE_INFO* picture, uint32_t frameId)
{
    PLAY_SINK_PICTURE target{};
    if (!m_sorquin->BeginFrame(winID, picture->width, picture->height, &target)) {
        return false;
    }
    bool written = false;
    std::unique_ptr<CRGB32Convert>& converter = m_drawConverters[winID];
    if (!converter) {
        converter.reset(new (std::nothrow) CRGB32Convert(m_context));
    }
    if (converter && target.stride % 4 == 0) {
        written = converter->Convert(SourceOf(*picture), target.rgb32, nullptr, nullptr, target.width, target.height,
                                     target.stride / 4, target.roomy != 0);
    }
    const int32_t port = m_port.load();
    if (!m_pictureSource || m_pictureSource->Port() != port) {
        m_pictureSource = CPortPicture::Make(m_context, port);
    }
    target.frameId = frameId;
    m_sorquin->EndFrame(winID, &target, written, m_pictureSource);
    return true;
}

void CPlayMode::LetGoOfPortPicture()
{
    std::lock_guard<std::mutex> show(m_showLock);
    if (m_pictureSource) {
        m_pictureSource->PortReleased();
        m_pictureSource.reset();
    }
}

void CPlayMode::OnDecoded(const FRAME_DECODE_INFO* picture, const FRAME_INFO_EX* frame)
{
    if (picture == nullptr || frame == nullptr || frame->type != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        if (frame->frameId == m_frameRecord.frameId) {
            return;
        }
    }
    // Windows that lend their picture get the conversion written into it; the others are
    // shown a converted copy.
    std::vector<int> copies;
    if (m_hostDraws && m_sorquin) {
        // Under the show lock, as the copies below.
        std::lock_guard<std::mutex> show(m_showLock);
        const std::vector<int> windows = GetWindows();
        for (int winID : windows) {
            if (!DrawInto(winID, picture, frame->frameId)) {
                copies.push_back(winID);
            }
        }
        // Converters of windows the mode no longer shows in go.
        for (auto it = m_drawConverters.begin(); it != m_drawConverters.end();) {
            const bool shown = std::find(windows.begin(), windows.end(), it->first) != windows.end();
            it = shown ? std::next(it) : m_drawConverters.erase(it);
        }
    }
    const uint8_t* rgb32 = nullptr;
    long rgb32Size = 0;
    SorquinFrameInfo summary{};
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        if (frame->frameId == m_frameRecord.frameId) {
            return;
        }
        if (!copies.empty()) {
            const ConvertedFrame* converted = ConvertLocked(picture, frame->frameId);
            if (converted == nullptr) {
                return;
            }
            rgb32 = converted->buffer.get();
            rgb32Size = static_cast<long>(converted->size);
        }

        uint16_t interval = 0;
        if (m_frameRecord.width != 0 && m_frameRecord.height != 0 && frame->second == m_frameRecord.second) {
            const int elapsed = (frame->frameCounter - m_frameStamp) & 0xffff;
            interval = static_cast<uint16_t>(elapsed > kMaxInterval ? kMaxInterval : elapsed);
        } else {
            m_frameStamp = static_cast<uint16_t>(frame->frameCounter);
        }

        PlayFrameRecord& r = m_frameRecord;
        r.type = frame->type;
        r.frameId = frame->frameId;
        r.frameCounter = frame->frameCounter;
        r.width = frame->width;
        r.height = frame->height;
        r.frameRate = frame->frameRate;
        r.encodeType = frame->encodeType;
        r.sequence = frame->sequence;
        r.timestampMs = frame->timestampMs;
        r.year = frame->year;
        r.month = frame->month;
        r.day = frame->day;
        r.hour = frame->hour;
        r.minute = frame->minute;
        r.second = frame->second;
        r.interval = interval;

        summary.width = picture->width;
        summary.height = picture->height;
        summary.format = kSorquinFormatRgb32;
        summary.frameRate = frame->frameRate;
        summary.frameId = frame->frameId;
    }

    // The player draws into the windows itself unless the host draws; a null picture would
    // clear the window, so only converted pictures are handed over.
    if (rgb32 != nullptr && m_sorquin) {
        // Under the show lock: a window that RemoveWindow took away gets no picture after it.
        std::lock_guard<std::mutex> show(m_showLock);
        const std::vector<int> windows = GetWindows();
        for (int winID : copies) {
            if (std::find(windows.begin(), windows.end(), winID) != windows.end()) {
                m_sorquin->ShowFrame(winID, rgb32, rgb32Size, 1, &summary);
            }
        }
    }
    EmitFrameDecodedLater();
}

void CPlayMode::EmitFrameDecodedLater()
{
    // Handlers are mostly one-shot (the first picture, a pause, a speed change): with none
    // connected a picture costs no task and no wake-up of a pool thread. One connected after
    // this check hears of the next picture.
    if (m_frameDecodedSignal.SlotCount(m_frameDecodedLock) == 0) {
        return;
    }
    // The task holds the mode only while it runs: a mode whose holders all let go meanwhile
    // is skipped, and one let go of while its handlers run goes when the task lets go of it.
    std::weak_ptr<CPlayMode> weak = weak_from_this();
    const long port = m_port.load();
    m_threads->tasks->Start([weak, port] {
        const PlayModeRef mode = weak.lock();
        if (!mode) {
            return;
        }
        try {
            mode->m_frameDecodedSignal.Emit(mode.get(), port, mode->m_frameDecodedLock);
        } catch (...) {
            // A handler's failure ends with the handler.
        }
    });
}

bool CPlayMode::GetFrameRecord(PlayFrameRecord* dest, int flag)
{
    std::lock_guard<std::mutex> lock(m_frameLock);
    if (flag != 0 || dest == nullptr || m_frameRecord.width == 0 || m_frameRecord.height == 0) {
        return false;
    }
    *dest = m_frameRecord;
    return true;
}

// ---- traffic statistics ----

int64_t CPlayMode::TrafficClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

long CPlayMode::SampleBitrate()
{
    if (!m_open.load()) {
        return 0;
    }
    int64_t total = GetStatiscFlux();
    if (total < 0) {
        total = 0;
    }
    const int64_t now = TrafficClockMs();
    int64_t bytes = 0;
    int64_t span = 0;
    {
        std::lock_guard<std::mutex> lock(m_trafficLock);
        m_traffic.push_back(TrafficSample{total, now});
        while (m_traffic.size() > kTrafficSamples) {
            m_traffic.pop_front();
        }
        // The device counts totals: the traffic of the span is the difference of its ends.
        bytes = m_traffic.back().bytes - m_traffic.front().bytes;
        span = m_traffic.back().timeMs - m_traffic.front().timeMs;
    }
    if (span <= 0 || bytes < 0 || LastBlockSize() == 0) {
        return 0;
    }
    const int64_t rate = bytes * 1000 / span;
    return static_cast<long>(rate * 8 / 1024);
}

}  // namespace Tolvane
