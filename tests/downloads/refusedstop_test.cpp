// A piece whose transfer the device would not stop: the device library stand-in refuses the
// stop and goes on calling the transfer's callbacks. Whatever let go of the piece (its file's
// stop, the job's end while it runs or while it is paused), the piece stays, answering those
// calls without a report, until the session has ended, and goes then. The sanitizer pass runs
// this program: a piece freed too early is a use after free there.
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include "download.h"
#include "downloadfilectrl.h"
#include "downloadfixture.h"

namespace {

using dltest::Parse;
using dltest::WaitFor;
using devtest::QuillnetStandIn;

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
    bool Has(const void* piece)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alive.count(piece) != 0;
    }
    const void* Only()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alive.size() == 1 ? *m_alive.begin() : nullptr;
    }

private:
    std::mutex m_mutex;
    std::set<const void*> m_alive;
};

class TrackedPlayback final : public Tolvane::CDownloadByPlayback {
public:
    TrackedPlayback(HostContext* context, Tolvane::IDevice* device, const Json::Value& item, const std::string& folder,
                    const std::string& fileName, Lives* lives)
        : CDownloadByPlayback(context, device, item, folder, fileName, false), m_lives(lives)
    {
        m_lives->Add(this);
    }
    ~TrackedPlayback() override { m_lives->Remove(this); }

private:
    Lives* m_lives;
};

class TrackedWorker final : public Tolvane::CDownloadFileCtrl {
public:
    TrackedWorker(HostContext* context, const Json::Value& items, Lives* lives)
        : CDownloadFileCtrl(context, items, 1), m_context(context), m_lives(lives)
    {
    }
    ~TrackedWorker() override { Shutdown(); }

protected:
    Tolvane::IDownload* MakePiece(bool, Tolvane::IDevice* device, const Json::Value& item, const std::string& folder,
                                  const std::string& fileName, bool) override
    {
        return new TrackedPlayback(m_context, device, item, folder, fileName, m_lives);
    }

private:
    HostContext* m_context;
    Lives* m_lives;
};

class RefusedStop : public dltest::DownloadTest {};

TEST_F(RefusedStop, APieceStaysUntilTheSessionEndedWhateverLetGoOfIt)
{
    enum class LetGo { StopTheFile, EndTheJob, EndTheJobWhilePaused };
    struct Case {
        const char* what;
        LetGo letGo;
    };
    const Case cases[] = {
        {"the file is stopped", LetGo::StopTheFile},
        {"the job ends while the piece runs", LetGo::EndTheJob},
        {"the job ends while the piece is paused", LetGo::EndTheJobWhilePaused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuillnetStandIn::ClearJournal();
        Json::Value items(Json::arrayValue);
        Json::Value item = Parse(R"({"Channel": 2, "Length": 6, "StartTime": "2024-05-01 08:00:00",
            "EndTime": "2024-05-01 08:01:00", "FilePath": "/mnt/rec/a.qvp"})");
        item["DownloadInfo"]["Video"]["SavedFileName"] = Folder() + "/clip.rkv";
        item["DownloadInfo"]["Video"]["Needed"] = true;
        items.append(item);
        Lives lives;
        auto worker = std::make_unique<TrackedWorker>(Context(), items, &lives);
        ASSERT_TRUE(worker->Start());
        ASSERT_TRUE(WaitFor([] { return QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed").size() == 1; }));
        const long handle = QuillnetStandIn::CallsOf("CLIENT_SetPlayBackSpeed")[0]["args"][0].asInt64();
        const void* piece = lives.Only();
        ASSERT_NE(piece, nullptr);
        const unsigned char block[] = {1, 2, 3};
        QuillnetStandIn::FireData(handle, block, 3);  // opens the file, comes again
        ASSERT_EQ(QuillnetStandIn::FireData(handle, block, 3), 1);

        // Every stop of the transfer the piece makes is refused (each makes at most three).
        for (int i = 0; i < 3; ++i) {
            QuillnetStandIn::Script("CLIENT_StopPlayBack", R"({"result": 0, "running": true})");
        }
        switch (c.letGo) {
        case LetGo::StopTheFile:
            ASSERT_TRUE(worker->Stop(Parse("[0]")));
            break;
        case LetGo::EndTheJobWhilePaused:
            ASSERT_TRUE(worker->Pause(Parse("[0]")));
            worker.reset();
            break;
        case LetGo::EndTheJob:
            worker.reset();
            break;
        }
        ASSERT_TRUE(WaitFor([&] { return Device().OrphanCount() == 1 || !lives.Has(piece); }));

        EXPECT_TRUE(lives.Has(piece)) << "freed while its transfer may still call it";
        // The transfer goes on calling: the kept piece takes nothing and tells no one.
        EXPECT_EQ(QuillnetStandIn::FireData(handle, block, 3), 0);
        EXPECT_EQ(QuillnetStandIn::FirePosition(handle, 6, -1), 0);
        if (worker) {
            const Json::Value progress = worker->GetProgress();
            EXPECT_EQ(progress["DeletedFileIds"], Parse("[0]"));
            EXPECT_EQ(progress["SucceededFileIds"], Parse("[]")) << "a stopped file reported as done";
        }
        EXPECT_FALSE(QFile::exists(QString::fromStdString(Folder() + "/clip.rkv"))) << "a cut-off copy stayed";

        ASSERT_TRUE(Device().LogoutDevice());
        EXPECT_FALSE(lives.Has(piece)) << "still kept after the session ended";
        EXPECT_EQ(Device().OrphanCount(), 0u);
        EXPECT_EQ(QuillnetStandIn::FireData(handle, block, 3), -1) << "the logout left the transfer running";
        worker.reset();
        QuillnetStandIn::ClearScript();
        ASSERT_EQ(Device().LoginDevice("10.0.0.1", 37777, 0, "admin", "pw", 0, 0), 0);
    }
}

}  // namespace
