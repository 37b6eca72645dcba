// The intelligent-video service: window records and their flags, rules and subscriptions
// against the scripted device library, the frame path to each window's overlay, the page
// events of the poll, and the release when a window closes.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "aimanager.h"
#include "fakes.h"

namespace {

using devtest::QuillnetStandIn;
using ivstest::FakePlayMode;
using ivstest::ParseText;

// ---- the record's flags ----

TEST(AIManagerFlags, EntrySetsGiveTheOverlayParts)
{
    // A type and its first two switches; switches[0] is s1 and switches[1] is s2.
    struct Entry {
        const char* type;
        bool s1, s2;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        const char* updated;  // type passed to updateEnable
        // trace, board, rules, position, mask, crowd mask
        bool flags[6];
    };
    // To trace the second row: a "pos" entry with switch 1 off and switch 2 on gives board, rules,
    // mask and crowd mask, with trace and position off. The same entry with switch 1 on gives
    // position alone.
    const Case cases[] = {
        {"pos with switch 1 gives position only", {{"pos", true, true}}, "pos", {0, 0, 0, 1, 0, 0}},
        {"pos without switch 1 reads the rest", {{"pos", false, true}}, "pos", {0, 1, 1, 0, 1, 1}},
        {"pos without switch 1 or 2", {{"pos", false, false}}, "pos", {0, 0, 1, 0, 1, 1}},
        {"other type, switch 1 is trace", {{"AITtpeCity", true, false}}, "AITtpeCity", {1, 0, 1, 0, 1, 1}},
        {"city and pos together", {{"AITtpeCity", true, true}, {"pos", true, false}}, "pos", {1, 1, 1, 1, 1, 1}},
        {"empty type clears everything", {{"AITtpeCity", true, true}}, "", {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::AIManager record;
        for (const Entry& e : c.entries) {
            Tolvane::AIConfigEntry entry;
            entry.switches[0] = e.s1;
            entry.switches[1] = e.s2;
            entry.switches[3] = true;  // never read
            record.SetEntry(e.type, entry);
        }
        // Flags are worked out only here, from the type passed and the entries stored; an empty
        // type clears every flag.
        record.updateEnable(c.updated);
        const Tolvane::AIFlags& f = record.Flags();
        const bool got[6] = {f.trace, f.board, f.rules, f.position, f.mask, f.crowdMask};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(got[i], c.flags[i]) << "flag " << i;
        }
        // An overlay exists exactly when at least one flag is set.
        EXPECT_EQ(record.Overlay() != nullptr, f.Any());
    }
}

// ---- configuration and rules ----

class IvsService : public ivstest::IvsTest {};

// The pictures carry their date, time and frame number at the top left; the overlay draws
// its frame at the edge and its label elsewhere, so it never covers them.
TEST(OverlayDrawing, TheLabelLeavesThePicturesBurntInTextFree)
{
    OSDManager overlay;
    QImage image(352, 288, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QRect rect = image.rect();
    {
        QPainter painter(&image);
        overlay.draw(painter, rect, 0);
    }
    int drawn = 0;
    // Scans the top-left area, inset by 4 pixels: rows 4 to 86 and columns 4 to 176 of the 352×288
    // image. The 4-pixel inset leaves the frame at the edge out of the count.
    for (int y = 4; y < rect.height() * 3 / 10; ++y) {
        for (int x = 4; x < rect.width() / 2; ++x) {
            drawn += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(drawn, 0) << "pixels drawn over the burnt-in text";
    int label = 0;
    // The label is looked for in the remaining rows, from 86 to 285, across the width inside the
    // edge.
    for (int y = rect.height() * 3 / 10; y < rect.height() - 3; ++y) {
        for (int x = 4; x < rect.width() - 3; ++x) {
            label += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(label, 0) << "no label drawn";
}

TEST_F(IvsService, ConfiguringALiveWindowFetchesRulesSubscribesAndFeedsTheOverlay)
{
    // Channel 0 with slave channel 2; both channels show up later in the subscription's "Channels"
    // filter.
    FakePlayMode* mode = AddMode(0, 2);
    m_players->AttachPlayMode(3, mode);
    // The three scripted answers are handed out in the order the rule requests arrive:
    // VideoAnalyseRule, then AIDisplayRule, then GlobalAIDisplayRule.
    QuillnetStandIn::Script("CLIENT_TransmitInfoForWebEx", R"({"answer": {"params": {"table": {"v": 1}}}})");
    QuillnetStandIn::Script("CLIENT_TransmitInfoForWebEx", R"({"answer": {"params": {"table": [7]}}})");
    QuillnetStandIn::Script("CLIENT_TransmitInfoForWebEx", R"({"answer": {"params": {"table": "g"}}})");

    ASSERT_TRUE(Configure(3, "pos", true, false));
    // Rules are fetched and the subscription made off the calling thread; WaitIdle lets that work
    // finish before anything is checked.
    EXPECT_TRUE(Service().WaitIdle());

    // Rule tables: two per channel, then the global one without a channel.
    const auto requests = QuillnetStandIn::CallsOf("CLIENT_TransmitInfoForWebEx");
    ASSERT_EQ(requests.size(), 3u);
    const char* expected[] = {
        R"({"method":"configManager.getConfig","params":{"channel":0,"name":"VideoAnalyseRule","onlyLocal":true}})",
        R"({"method":"configManager.getConfig","params":{"channel":0,"name":"AIDisplayRule","onlyLocal":true}})",
        R"({"method":"configManager.getConfig","params":{"name":"GlobalAIDisplayRule","onlyLocal":true}})"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ParseText(requests[i]["args"][1]["request"].asString()), ParseText(expected[i]));
        // Every rule request passes the same value, 3000, as its fourth argument.
        EXPECT_EQ(requests[i]["args"][3].asInt(), 3000);
    }
    // The subscription carries the slave channel; proc is channel + 1.
    const auto attach = QuillnetStandIn::CallsOf("CLIENT_AttachTransmitInfo");
    ASSERT_EQ(attach.size(), 1u);
    EXPECT_EQ(ParseText(attach[0]["args"][1]["request"].asString()),
              ParseText(R"({"method":"snapManager.attachFileProc","params":{"proc":1,"filter":{
                  "Channels":[0,2],"NeedData":true,"Flags":["Event","Manual"],"Paths":["LocalPath"],
                  "Internal":1,"Events":["All","*"]}}})"));
    // The service keeps the subscription handle per channel; later tests fire device data and
    // detach by it.
    EXPECT_NE(Service().SubscriptionOf(0), 0);
    std::vector<std::string> watched;
    for (const Json::Value& call : QuillnetStandIn::CallsOf("CLIENT_AttachConfigChange")) {
        watched.push_back(call["args"][1]["name"].asString());
    }
    EXPECT_EQ(watched, (std::vector<std::string>{"VideoAnalyseRule", "AIDisplayRule", "GlobalAIDisplayRule"}));

    OSDManager* overlay = Service().OverlayOf(3);
    ASSERT_NE(overlay, nullptr);
    // Configuring "pos" also stores an "AITtpeCity" entry, and that key sorts first, so its
    // setAiConfig comes before the one for "pos".
    const QStringList calls = overlay->Calls();
    // Entries in key order, each followed by the split count.
    ASSERT_GE(calls.size(), 4);
    EXPECT_EQ(calls.mid(0, 2), (QStringList{"setAiConfig AITtpeCity", "setSplitCount 0"}));
    EXPECT_TRUE(calls.contains("setAiConfig pos"));
    // The three rule updates come just before setChannel and the init record just after it, so the
    // five calls are checked as one block.
    const int load = calls.indexOf("setChannel 0");
    ASSERT_GT(load, 2);
    EXPECT_EQ(calls.mid(load - 3, 5), (QStringList{"updateConfig VideoAnalyseRule", "updateConfig AIDisplayRule",
                                                    "updateConfig GlobalAIDisplayRule", "setChannel 0",
                                                    "updateConfig InitConfig"}));
    // Each rule is the "table" of its answer; the AIDisplayRule answer, [7], is not checked here.
    EXPECT_EQ(overlay->Rule("VideoAnalyseRule"), ParseText(R"({"v": 1})"));
    EXPECT_EQ(overlay->Rule("GlobalAIDisplayRule"), Json::Value("g"));
    EXPECT_EQ(overlay->LastAiConfig("AITtpeCity").value("Mask").toMap().value("Enable"), QVariant(true));

    // Each handler is connected once however often the window is applied.
    EXPECT_EQ(mode->StreamHandlerCount(), 1);
    EXPECT_EQ(mode->DrawHandlerCount(), 1);
    EXPECT_EQ(m_sorquin.overlayStates.back(), std::make_pair(3, true));
    // Rules fetched once are kept.
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_TransmitInfoForWebEx").size(), 3u);
}

// A device whose first rule request is answered only once a second one arrives (or after a
// bound): a load of a channel that started while another was asking the device.
class SecondAskDevice : public testsupport::NullDevice {
public:
    // The first caller blocks for up to 3 seconds until a second request arrives. Each answer's
    // table is the name of the most recent request, so a request answered while another load was
    // asking would show up as a repeated name in Asked().
    bool TransmitInfoForWeb(const Json::Value& request, Json::Value* answer, int) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_asked.push_back(request["params"]["name"].asString());
        m_changed.notify_all();
        if (m_asked.size() == 1) {
            m_changed.wait_for(lock, std::chrono::seconds(3), [this] { return m_asked.size() > 1; });
        }
        (*answer)["params"]["table"] = Json::Value(m_asked.back());
        return true;
    }
    std::vector<std::string> Asked()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_asked;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_asked;
};

// Two windows of one channel configured while the first window's rules are being asked for:
// the second load waits for the first and finds its rules filed, so each rule is asked once.
TEST_F(IvsService, ASecondLoadOfAChannelFindsWhatTheFirstFiled)
{
    // The device manager now returns this device instead of the fixture's, so both windows' loads
    // ask it for their rules.
    SecondAskDevice device;
    m_devices->device = &device;
    m_players->AttachPlayMode(3, AddMode(0));
    m_players->AttachPlayMode(4, AddMode(0));
    ASSERT_TRUE(Configure(3, "pos", true, false));
    ASSERT_TRUE(Configure(4, "pos", true, false));
    // With only one load asking, the first request waits out its 3-second bound before it is
    // answered.
    EXPECT_TRUE(Service().WaitIdle());
    EXPECT_EQ(device.Asked(), (std::vector<std::string>{"VideoAnalyseRule", "AIDisplayRule", "GlobalAIDisplayRule"}));
    // The service is destroyed while the local device is still alive, and then the fixture's
    // device is put back for TearDown.
    m_service.reset();
    m_devices->device = &Device();
}

TEST_F(IvsService, ConfigurationIsCheckedAfterTheCityEntryIsStored)
{
    // An integer Enable makes the call return false, but the window record has already been stored
    // by then: trace is set and position is not.
    const Json::Value result = Call("setAIConfig", R"({"winID": 4, "type": "pos",
        "config": {"TraceRule": {"Enable": 1}, "BoardRule": {"Enable": true}}})");
    EXPECT_EQ(result, Json::Value(false));
    EXPECT_TRUE(Service().HasWindow(4));
    EXPECT_TRUE(Service().FlagsOf(4).trace);
    EXPECT_FALSE(Service().FlagsOf(4).position);
    // Without a mode nothing is asked of the device.
    EXPECT_TRUE(QuillnetStandIn::CallsOf("CLIENT_AttachTransmitInfo").empty());
    // A config that is not an object also gives false.
    EXPECT_EQ(Call("setAIConfig", R"({"winID": 4, "type": "x", "config": [1]})"), Json::Value(false));
}

TEST_F(IvsService, ObjectQueriesNeedAnIntegerPointAndAnOverlay)
{
    ASSERT_TRUE(Configure(1, "AITtpeCity"));
    // Every getAIObjectId that reaches the overlay answers 42.
    Service().OverlayOf(1)->SetObjectIdAnswer(QVariant(42));
    struct Case {
        const char* params;
        Json::Value result;
        bool asked;
    };
    // Only an array of exactly two integers on a window with an overlay reaches the overlay. 20.5
    // and 10.0 count as non-integers, and a third element, an object, or an unknown window all
    // give null without asking.
    const Case cases[] = {
        {R"({"winID": 1, "rect": [10, 20]})", Json::Value(42), true},
        {R"({"winID": 1, "rect": [10, 20.5]})", Json::Value(), false},
        {R"({"winID": 1, "rect": [10.0, 20]})", Json::Value(), false},
        {R"({"winID": 1, "rect": [10, 20, 30]})", Json::Value(), false},
        {R"({"winID": 1, "rect": {"x": 1}})", Json::Value(), false},
        {R"({"winID": 9, "rect": [10, 20]})", Json::Value(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        Service().OverlayOf(1)->ClearCalls();
        EXPECT_EQ(Call("getAIObjectId", c.params), c.result);
        EXPECT_EQ(Service().OverlayOf(1)->Calls().contains("getAIObjectId"), c.asked);
    }
    // The overlay's false is passed back as the result, while a window without an overlay gives
    // null.
    Service().OverlayOf(1)->SetSlaveModeAnswer(false);
    EXPECT_EQ(Call("setOpenSlaveMode", R"({"winID": 1, "enable": true})"), Json::Value(false));
    EXPECT_EQ(Call("setOpenSlaveMode", R"({"winID": 2, "enable": true})"), Json::Value());
}

TEST_F(IvsService, ClosingTheWindowReleasesOverlayHandlersSubscriptionAndWatches)
{
    FakePlayMode* mode = AddMode(1);
    m_players->AttachPlayMode(5, mode);
    ASSERT_TRUE(Configure(5, "AITtpeCity"));
    EXPECT_TRUE(Service().WaitIdle());
    const long subscription = Service().SubscriptionOf(1);
    ASSERT_NE(subscription, 0);
    // The count of live overlays before the close, so the close can be shown to free exactly one.
    const int live = OSDManager::LiveCount();

    Service().OverlayOf(5)->SetCrowdModeAnswer(false);
    EXPECT_EQ(Call("setCrowdMode", R"({"winID": 5, "mode": 2, "enable": true})"), Json::Value(true));
    // The journal is cleared so only the calls made by the close are counted below.
    QuillnetStandIn::ClearJournal();

    m_players->CloseWindow(5);
    EXPECT_TRUE(Service().WaitIdle());
    EXPECT_FALSE(Service().HasWindow(5));
    EXPECT_EQ(OSDManager::LiveCount(), live - 1);
    EXPECT_EQ(mode->StreamHandlerCount(), 0);
    EXPECT_EQ(mode->DrawHandlerCount(), 0);
    EXPECT_FALSE(Service().HasChannelRules(1));
    const auto detach = QuillnetStandIn::CallsOf("CLIENT_DetachTransmitInfo");
    ASSERT_EQ(detach.size(), 1u);
    EXPECT_EQ(detach[0]["args"][0].asInt64(), subscription);
    EXPECT_EQ(ParseText(detach[0]["args"][1]["request"].asString())["method"], Json::Value("snapManager.detachFileProc"));
    // One detach per watched rule name: the two channel rules and the global one.
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_DetachConfigChange").size(), 3u);
    // With the record gone, the same call now returns false.
    EXPECT_EQ(Call("setCrowdMode", R"({"winID": 5, "mode": 2, "enable": true})"), Json::Value(false));
}

TEST_F(IvsService, ModeWithoutChannelDropsTheRecord)
{
    // A channel of -1 makes the service drop the record it just made and report the overlay as off
    // for window 6.
    m_players->AttachPlayMode(6, AddMode(-1));
    ASSERT_TRUE(Configure(6, "AITtpeCity"));
    EXPECT_FALSE(Service().HasWindow(6));
    EXPECT_EQ(m_sorquin.overlayStates.back(), std::make_pair(6, false));
}

// ---- frame path ----

TEST_F(IvsService, StreamDataAndDrawingReachOnlyTheWindowsThatNeedThem)
{
    FakePlayMode* mode = AddMode(0);
    m_players->AttachPlayMode(1, mode);
    // One mode shown in two windows.
    m_players->AttachPlayMode(2, mode);
    ASSERT_TRUE(Configure(1, "AITtpeCity"));
    ASSERT_TRUE(Configure(2, "AITtpeCity"));
    EXPECT_TRUE(Service().WaitIdle());
    // Configuring both windows still attaches just one stream handler to the shared mode.
    EXPECT_EQ(mode->StreamHandlerCount(), 1);
    EXPECT_TRUE(Service().NeedsStreamData(1));

    Service().OverlayOf(1)->ClearCalls();
    Service().OverlayOf(2)->ClearCalls();
    char bytes[] = "abcdef";
    mode->FireStreamData(bytes, 6);
    // One handler on the mode serves each of its windows once.
    EXPECT_EQ(Service().OverlayOf(1)->Calls(), QStringList{"putPacket 6"});
    EXPECT_EQ(Service().OverlayOf(2)->Calls(), QStringList{"putPacket 6"});
    EXPECT_EQ(Service().OverlayOf(1)->LastPacketBytes(), QByteArray("abcdef"));

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        QRect rect = image.rect();
        mode->FireFrameDraw(1, &painter, &rect);
        // Window 8 has no record, so drawing it reaches no overlay.
        mode->FireFrameDraw(8, &painter, &rect);  // a window without a record
    }
    EXPECT_EQ(Service().OverlayOf(1)->Calls().filter("draw"), QStringList{"draw 1"});
    EXPECT_TRUE(Service().OverlayOf(2)->Calls().filter("draw").isEmpty());
    EXPECT_NE(image.pixel(1, 1), QColor(Qt::black).rgb());  // the outline is visible
}

TEST_F(IvsService, DeviceEventDataReachesBoardWindowsAndThePage)
{
    FakePlayMode* mode = AddMode(0);
    m_players->AttachPlayMode(1, mode);
    ASSERT_TRUE(Configure(1, "AITtpeCity"));
    EXPECT_TRUE(Service().WaitIdle());
    const long subscription = Service().SubscriptionOf(0);
    ASSERT_NE(subscription, 0);
    Service().OverlayOf(1)->ClearCalls();

    const unsigned char binary[] = {1, 2, 3, 4, 5};
    // One object, id 9, whose box covers the point queried below.
    const char* text = R"({"method":"x","params":{"info":{"Objects":[{"ObjectID":9,"BoundingBox":[0,0,4096,4096]}]}}})";
    // A known subscription returns 1, and so does unparseable text. The test later finds only one
    // ivsCallBack, so the broken text never reaches the overlay. An unknown handle returns -1.
    ASSERT_EQ(QuillnetStandIn::FireTransmit(subscription, text, binary, sizeof(binary)), 1);
    ASSERT_EQ(QuillnetStandIn::FireTransmit(subscription, "{broken", binary, sizeof(binary)), 1);
    ASSERT_EQ(QuillnetStandIn::FireTransmit(subscription + 1000, text, binary, sizeof(binary)), -1);
    EXPECT_TRUE(Service().WaitIdle());

    OSDManager* overlay = Service().OverlayOf(1);
    EXPECT_EQ(overlay->Calls(), QStringList{"ivsCallBack 5"});
    EXPECT_EQ(overlay->LastEventInfo()["Objects"][0]["ObjectID"], Json::Value(9));
    const QByteArray header = overlay->LastFrameHeader();
    ASSERT_EQ(header.size(), 128);
    uint32_t length = 0;
    // The 128-byte header holds the 5-byte payload length in its four bytes at offset 24.
    std::memcpy(&length, header.constData() + 24, 4);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], 1);
    EXPECT_EQ(Call("getAIObjectId", R"({"winID": 1, "rect": [100, 100]})"), Json::Value(9));

    // The service arms the timer with a 500 interval, and one Fire sends everything pending to the
    // page.
    ASSERT_EQ(m_timer.interval, 500);
    EXPECT_EQ(m_timer.Fire(), 1);
    const auto events = PageEvents();
    // The event comes first and the rules-loaded notice second.
    ASSERT_EQ(events.size(), 2u);  // the rules loaded and the event
    EXPECT_EQ(events[0]["event"], Json::Value("FaceEvent"));
    EXPECT_EQ(events[0]["params"]["WinID"], Json::Value(1));
    EXPECT_EQ(events[0]["params"]["events"][0]["Objects"][0]["ObjectID"], Json::Value(9));
    EXPECT_EQ(events[1]["event"], Json::Value("notifyAnalyseRule"));
    // Null rules are left out; only the init record was not null.
    EXPECT_EQ(Foundation::JsonMemberNames(events[1]["params"]["events"]), std::vector<std::string>{"InitConfig"});
}

TEST_F(IvsService, PollSendsEachKindInOrderOnceAndNotForCalibratedFishEye)
{
    FakePlayMode* mode = AddMode(0);
    m_players->AttachPlayMode(1, mode);
    ASSERT_TRUE(Configure(1, "AITtpeCity"));
    EXPECT_TRUE(Service().WaitIdle());
    // Flushes what the load left pending, so the Fire below sends only what is pushed next.
    m_timer.Fire();
    Host().ClearSentTexts();

    OSDManager* overlay = Service().OverlayOf(1);
    overlay->PushEvent(QVariant(QStringLiteral("face")));
    overlay->PushMaskEvent(QVariant(1));
    overlay->PushCrowMaskEvent(QVariant(2));
    overlay->updateConfig(ParseText(R"({"r": 1})"), "VideoAnalyseRule");
    m_timer.Fire();
    std::vector<std::string> names;
    for (const Json::Value& e : PageEvents()) {
        names.push_back(e["event"].asString());
    }
    // Sent crowd mask first, then mask, face and rules, whatever order they were pushed in.
    EXPECT_EQ(names, (std::vector<std::string>{"notifyCrowMaskEvent", "notifyMaskEvent", "FaceEvent",
                                               "notifyAnalyseRule"}));
    Host().ClearSentTexts();
    // Each kind is sent only once, so a Fire with nothing new pushed sends nothing.
    m_timer.Fire();
    EXPECT_TRUE(Host().SentTexts().empty());

    // While the window is calibrated as fish-eye, the overlay is told so and polling sends
    // nothing.
    m_fishCalibrate.Emit(1, true);
    EXPECT_EQ(overlay->Calls().last(), "setFishEyeStatus true");
    overlay->PushEvent(QVariant(QStringLiteral("face")));
    m_timer.Fire();
    EXPECT_TRUE(Host().SentTexts().empty());
    // Once calibration is off, the next Fire sends the face event held back meanwhile.
    m_fishCalibrate.Emit(1, false);
    m_timer.Fire();
    EXPECT_EQ(PageEvents().size(), 1u);

    // Logged out: nothing is polled.
    m_devices->SetLoggedIn(false);
    overlay->PushEvent(QVariant(QStringLiteral("face")));
    Host().ClearSentTexts();
    m_timer.Fire();
    EXPECT_TRUE(Host().SentTexts().empty());
}

TEST_F(IvsService, ViewNodeChangesPassTheSplitCountOn)
{
    ASSERT_TRUE(Configure(1, "AITtpeCity"));
    // A node leaving sets the split count to -1; after two nodes join it is 1.
    m_viewNode.Emit(0, ViewNodeLeft);
    EXPECT_EQ(Service().OverlayOf(1)->SplitCount(), -1);
    m_viewNode.Emit(0, ViewNodeJoined);
    m_viewNode.Emit(1, ViewNodeJoined);
    EXPECT_EQ(Service().OverlayOf(1)->SplitCount(), 1);
}

// ---- rule changes and the connection ----

TEST_F(IvsService, RuleChangesReplaceKeptRulesPerChannelAndGlobally)
{
    FakePlayMode* first = AddMode(0);
    FakePlayMode* second = AddMode(1);
    m_players->AttachPlayMode(1, first);
    m_players->AttachPlayMode(2, second);
    ASSERT_TRUE(Configure(1, "AITtpeCity"));
    ASSERT_TRUE(Configure(2, "AITtpeCity"));
    EXPECT_TRUE(Service().WaitIdle());
    // Watched once, however many windows.
    ASSERT_EQ(QuillnetStandIn::CallsOf("CLIENT_AttachConfigChange").size(), 3u);
    // The handles follow the watch order above: index 0 is fired with VideoAnalyseRule and index 2
    // with GlobalAIDisplayRule.
    const long handles[3] = {Service().RuleWatchOf(0), Service().RuleWatchOf(1), Service().RuleWatchOf(2)};
    ASSERT_NE(handles[0], 0);
    ASSERT_NE(handles[2], 0);
    // A notice that does not parse changes nothing.
    ASSERT_EQ(QuillnetStandIn::FireConfigChange(handles[0], "VideoAnalyseRule", "not json"), 0);

    OSDManager* one = Service().OverlayOf(1);
    OSDManager* two = Service().OverlayOf(2);
    // The changed table is an array indexed by channel: channel 0 takes element 0. Channel 1 lies
    // past the end, so its overlay still gets an update, but with a null rule.
    ASSERT_EQ(QuillnetStandIn::FireConfigChange(handles[0], "VideoAnalyseRule",
                                                R"({"params": {"table": [{"a": 0}]}})"),
              0);
    EXPECT_TRUE(Service().WaitIdle());
    EXPECT_EQ(one->Rule("VideoAnalyseRule"), ParseText(R"({"a": 0})"));
    // Channel 1 lies past the table's end: a null rule.
    EXPECT_TRUE(two->Rule("VideoAnalyseRule").isNull());
    EXPECT_TRUE(two->Calls().contains("updateConfig VideoAnalyseRule"));

    // A global rule change reaches every window's overlay, whatever its channel.
    ASSERT_EQ(QuillnetStandIn::FireConfigChange(handles[2], "GlobalAIDisplayRule",
                                                R"({"params": {"table": {"g": true}}})"),
              0);
    EXPECT_TRUE(Service().WaitIdle());
    EXPECT_EQ(one->Rule("GlobalAIDisplayRule"), ParseText(R"({"g": true})"));
    EXPECT_EQ(two->Rule("GlobalAIDisplayRule"), ParseText(R"({"g": true})"));
}

TEST_F(IvsService, DisconnectEndsSubscriptionsAndReconnectRenewsThem)
{
    m_players->AttachPlayMode(1, AddMode(0));
    ASSERT_TRUE(Configure(1, "AITtpeCity"));
    EXPECT_TRUE(Service().WaitIdle());
    const long before = Service().SubscriptionOf(0);
    ASSERT_NE(before, 0);
    QuillnetStandIn::ClearJournal();

    // A disconnect detaches the subscription and all three watches but keeps the stored handle.
    QuillnetStandIn::FireDisconnect(Login(), "10.0.0.1", 37777);
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_DetachTransmitInfo").size(), 1u);
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_DetachConfigChange").size(), 3u);
    EXPECT_EQ(Service().SubscriptionOf(0), before);  // kept for the reconnect

    QuillnetStandIn::ClearJournal();
    // A reconnect detaches the kept subscription once more, then attaches a new subscription and
    // all three watches again.
    QuillnetStandIn::FireReconnect(Login(), "10.0.0.1", 37777);
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_DetachTransmitInfo").size(), 1u);
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_AttachTransmitInfo").size(), 1u);
    EXPECT_EQ(QuillnetStandIn::CallsOf("CLIENT_AttachConfigChange").size(), 3u);
    EXPECT_NE(Service().SubscriptionOf(0), 0);
}

}  // namespace
