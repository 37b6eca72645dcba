#pragma once
// For tests of the media module over the real player library and the device library
// stand-in: the functions each library must provide, a loader that puts them into a test
// host, and a window module whose one window draws into a counting video sink.

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <json/value.h>

#include <play/playsdk.h>

#include <ISorquin.h>

#include "TestHost.h"
#include "fakedevice.h"

namespace testsupport {

// The player library functions the media module calls.
inline constexpr const char* kPlayFunctions[] = {
    "PLAY_GetFreePort", "PLAY_EnableLargePicAdjustment", "PLAY_OpenStream", "PLAY_SetStreamOpenMode",
    "PLAY_SetEngine", "PLAY_Play", "PLAY_SetPlaySpeed", "PLAY_SetPlayDirection", "PLAY_SetDemuxCallBack",
    "PLAY_SetVisibleDecodeCallBack", "PLAY_SetDataCallBack", "PLAY_SetEncTypeChangeCallBackEx",
    "PLAY_SetDisplayCallBack", "PLAY_RigisterDrawFun", "PLAY_SetColor", "PLAY_SetDisplayRegion",
    "PLAY_InputData", "PLAY_GetBufferValue", "PLAY_ResetBuffer", "PLAY_ResetSourceBuffer", "PLAY_Flush",
    "PLAY_Pause", "PLAY_OneByOne", "PLAY_Stop", "PLAY_CloseStream", "PLAY_ReleasePort", "PLAY_StopSoundShare",
    "PLAY_PlaySoundShare", "PLAY_ChooseAudio", "PLAY_AdjustWaveAudio", "PLAY_OpenPlayGroup",
    "PLAY_AddToPlayGroup", "PLAY_DelFromPlayGroup", "PLAY_PausePlayGroup", "PLAY_SetPlayGroupDirection",
    "PLAY_SetPlayGroupSpeed", "PLAY_StepPlayGroup", "PLAY_ClosePlayGroup",
};

// The device library functions that log in and play a recording back.
inline constexpr const char* kClientFunctions[] = {
    "CLIENT_Init", "CLIENT_Cleanup", "CLIENT_GetLastError", "CLIENT_SetGDPREnable", "CLIENT_SetNetworkParam",
    "CLIENT_SetAutoReconnect", "CLIENT_SetDVRMessCallBack", "CLIENT_SetSubconnCallBack", "CLIENT_LogOpen",
    "CLIENT_LoginEx2", "CLIENT_Logout", "CLIENT_QuerySystemInfo", "CLIENT_SetDeviceMode",
    "CLIENT_PlayBackByTimeEx2", "CLIENT_PlayBackByRecordFileEx2", "CLIENT_StopPlayBack", "CLIENT_SetPlayBackSpeed",
};

// A window module with one window whose video sink counts the pictures drawn into it.
class SinkSorquin final : public FakeSorquin {
public:
    SinkSorquin() { m_sink = PLAY_VIDEO_SINK{&SinkSorquin::Draw, this, nullptr, nullptr}; }

    bool IsWindowValid(int winID) override { return winID == 0; }
    void* GetWindowHandle(int winID) override { return winID == 0 ? &m_sink : nullptr; }

    std::atomic<int> pictures{0};
    std::atomic<int> width{0};

    // With keepDigests set, the digest of every picture drawn, in order: FNV-1a 64 over its
    // RGB32 rows, as 16 hex digits.
    std::atomic<bool> keepDigests{false};
    std::vector<std::string> Digests()
    {
        std::lock_guard<std::mutex> lock(m_digestMutex);
        return m_digests;
    }

private:
    static void Draw(void* user, const uint8_t* rgb32, int32_t width, int32_t height, int32_t stride)
    {
        auto* self = static_cast<SinkSorquin*>(user);
        if (rgb32 == nullptr) {
            return;
        }
        if (self->keepDigests.load()) {
            uint64_t hash = 1469598103934665603ull;
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t* row = rgb32 + static_cast<size_t>(y) * static_cast<size_t>(stride);
                for (int32_t x = 0; x < 4 * width; ++x) {
                    hash = (hash ^ row[x]) * 1099511628211ull;
                }
            }
            char text[17];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
            std::lock_guard<std::mutex> lock(self->m_digestMutex);
            self->m_digests.emplace_back(text);
        }
        self->width.store(width);
        ++self->pictures;
    }

    std::mutex m_digestMutex;
    std::vector<std::string> m_digests;

    PLAY_VIDEO_SINK m_sink;
};

// Opens the library at path and puts the named functions into the host's resolve table
// under module; each missing function is a test failure.
template <size_t N>
bool FillFromLibrary(TestHost& host, const char* path, const char* module, const char* const (&names)[N],
                     void** handle)
{
    *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (*handle == nullptr) {
        ADD_FAILURE() << dlerror();
        return false;
    }
    for (const char* name : names) {
        void* address = dlsym(*handle, name);
        EXPECT_NE(address, nullptr) << name;
        host.SetFunction(module, name, address);
    }
    return true;
}

}  // namespace testsupport
