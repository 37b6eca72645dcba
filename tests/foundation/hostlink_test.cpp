// The host link under threads: calls racing the cut, a call that lets the host go, a call
// still inside at the cut's deadline. The ThreadSanitizer pass (module-tsan) runs these.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/HostLink.h>
#include <foundation/Wait.h>

namespace {

using namespace std::chrono_literals;
using Foundation::CHostLink;

// A host whose slots note every call that reaches it once it counts as gone (the cut answered
// that no call is under way). Its page slot runs what the case puts inside.
struct Host {
    std::shared_ptr<CHostLink> link;
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
    std::atomic<int> reached{0};
    std::atomic<bool> sendEnded{false};  // the page call's body has left the host
    std::function<void()> inside;

    Host()
    {
        HostContext direct;
        direct.ResolveFunction = fastdelegate::MakeDelegate(this, &Host::Resolve);
        direct.SendToWeb = fastdelegate::MakeDelegate(this, &Host::Send);
        direct.SetCompatibilityFlag(7);
        link = std::make_shared<CHostLink>(direct);
    }

    void* Resolve(const char*, const char*)
    {
        Note();
        return this;
    }
    void Send(const char*)
    {
        Note();
        if (inside)
            inside();
        sendEnded = true;
    }
    void Note()
    {
        if (gone)
            ++late;
        ++reached;
    }
};

// Whether calls through the record answer empty: the cut has begun.
bool AnswersEmpty(HostContext* record)
{
    return record->ResolveFunction("m", "f") == nullptr;
}

enum class Inside {
    WaitsUntilTheCutBegan,  // a page call that returns only once the cut has begun
    CutsTheLink,            // a page call that lets the host go from inside
    StaysPastTheDeadline,   // a page call that returns only once the cut has answered
};

struct CutCase {
    const char* name;
    Inside inside;
    std::chrono::milliseconds deadline;
    bool inTime;  // the cut's answer
};

void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostLinkCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(HostLinkCut, NoCallReachesTheHostOnceTheCutAnsweredThatNoneIsUnderWay)
{
    const CutCase& c = GetParam();
    Host host;
    HostContext* record = host.link->Record();
    EXPECT_EQ(record->CompatibilityFlag(), 7);
    EXPECT_TRUE(record->AddSignal.empty()) << "an absent slot of the host is absent in the record";
    ASSERT_EQ(record->ResolveFunction("m", "f"), &host);

    // Calls racing the cut, from threads that each called at least once before it.
    std::atomic<bool> stop{false};
    Foundation::CWaitable<int> started(0);
    std::vector<std::thread> racers;
    for (int i = 0; i < 3; ++i) {
        racers.emplace_back([&] {
            record->ResolveFunction("m", "f");
            started.Change([](int& n) { ++n; });
            while (!stop)
                record->ResolveFunction("m", "f");
        });
    }

    Foundation::CWaitable<int> stage(0);  // 1: the page call is inside; 2: it may return
    std::atomic<bool> cutFromInside{false};
    std::atomic<bool> cutAnswer{false};
    switch (c.inside) {
    case Inside::WaitsUntilTheCutBegan:
        host.inside = [&] {
            stage.Change([](int& s) { s = 1; });
            while (!AnswersEmpty(record))
                std::this_thread::yield();
        };
        break;
    case Inside::CutsTheLink:
        host.inside = [&] {
            cutAnswer = host.link->Cut(c.deadline);
            cutFromInside = true;
            host.gone = cutAnswer.load();
        };
        break;
    case Inside::StaysPastTheDeadline:
        host.inside = [&] {
            stage.Change([](int& s) { s = 1; });
            ASSERT_TRUE(stage.WaitFor(60s, [](int s) { return s == 2; }));
        };
        break;
    }
    std::atomic<bool> pageCallReturned{false};
    std::thread page([&] {
        record->SendToWeb("text");
        pageCallReturned = true;
    });
    ASSERT_TRUE(started.WaitFor(60s, [](int n) { return n == 3; }));

    bool answer = false;
    if (c.inside == Inside::CutsTheLink) {
        page.join();
        ASSERT_TRUE(cutFromInside);
        answer = cutAnswer;
    } else {
        ASSERT_TRUE(stage.WaitFor(60s, [](int s) { return s == 1; }));
        answer = host.link->Cut(c.deadline);
        host.gone = answer;
        if (answer) {
            EXPECT_TRUE(host.sendEnded) << "the cut answered while a call was inside the host";
        }
        stage.Change([](int& s) { s = 2; });
        page.join();
    }
    EXPECT_EQ(answer, c.inTime);
    EXPECT_TRUE(pageCallReturned);

    // Once cut, every slot answers empty and nothing reaches the host.
    ASSERT_TRUE(host.link->Cut(60s)) << "calls still inside the host";
    const int reached = host.reached;
    host.gone = true;
    EXPECT_TRUE(AnswersEmpty(record));
    record->SendToWeb("after");
    stop = true;
    for (std::thread& racer : racers)
        racer.join();
    EXPECT_EQ(host.late, 0) << "calls reached the host after the cut answered";
    EXPECT_EQ(host.reached, reached);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostLinkCut,
    ::testing::Values(CutCase{"CallsRacingTheCut", Inside::WaitsUntilTheCutBegan, 60000ms, true},
                      CutCase{"ACallThatLetsTheHostGo", Inside::CutsTheLink, 10000ms, true},
                      CutCase{"ACallStillInsideAtTheDeadline", Inside::StaysPastTheDeadline, 0ms, false}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// The link outlives its host as long as someone keeps the record; each owner keeps the link.
TEST(HostLinkShare, EveryOwnerOfTheRegisteredRecordKeepsTheLink)
{
    std::weak_ptr<CHostLink> watched;
    Foundation::CSharedPtr<HostContext> kept;
    {
        Host host;
        watched = host.link;
        Foundation::CSharedPtr<HostContext> registered = CHostLink::Share(host.link);
        EXPECT_EQ(registered.get(), host.link->Record());
        kept = registered;
        host.link->Cut();
        host.link.reset();
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(kept->ResolveFunction("m", "f"), nullptr);
    kept.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
