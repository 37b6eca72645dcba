/*
 * Records calls to the player library and the scaler through plain functions that the host
 * resolves by name. Each fake builds a text of its arguments and hands it to the shared
 * RecordingPlayer, which journals the call and returns the scripted or fallback result. A few
 * fakes add behaviour on top: a picture size taken from set values, scaler handles and pixels, and
 * a PLAY_Stop that a test can hold. One mutex guards that extra state, and one condition variable
 * lets PLAY_Stop, ReleaseStop and WaitStopHeld wake one another.
 */
#include "fakeplay.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>

#include <play/playsdk.h>
#include <swscale/swscale.h>

#include "recordedplaycalls.h"
#include "recordingplayer.h"

namespace fakeplay {

namespace {

using testsupport::FunctionAddress;

// The one journal every fake writes to; Calls, built on it, supplies the fakes for names that have
// no function of their own here.
testsupport::RecordingPlayer g_player(kPort);
using Calls = testsupport::RecordedPlayCalls<g_player, testsupport::HexPointers>;
std::mutex g_mutex;
int g_pictureWidth = 0;
int g_pictureHeight = 0;
int g_scaleHandles = 0;
// PLAY_Stop held as the library holds it while its worker decodes a picture.
std::condition_variable g_stopChanged;
// While true, each PLAY_Stop counts itself in g_stopsHeld and waits; g_stopsReturned counts every
// Stop that has left, held or not.
bool g_holdStop = false;
int g_stopsHeld = 0;
int g_stopsReturned = 0;
// Bounds both a held Stop and WaitStopHeld, so a test that never releases or never stops still
// finishes.
constexpr auto kStopHoldLimit = std::chrono::seconds(30);

// Overloads picked by argument type: int32_t values print as numbers, pointers through
// PointerText, and strings quoted, with a null string printed as empty quotes.
void Arg(std::ostringstream& out, int value) { out << value; }
void Arg(std::ostringstream& out, const void* value) { out << testsupport::PointerText(value); }
void Arg(std::ostringstream& out, const char* value) { out << '"' << (value ? value : "") << '"'; }

template <class... A>
int Log(const char* name, int fallback, A... args)
{
    const auto write = [](std::ostringstream& out, auto value) { Arg(out, value); };
    return g_player.Record(name, testsupport::CallText(name, write, args...), fallback);
}

// Fixes an argument's type as const void*, so Log prints it with the pointer overload.
const void* P(const void* p) { return p; }

int32_t SetSecurityKey(int32_t port, const char* key, int32_t length)
{
    return Log("PLAY_SetSecurityKey", 1, port, key, length);
}
int32_t GetPictureSize(int32_t port, int32_t* width, int32_t* height)
{
    // Recorded before the lock; the out-values are written whatever the scripted result, so after
    // SetPictureSize(4, 2) the caller reads 4 and 2, and after Reset 0 and 0.
    const int result = Log("PLAY_GetPictureSize", 1, port);
    std::lock_guard<std::mutex> lock(g_mutex);
    *width = g_pictureWidth;
    *height = g_pictureHeight;
    return result;
}
int32_t Stop(int32_t port)
{
    const int result = Log("PLAY_Stop", 1, port);
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_holdStop) {
        // Counted and announced before waiting, so WaitStopHeld(n) wakes as soon as the n-th Stop
        // enters the hold.
        ++g_stopsHeld;
        g_stopChanged.notify_all();
        // Returns on ReleaseStop or after kStopHoldLimit, whichever comes first; the timeout case
        // falls through as a normal return.
        g_stopChanged.wait_for(lock, kStopHoldLimit, [] { return !g_holdStop; });
    }
    // Counted under the same lock for held and unheld calls alike, so StopsReturned never counts a
    // Stop that is still waiting.
    ++g_stopsReturned;
    g_stopChanged.notify_all();
    return result;
}
int32_t SetDisplayRegion(int32_t port, int32_t region, const PLAY_RECT* rect, void* window, int32_t enable)
{
    std::ostringstream r;
    // The rectangle is logged as one text, e.g. {0 0 640 360}, because Log has no overload for
    // PLAY_RECT; the temporary string lives until Log returns.
    r << '{' << rect->left << ' ' << rect->top << ' ' << rect->right << ' ' << rect->bottom << '}';
    return Log("PLAY_SetDisplayRegion", 1, port, region, r.str().c_str(), P(window), enable);
}

void* ScaleOpen(const SCALE_PARAMS* p)
{
    const int result = Log("SCALE_open", 1, p->srcWidth, p->srcHeight, p->srcStride, p->dstWidth, p->dstHeight,
                           p->dstStride, p->dstBits, p->srcFormat, p->flags, p->reserved);
    std::lock_guard<std::mutex> lock(g_mutex);
    // A non-zero scripted result yields a handle unlike every earlier one, because the counter
    // only grows and Reset leaves it alone; a zero result yields null.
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
                // Each output pixel takes the source byte at the same row and column as its low
                // byte, with full alpha: a luma of 0x80 becomes 0xFF000080.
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
        {"PLAY_SetSecurityKey", FunctionAddress(&SetSecurityKey)},
        {"PLAY_GetPictureSize", FunctionAddress(&GetPictureSize)},
        {"PLAY_Stop", FunctionAddress(&Stop)},
        {"PLAY_SetDisplayRegion", FunctionAddress(&SetDisplayRegion)},
    };
    testsupport::SetFunctions(host, "play", play);
    // These names get the generic recorded fakes, which only journal the call and return the
    // scripted or default result.
    Calls::Fill(host, {"PLAY_OpenStream", "PLAY_Play", "PLAY_SetDemuxCallBack", "PLAY_SetDataCallBack",
        "PLAY_SetEncTypeChangeCallBackEx", "PLAY_SetDisplayCallBack", "PLAY_RigisterDrawFun",
        "PLAY_SetVisibleDecodeCallBack", "PLAY_GetFreePort", "PLAY_SetStreamOpenMode", "PLAY_SetEngine",
        "PLAY_SetPlaySpeed", "PLAY_SetPlayMethod", "PLAY_SetColor", "PLAY_InputData", "PLAY_CloseStream",
        "PLAY_ResetSourceBuffer", "PLAY_ReleasePort", "PLAY_ChooseFrame", "PLAY_StopSoundShare",
        "PLAY_PlaySoundShare", "PLAY_ChooseAudio", "PLAY_AdjustWaveAudio"});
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
    // Only Stop calls that check the flag after this are held; one already past the check returns
    // normally.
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
    // Returns the predicate's value at wake-up or timeout, so a count already reached answers true
    // at once.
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
