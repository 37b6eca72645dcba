#include "fakeplay.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>

#include <play/playsdk.h>
#include <swscale/swscale.h>

#include "recordingplayer.h"

namespace fakeplay {

namespace {

using testsupport::FunctionAddress;

testsupport::RecordingPlayer g_player(kPort);
std::mutex g_mutex;
int g_pictureWidth = 0;
int g_pictureHeight = 0;
int g_scaleHandles = 0;
// PLAY_Stop held as the library holds it while its worker decodes a picture.
std::condition_variable g_stopChanged;
bool g_holdStop = false;
int g_stopsHeld = 0;
int g_stopsReturned = 0;
constexpr auto kStopHoldLimit = std::chrono::seconds(30);

void Arg(std::ostringstream& out, int value) { out << value; }
void Arg(std::ostringstream& out, float value) { out << value; }
void Arg(std::ostringstream& out, const void* value) { out << testsupport::PointerText(value); }
void Arg(std::ostringstream& out, const char* value) { out << '"' << (value ? value : "") << '"'; }

template <class... A>
int Log(const char* name, int fallback, A... args)
{
    const auto write = [](std::ostringstream& out, auto value) { Arg(out, value); };
    return g_player.Record(name, testsupport::CallText(name, write, args...), fallback);
}

const void* P(const void* p) { return p; }

int32_t GetFreePort(int32_t* port)
{
    const int result = Log("PLAY_GetFreePort", 1);
    *port = g_player.FreePort();
    return result;
}
int32_t SetSecurityKey(int32_t port, const char* key, int32_t length)
{
    return Log("PLAY_SetSecurityKey", 1, port, key, length);
}
int32_t SetStreamOpenMode(int32_t port, int32_t mode) { return Log("PLAY_SetStreamOpenMode", 1, port, mode); }
int32_t OpenStream(int32_t port, const void* header, int32_t headerSize, int32_t bufferSize)
{
    return Log("PLAY_OpenStream", 1, port, P(header), headerSize, bufferSize);
}
int32_t SetEngine(int32_t port, int32_t a, int32_t b) { return Log("PLAY_SetEngine", 1, port, a, b); }
int32_t Play(int32_t port, void* window) { return Log("PLAY_Play", 1, port, P(window)); }
int32_t SetPlaySpeed(int32_t port, float speed) { return Log("PLAY_SetPlaySpeed", 1, port, speed); }
int32_t SetDemuxCallBack(int32_t port, PLAY_DemuxCallBack cb, void* user)
{
    return Log("PLAY_SetDemuxCallBack", 1, port, FunctionAddress(cb), P(user));
}
int32_t SetVisibleDecodeCallBack(int32_t port, PLAY_VisibleDecodeCallBack cb, void* user)
{
    return Log("PLAY_SetVisibleDecodeCallBack", 1, port, FunctionAddress(cb), P(user));
}
int32_t SetDataCallBack(int32_t port, PLAY_DataCallBack cb, void* user)
{
    return Log("PLAY_SetDataCallBack", 1, port, FunctionAddress(cb), P(user));
}
int32_t SetEncTypeChangeCallBackEx(int32_t port, PLAY_EncTypeChangeCallBack cb, void* user)
{
    return Log("PLAY_SetEncTypeChangeCallBackEx", 1, port, FunctionAddress(cb), P(user));
}
int32_t SetDisplayCallBack(int32_t port, PLAY_DisplayCallBack cb, void* user)
{
    return Log("PLAY_SetDisplayCallBack", 1, port, FunctionAddress(cb), P(user));
}
int32_t RigisterDrawFun(int32_t port, PLAY_DrawFun cb, void* user)
{
    return Log("PLAY_RigisterDrawFun", 1, port, FunctionAddress(cb), P(user));
}
int32_t GetPictureSize(int32_t port, int32_t* width, int32_t* height)
{
    const int result = Log("PLAY_GetPictureSize", 1, port);
    std::lock_guard<std::mutex> lock(g_mutex);
    *width = g_pictureWidth;
    *height = g_pictureHeight;
    return result;
}
int32_t SetPlayMethod(int32_t port, int32_t a, int32_t b, int32_t c, int32_t d)
{
    return Log("PLAY_SetPlayMethod", 1, port, a, b, c, d);
}
int32_t SetColor(int32_t port, int32_t region, int32_t a, int32_t b, int32_t c, int32_t d)
{
    return Log("PLAY_SetColor", 1, port, region, a, b, c, d);
}
int32_t InputData(int32_t port, const void* data, int32_t size) { return Log("PLAY_InputData", 1, port, size); }
int32_t Stop(int32_t port)
{
    const int result = Log("PLAY_Stop", 1, port);
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_holdStop) {
        ++g_stopsHeld;
        g_stopChanged.notify_all();
        g_stopChanged.wait_for(lock, kStopHoldLimit, [] { return !g_holdStop; });
    }
    ++g_stopsReturned;
    g_stopChanged.notify_all();
    return result;
}
int32_t CloseStream(int32_t port) { return Log("PLAY_CloseStream", 1, port); }
int32_t ResetSourceBuffer(int32_t port) { return Log("PLAY_ResetSourceBuffer", 1, port); }
int32_t ReleasePort(int32_t port) { return Log("PLAY_ReleasePort", 1, port); }
int32_t SetDisplayRegion(int32_t port, int32_t region, const PLAY_RECT* rect, void* window, int32_t enable)
{
    std::ostringstream r;
    r << '{' << rect->left << ' ' << rect->top << ' ' << rect->right << ' ' << rect->bottom << '}';
    return Log("PLAY_SetDisplayRegion", 1, port, region, r.str().c_str(), P(window), enable);
}
int32_t ChooseFrame(int32_t port, int32_t value) { return Log("PLAY_ChooseFrame", 1, port, value); }
int32_t StopSoundShare(int32_t port) { return Log("PLAY_StopSoundShare", 1, port); }
int32_t PlaySoundShare(int32_t port) { return Log("PLAY_PlaySoundShare", 1, port); }
int32_t ChooseAudio(int32_t port, int32_t channel, int32_t enable)
{
    return Log("PLAY_ChooseAudio", 1, port, channel, enable);
}
int32_t AdjustWaveAudio(int32_t port, int32_t volume) { return Log("PLAY_AdjustWaveAudio", 1, port, volume); }

void* ScaleOpen(const SCALE_PARAMS* p)
{
    const int result = Log("SCALE_open", 1, p->srcWidth, p->srcHeight, p->srcStride, p->dstWidth, p->dstHeight,
                           p->dstStride, p->dstBits, p->srcFormat, p->flags, p->reserved);
    std::lock_guard<std::mutex> lock(g_mutex);
    return result != 0 ? reinterpret_cast<void*>(uintptr_t(0x5000 + ++g_scaleHandles)) : nullptr;
}
// Writes each RGB32 pixel as 0xFF000000 | the luma sample, so tests can trace the picture.
int32_t ScaleStart(void* handle, const SCALE_PLANES* src, const SCALE_PLANES* dst)
{
    const int result = Log("SCALE_start", 0, P(handle), src->lineSize[0], src->lineSize[1], src->lineSize[2],
                           P(src->plane[3]), dst->lineSize[0], P(dst->plane[1]));
    if (result == 0 && src->plane[0] != nullptr && dst->plane[0] != nullptr) {
        // The fixture's pictures are 4 x 2.
        auto* out = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(dst->plane[0]));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < dst->lineSize[0]; ++x) {
                out[y * dst->lineSize[0] + x] = 0xff000000u | src->plane[0][y * src->lineSize[0] + x];
            }
        }
    }
    return result;
}
void ScaleClose(void* handle) { Log("SCALE_close", 0, P(handle)); }

}  // namespace

void FillResolveTable(testsupport::TestHost& host)
{
    const std::pair<const char*, const void*> play[] = {
        {"PLAY_GetFreePort", FunctionAddress(&GetFreePort)},
        {"PLAY_SetSecurityKey", FunctionAddress(&SetSecurityKey)},
        {"PLAY_SetStreamOpenMode", FunctionAddress(&SetStreamOpenMode)},
        {"PLAY_OpenStream", FunctionAddress(&OpenStream)},
        {"PLAY_SetEngine", FunctionAddress(&SetEngine)},
        {"PLAY_Play", FunctionAddress(&Play)},
        {"PLAY_SetPlaySpeed", FunctionAddress(&SetPlaySpeed)},
        {"PLAY_SetDemuxCallBack", FunctionAddress(&SetDemuxCallBack)},
        {"PLAY_SetVisibleDecodeCallBack", FunctionAddress(&SetVisibleDecodeCallBack)},
        {"PLAY_SetDataCallBack", FunctionAddress(&SetDataCallBack)},
        {"PLAY_SetEncTypeChangeCallBackEx", FunctionAddress(&SetEncTypeChangeCallBackEx)},
        {"PLAY_SetDisplayCallBack", FunctionAddress(&SetDisplayCallBack)},
        {"PLAY_RigisterDrawFun", FunctionAddress(&RigisterDrawFun)},
        {"PLAY_GetPictureSize", FunctionAddress(&GetPictureSize)},
        {"PLAY_SetPlayMethod", FunctionAddress(&SetPlayMethod)},
        {"PLAY_SetColor", FunctionAddress(&SetColor)},
        {"PLAY_InputData", FunctionAddress(&InputData)},
        {"PLAY_Stop", FunctionAddress(&Stop)},
        {"PLAY_CloseStream", FunctionAddress(&CloseStream)},
        {"PLAY_ResetSourceBuffer", FunctionAddress(&ResetSourceBuffer)},
        {"PLAY_ReleasePort", FunctionAddress(&ReleasePort)},
        {"PLAY_SetDisplayRegion", FunctionAddress(&SetDisplayRegion)},
        {"PLAY_ChooseFrame", FunctionAddress(&ChooseFrame)},
        {"PLAY_StopSoundShare", FunctionAddress(&StopSoundShare)},
        {"PLAY_PlaySoundShare", FunctionAddress(&PlaySoundShare)},
        {"PLAY_ChooseAudio", FunctionAddress(&ChooseAudio)},
        {"PLAY_AdjustWaveAudio", FunctionAddress(&AdjustWaveAudio)},
    };
    testsupport::SetFunctions(host, "play", play);
    host.SetFunction("swscale", "SCALE_open", const_cast<void*>(FunctionAddress(&ScaleOpen)));
    host.SetFunction("swscale", "SCALE_start", const_cast<void*>(FunctionAddress(&ScaleStart)));
    host.SetFunction("swscale", "SCALE_close", const_cast<void*>(FunctionAddress(&ScaleClose)));
}

void Reset()
{
    g_player.Reset();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pictureWidth = 0;
    g_pictureHeight = 0;
    g_holdStop = false;
    g_stopsHeld = 0;
    g_stopsReturned = 0;
}

void HoldStop()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_holdStop = true;
}

void ReleaseStop()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_holdStop = false;
    g_stopChanged.notify_all();
}

bool WaitStopHeld(int count)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_stopChanged.wait_for(lock, kStopHoldLimit, [count] { return g_stopsHeld >= count; });
}

int StopsReturned()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_stopsReturned;
}

void SetPictureSize(int width, int height)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pictureWidth = width;
    g_pictureHeight = height;
}

testsupport::RecordingPlayer& Player() { return g_player; }

}  // namespace fakeplay
