#include "quillnetstandin.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <foundation/JsonRead.h>

namespace devtest {

namespace {

// The one library handle, set by the first Load that succeeds; every lookup goes through it.
void* g_library = nullptr;

template <class Fn>
Fn Control(const char* name)
{
    void* address = g_library ? dlsym(g_library, name) : nullptr;
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Fn>(address);
}

}  // namespace

// Built once, on first use, and shared by every caller; FillResolveTable walks it in this order.
const std::vector<std::string>& ClientFunctionNames()
{
    static const std::vector<std::string> names = {
        "CLIENT_Init", "CLIENT_Cleanup", "CLIENT_GetLastError", "CLIENT_SetGDPREnable",
        "CLIENT_SetNetworkParam", "CLIENT_SetAutoReconnect", "CLIENT_SetDVRMessCallBack",
        "CLIENT_SetSubconnCallBack", "CLIENT_LogOpen", "CLIENT_LoginEx2", "CLIENT_Logout",
        "CLIENT_QuerySystemInfo", "CLIENT_RealPlayEx", "CLIENT_SetRealDataCallBack", "CLIENT_StopRealPlay",
        "CLIENT_GetStatiscFlux", "CLIENT_MakeKeyFrame", "CLIENT_PlayBackByRecordFileEx2",
        "CLIENT_PlayBackByTimeEx2", "CLIENT_PlayBackBySecondaryAnalyse", "CLIENT_SetDeviceMode",
        "CLIENT_StopPlayBack", "CLIENT_PausePlayBack", "CLIENT_SeekPlayBack",
        "CLIENT_PlayBackControlDirection", "CLIENT_SetPlayBackSpeed", "CLIENT_DownloadByRecordFileEx2",
        "CLIENT_DownloadByTimeEx", "CLIENT_StopDownload", "CLIENT_DownloadRemoteFile",
        "CLIENT_DownloadPieceFile", "CLIENT_StartTalkEx", "CLIENT_StopTalkEx", "CLIENT_RecordStart",
        "CLIENT_RecordStop", "CLIENT_AudioDec", "CLIENT_TalkSendData", "CLIENT_AttachConfigChange",
        "CLIENT_DetachConfigChange", "CLIENT_TransmitInfoForWebEx", "CLIENT_AttachTransmitInfo",
        "CLIENT_DetachTransmitInfo", "CLIENT_AttachVK", "CLIENT_DetachVK",
    };
    return names;
}

bool QuillnetStandIn::Load(std::string* error)
{
    if (g_library == nullptr) {
        // RTLD_NOW resolves every symbol at load, so a broken library fails here with dlerror's
        // reason and not at its first call. RTLD_LOCAL keeps its symbols reachable only through
        // this handle. After a failure the handle stays null, and the next Load tries again.
        g_library = dlopen(QUILLNET_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (g_library == nullptr && error != nullptr) {
            *error = dlerror();
        }
    }
    return g_library != nullptr;
}

void QuillnetStandIn::FillResolveTable(testsupport::TestHost& host)
{
    for (const std::string& name : ClientFunctionNames()) {
        // A name the library lacks is reported by name, and its null address is still put into the
        // table.
        void* address = dlsym(g_library, name.c_str());
        EXPECT_NE(address, nullptr) << name;
        host.SetFunction("Quillnet", name, address);
    }
}

void QuillnetStandIn::StartScripted()
{
    // Reset comes first so that no state of an earlier test survives, and the journal is cleared
    // last so that it starts empty.
    Control<void (*)()>("QNSIM_Reset")();
    Control<void (*)(int)>("QNSIM_SetMode")(QNSIM_MODE_SCRIPTED);
    Control<void (*)(int)>("QNSIM_SetJournal")(1);
    ClearJournal();
}

void QuillnetStandIn::ClearJournal()
{
    Control<void (*)()>("QNSIM_ClearJournal")();
}

Json::Value QuillnetStandIn::Journal()
{
    // Calls on other threads may lengthen the journal between asking its length and copying
    // it, and a copy that does not fit is cut short: copy with room to spare, and again with
    // more room until the whole journal fit.
    auto get = Control<int (*)(char*, int)>("QNSIM_GetJournal");
    std::string text;
    // Asking with no buffer gives the length. Each pass doubles the last known length and adds
    // 4096: a length of 100 gives room 4296. If the copy reports 150, the text is cut to 150. If
    // it reports 5000, the next pass tries 14096. A length equal to the room counts as cut short
    // and is retried.
    size_t room = static_cast<size_t>(get(nullptr, 0));
    for (;;) {
        room = room * 2 + 4096;
        text.assign(room, '\0');
        const size_t whole = static_cast<size_t>(get(&text[0], static_cast<int>(room)));
        if (whole < room) {
            text.resize(whole);
            break;
        }
        room = whole;
    }
    Json::Value journal;
    // Text that is not JSON fails the test non-fatally and shows the text, and the function still
    // returns.
    EXPECT_TRUE(Foundation::JsonParse(text, journal)) << text;
    return journal;
}

std::vector<std::string> QuillnetStandIn::CallNames()
{
    std::vector<std::string> names;
    // Each call takes a fresh journal copy; an entry without "call" gives an empty name.
    for (const Json::Value& entry : Journal()) {
        names.push_back(entry["call"].asString());
    }
    return names;
}

std::vector<Json::Value> QuillnetStandIn::CallsOf(const std::string& function)
{
    std::vector<Json::Value> calls;
    for (const Json::Value& entry : Journal()) {
        // Keeps whole entries, arguments included, in journal order; no match gives an empty
        // vector.
        if (entry["call"].asString() == function) {
            calls.push_back(entry);
        }
    }
    return calls;
}

void QuillnetStandIn::Script(const char* function, const char* outcome)
{
    // A failed assertion here ends only Script, so the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_EQ(Control<int (*)(const char*, const char*)>("QNSIM_Script")(function, outcome), 1)
        << function << " " << outcome;
}

void QuillnetStandIn::ClearScript()
{
    Control<void (*)()>("QNSIM_ClearScript")();
}

int QuillnetStandIn::FireDisconnect(long login, const char* ip, int port)
{
    return Control<int (*)(qn_handle, const char*, int)>("QNSIM_FireDisconnect")(login, ip, port);
}

int QuillnetStandIn::FireReconnect(long login, const char* ip, int port)
{
    return Control<int (*)(qn_handle, const char*, int)>("QNSIM_FireReconnect")(login, ip, port);
}

int QuillnetStandIn::FireData(long handle, const void* buffer, uint32_t size)
{
    return Control<int (*)(qn_handle, const void*, uint32_t)>("QNSIM_FireData")(handle, buffer, size);
}

int QuillnetStandIn::FireRealData(long real, const void* buffer, uint32_t size)
{
    return Control<int (*)(qn_handle, const void*, uint32_t)>("QNSIM_FireRealData")(real, buffer, size);
}

int QuillnetStandIn::FirePosition(long handle, uint32_t total, int32_t done)
{
    return Control<int (*)(qn_handle, uint32_t, int32_t)>("QNSIM_FirePosition")(handle, total, done);
}

int QuillnetStandIn::FireConfigChange(long attach, const char* name, const char* json)
{
    return Control<int (*)(qn_handle, const char*, const char*)>("QNSIM_FireConfigChange")(attach, name, json);
}

int QuillnetStandIn::FireTransmit(long attach, const char* text, const void* binary, uint32_t binaryLength)
{
    return Control<int (*)(qn_handle, const char*, const void*, uint32_t)>("QNSIM_FireTransmit")(
        attach, text, binary, binaryLength);
}

int QuillnetStandIn::FireTalk(long talk, const void* buffer, uint32_t size, int flag)
{
    return Control<int (*)(qn_handle, const void*, uint32_t, int)>("QNSIM_FireTalk")(talk, buffer, size, flag);
}

int QuillnetStandIn::FireVK(long attach, const void* data, uint32_t length)
{
    return Control<int (*)(qn_handle, const void*, uint32_t)>("QNSIM_FireVK")(attach, data, length);
}

void QuillnetStandIn::StartSimulated(const char* devicesFolder)
{
    Control<void (*)()>("QNSIM_Reset")();
    // The folder is set after the reset and before the mode, so simulated mode starts with its
    // devices already given.
    Control<void (*)(const char*)>("QNSIM_SetDevicesFolder")(devicesFolder);
    Control<void (*)(int)>("QNSIM_SetMode")(QNSIM_MODE_SIMULATE);
    Control<void (*)(int)>("QNSIM_SetJournal")(1);
    ClearJournal();
}

int QuillnetStandIn::ActiveStreams()
{
    return Control<int (*)()>("QNSIM_ActiveStreams")();
}

void QuillnetStandIn::SetStartHook(qnsim_start_hook hook, void* user)
{
    Control<void (*)(qnsim_start_hook, void*)>("QNSIM_SetStartHook")(hook, user);
}

void QuillnetStandIn::SetDataHook(qnsim_data_hook hook, void* user)
{
    Control<void (*)(qnsim_data_hook, void*)>("QNSIM_SetDataHook")(hook, user);
}

}  // namespace devtest
