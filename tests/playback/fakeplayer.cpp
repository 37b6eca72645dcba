#include "fakeplayer.h"

#include <functional>
#include <mutex>
#include <sstream>
#include <utility>

#include <play/playsdk.h>

#include "recordingplayer.h"

namespace fakeplayer {

namespace {

using testsupport::FunctionAddress;

testsupport::RecordingPlayer g_player(kPort);

void Arg(std::ostringstream& out, int value) { out << value; }
void Arg(std::ostringstream& out, float value) { out << value; }
// Pointers only as set or not: their values differ from run to run.
void Arg(std::ostringstream& out, const void* value) { out << (value == nullptr ? "null" : "ptr"); }

// Journals the call; scripted sequences are used up first, then the fixed result, else 1.
template <class... A>
int Log(const char* name, A... args)
{
    const auto write = [](std::ostringstream& out, auto value) { Arg(out, value); };
    return g_player.Record(name, testsupport::CallText(name, write, args...), 1);
}

const void* P(const void* p) { return p; }

int32_t GetFreePort(int32_t* port)
{
    const int result = Log("PLAY_GetFreePort");
    *port = g_player.FreePort();
    return result;
}
int32_t EnableLargePicAdjustment(int32_t port, int32_t enable)
{
    return Log("PLAY_EnableLargePicAdjustment", port, enable);
}
int32_t OpenStream(int32_t port, const void* header, int32_t headerSize, int32_t bufferSize)
{
    return Log("PLAY_OpenStream", port, P(header), headerSize, bufferSize);
}
int32_t SetStreamOpenMode(int32_t port, int32_t mode) { return Log("PLAY_SetStreamOpenMode", port, mode); }
int32_t SetEngine(int32_t port, int32_t a, int32_t b) { return Log("PLAY_SetEngine", port, a, b); }
int32_t Play(int32_t port, void* window) { return Log("PLAY_Play", port, P(window)); }
int32_t SetPlaySpeed(int32_t port, float speed) { return Log("PLAY_SetPlaySpeed", port, speed); }
int32_t SetPlayDirection(int32_t port, int32_t reverse) { return Log("PLAY_SetPlayDirection", port, reverse); }
int32_t SetDemuxCallBack(int32_t port, PLAY_DemuxCallBack cb, void* user)
{
    return Log("PLAY_SetDemuxCallBack", port, FunctionAddress(cb), P(user));
}
int32_t SetVisibleDecodeCallBack(int32_t port, PLAY_VisibleDecodeCallBack cb, void* user)
{
    return Log("PLAY_SetVisibleDecodeCallBack", port, FunctionAddress(cb), P(user));
}
int32_t SetDataCallBack(int32_t port, PLAY_DataCallBack cb, void* user)
{
    return Log("PLAY_SetDataCallBack", port, FunctionAddress(cb), P(user));
}
int32_t SetEncTypeChangeCallBackEx(int32_t port, PLAY_EncTypeChangeCallBack cb, void* user)
{
    return Log("PLAY_SetEncTypeChangeCallBackEx", port, FunctionAddress(cb), P(user));
}
int32_t SetDisplayCallBack(int32_t port, PLAY_DisplayCallBack cb, void* user)
{
    return Log("PLAY_SetDisplayCallBack", port, FunctionAddress(cb), P(user));
}
int32_t RigisterDrawFun(int32_t port, PLAY_DrawFun cb, void* user)
{
    return Log("PLAY_RigisterDrawFun", port, FunctionAddress(cb), P(user));
}
int32_t SetColor(int32_t port, int32_t region, int32_t a, int32_t b, int32_t c, int32_t d)
{
    return Log("PLAY_SetColor", port, region, a, b, c, d);
}
int32_t SetDisplayRegion(int32_t port, int32_t region, const PLAY_RECT*, void* window, int32_t enable)
{
    return Log("PLAY_SetDisplayRegion", port, region, P(window), enable);
}
int32_t InputData(int32_t port, const void*, int32_t size) { return Log("PLAY_InputData", port, size); }
int32_t GetBufferValue(int32_t port, int32_t kind) { return Log("PLAY_GetBufferValue", port, kind); }
int32_t ResetBuffer(int32_t port, int32_t kind) { return Log("PLAY_ResetBuffer", port, kind); }
int32_t ResetSourceBuffer(int32_t port) { return Log("PLAY_ResetSourceBuffer", port); }
int32_t Flush(int32_t port) { return Log("PLAY_Flush", port); }
int32_t Pause(int32_t port, int32_t pause) { return Log("PLAY_Pause", port, pause); }
int32_t OneByOne(int32_t port) { return Log("PLAY_OneByOne", port); }
std::mutex g_hookLock;
std::function<void()> g_stopHook;

int32_t Stop(int32_t port)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_stopHook;
    }
    if (hook) {
        hook();
    }
    return Log("PLAY_Stop", port);
}
int32_t CloseStream(int32_t port) { return Log("PLAY_CloseStream", port); }
int32_t ReleasePort(int32_t port) { return Log("PLAY_ReleasePort", port); }
int32_t StopSoundShare(int32_t port) { return Log("PLAY_StopSoundShare", port); }
int32_t PlaySoundShare(int32_t port) { return Log("PLAY_PlaySoundShare", port); }
// Not journalled: the audio walk makes 256 calls.
int32_t ChooseAudio(int32_t, int32_t, int32_t) { return 1; }
int32_t AdjustWaveAudio(int32_t port, int32_t volume) { return Log("PLAY_AdjustWaveAudio", port, volume); }
int32_t OpenPlayGroup() { return Log("PLAY_OpenPlayGroup") != 0 ? kGroup : 0; }
int32_t AddToPlayGroup(int32_t group, int32_t port) { return Log("PLAY_AddToPlayGroup", group, port); }
int32_t DelFromPlayGroup(int32_t group, int32_t port) { return Log("PLAY_DelFromPlayGroup", group, port); }
int32_t PausePlayGroup(int32_t group, int32_t pause) { return Log("PLAY_PausePlayGroup", group, pause); }
int32_t SetPlayGroupDirection(int32_t group, int32_t reverse)
{
    return Log("PLAY_SetPlayGroupDirection", group, reverse);
}
int32_t SetPlayGroupSpeed(int32_t group, float speed) { return Log("PLAY_SetPlayGroupSpeed", group, speed); }
int32_t StepPlayGroup(int32_t group) { return Log("PLAY_StepPlayGroup", group); }
int32_t ClosePlayGroup(int32_t group) { return Log("PLAY_ClosePlayGroup", group); }

}  // namespace

void FillResolveTable(testsupport::TestHost& host)
{
    const std::pair<const char*, const void*> play[] = {
        {"PLAY_GetFreePort", FunctionAddress(&GetFreePort)},
        {"PLAY_EnableLargePicAdjustment", FunctionAddress(&EnableLargePicAdjustment)},
        {"PLAY_OpenStream", FunctionAddress(&OpenStream)},
        {"PLAY_SetStreamOpenMode", FunctionAddress(&SetStreamOpenMode)},
        {"PLAY_SetEngine", FunctionAddress(&SetEngine)},
        {"PLAY_Play", FunctionAddress(&Play)},
        {"PLAY_SetPlaySpeed", FunctionAddress(&SetPlaySpeed)},
        {"PLAY_SetPlayDirection", FunctionAddress(&SetPlayDirection)},
        {"PLAY_SetDemuxCallBack", FunctionAddress(&SetDemuxCallBack)},
        {"PLAY_SetVisibleDecodeCallBack", FunctionAddress(&SetVisibleDecodeCallBack)},
        {"PLAY_SetDataCallBack", FunctionAddress(&SetDataCallBack)},
        {"PLAY_SetEncTypeChangeCallBackEx", FunctionAddress(&SetEncTypeChangeCallBackEx)},
        {"PLAY_SetDisplayCallBack", FunctionAddress(&SetDisplayCallBack)},
        {"PLAY_RigisterDrawFun", FunctionAddress(&RigisterDrawFun)},
        {"PLAY_SetColor", FunctionAddress(&SetColor)},
        {"PLAY_SetDisplayRegion", FunctionAddress(&SetDisplayRegion)},
        {"PLAY_InputData", FunctionAddress(&InputData)},
        {"PLAY_GetBufferValue", FunctionAddress(&GetBufferValue)},
        {"PLAY_ResetBuffer", FunctionAddress(&ResetBuffer)},
        {"PLAY_ResetSourceBuffer", FunctionAddress(&ResetSourceBuffer)},
        {"PLAY_Flush", FunctionAddress(&Flush)},
        {"PLAY_Pause", FunctionAddress(&Pause)},
        {"PLAY_OneByOne", FunctionAddress(&OneByOne)},
        {"PLAY_Stop", FunctionAddress(&Stop)},
        {"PLAY_CloseStream", FunctionAddress(&CloseStream)},
        {"PLAY_ReleasePort", FunctionAddress(&ReleasePort)},
        {"PLAY_StopSoundShare", FunctionAddress(&StopSoundShare)},
        {"PLAY_PlaySoundShare", FunctionAddress(&PlaySoundShare)},
        {"PLAY_ChooseAudio", FunctionAddress(&ChooseAudio)},
        {"PLAY_AdjustWaveAudio", FunctionAddress(&AdjustWaveAudio)},
        {"PLAY_OpenPlayGroup", FunctionAddress(&OpenPlayGroup)},
        {"PLAY_AddToPlayGroup", FunctionAddress(&AddToPlayGroup)},
        {"PLAY_DelFromPlayGroup", FunctionAddress(&DelFromPlayGroup)},
        {"PLAY_PausePlayGroup", FunctionAddress(&PausePlayGroup)},
        {"PLAY_SetPlayGroupDirection", FunctionAddress(&SetPlayGroupDirection)},
        {"PLAY_SetPlayGroupSpeed", FunctionAddress(&SetPlayGroupSpeed)},
        {"PLAY_StepPlayGroup", FunctionAddress(&StepPlayGroup)},
        {"PLAY_ClosePlayGroup", FunctionAddress(&ClosePlayGroup)},
    };
    testsupport::SetFunctions(host, "play", play);
}

void Reset()
{
    g_player.Reset();
    SetStopHook(nullptr);
}

void SetStopHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_stopHook = std::move(hook);
}

testsupport::RecordingPlayer& Player() { return g_player; }

}  // namespace fakeplayer
