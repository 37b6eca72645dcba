/*
 * Stands in for the play library in playback tests. FillResolveTable gives the host this module's
 * functions under the play library's exported names. Four of them are written by hand and the rest
 * come from RecordedPlayCalls, which logs each call into the shared RecordingPlayer and returns
 * what that player reports. Stop can run a hook that the test installs before the call is logged.
 * Reset clears the player's state and the hook between tests.
 */
#include "fakeplayer.h"

#include <functional>
#include <mutex>
#include <sstream>
#include <utility>

#include <play/playsdk.h>

#include "recordedplaycalls.h"
#include "recordingplayer.h"

namespace fakeplayer {

namespace {

using testsupport::FunctionAddress;

// The one player behind every function here. Calls takes it as a template argument.
testsupport::RecordingPlayer g_player(kPort);
using Calls = testsupport::RecordedPlayCalls<g_player, testsupport::SetPointers>;

using testsupport::SetPointers;

int32_t SetDisplayRegion(int32_t port, int32_t region, const PLAY_RECT*, void* window, int32_t enable)
{
    // The region rectangle is not logged. The window is logged through SetPointers::Pointer.
    return Calls::Log("PLAY_SetDisplayRegion", port, region, SetPointers::Pointer(window), enable);
}
std::mutex g_hookLock;
std::function<void()> g_stopHook;

int32_t Stop(int32_t port)
{
    // The hook is copied under the lock and called after the lock is released, so the hook may
    // call SetStopHook or block without deadlocking on g_hookLock.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_stopHook;
    }
    if (hook) {
        hook();
    }
    return Calls::Log("PLAY_Stop", port);
}
// Not journalled: the audio walk makes 256 calls.
int32_t ChooseAudio(int32_t, int32_t, int32_t) { return 1; }
// Gives back kGroup only when the logged call reports success, and 0 otherwise.
int32_t OpenPlayGroup() { return Calls::Log("PLAY_OpenPlayGroup") != 0 ? kGroup : 0; }

}  // namespace

void FillResolveTable(testsupport::TestHost& host)
{
    const std::pair<const char*, const void*> play[] = {
        {"PLAY_SetDisplayRegion", FunctionAddress(&SetDisplayRegion)},
        {"PLAY_Stop", FunctionAddress(&Stop)},
        {"PLAY_ChooseAudio", FunctionAddress(&ChooseAudio)},
        {"PLAY_OpenPlayGroup", FunctionAddress(&OpenPlayGroup)},
    };
    testsupport::SetFunctions(host, "play", play);
    // Every other play function listed here is generated and logged by Calls.
    Calls::Fill(host, {"PLAY_OpenStream", "PLAY_Play", "PLAY_SetDemuxCallBack", "PLAY_SetDataCallBack",
        "PLAY_SetEncTypeChangeCallBackEx", "PLAY_SetDisplayCallBack", "PLAY_RigisterDrawFun",
        "PLAY_SetVisibleDecodeCallBack", "PLAY_GetFreePort", "PLAY_EnableLargePicAdjustment",
        "PLAY_SetStreamOpenMode", "PLAY_SetEngine", "PLAY_SetPlaySpeed", "PLAY_SetPlayDirection", "PLAY_SetColor",
        "PLAY_InputData", "PLAY_GetBufferValue", "PLAY_ResetBuffer", "PLAY_ResetSourceBuffer", "PLAY_Flush",
        "PLAY_Pause", "PLAY_OneByOne", "PLAY_CloseStream", "PLAY_ReleasePort", "PLAY_StopSoundShare",
        "PLAY_PlaySoundShare", "PLAY_AdjustWaveAudio", "PLAY_AddToPlayGroup", "PLAY_DelFromPlayGroup",
        "PLAY_PausePlayGroup", "PLAY_SetPlayGroupDirection", "PLAY_SetPlayGroupSpeed", "PLAY_StepPlayGroup",
        "PLAY_ClosePlayGroup"});
}

void Reset()
{
    g_player.Reset();
    // Clearing the hook keeps a previous test's hook from running in the next test's Stop.
    SetStopHook(nullptr);
}

void SetStopHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_stopHook = std::move(hook);
}

testsupport::RecordingPlayer& Player() { return g_player; }

}  // namespace fakeplayer
