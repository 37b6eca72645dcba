/*
 * Defines the helpers and the fixture steps declared in fakes.h. FileInfo builds a channel-0
 * main-stream file description for the demo day. Events parses every text the host sent and keeps
 * the params of one event name. ShowFrame pushes a synthetic decoded frame through the mode's
 * static visible-decode callback and then drains module tasks. SetUp resets the recording player,
 * builds a fresh host, registers the fakes, creates the real player manager and fetches it back
 * from the host; TearDown drains pending tasks and drops the manager before emptying and stopping
 * the host.
 */
#include "fakes.h"

#include <QString>
#include <QtGlobal>

#include <foundation/JsonRead.h>

#include "logfacade.h"
#include "moduletasks.h"
#include "playermgr.h"
#include "playmode.h"

namespace pbtest {

Json::Value FileInfo(const std::string& start, const std::string& end)
{
    Json::Value info(Json::objectValue);
    info["channel"] = 0;
    info["streamType"] = "Main";
    info["startTime"] = "2024-05-01 " + start;
    info["endTime"] = "2024-05-01 " + end;
    return info;
}

std::vector<Json::Value> Events(testsupport::TestHost& host, const std::string& name)
{
    std::vector<Json::Value> events;
    for (const std::string& text : host.SentTexts()) {
        Json::Value root;
        // Texts that fail to parse, and events of other names, are skipped without error.
        if (Foundation::JsonParse(text, root) && Foundation::JsonMember(root, "event").asString() == name) {
            events.push_back(Foundation::JsonMember(root, "params"));
        }
    }
    return events;
}

void ShowFrame(Tolvane::IPlayMode* mode, uint32_t frameId, const std::string& time, int width, int height)
{
    // All three planes point at one static 16-byte buffer with a line size of 4, shared by every
    // call; only width and height change between frames.
    static uint8_t plane[16] = {};
    FRAME_DECODE_INFO picture{};
    for (int i = 0; i < 3; ++i) {
        picture.plane[i] = plane;
        picture.lineSize[i] = 4;
    }
    picture.width = width;
    picture.height = height;
    FRAME_INFO_EX frame{};
    frame.frameId = frameId;
    // Frame id times 40, so frame 2 gives a counter of 80, which matches 40 ms per frame at the
    // frame rate of 25 set below.
    frame.frameCounter = static_cast<int32_t>(frameId * 40);
    frame.width = width;
    frame.height = height;
    frame.frameRate = 25;
    frame.year = 2024;
    frame.month = 5;
    frame.day = 1;
    // The time must be "hh:mm:ss": offsets 0, 3 and 6 turn "08:00:07" into 8, 0 and 7, and
    // std::stoi throws on text that is not a number.
    frame.hour = static_cast<uint16_t>(std::stoi(time.substr(0, 2)));
    frame.minute = static_cast<uint16_t>(std::stoi(time.substr(3, 2)));
    frame.second = static_cast<uint16_t>(std::stoi(time.substr(6, 2)));
    // The callback is static, so the mode reaches it as its user pointer; the dynamic_cast gives
    // null for a mode that is not a CPlaybackMode.
    Tolvane::CPlayMode::VisibleDecodeCallBack(mode->GetPort(), &picture, &frame,
                                              static_cast<void*>(dynamic_cast<Tolvane::CPlayMode*>(mode)));
    // Draining here means handlers queued by the frame have already run when the test checks the
    // journal or the sent events.
    Tolvane::DrainModuleTasks();
}

void PlaybackTest::SetUp()
{
    // Reset comes first so that scripts and journal entries from an earlier test cannot leak into
    // this host.
    fakeplayer::Reset();
    m_host = std::make_unique<testsupport::TestHost>();
    fakeplayer::FillResolveTable(*m_host);
    Tolvane::SetUpModuleLogger(Context());

    sorquin = new FakeSorquin();
    Foundation::RegisterHostObject(Context(), Foundation::TypeName::ISorquin, Foundation::CSharedPtr<ISorquin>(sorquin));
    deviceMgr = new FakeDeviceMgr(&device);
    Foundation::RegisterHostObject(Context(), Foundation::TypeName::IDeviceMgr,
                                   Foundation::CSharedPtr<Tolvane::IDeviceMgr>(deviceMgr));
    timer = new FakeTimer();
    Foundation::RegisterHostObject(Context(), Foundation::TypeName::ITimer,
                                   Foundation::CSharedPtr<Tolvane::ITimer>(timer));
    Tolvane::CPlayerMgr::CreateSvrObject(Context(), "");
    manager = m_host->QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
    ASSERT_TRUE(manager.get() != nullptr);
}

void PlaybackTest::TearDown()
{
    // Tasks still queued run while the manager and the host exist, before either is torn down.
    Tolvane::DrainModuleTasks();
    DropManager();
    m_host->ClearMethods();
    m_host->ClearObjects();
    m_host->StopWorker();
    m_host.reset();
    Tolvane::SetModuleLogger(nullptr);
}

}  // namespace pbtest
