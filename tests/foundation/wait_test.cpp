// Bounded waits on a shared state: many waiters, changes that do not make their condition
// hold, a release racing the deadline, and an object let go as soon as its waiter returns.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/Wait.h>

namespace {

using namespace std::chrono_literals;
using Foundation::CDeadline;
using Foundation::CWaitable;

// Every wait of a test is bounded by this, far past anything a passing run needs.
constexpr auto kBound = 60s;
// The changes that release nobody, at most, in one round.
constexpr int kNoise = 400;

// The only state the threads of a round share, and every read and change of it goes through the
// waitable. Waiters bump arrived before they wait so that the releaser can wait for all of them.
// The noise thread bumps noise, a change that leaves released as it was and so wakes waiters
// without making their condition hold.
struct Shared {
    bool released = false;
    int arrived = 0;  // waiters about to wait
    int noise = 0;    // changes that release nobody
};

// One per waiter, written only by that waiter's thread. The main thread reads it only after
// joining that thread, so it needs no lock.
struct Outcome {
    bool answer = false;
    bool lastSeen = false;       // the condition at its last evaluation
    bool beforeDeadline = false; // returned false before its deadline
};

TEST(WaitTest, AWaiterAnswersWhatItsConditionLastHeld)
{
    // With expected set to Any, the answer may go either way. Only the two checks made for every
    // case apply: the answer equals the condition's last value, and no false comes before the
    // deadline.
    struct Case {
        const char* name;
        int waiters;
        bool readyBefore;            // released before anybody waits
        bool release;                // released once every waiter has arrived
        std::chrono::microseconds deadline;
        bool noise;                  // another thread keeps changing the state meanwhile
        enum { All, None, Any } expected;
    };
    // Each deadline is rounded up to milliseconds at the wait. 300us becomes 1ms, so in that case
    // the release races a 1ms deadline. 0us stays 0ms, already passed, and 30000us becomes 30ms
    // with nothing ever released.
    const Case cases[] = {
        {"ready before the wait, deadline passed", 8, true, false, 0us, false, Case::All},
        {"released while they wait, among other changes", 16, false, true, std::chrono::microseconds(kBound), true,
         Case::All},
        {"never released, woken by other changes", 8, false, false, 30000us, true, Case::None},
        {"released as the deadline passes", 16, false, true, 300us, true, Case::Any},
        {"released at a passed deadline", 16, false, true, 0us, true, Case::Any},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rounds per case give the races more chances to show.
        for (int round = 0; round < 5; ++round) {
            // A fresh state each round, so no arrival or release carries over.
            CWaitable<Shared> state;
            if (c.readyBefore) {
                state.Change([](Shared& s) { s.released = true; });
            }
            // The vector is sized before any thread starts, so the references the threads hold to
            // its elements stay valid.
            std::vector<Outcome> outcomes(static_cast<size_t>(c.waiters));
            std::atomic<int> returned{0};
            std::vector<std::thread> waiters;
            for (Outcome& outcome : outcomes) {
                waiters.emplace_back([&state, &outcome, &returned, &c] {
                    state.Change([](Shared& s) { ++s.arrived; });
                    // ceil rounds up, never down. For example, 300us gives 1ms, and kBound's 60s
                    // gives 60000ms unchanged.
                    const CDeadline deadline = CDeadline::In(std::chrono::ceil<std::chrono::milliseconds>(c.deadline));
                    // The condition records each evaluation, so the test can check that the answer
                    // is what the condition last said, not what the state holds later.
                    outcome.answer = state.WaitUntil(deadline, [&outcome](const Shared& s) {
                        outcome.lastSeen = s.released;
                        return s.released;
                    });
                    // Only a false answer while the deadline has not yet passed counts as giving
                    // up early.
                    outcome.beforeDeadline = !outcome.answer && !deadline.Passed();
                    // Lets the noise thread stop as soon as every waiter is done.
                    ++returned;
                });
            }
            std::thread noise;
            if (c.noise) {
                noise = std::thread([&state, &returned, &c] {
                    // At most kNoise changes, and fewer once every waiter has returned.
                    for (int n = 0; n < kNoise && returned.load() < c.waiters; ++n) {
                        state.Change([](Shared& s) { ++s.noise; });
                        std::this_thread::yield();
                    }
                });
            }
            // The release comes only after every waiter has arrived. With a passed or 1ms
            // deadline, some waiters may already have returned false, which is why those cases
            // expect Any.
            if (c.release) {
                EXPECT_TRUE(state.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kBound),
                                          [&c](const Shared& s) { return s.arrived == c.waiters; }));
                state.Change([](Shared& s) { s.released = true; });
            }
            for (std::thread& waiter : waiters) {
                waiter.join();
            }
            if (noise.joinable()) {
                noise.join();
            }
            for (const Outcome& outcome : outcomes) {
                // Holds in every case, whatever the answer.
                EXPECT_EQ(outcome.answer, outcome.lastSeen);
                EXPECT_FALSE(outcome.beforeDeadline) << "gave up before its deadline";
                if (c.expected == Case::All) {
                    EXPECT_TRUE(outcome.answer);
                } else if (c.expected == Case::None) {
                    EXPECT_FALSE(outcome.answer);
                }
            }
        }
    }
}

// Waiter k waits for count to reach k. Count is raised one step at a time, and after each step the
// test checks that exactly waiters 1..step have returned. In returnedAt, -1 means not returned and
// 0 means returned false.
TEST(WaitTest, EachWaiterReturnsOnlyOnceItsOwnConditionHolds)
{
    constexpr int kWaiters = 12;
    CWaitable<int> count(0);
    CWaitable<std::vector<int>> returnedAt(std::vector<int>(kWaiters, -1));
    std::vector<std::thread> waiters;
    for (int k = 1; k <= kWaiters; ++k) {
        waiters.emplace_back([&, k] {
            const bool answer = count.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kBound),
                                              [k](int n) { return n >= k; });
            // Read after the wait, so seen may already be past k. The check below asks only for at
            // least k.
            const int seen = count.Read([](int n) { return n; });
            // A false answer records 0, which fails the later check that the value is at least k,
            // since k is 1 or more.
            returnedAt.Change([&](std::vector<int>& at) { at[static_cast<size_t>(k - 1)] = answer ? seen : 0; });
        });
    }
    for (int step = 1; step <= kWaiters; ++step) {
        count.Change([step](int& n) { n = step; });
        // Those waiting for this step or less return; nobody else does.
        ASSERT_TRUE(returnedAt.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kBound),
                                       [step](const std::vector<int>& at) {
                                           // True only once every slot from 1 to step is filled.
                                           for (int k = 1; k <= step; ++k) {
                                               if (at[static_cast<size_t>(k - 1)] == -1) {
                                                   return false;
                                               }
                                           }
                                           return true;
                                       }));
        returnedAt.Read([step](const std::vector<int>& at) {
            for (int k = 1; k <= kWaiters; ++k) {
                if (k > step) {
                    EXPECT_EQ(at[static_cast<size_t>(k - 1)], -1) << "waiter " << k << " returned at step " << step;
                } else {
                    EXPECT_GE(at[static_cast<size_t>(k - 1)], k) << "waiter " << k;
                }
            }
        });
    }
    // The last step sets count to kWaiters, so every waiter has been released and each join ends.
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
}

// A waiter that owns the state lets it go as soon as it returns: the change that released it
// must be done with it by then.
TEST(WaitTest, TheReleasedWaiterMayLetTheStateGoAtOnce)
{
    // Many rounds widen the chance that the releaser's Change is still running when the waiter
    // returns.
    for (int round = 0; round < 300; ++round) {
        // Heap-owned so that reset destroys the waitable right after the wait.
        auto state = std::make_unique<CWaitable<bool>>(false);
        CWaitable<bool>* raw = state.get();
        // The releaser holds a plain pointer, so nothing keeps the object alive once the main
        // thread resets it.
        std::thread releaser([raw] { raw->Change([](bool& released) { released = true; }); });
        EXPECT_TRUE(state->WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kBound),
                                   [](bool released) { return released; }));
        // Reset comes before join on purpose: the releaser may not have finished its call yet.
        state.reset();
        releaser.join();
    }
}

// Within gives a share that ends no later than the budget, and Left never goes negative or past
// what was asked.
TEST(WaitTest, ADeadlineHandedDownNeverGrows)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds budget;
        std::chrono::milliseconds share;
        bool passed;
        bool shareIsWhole;  // the share ends with the budget
    };
    // -5ms is already passed, with Left 0. A 10ms share of 60000ms ends earlier than the budget. A
    // 60000ms share of 50ms is cut to the budget's own end.
    const Case cases[] = {
        {"a spent budget", -5ms, 1000ms, true, true},
        {"a share shorter than the budget", 60000ms, 10ms, false, false},
        {"a share longer than the budget", 50ms, 60000ms, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CDeadline budget = CDeadline::In(c.budget);
        const CDeadline share = budget.Within(c.share);
        EXPECT_EQ(budget.Passed(), c.passed);
        EXPECT_LE(share.When(), budget.When());
        EXPECT_EQ(share.When() == budget.When(), c.shareIsWhole);
        EXPECT_GE(budget.Left().count(), 0);
        // A negative budget is clamped to zero here. For example, -5ms gives max(-5ms, 0ms) = 0ms.
        EXPECT_LE(budget.Left(), std::max(c.budget, 0ms));
        if (c.passed) {
            EXPECT_EQ(budget.Left(), 0ms);
        }
    }
}

}  // namespace
