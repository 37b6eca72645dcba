/*
 * Implements the player functions that need more than a logged call and a scripted answer.
 * Per-port state keeps the accepted bytes and the visible-decode callback. Module flags script the
 * refusing, delaying and draining of PLAY_InputData. FillResolveTable registers these together
 * with the plainly logged functions under "play", so the code under test reaches them through the
 * host's resolve table. The mode's reader thread calls InputData and GetSourceBufferRemain while
 * tests change the flags, so every access goes through g_mutex, except the atomic call counter.
 */
#include "recplay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "recordedplaycalls.h"
#include "recordingplayer.h"

namespace recplay {

namespace {

using testsupport::FunctionAddress;

// fed grows only with accepted input; undrained, its size is the remaining count
// GetSourceBufferRemain reports.
struct PortState {
    std::vector<uint8_t> fed;
    PLAY_VisibleDecodeCallBack visible = nullptr;
    void* visibleUser = nullptr;
};

testsupport::RecordingPlayer g_player(kPort);
std::mutex g_mutex;
// Entries are created on first use through operator[]. FedBytes and GetSourceBufferRemain use find
// and never add a port.
std::map<int, PortState> g_ports;
bool g_refused = false;
// g_refused refuses every call while set; g_refusals counts down single refusals.
int g_refusals = 0;
bool g_drained = true;
int g_inputDelayMs = 0;
// Atomic, so InputsUnderWay can read it without g_mutex while a call sleeps.
std::atomic<int> g_inputsUnderWay{0};

// Callbacks and user values only as set or not; window handles and headers in hex.
struct Style {
    static std::string Pointer(const void* p) { return testsupport::PointerText(p); }
    // Only set or unset is logged, so journals do not depend on the addresses of functions or
    // objects.
    static std::string Callback(const void* p) { return p != nullptr ? "cb" : "null"; }
    static std::string User(const void* p) { return p != nullptr ? "user" : "null"; }
};
using Calls = testsupport::RecordedPlayCalls<g_player, Style>;


int32_t SetVisibleDecodeCallBack(int32_t port, PLAY_VisibleDecodeCallBack cb, void* user)
{
    const int result = Calls::SetCallBack("PLAY_SetVisibleDecodeCallBack", port, cb, user);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ports[port].visible = cb;
    g_ports[port].visibleUser = user;
    return result;
}
// Both outputs are zeroed before logging, so the caller never reads unset sizes.
int32_t GetPictureSize(int32_t port, int32_t* width, int32_t* height)
{
    *width = 0;
    *height = 0;
    return Calls::Log("PLAY_GetPictureSize", port);
}
int32_t InputData(int32_t port, const void* data, int32_t size)
{
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The delay is read under the lock but slept outside it, so setters and other calls are
        // not held up.
        delayMs = g_inputDelayMs;
    }
    // Raised before the sleep and lowered only after logging, so a call counts as under way until
    // its journal entry exists.
    ++g_inputsUnderWay;
    if (delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    int result = Calls::Log("PLAY_InputData", port, size);
    --g_inputsUnderWay;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Refusal comes after logging, so a refused offer still shows in the journal but its bytes are
    // dropped. Example: RefuseInputs(3) makes calls 1 to 3 answer 0 and accepts the fourth;
    // std::max keeps the count at 0 when only g_refused is set.
    if (g_refused || g_refusals > 0) {
        g_refusals = std::max(0, g_refusals - 1);
        return 0;
    }
    // Bytes are kept only when the scripted answer is nonzero.
    if (result != 0 && data != nullptr && size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        g_ports[port].fed.insert(g_ports[port].fed.end(), bytes, bytes + size);
    }
    return result;
}
int32_t GetSourceBufferRemain(int32_t port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_ports.find(port);
    // Drained or unknown ports report 0 remaining.
    return g_drained || found == g_ports.end() ? 0 : static_cast<int32_t>(found->second.fed.size());
}
int32_t SetDisplayRegion(int32_t port, int32_t region, const PLAY_RECT*, void* window, int32_t enable)
{
    return Calls::Log("PLAY_SetDisplayRegion", port, region, Style::Pointer(window), enable);
}
int32_t ChooseAudio(int32_t port, int32_t channel, int32_t enable)
{
    // 256 calls per sound choice: only the chosen channels are logged.
    if (enable != 0) {
        g_player.Append("PLAY_ChooseAudio(" + std::to_string(port) + "," + std::to_string(channel) + ",1)");
    }
    return 1;
}

}  // namespace

void FillResolveTable(testsupport::TestHost& host)
{
    const std::pair<const char*, const void*> play[] = {
        {"PLAY_SetVisibleDecodeCallBack", FunctionAddress(&SetVisibleDecodeCallBack)},
        {"PLAY_GetPictureSize", FunctionAddress(&GetPictureSize)},
        {"PLAY_InputData", FunctionAddress(&InputData)},
        {"PLAY_GetSourceBufferRemain", FunctionAddress(&GetSourceBufferRemain)},
        {"PLAY_SetDisplayRegion", FunctionAddress(&SetDisplayRegion)},
        {"PLAY_ChooseAudio", FunctionAddress(&ChooseAudio)},
    };
    testsupport::SetFunctions(host, "play", play);
    // These are logged by Calls with their scripted answers; PLAY_GetSourceBufferRemain is absent,
    // so polling never enters the journal.
    Calls::Fill(host, {"PLAY_OpenStream", "PLAY_Play", "PLAY_SetDemuxCallBack", "PLAY_SetDataCallBack",
        "PLAY_SetEncTypeChangeCallBackEx", "PLAY_SetDisplayCallBack", "PLAY_RigisterDrawFun", "PLAY_GetFreePort",
        "PLAY_SetStreamOpenMode", "PLAY_SetEngine", "PLAY_EnableLargePicAdjustment", "PLAY_SetPlaySpeed",
        "PLAY_SetPlayMethod", "PLAY_SetColor", "PLAY_Pause", "PLAY_OneByOne", "PLAY_Stop", "PLAY_CloseStream",
        "PLAY_ResetSourceBuffer", "PLAY_ReleasePort", "PLAY_StopSoundShare", "PLAY_PlaySoundShare",
        "PLAY_AdjustWaveAudio"});
}

void Reset()
{
    g_player.Reset();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ports.clear();
    g_refused = false;
    g_refusals = 0;
    g_drained = true;
    g_inputDelayMs = 0;
}

void SetInputRefused(bool refused)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_refused = refused;
}

void RefuseInputs(int count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_refusals = count;
}

void SetInputDelay(int ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_inputDelayMs = ms;
}

int InputsUnderWay() { return g_inputsUnderWay.load(); }

void SetDrained(bool drained)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_drained = drained;
}

std::vector<uint8_t> FedBytes(int port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_ports.find(port);
    return found != g_ports.end() ? found->second.fed : std::vector<uint8_t>();
}

void VisibleDecodeOf(int port, PLAY_VisibleDecodeCallBack* callback, void** user)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // operator[] adds an empty entry, so an unknown port yields null callback and user.
    PortState& state = g_ports[port];
    *callback = state.visible;
    *user = state.visibleUser;
}

testsupport::RecordingPlayer& Player() { return g_player; }

}  // namespace recplay
