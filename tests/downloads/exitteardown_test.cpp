// A download job's file worker goes (the client's exit) while the device holds the transfer's
// opening, holds a data block in flight, or refuses to stop the transfer: the worker's end
// returns while the device still holds, and what the device later calls or returns into is
// still whole (the worker's work loop, the piece) until it is let go; nothing is reached after
// it was freed. The sanitizer passes run this program: a use after free is a failure there.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "download.h"
#include "downloadfilectrl.h"
#include "downloadfixture.h"
#include "quillnetsdk.h"

namespace {

using devtest::QuillnetStandIn;
using dltest::Parse;
using dltest::WaitFor;

// Holds whoever passes while it is shut, and counts them.
class Gate {
public:
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_open) {
            return;
        }
        ++m_held;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(120), [this] { return m_open; });
    }
    void Shut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_held = 0;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool WaitForHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_held = 0;
};

Gate g_gate;

// A device library function that passes the gate first.
template <class Fn>
struct HeldCall;
template <class R, class... A>
struct HeldCall<R (*)(A...)> {
    static inline R (*original)(A...) = nullptr;
    static R Call(A... args)
    {
        g_gate.Pass();
        return original(args...);
    }
};

// The pieces alive, by address.
class Lives {
public:
    void Add(const void* piece)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alive.insert(piece);
    }
    void Remove(const void* piece)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alive.erase(piece);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alive.size();
    }

private:
    std::mutex m_mutex;
    std::set<const void*> m_alive;
};

// The two strategies of a job's piece, each holding its data blocks at the gate when asked.
template <class Base>
class HeldPiece final : public Base {
public:
    HeldPiece(HostContext* context, Tolvane::IDevice* device, const Json::Value& item, const std::string& folder,
              const std::string& fileName, Lives* lives, std::atomic<bool>* holdData)
        : Base(context, device, item, folder, fileName, false), m_lives(lives), m_holdData(holdData)
    {
        m_lives->Add(this);
    }
    ~HeldPiece() override { m_lives->Remove(this); }

    bool OnData(const unsigned char* data, uint32_t size, uint32_t reserved, uint32_t dataType) override
    {
        if (m_holdData->load()) {
            g_gate.Pass();
        }
        return Base::OnData(data, size, reserved, dataType);
    }

private:
    Lives* m_lives;
    std::atomic<bool>* m_holdData;
};

class Worker final : public Tolvane::CDownloadFileCtrl {
public:
    Worker(HostContext* context, const Json::Value& items, bool byPlayback, Lives* lives, std::atomic<bool>* holdData)
        : CDownloadFileCtrl(context, items, 1), m_context(context), m_byPlayback(byPlayback), m_lives(lives),
          m_holdData(holdData)
    {
    }
    ~Worker() override { Shutdown(); }

protected:
    Tolvane::IDownload* MakePiece(bool, Tolvane::IDevice* device, const Json::Value& item, const std::string& folder,
                                  const std::string& fileName, bool) override
    {
        if (m_byPlayback) {
            return new HeldPiece<Tolvane::CDownloadByPlayback>(m_context, device, item, folder, fileName, m_lives,
                                                                m_holdData);
        }
        return new HeldPiece<Tolvane::CDownloadNormal>(m_context, device, item, folder, fileName, m_lives,
                                                       m_holdData);
    }

private:
    HostContext* m_context;
    bool m_byPlayback;
    Lives* m_lives;
    std::atomic<bool>* m_holdData;
};

class ExitTeardown : public dltest::DownloadTest {};

TEST_F(ExitTeardown, TheWorkerGoesWhileTheDeviceHoldsAndNothingIsReachedAfterItWasFreed)
{
    enum class Hold { Opening, DataBlock, RefusedStop };
    struct Kind {
        const char* what;
        bool byPlayback;
        const char* open;
        const char* stop;
    };
    const Kind kinds[] = {
        {"download by file", false, "CLIENT_DownloadByRecordFileEx2", "CLIENT_StopDownload"},
        {"download by playback", true, "CLIENT_PlayBackByRecordFileEx2", "CLIENT_StopPlayBack"},
    };
    const std::pair<const char*, Hold> holds[] = {
        {"the opening held", Hold::Opening},
        {"a data block held", Hold::DataBlock},
        {"the stop refused", Hold::RefusedStop},
    };
    HeldCall<CLIENT_DownloadByRecordFileEx2_fn>::original =
        Foundation::ResolveHostFunction<std::remove_pointer_t<CLIENT_DownloadByRecordFileEx2_fn>>(
            Context(), "Quillnet", "CLIENT_DownloadByRecordFileEx2");
    HeldCall<CLIENT_PlayBackByRecordFileEx2_fn>::original =
        Foundation::ResolveHostFunction<std::remove_pointer_t<CLIENT_PlayBackByRecordFileEx2_fn>>(
            Context(), "Quillnet", "CLIENT_PlayBackByRecordFileEx2");
    ASSERT_NE(HeldCall<CLIENT_DownloadByRecordFileEx2_fn>::original, nullptr);
    ASSERT_NE(HeldCall<CLIENT_PlayBackByRecordFileEx2_fn>::original, nullptr);
    Host().SetFunction("Quillnet", "CLIENT_DownloadByRecordFileEx2",
                       reinterpret_cast<void*>(&HeldCall<CLIENT_DownloadByRecordFileEx2_fn>::Call));
    Host().SetFunction("Quillnet", "CLIENT_PlayBackByRecordFileEx2",
                       reinterpret_cast<void*>(&HeldCall<CLIENT_PlayBackByRecordFileEx2_fn>::Call));

    for (const Kind& kind : kinds) {
        for (const auto& hold : holds) {
            SCOPED_TRACE(std::string(kind.what) + ", " + hold.first);
            QuillnetStandIn::ClearJournal();
            Json::Value items(Json::arrayValue);
            Json::Value item = Parse(R"({"Channel": 2, "Length": 6, "StartTime": "2024-05-01 08:00:00",
                "EndTime": "2024-05-01 08:01:00", "FilePath": "/mnt/rec/a.qvp"})");
            item["DownloadInfo"]["Video"]["SavedFileName"] = Folder() + "/clip.rkv";
            item["DownloadInfo"]["Video"]["Needed"] = true;
            items.append(item);
            Lives lives;
            std::atomic<bool> holdData{false};
            auto worker = std::make_unique<Worker>(Context(), items, kind.byPlayback, &lives, &holdData);
            if (hold.second == Hold::Opening) {
                g_gate.Shut();
            }
            ASSERT_TRUE(worker->Start());

            std::thread firing;
            if (hold.second == Hold::Opening) {
                ASSERT_TRUE(g_gate.WaitForHeld()) << "the opening was never made";
            } else {
                ASSERT_TRUE(WaitFor([&] { return !QuillnetStandIn::CallsOf(kind.open).empty() && lives.Count() == 1; }));
                if (hold.second == Hold::DataBlock) {
                    holdData = true;
                    g_gate.Shut();
                    firing = std::thread([] {
                        // The stand-in's handles count from 1: the first with a data callback is
                        // the transfer's.
                        for (long h = 1; h <= 64; ++h) {
                            if (QuillnetStandIn::FireData(h, "abc", 3) >= 0) {
                                return;
                            }
                        }
                    });
                    ASSERT_TRUE(g_gate.WaitForHeld()) << "no data block reached the piece";
                } else {
                    for (int i = 0; i < 3; ++i) {
                        QuillnetStandIn::Script(kind.stop, R"({"result": 0, "running": true})");
                    }
                }
            }

            // The exit: the worker goes while the device holds; its end does not wait for it.
            std::atomic<bool> gone{false};
            std::thread exiting([&] {
                worker.reset();
                gone = true;
            });
            const bool returned = WaitFor([&] { return gone.load(); });
            EXPECT_TRUE(returned) << "the worker's end waited for the device";
            g_gate.Open();
            exiting.join();
            if (firing.joinable()) {
                firing.join();
            }
            // Let go, the device's calls return into what is still whole; the session's end
            // frees what the device still held (a transfer it would not stop).
            ASSERT_TRUE(Device().LogoutDevice());
            EXPECT_TRUE(WaitFor([&] { return lives.Count() == 0; })) << "a piece outlived the session";
            QuillnetStandIn::ClearScript();
            holdData = false;
            ASSERT_EQ(Device().LoginDevice("10.0.0.1", 37777, 0, "admin", "pw", 0, 0), 0);
        }
    }
    Host().SetFunction("Quillnet", "CLIENT_DownloadByRecordFileEx2",
                       reinterpret_cast<void*>(HeldCall<CLIENT_DownloadByRecordFileEx2_fn>::original));
    Host().SetFunction("Quillnet", "CLIENT_PlayBackByRecordFileEx2",
                       reinterpret_cast<void*>(HeldCall<CLIENT_PlayBackByRecordFileEx2_fn>::original));
}

}  // namespace
