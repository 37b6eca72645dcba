/*
 * Checks CSharedPtr's owner counting through copies, self-assignment, reassignment, reset, a
 * custom release function, conversion to a base pointer and concurrent drops from eight threads,
 * with each owned object released exactly once. The fixture zeroes the global release counter
 * before every test, and ReleaseProbe bumps it before deleting. The Any tests check that boxing a
 * shared pointer adds an owner, and that cloning the box and CopyFromHolder add more. They also
 * check that a box of another type yields an empty pointer, and that plain values are copied
 * deeply and moved.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/Any.h>
#include <foundation/SharedPtr.h>

using Foundation::Any;
using Foundation::CopyFromHolder;
using Foundation::CSharedPtr;

namespace {

struct Probe {
    virtual ~Probe() = default;
    int value = 7;
};

// Atomic because the threaded test may run ReleaseProbe from any worker at the same time.
std::atomic<int> g_released{0};
void ReleaseProbe(Probe* probe)
{
    ++g_released;
    delete probe;
}

struct Counted : Probe {
    explicit Counted(std::atomic<int>* deaths) : m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }
    std::atomic<int>* m_deaths;
};

class SharedPtrTest : public ::testing::Test {
protected:
    // The counter is global and shared by all tests, so it is reset before each one.
    void SetUp() override { g_released = 0; }
};

}  // namespace

TEST_F(SharedPtrTest, CopiesAssignmentsAndReleaseCountUseOnce)
{
    {
        CSharedPtr<Probe> a(new Probe, &ReleaseProbe);
        EXPECT_EQ(a.use_count(), 1);
        CSharedPtr<Probe> b(a);
        EXPECT_EQ(a.use_count(), 2);
        b = b;  // same count block: nothing changes
        EXPECT_EQ(a.use_count(), 2);
        CSharedPtr<Probe> c;
        c = a;
        EXPECT_EQ(a.use_count(), 3);
        // Trace: a alone gives 1, copying to b gives 2, c = a gives 3. Resetting b and emptying c
        // bring it back to 1, and nothing is released until a leaves the scope.
        b.reset();
        c = CSharedPtr<Probe>();
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(g_released, 0);
    }
    EXPECT_EQ(g_released, 1);
}

TEST_F(SharedPtrTest, AssigningAnotherObjectReleasesTheOldOne)
{
    CSharedPtr<Probe> a(new Probe, &ReleaseProbe);
    CSharedPtr<Probe> b(new Probe, &ReleaseProbe);
    // a's first Probe had no other owner, so it is released here. Both then share b's object,
    // hence the count of 2.
    a = b;
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(b.use_count(), 2);
    EXPECT_EQ(a.get(), b.get());
}

TEST_F(SharedPtrTest, EmptyPointersTouchNoCount)
{
    CSharedPtr<Probe> empty;
    CSharedPtr<Probe> copy(empty);
    EXPECT_FALSE(copy);
    EXPECT_EQ(copy.use_count(), 0);
    copy = empty;
    EXPECT_EQ(copy.get(), nullptr);
    // A null pointer given with a releaser is still empty, and resetting it must not call
    // ReleaseProbe.
    CSharedPtr<Probe> fromNull(static_cast<Probe*>(nullptr), &ReleaseProbe);
    EXPECT_FALSE(fromNull);
    fromNull.reset();
    EXPECT_EQ(g_released, 0);
}

TEST_F(SharedPtrTest, OwnedObjectIsDeletedThroughItsOwnTypeFromABasePointer)
{
    std::atomic<int> deaths{0};
    {
        CSharedPtr<Counted> derived(new Counted(&deaths));
        CSharedPtr<Probe> base(derived);
        EXPECT_EQ(base.use_count(), 2);
    }
    EXPECT_EQ(deaths, 1);
}

TEST_F(SharedPtrTest, DropsOnManyThreadsAtOnceReleaseExactlyOnce)
{
    // Each round, origin leaves scope before the threads start, so the eight vector slots are the
    // only owners. The last drop releases the object, so 200 rounds must give exactly 200
    // releases.
    constexpr int kRounds = 200;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<CSharedPtr<Probe>> copies;
        {
            CSharedPtr<Probe> origin(new Probe, &ReleaseProbe);
            for (int i = 0; i < kThreads; ++i) {
                copies.push_back(origin);
            }
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // i is captured by value so that each thread copies and clears only its own slot.
            threads.emplace_back([&, i] {
                while (!go) {
                    std::this_thread::yield();  // eight spinners on a busy core would starve the starter
                }
                CSharedPtr<Probe> extra(copies[i]);  // copy and drop concurrently too
                copies[i].reset();
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
    }
    EXPECT_EQ(g_released, kRounds);
}

TEST_F(SharedPtrTest, AnyCloneAddsAnOwnerAndDestroyingItRemovesIt)
{
    CSharedPtr<Probe> service(new Probe, &ReleaseProbe);
    // Count trace: box gives 2, clone 3, fetched 4, back to 2 once both leave the scope, 1 after
    // the box is emptied, and the final reset releases.
    Any box(service);
    EXPECT_EQ(service.use_count(), 2);
    {
        Any clone(box);
        EXPECT_EQ(service.use_count(), 3);
        CSharedPtr<Probe> fetched = CopyFromHolder<Probe>(clone);
        EXPECT_EQ(fetched.get(), service.get());
        EXPECT_EQ(service.use_count(), 4);
    }
    EXPECT_EQ(service.use_count(), 2);
    box = Any();
    EXPECT_EQ(service.use_count(), 1);
    service.reset();
    EXPECT_EQ(g_released, 1);
}

TEST_F(SharedPtrTest, FetchingFromEmptyOrForeignBoxYieldsEmptyPointer)
{
    struct Other {};
    const Any empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(CopyFromHolder<Probe>(empty));
    EXPECT_TRUE(Any(empty).empty());

    // A box holding another type must not be reinterpreted as a Probe pointer.
    CSharedPtr<Other> other(new Other);
    const Any foreign(other);
    EXPECT_FALSE(CopyFromHolder<Probe>(foreign));
    EXPECT_FALSE(CopyFromHolder<Probe>(Any(42)));
    // Still 2: the refused fetch took no ownership of the foreign pointer.
    EXPECT_EQ(other.use_count(), 2);
}

TEST(AnyTest, HoldsClonesAndMovesValues)
{
    // Copying a then changing it leaves b's text intact, moving b leaves it empty, and asking for
    // the wrong type gives nullptr.
    Any a(std::string("text"));
    ASSERT_NE(Foundation::AnyCast<std::string>(&a), nullptr);
    EXPECT_EQ(a.type(), typeid(std::string));
    Any b(a);
    *Foundation::AnyCast<std::string>(&a) = "changed";
    EXPECT_EQ(*Foundation::AnyCast<std::string>(&b), "text");
    Any c(std::move(b));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(*Foundation::AnyCast<std::string>(&c), "text");
    EXPECT_EQ(Foundation::AnyCast<int>(&c), nullptr);
    EXPECT_EQ(Any().type(), typeid(void));

    // A holder handed over is taken, not boxed as a pointer.
    Any taken(new Any::Holder<int>(5));
    ASSERT_NE(Foundation::AnyCast<int>(&taken), nullptr);
    EXPECT_EQ(*Foundation::AnyCast<int>(&taken), 5);
}
