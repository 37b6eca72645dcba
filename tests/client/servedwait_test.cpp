// Waiting on the event loop's thread for work that needs that thread: the work ends only when
// the events it waits for are served meanwhile, and the wait answers within its deadline when
// they are not.
#include "servedwait.h"

#include <foundation/CountedPool.h>
#include <foundation/Wait.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Far past anything a passing run needs.
constexpr std::chrono::milliseconds kBound{60000};

// Tells the test when the event loop's thread has deleted it.
class Marker : public QObject
{
public:
    explicit Marker(std::shared_ptr<Foundation::CWaitable<bool>> deleted) : m_deleted(std::move(deleted)) {}
    ~Marker() override { m_deleted->Change([](bool& done) { done = true; }); }

private:
    std::shared_ptr<Foundation::CWaitable<bool>> m_deleted;
};

TEST(ServedWaitTest, WorkThatNeedsTheEventThreadEndsWhenItsEventsAreServed)
{
    enum class Need { Nothing, BlockingCall, Deletion };
    struct Case {
        const char* name;
        Need need;
        ServedEvents served;
        std::chrono::milliseconds deadline;
        bool ends;
    };
    const Case cases[] = {
        {"work already ended, deadline passed", Need::Nothing, ServedEvents::QueuedCalls, 0ms, true},
        {"a blocking queued call, calls served", Need::BlockingCall, ServedEvents::QueuedCalls, kBound, true},
        {"a blocking queued call, calls and deletions served", Need::BlockingCall,
         ServedEvents::QueuedCallsAndDeletes, kBound, true},
        {"a handed-over deletion, deletions served", Need::Deletion, ServedEvents::QueuedCallsAndDeletes, kBound,
         true},
        {"a handed-over deletion, only calls served", Need::Deletion, ServedEvents::QueuedCalls, 300ms, false},
    };
    QObject target;  // of the event loop's thread
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Foundation::CCountedPool work(1, "work");
        auto deleted = std::make_shared<Foundation::CWaitable<bool>>(false);
        std::atomic<bool> called{false};
        QThread* const eventThread = QCoreApplication::instance()->thread();
        if (c.need != Need::Nothing) {
            ASSERT_TRUE(work.Start([&, deleted] {
                if (c.need == Need::BlockingCall) {
                    QMetaObject::invokeMethod(&target, [&called] { called = true; }, Qt::BlockingQueuedConnection);
                    return;
                }
                auto* marker = new Marker(deleted);
                marker->moveToThread(eventThread);
                marker->deleteLater();
                deleted->WaitFor(kBound, [](bool done) { return done; });
            }));
        }
        const bool ended = WaitServingEvents(Foundation::CDeadline::In(c.deadline), c.served,
                                             [&work](std::chrono::milliseconds slice) { return work.Drain(slice, false); });
        EXPECT_EQ(ended, c.ends);
        if (c.need == Need::BlockingCall) {
            EXPECT_TRUE(called.load());
        }
        if (!ended) {
            // Not deleted behind the wait's back; deleted once served.
            EXPECT_FALSE(deleted->Read([](bool done) { return done; }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(work.Drain(kBound, false));
        EXPECT_EQ(deleted->Read([](bool done) { return done; }), c.need == Need::Deletion);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
