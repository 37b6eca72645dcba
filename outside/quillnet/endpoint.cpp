#include "endpoint.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

namespace quillnet {

std::atomic<int> &RunningWorkers()
{
    static std::atomic<int> count{0};
    return count;
}

namespace {

template <class Fn> struct Hook {
    std::mutex mutex;
    Fn hook = nullptr;
    void *user = nullptr;

    void Set(Fn fn, void *value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hook = fn;
        user = value;
    }
    void Run(qn_handle handle)
    {
        Fn fn = nullptr;
        void *value = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fn = hook;
            value = user;
        }
        if (fn)
            fn(handle, value);
    }
};

// Both outlive every thread that may still call in.
Hook<qnsim_start_hook> &TheStartHook()
{
    static auto *hook = new Hook<qnsim_start_hook>;
    return *hook;
}

Hook<qnsim_data_hook> &TheDataHook()
{
    static auto *hook = new Hook<qnsim_data_hook>;
    return *hook;
}

Hook<qnsim_wait_hook> &TheWaitHook()
{
    static auto *hook = new Hook<qnsim_wait_hook>;
    return *hook;
}

}  // namespace

void SetStartHook(qnsim_start_hook hook, void *user) { TheStartHook().Set(hook, user); }

namespace {

// A whole program held the same way as the data below: once the file named by the variable
// exists, the calling thread appends the handle to that name plus ".held" and waits for good.
void HoldForGoodWhenAsked(const std::string &file, qn_handle handle)
{
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0)
        return;
    if (FILE *held = std::fopen((file + ".held").c_str(), "a")) {
        std::fprintf(held, "%ld\n", static_cast<long>(handle));
        std::fclose(held);
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void RunStartHook(qn_handle handle)
{
    // A device that stops answering opens: once the file named by $QUILLNET_HOLD_OPEN_FILE
    // exists, every next opening call is held for good once its worker started.
    static const std::string file = [] {
        const char *name = std::getenv("QUILLNET_HOLD_OPEN_FILE");
        return std::string(name != nullptr ? name : "");
    }();
    HoldForGoodWhenAsked(file, handle);
    TheStartHook().Run(handle);
}

void SetDataHook(qnsim_data_hook hook, void *user) { TheDataHook().Set(hook, user); }

void SetWaitHook(qnsim_wait_hook hook, void *user) { TheWaitHook().Set(hook, user); }

void RunWaitHook(qn_handle handle) { TheWaitHook().Run(handle); }

namespace {

// A device that stalls mid-stream, for a whole program under test: once the file named by
// $QUILLNET_HOLD_DATA_FILE exists, every next block is held for good, its worker waiting inside
// the stream's callback gate (so a stop of the stream waits too); each worker that starts
// holding appends a line to the file named like it plus ".held".
void HoldDataWhenAsked(qn_handle handle)
{
    static const std::string file = [] {
        const char *name = std::getenv("QUILLNET_HOLD_DATA_FILE");
        return std::string(name != nullptr ? name : "");
    }();
    HoldForGoodWhenAsked(file, handle);
}

}  // namespace

void RunDataHook(qn_handle handle)
{
    HoldDataWhenAsked(handle);
    TheDataHook().Run(handle);
}

Endpoint::~Endpoint()
{
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
}

bool Endpoint::Enter(Callbacks &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    m_active.push_back(std::this_thread::get_id());
    out = m_callbacks;
    return true;
}

void Endpoint::Leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_active.begin(), m_active.end(), std::this_thread::get_id());
    if (it != m_active.end())
        m_active.erase(it);
    m_cv.notify_all();
}

Callbacks Endpoint::Current()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callbacks;
}

void Endpoint::WaitIdle(std::unique_lock<std::mutex> &lock)
{
    const auto self = std::this_thread::get_id();
    const auto idle = [&] {
        return std::all_of(m_active.begin(), m_active.end(), [&](std::thread::id id) { return id == self; });
    };
    if (idle())
        return;
    lock.unlock();
    RunWaitHook(handle);
    lock.lock();
    m_cv.wait(lock, idle);
}

void Endpoint::Close()
{
    std::thread worker;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closed = true;
        m_cv.notify_all();
        WaitIdle(lock);
        worker = std::move(m_worker);
    }
    if (worker.joinable()) {
        // A stop from inside a callback of this endpoint: the worker ends by itself.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
}

bool Endpoint::Closed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

void Endpoint::StartWorker(std::function<void()> run)
{
    {
        // Under the lock, so that a stop either comes first (nothing starts) or joins the worker.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        // Named, so that a look at the process tells the simulated device's threads apart.
        m_worker = std::thread([run = std::move(run)] {
            pthread_setname_np(pthread_self(), "device");
            run();
        });
    }
    RunStartHook(handle);
}

TransferControl Endpoint::Control()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_control;
}

bool Endpoint::SleepUntil(std::chrono::steady_clock::time_point deadline, unsigned generation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_until(lock, deadline, [&] { return m_closed || m_control.generation != generation; });
    return !m_closed;
}

bool Endpoint::WaitWhilePaused()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_closed || !m_control.paused || m_control.fail; });
    return !m_closed;
}

}  // namespace quillnet
