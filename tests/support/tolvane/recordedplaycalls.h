#pragma once
// Recording stand-ins of the player library functions shared by the recording players of
// the tests: each journals into the recorder Player ("PLAY_SetEngine(7,0,3)") and answers
// its scripted result, else 1. Pointers are written as the Style says: its Pointer (window
// handles, headers), Callback and User functions each turn one into its journal text. A
// recording player puts the ones it offers into its resolve table by name and writes its
// own stand-ins of the rest.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include <play/playsdk.h>

#include "recordingplayer.h"

namespace testsupport {

// Every pointer in hex, or "null".
struct HexPointers {
    // All three kinds go through the same PointerText, so windows, callbacks and user values read
    // alike.
    static std::string Pointer(const void* p) { return PointerText(p); }
    static std::string Callback(const void* p) { return PointerText(p); }
    static std::string User(const void* p) { return PointerText(p); }
};

// Every pointer only as set ("ptr") or not ("null"): their values differ from run to run.
struct SetPointers {
    // Window handles HandleOf(3) and HandleOf(4) both read "ptr"; only null stays distinct.
    static std::string Pointer(const void* p) { return p != nullptr ? "ptr" : "null"; }
    static std::string Callback(const void* p) { return Pointer(p); }
    static std::string User(const void* p) { return Pointer(p); }
};

template <RecordingPlayer& Player, class Style>
class RecordedPlayCalls {
public:
    // Puts the named stand-ins into the host's resolve table under "play"; a name it has no
    // stand-in for ends the test program.
    template <class Host>
    static void Fill(Host& host, std::initializer_list<const char*> names)
    {
        const std::pair<const char*, const void*> calls[] = {
            {"PLAY_GetFreePort", FunctionAddress(&GetFreePort)},
            {"PLAY_OpenStream", FunctionAddress(&OpenStream)},
            {"PLAY_Play", FunctionAddress(&Play)},
            {"PLAY_SetDemuxCallBack", FunctionAddress(&SetDemuxCallBack)},
            {"PLAY_SetVisibleDecodeCallBack", FunctionAddress(&SetVisibleDecodeCallBack)},
            {"PLAY_SetDataCallBack", FunctionAddress(&SetDataCallBack)},
            {"PLAY_SetEncTypeChangeCallBackEx", FunctionAddress(&SetEncTypeChangeCallBackEx)},
            {"PLAY_SetDisplayCallBack", FunctionAddress(&SetDisplayCallBack)},
            {"PLAY_RigisterDrawFun", FunctionAddress(&RigisterDrawFun)},
            {"PLAY_SetStreamOpenMode", FunctionAddress(&SetStreamOpenMode)},
            {"PLAY_SetEngine", FunctionAddress(&SetEngine)},
            {"PLAY_EnableLargePicAdjustment", FunctionAddress(&EnableLargePicAdjustment)},
            {"PLAY_SetPlaySpeed", FunctionAddress(&SetPlaySpeed)},
            {"PLAY_SetPlayDirection", FunctionAddress(&SetPlayDirection)},
            {"PLAY_SetPlayMethod", FunctionAddress(&SetPlayMethod)},
            {"PLAY_SetColor", FunctionAddress(&SetColor)},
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
            {"PLAY_ChooseFrame", FunctionAddress(&ChooseFrame)},
            {"PLAY_StopSoundShare", FunctionAddress(&StopSoundShare)},
            {"PLAY_PlaySoundShare", FunctionAddress(&PlaySoundShare)},
            {"PLAY_ChooseAudio", FunctionAddress(&ChooseAudio)},
            {"PLAY_AdjustWaveAudio", FunctionAddress(&AdjustWaveAudio)},
            {"PLAY_AddToPlayGroup", FunctionAddress(&AddToPlayGroup)},
            {"PLAY_DelFromPlayGroup", FunctionAddress(&DelFromPlayGroup)},
            {"PLAY_PausePlayGroup", FunctionAddress(&PausePlayGroup)},
            {"PLAY_SetPlayGroupDirection", FunctionAddress(&SetPlayGroupDirection)},
            {"PLAY_SetPlayGroupSpeed", FunctionAddress(&SetPlayGroupSpeed)},
            {"PLAY_StepPlayGroup", FunctionAddress(&StepPlayGroup)},
            {"PLAY_ClosePlayGroup", FunctionAddress(&ClosePlayGroup)},
        };
        // Each requested name is compared with every entry, with no early stop; an empty list of
        // names installs nothing.
        for (const char* name : names) {
            const void* address = nullptr;
            for (const auto& call : calls) {
                if (std::strcmp(call.first, name) == 0) {
                    address = call.second;
                }
            }
            // An unknown name aborts the whole test program, not only one test, after writing the
            // name to standard error.
            if (address == nullptr) {
                std::fprintf(stderr, "no recorded stand-in of %s\n", name);
                std::abort();
            }
            // SetFunction takes a non-const pointer, so the constness is dropped here.
            host.SetFunction("play", name, const_cast<void*>(address));
        }
    }

    // Journals the call and answers the scripted result, else 1.
    template <class... A>
    static int Log(const char* name, A... args)
    {
        // Each argument is streamed with operator<<, so Style strings appear as their text and
        // numbers in the stream's default form: a speed of 2.0f reads "2" and 1.5f reads "1.5".
        const auto write = [](std::ostringstream& out, const auto& value) { out << value; };
        // The text built by CallText and the default answer 1 go to Player.Record, whose answer is
        // returned unchanged.
        return Player.Record(name, CallText(name, write, args...), 1);
    }
    // Journals a callback registration: the callback and the user value as the Style writes them.
    template <class Callback>
    static int SetCallBack(const char* name, int32_t port, Callback cb, void* user)
    {
        // The callback and user pointers become text before Log sees them, so only the Style
        // decides how they look in the journal.
        return Log(name, port, Style::Callback(FunctionAddress(cb)), Style::User(user));
    }

private:
    static int32_t GetFreePort(int32_t* port)
    {
        // The call is journaled before the port is written, and Player.FreePort's port is written
        // whatever result was scripted, so a scripted failure still leaves a port in *port.
        const int result = Log("PLAY_GetFreePort");
        *port = Player.FreePort();
        return result;
    }
    static int32_t OpenStream(int32_t port, const void* header, int32_t headerSize, int32_t bufferSize)
    {
        // The header's bytes are not journaled: only the pointer, as the Style writes it, and the
        // two sizes.
        return Log("PLAY_OpenStream", port, Style::Pointer(header), headerSize, bufferSize);
    }
    // The window goes through Style::Pointer, so under SetPointers every window reads "ptr".
    static int32_t Play(int32_t port, void* window) { return Log("PLAY_Play", port, Style::Pointer(window)); }
    static int32_t SetDemuxCallBack(int32_t port, PLAY_DemuxCallBack cb, void* user)
    {
        return SetCallBack("PLAY_SetDemuxCallBack", port, cb, user);
    }
    static int32_t SetVisibleDecodeCallBack(int32_t port, PLAY_VisibleDecodeCallBack cb, void* user)
    {
        return SetCallBack("PLAY_SetVisibleDecodeCallBack", port, cb, user);
    }
    static int32_t SetDataCallBack(int32_t port, PLAY_DataCallBack cb, void* user)
    {
        return SetCallBack("PLAY_SetDataCallBack", port, cb, user);
    }
    static int32_t SetEncTypeChangeCallBackEx(int32_t port, PLAY_EncTypeChangeCallBack cb, void* user)
    {
        return SetCallBack("PLAY_SetEncTypeChangeCallBackEx", port, cb, user);
    }
    static int32_t SetDisplayCallBack(int32_t port, PLAY_DisplayCallBack cb, void* user)
    {
        return SetCallBack("PLAY_SetDisplayCallBack", port, cb, user);
    }
    static int32_t RigisterDrawFun(int32_t port, PLAY_DrawFun cb, void* user)
    {
        return SetCallBack("PLAY_RigisterDrawFun", port, cb, user);
    }
    static int32_t SetStreamOpenMode(int32_t port, int32_t mode) { return Log("PLAY_SetStreamOpenMode", port, mode); }
    static int32_t SetEngine(int32_t port, int32_t a, int32_t b) { return Log("PLAY_SetEngine", port, a, b); }
    static int32_t EnableLargePicAdjustment(int32_t port, int32_t enable)
    {
        return Log("PLAY_EnableLargePicAdjustment", port, enable);
    }
    // The float is journaled as streamed; see Log for how whole and fractional speeds read.
    static int32_t SetPlaySpeed(int32_t port, float speed) { return Log("PLAY_SetPlaySpeed", port, speed); }
    static int32_t SetPlayDirection(int32_t port, int32_t reverse) { return Log("PLAY_SetPlayDirection", port, reverse); }
    static int32_t SetPlayMethod(int32_t port, int32_t a, int32_t b, int32_t c, int32_t d)
    {
        return Log("PLAY_SetPlayMethod", port, a, b, c, d);
    }
    static int32_t SetColor(int32_t port, int32_t region, int32_t a, int32_t b, int32_t c, int32_t d)
    {
        return Log("PLAY_SetColor", port, region, a, b, c, d);
    }
    // Only the size is journaled, never the bytes, so two inputs of the same length read alike.
    static int32_t InputData(int32_t port, const void*, int32_t size) { return Log("PLAY_InputData", port, size); }
    // The kind is journaled as a plain number, with no meaning read into it.
    static int32_t GetBufferValue(int32_t port, int32_t kind) { return Log("PLAY_GetBufferValue", port, kind); }
    static int32_t ResetBuffer(int32_t port, int32_t kind) { return Log("PLAY_ResetBuffer", port, kind); }
    static int32_t ResetSourceBuffer(int32_t port) { return Log("PLAY_ResetSourceBuffer", port); }
    static int32_t Flush(int32_t port) { return Log("PLAY_Flush", port); }
    static int32_t Pause(int32_t port, int32_t pause) { return Log("PLAY_Pause", port, pause); }
    static int32_t OneByOne(int32_t port) { return Log("PLAY_OneByOne", port); }
    static int32_t Stop(int32_t port) { return Log("PLAY_Stop", port); }
    static int32_t CloseStream(int32_t port) { return Log("PLAY_CloseStream", port); }
    static int32_t ReleasePort(int32_t port) { return Log("PLAY_ReleasePort", port); }
    static int32_t ChooseFrame(int32_t port, int32_t value) { return Log("PLAY_ChooseFrame", port, value); }
    static int32_t StopSoundShare(int32_t port) { return Log("PLAY_StopSoundShare", port); }
    static int32_t PlaySoundShare(int32_t port) { return Log("PLAY_PlaySoundShare", port); }
    static int32_t ChooseAudio(int32_t port, int32_t channel, int32_t enable)
    {
        return Log("PLAY_ChooseAudio", port, channel, enable);
    }
    static int32_t AdjustWaveAudio(int32_t port, int32_t volume) { return Log("PLAY_AdjustWaveAudio", port, volume); }
    // Group calls journal the group first, then the port or setting, in parameter order.
    static int32_t AddToPlayGroup(int32_t group, int32_t port) { return Log("PLAY_AddToPlayGroup", group, port); }
    static int32_t DelFromPlayGroup(int32_t group, int32_t port) { return Log("PLAY_DelFromPlayGroup", group, port); }
    static int32_t PausePlayGroup(int32_t group, int32_t pause) { return Log("PLAY_PausePlayGroup", group, pause); }
    static int32_t SetPlayGroupDirection(int32_t group, int32_t reverse)
    {
        return Log("PLAY_SetPlayGroupDirection", group, reverse);
    }
    // As with SetPlaySpeed, the float speed appears in the stream's default form.
    static int32_t SetPlayGroupSpeed(int32_t group, float speed) { return Log("PLAY_SetPlayGroupSpeed", group, speed); }
    static int32_t StepPlayGroup(int32_t group) { return Log("PLAY_StepPlayGroup", group); }
    static int32_t ClosePlayGroup(int32_t group) { return Log("PLAY_ClosePlayGroup", group); }
};

}  // namespace testsupport
