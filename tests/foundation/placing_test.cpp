// Placing finished files under contention and cuts: two writers of one name, another program
// swapping names at the worst moment, a writer cut at each step, and settings savers of one
// file saving together.

#include <foundation/FilePlace.h>
#include <foundation/IniFile.h>
#include <foundation/StateFile.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Foundation::Placing;
using Foundation::PlaceStep;

// Lets a number of threads go on together.
class Barrier {
public:
    explicit Barrier(int count) : m_count(count) {}
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const int round = m_round;
        if (++m_waiting == m_count) {
            m_waiting = 0;
            ++m_round;
            m_wake.notify_all();
            return;
        }
        m_wake.wait(lock, [&] { return m_round != round; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_count;
    int m_waiting = 0;
    int m_round = 0;
};

// What the step hook does: one action per step, run by whichever thread reaches it.
std::function<void(PlaceStep)>& StepAction()
{
    static std::function<void(PlaceStep)> action;
    return action;
}

void RunStepAction(PlaceStep step)
{
    if (StepAction()) {
        StepAction()(step);
    }
}

class StepHook {
public:
    explicit StepHook(std::function<void(PlaceStep)> action)
    {
        StepAction() = std::move(action);
        Foundation::PlaceStepHookSlot() = &RunStepAction;
    }
    ~StepHook()
    {
        Foundation::PlaceStepHookSlot() = nullptr;
        StepAction() = nullptr;
    }
};

// What a file holds, read without following a link; "<missing>" or "<a link>" else.
std::string Read(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP ? "<a link>" : "<missing>";
    }
    std::string content;
    char buffer[16384];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (dir != nullptr) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return names;
}

// The entries that are temporary files of a pending writer.
std::set<std::string> PartFiles(const std::string& folder)
{
    std::set<std::string> parts;
    for (const std::string& name : Entries(folder)) {
        if (name.find(".part") != std::string::npos) {
            parts.insert(name);
        }
    }
    return parts;
}

// One writer's whole content: large enough that a cut or a mix would show.
std::string Content(char writer)
{
    return std::string(1, writer) + ":" + std::string(48 * 1024, writer) + ":end";
}

// What a file holds, in short: "A" for Content('A'), else the start of it.
std::string Whose(const std::string& content)
{
    for (const char writer : {'A', 'B', 'C', 'N', 'T', 'W'}) {
        if (content == Content(writer)) {
            return std::string(1, writer);
        }
    }
    return content.size() > 24 ? "part of " + content.substr(0, 8) + ", " + std::to_string(content.size()) + " bytes"
                               : content;
}

// Writes content beside name and places it; the name placed, or empty with false.
bool WriteAndPlace(int folder, const std::string& name, const std::string& content, Placing placing,
                   std::string* placed, Foundation::Leftovers leftovers = Foundation::Leftovers::Remove)
{
    // Not synced: what is looked at is the naming, not the disk.
    Foundation::PendingFile file;
    return file.Open(folder, name, leftovers) && file.Write(content.data(), content.size()) &&
           file.Commit(placing, placed, Foundation::Syncing::ByCaller);
}

const char* PlacingName(Placing placing)
{
    switch (placing) {
    case Placing::ExactName: return "exact name";
    case Placing::NextFreeName: return "next free name";
    case Placing::Replace: return "replace";
    }
    return "?";
}

class PlacingTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path().toStdString();
    }
    // A fresh folder for one round; Replace rounds start with an old file at the name.
    std::string Round(const std::string& label, Placing placing)
    {
        const std::string folder = m_root + "/" + label + std::to_string(m_rounds++);
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (placing == Placing::Replace) {
            const int fd = ::open((folder + "/state.ini").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            EXPECT_TRUE(fd >= 0 && ::write(fd, "old", 3) == 3);
            ::close(fd);
        }
        return folder;
    }

    QTemporaryDir m_dir;
    std::string m_root;
    int m_rounds = 0;
};

// Two writers of one name released together just before either places its file (and held
// again once both placed, where both do): the name always ends holding one writer's whole
// content, a writer that answered true has its file under a name (for a replace: at the name,
// or replaced there by the other one after it), and no temporary file stays.
TEST_F(PlacingTest, TwoWritersOfOneNameNeverLoseThePlacedFile)
{
    constexpr int kRounds = 100;
    for (const Placing placing : {Placing::ExactName, Placing::NextFreeName, Placing::Replace}) {
        SCOPED_TRACE(PlacingName(placing));
        int losses = 0;
        for (int round = 0; round < kRounds; ++round) {
            const std::string folderPath = Round("two", placing);
            const int folder = Foundation::OpenFolder(folderPath);
            ASSERT_GE(folder, 0);
            // Both checked and about to place; then, where both place, both placed before
            // either looks at what it placed.
            Barrier atPlacing(2);
            Barrier placed2(2);
            StepHook hook([&](PlaceStep step) {
                thread_local bool waited = false;  // each writer's threads are new each round
                thread_local bool waitedPlaced = false;
                if (step == PlaceStep::Checked && !waited) {
                    waited = true;
                    atPlacing.Wait();
                }
                if (step == PlaceStep::Placed && placing != Placing::ExactName && !waitedPlaced) {
                    waitedPlaced = true;
                    placed2.Wait();
                }
            });
            bool ok[2] = {false, false};
            std::string placed[2];
            std::thread writers[2];
            for (int w = 0; w < 2; ++w) {
                writers[w] = std::thread(
                    [&, w] { ok[w] = WriteAndPlace(folder, "state.ini", Content("AB"[w]), placing, &placed[w]); });
            }
            writers[0].join();
            writers[1].join();
            ::close(folder);
            const std::string atName = Whose(Read(folderPath + "/state.ini"));
            EXPECT_TRUE(atName == "A" || atName == "B") << atName;
            for (int w = 0; w < 2; ++w) {
                if (ok[w] && placing != Placing::Replace) {
                    EXPECT_EQ(Whose(Read(folderPath + "/" + placed[w])), std::string(1, "AB"[w]));
                }
            }
            losses += placing == Placing::Replace ? (ok[0] || ok[1]) && !Exists(folderPath + "/state.ini") : 0;
            if (placing == Placing::ExactName) {
                EXPECT_NE(ok[0], ok[1]) << "exactly one writer takes the name";
                EXPECT_EQ(atName, ok[0] ? "A" : "B");
            } else {
                EXPECT_TRUE(ok[0] && ok[1]);
            }
            if (placing == Placing::NextFreeName) {
                EXPECT_NE(placed[0], placed[1]);
            }
            EXPECT_TRUE(PartFiles(folderPath).empty()) << round;
            if (HasFailure()) {
                return;
            }
        }
        EXPECT_EQ(losses, 0);
    }
}

// Another program at the worst moment: between a writer's last check and its placing, it swaps
// its own file in at the temporary name, or puts a link to a file elsewhere at the final name.
// The file elsewhere is never written through; what a writer places is exactly its file; an
// entry of the other program at the final name is never removed; a temporary file left is the
// other program's only.
TEST_F(PlacingTest, ANameSwappedWhilePlacingNeverTakesTheWrongFile)
{
    enum class Swap { OwnFileAtTemp, LinkAtName };
    for (const Placing placing : {Placing::ExactName, Placing::NextFreeName, Placing::Replace}) {
        for (const Swap swap : {Swap::OwnFileAtTemp, Swap::LinkAtName}) {
            for (const bool linked : {true, false}) {
                SCOPED_TRACE(std::string(PlacingName(placing)) +
                             (swap == Swap::OwnFileAtTemp ? ", own file at temp" : ", link at name") +
                             (linked ? ", descriptor linked" : ", renamed"));
                Foundation::DescriptorLinkMissing() = !linked;
                const std::string folderPath = Round("swap", placing);
                const std::string victim = m_root + "/victim" + std::to_string(m_rounds);
                std::string why;
                ASSERT_TRUE(Foundation::ReplaceStateFile(victim, "victim", &why));
                ASSERT_TRUE(Foundation::ReplaceStateFile(folderPath + "/theirs", Content('T'), &why));
                const int folder = Foundation::OpenFolder(folderPath);
                ASSERT_GE(folder, 0);
                Foundation::PendingFile file;
                ASSERT_TRUE(file.Open(folder, "state.ini"));
                ASSERT_TRUE(file.Write(Content('W').data(), Content('W').size()));
                const std::string temp = folderPath + "/" + file.TempName();
                StepHook hook([&](PlaceStep step) {
                    if (step != PlaceStep::Checked) {
                        return;
                    }
                    if (swap == Swap::OwnFileAtTemp) {
                        ASSERT_EQ(::rename((folderPath + "/theirs").c_str(), temp.c_str()), 0);
                    } else {
                        ::unlink((folderPath + "/state.ini").c_str());
                        ASSERT_EQ(::symlink(victim.c_str(), (folderPath + "/state.ini").c_str()), 0);
                    }
                });
                std::string placed;
                const bool ok = file.Commit(placing, &placed);
                ::close(folder);
                EXPECT_EQ(Read(victim), "victim");
                if (ok) {
                    // For a replace, the other program may have replaced it at once after: then
                    // what is there is the other program's whole file.
                    const std::string there = Whose(Read(folderPath + "/" + placed));
                    EXPECT_TRUE(there == "W" || (placing == Placing::Replace && there == "T")) << there;
                } else {
                    for (const std::string& name : Entries(folderPath)) {
                        EXPECT_NE(Whose(Read(folderPath + "/" + name)), "W") << name;
                    }
                }
                // The writer's file lost its only name to the other program's: not placed, and the
                // other program's file stays where it put it.
                if (swap == Swap::OwnFileAtTemp && placing != Placing::Replace) {
                    EXPECT_FALSE(ok);
                    EXPECT_EQ(Whose(Read(temp)), "T");
                }
                if (swap == Swap::LinkAtName) {
                    struct stat info {};
                    ASSERT_EQ(::lstat((folderPath + "/state.ini").c_str(), &info), 0);
                    EXPECT_EQ(S_ISLNK(info.st_mode), placing == Placing::ExactName || placing == Placing::NextFreeName);
                    EXPECT_EQ(ok, placing != Placing::ExactName);
                }
                for (const std::string& part : PartFiles(folderPath)) {
                    EXPECT_EQ(Whose(Read(folderPath + "/" + part)), "T") << part;
                }
            }
        }
    }
    Foundation::DescriptorLinkMissing() = false;
}

// A writer whose temporary file is taken for abandoned by another writer in the moment between
// making it and locking it (another writer of the name clearing leftovers) claims a new one and
// places its whole file.
TEST_F(PlacingTest, AFileBetweenCreatingAndLockingIsNeverTakenForAbandoned)
{
    for (const Placing placing : {Placing::ExactName, Placing::NextFreeName, Placing::Replace}) {
        SCOPED_TRACE(PlacingName(placing));
        const std::string folderPath = Round("gap", placing);
        const int folder = Foundation::OpenFolder(folderPath);
        ASSERT_GE(folder, 0);
        int cleared = 0;
        StepHook hook([&](PlaceStep step) {
            if (step == PlaceStep::TempCreated && cleared++ == 0) {
                Foundation::RemoveAbandonedPending(folder, "state.ini");
            }
        });
        std::string placed;
        EXPECT_TRUE(WriteAndPlace(folder, "state.ini", Content('W'), placing, &placed));
        ::close(folder);
        EXPECT_EQ(Whose(Read(folderPath + "/state.ini")), "W");
        EXPECT_TRUE(PartFiles(folderPath).empty());
    }
}

// A writer cut at each step (its process ends there): the final name holds the old content or
// the whole new one, never a part; what the cut leaves is a temporary file, which the next
// writer of the name clears.
TEST_F(PlacingTest, AWriterCutAtAnyStepLeavesNoPartialFileAndTheNextWriterClearsUp)
{
    const PlaceStep steps[] = {PlaceStep::TempCreated, PlaceStep::TempClaimed, PlaceStep::Synced, PlaceStep::Checked,
                               PlaceStep::Placed};
    for (const Placing placing : {Placing::ExactName, Placing::NextFreeName, Placing::Replace}) {
        for (const PlaceStep cutAt : steps) {
            SCOPED_TRACE(std::string(PlacingName(placing)) + ", cut at step " + std::to_string(static_cast<int>(cutAt)));
            const std::string folderPath = Round("cut", placing);
            const int folder = Foundation::OpenFolder(folderPath);
            ASSERT_GE(folder, 0);
            std::fflush(stdout);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                StepAction() = [cutAt](PlaceStep step) {
                    if (step == cutAt) {
                        ::_exit(0);
                    }
                };
                Foundation::PlaceStepHookSlot() = &RunStepAction;
                std::string placed;
                WriteAndPlace(folder, "state.ini", Content('C'), placing, &placed);
                ::_exit(1);  // not cut: the step was never reached
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "cut";
            const std::string old = placing == Placing::Replace ? "old" : "<missing>";
            const std::string atName = Whose(Read(folderPath + "/state.ini"));
            const bool placedBeforeCut = cutAt == PlaceStep::Placed;
            EXPECT_EQ(atName, placedBeforeCut ? "C" : old);

            // The same work again.
            std::string placed;
            const bool again = WriteAndPlace(folder, "state.ini", Content('N'), placing, &placed);
            ::close(folder);
            EXPECT_EQ(again, !(placing == Placing::ExactName && placedBeforeCut));
            EXPECT_TRUE(PartFiles(folderPath).empty());
            for (const std::string& name : Entries(folderPath)) {
                const std::string there = Whose(Read(folderPath + "/" + name));
                EXPECT_TRUE(there == "C" || there == "N") << name << ": " << there;
            }
        }
    }
}

// How a writer of a reserved name gets its bytes there: through the reservation's descriptor
// (a download), or by path (a picture or a converted download: the writer given the path
// places its whole file there itself, as the player does).
enum class Filling { Descriptor, ByPath };

// Fills a reserved file with content as filling says.
bool Fill(Foundation::PendingFile& file, const std::string& content, Filling filling)
{
    if (filling == Filling::Descriptor) {
        return file.Write(content.data(), content.size());
    }
    Foundation::PendingFile byPath;
    return byPath.Open(file.Folder(), file.WriterName()) && byPath.Write(content.data(), content.size()) &&
           byPath.Commit(Placing::Replace, nullptr, Foundation::Syncing::ByCaller) && file.TakeWrittenFile();
}

// Reserves name (or the next free one), fills it and places it; *reserved gets the name
// reserved, *placed the name placed. Nothing may be at the name before placing.
bool WriteReserved(int folder, const std::string& name, const std::string& content, Filling filling,
                   std::string* reserved, std::string* placed)
{
    Foundation::PendingFile file;
    if (!file.Reserve(folder, name, Foundation::Naming::NextFree)) {
        return false;
    }
    *reserved = file.Name();
    struct stat info {};
    EXPECT_NE(::fstatat(folder, reserved->c_str(), &info, AT_SYMLINK_NOFOLLOW), 0) << "something at " << *reserved;
    return Fill(file, content, filling) && file.Commit(Placing::ExactName, placed, Foundation::Syncing::ByCaller);
}

// A reserved name holds nothing until its file is whole, and no other writer takes it meanwhile,
// whatever it does at the worst moment: one writer's step runs the other writer whole. Each
// writer answers as expected, and each name placed holds that writer's whole file.
TEST_F(PlacingTest, AReservedNameIsTakenByNoOtherWriter)
{
    enum class Act { Reserve, Claim, PlaceNextFree, PlaceExact };
    struct Writer {
        Writer(Act what, char name) : act(what), who(name) {}
        Act act;
        char who;
        Foundation::PendingFile file;  // a reservation, placed at the end
        bool ok = false;
        std::string placed;

        void Start(int folder)
        {
            const std::string content = Content(who);
            switch (act) {
            case Act::Reserve: {
                ok = file.Reserve(folder, "state.ini", Foundation::Naming::NextFree) &&
                     file.Write(content.data(), content.size());
                struct stat info {};
                EXPECT_NE(::fstatat(folder, file.Name().c_str(), &info, AT_SYMLINK_NOFOLLOW), 0);
                break;
            }
            case Act::Claim: {
                const int fd = Foundation::ClaimFileAt(folder, "state.ini", Foundation::Naming::NextFree, &placed);
                ok = fd >= 0 && Foundation::WriteAll(fd, content.data(), content.size());
                ::close(fd);
                break;
            }
            case Act::PlaceNextFree:
            case Act::PlaceExact: {
                // A finished file put in place under the name (as a recording is at its end).
                const int fd = ::openat(folder, "finished", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ok = fd >= 0 && Foundation::WriteAll(fd, content.data(), content.size()) && ::close(fd) == 0 &&
                     Foundation::PlaceFileAt(folder, "finished", "state.ini",
                                             act == Act::PlaceExact ? Foundation::Naming::Exact
                                                                    : Foundation::Naming::NextFree,
                                             &placed);
                break;
            }
            }
        }
        void Finish()
        {
            if (act == Act::Reserve && ok) {
                ok = file.Commit(Placing::ExactName, &placed, Foundation::Syncing::ByCaller);
            }
        }
    };
    struct Case {
        const char* what;
        Act outer;
        PlaceStep at;  // the outer writer's step at which the inner one runs whole
        Act inner;
        const char* outerPlaced;  // empty: it fails
        const char* innerPlaced;
    };
    const Case cases[] = {
        {"a new file claimed while a reservation is made, before its lock", Act::Reserve, PlaceStep::TempCreated,
         Act::Claim, "state (1).ini", "state.ini"},
        {"another reservation made then", Act::Reserve, PlaceStep::TempCreated, Act::Reserve, "state (1).ini",
         "state.ini"},
        {"a reservation made between the check and the placing of a finished file, under the next free name",
         Act::PlaceNextFree, PlaceStep::Checked, Act::Reserve, "state (1).ini", "state.ini"},
        {"the same under the exact name", Act::PlaceExact, PlaceStep::Checked, Act::Reserve, "", "state.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folderPath = Round("reserved", Placing::ExactName);
        const int folder = Foundation::OpenFolder(folderPath);
        ASSERT_GE(folder, 0);
        Writer outer(c.outer, 'A');
        Writer inner(c.inner, 'B');
        bool ran = false;
        {
            StepHook hook([&](PlaceStep step) {
                if (step == c.at && !ran) {
                    ran = true;
                    inner.Start(folder);
                }
            });
            outer.Start(folder);
        }
        ASSERT_TRUE(ran);
        outer.Finish();
        inner.Finish();
        ::close(folder);
        for (const Writer* writer : {&outer, &inner}) {
            const std::string expected = writer == &outer ? c.outerPlaced : c.innerPlaced;
            EXPECT_EQ(writer->ok, !expected.empty()) << writer->who;
            if (writer->ok) {
                EXPECT_EQ(writer->placed, expected) << writer->who;
                EXPECT_EQ(Whose(Read(folderPath + "/" + writer->placed)), std::string(1, writer->who));
            }
        }
        EXPECT_TRUE(PartFiles(folderPath).empty());
    }
}

// A writer of a reserved name cut at each step of its own and of a writer by path filling it:
// nothing is at the name but the whole file, and what the cut leaves is part files only, which
// the next writer of the name clears (and takes the name, when nothing is at it).
TEST_F(PlacingTest, AReservedWriterCutAnywhereLeavesOnlyPartFiles)
{
    for (const Filling filling : {Filling::Descriptor, Filling::ByPath}) {
        bool cut = true;
        for (int cutAt = 1; cut && cutAt < 20; ++cutAt) {
            SCOPED_TRACE(std::string(filling == Filling::Descriptor ? "descriptor" : "by path") + ", cut at step " +
                         std::to_string(cutAt));
            const std::string folderPath = Round("reservedcut", Placing::ExactName);
            const int folder = Foundation::OpenFolder(folderPath);
            ASSERT_GE(folder, 0);
            std::fflush(stdout);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                static int steps = 0;
                static int at = 0;
                at = cutAt;
                StepAction() = [](PlaceStep) {
                    if (++steps == at) {
                        ::_exit(0);
                    }
                };
                Foundation::PlaceStepHookSlot() = &RunStepAction;
                std::string reserved;
                std::string placed;
                WriteReserved(folder, "state.ini", Content('C'), filling, &reserved, &placed);
                ::_exit(1);  // every step passed: not cut
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            cut = WEXITSTATUS(status) == 0;
            const bool placedBeforeCut = Exists(folderPath + "/state.ini");
            if (placedBeforeCut) {
                EXPECT_EQ(Whose(Read(folderPath + "/state.ini")), "C");
            }
            for (const std::string& name : Entries(folderPath)) {
                EXPECT_TRUE(name == "state.ini" || name.find(".part") != std::string::npos) << name;
            }

            // The same work again.
            std::string reserved;
            std::string placed;
            EXPECT_TRUE(WriteReserved(folder, "state.ini", Content('N'), filling, &reserved, &placed));
            ::close(folder);
            EXPECT_EQ(placed, placedBeforeCut ? "state (1).ini" : "state.ini");
            EXPECT_EQ(Whose(Read(folderPath + "/" + placed)), "N");
            EXPECT_EQ(PartFiles(folderPath), std::set<std::string>{});
        }
        EXPECT_FALSE(cut) << "a writer that was never cut";
    }
}

// Two savers of one settings file, each with a key of its own, released together: neither
// loses the other's keys, whatever each changed (set, removed, the same key).
TEST_F(PlacingTest, TwoSettingsSaversKeepEachOthersKeys)
{
    struct Case {
        const char* what;
        std::function<void(IniFile&)> first;
        std::function<void(IniFile&)> second;
        std::map<QString, QString> expected;  // empty value: absent
        std::vector<QString> either;          // keys that hold one saver's value
    };
    const std::vector<Case> cases = {
        {"keys of their own",
         [](IniFile& f) { f.setValue("App/First", "1"); },
         [](IniFile& f) { f.setValue("Net/Second", "2"); },
         {{"App/First", "1"}, {"Net/Second", "2"}, {"App/Kept", "kept"}, {"App/Gone", "gone"}},
         {}},
        {"one removes, one adds",
         [](IniFile& f) { f.remove("App/Gone"); },
         [](IniFile& f) { f.setValue("App/Added", "added"); },
         {{"App/Gone", ""}, {"App/Added", "added"}, {"App/Kept", "kept"}},
         {}},
        {"the same key",
         [](IniFile& f) { f.setValue("App/Kept", "first"); f.setValue("App/A", "a"); },
         [](IniFile& f) { f.setValue("App/Kept", "second"); f.setValue("App/B", "b"); },
         {{"App/A", "a"}, {"App/B", "b"}, {"App/Gone", "gone"}},
         {"App/Kept"}},
    };
    constexpr int kRounds = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < kRounds; ++round) {
            const std::string folder = Round("ini", Placing::ExactName);
            const QString path = QString::fromStdString(folder + "/setting.ini");
            {
                IniFile seed(path);
                seed.setValue("App/Kept", "kept");
                seed.setValue("App/Gone", "gone");
                ASSERT_TRUE(seed.Save());
            }
            IniFile savers[2] = {IniFile(path), IniFile(path)};
            ASSERT_TRUE(savers[0].Load());
            ASSERT_TRUE(savers[1].Load());
            c.first(savers[0]);
            c.second(savers[1]);
            Barrier together(2);
            bool saved[2] = {false, false};
            std::thread threads[2];
            for (int s = 0; s < 2; ++s) {
                threads[s] = std::thread([&, s] {
                    together.Wait();
                    saved[s] = savers[s].Save();
                });
            }
            threads[0].join();
            threads[1].join();
            EXPECT_TRUE(saved[0] && saved[1]);
            IniFile result(path);
            ASSERT_TRUE(result.Load());
            EXPECT_EQ(result.Status(), IniFile::State::Read);
            for (const auto& key : c.expected) {
                EXPECT_EQ(result.value(key.first).toString(), key.second) << key.first.toStdString();
                EXPECT_EQ(result.contains(key.first), !key.second.isEmpty()) << key.first.toStdString();
            }
            for (const QString& key : c.either) {
                const QString value = result.value(key).toString();
                EXPECT_TRUE(value == "first" || value == "second") << value.toStdString();
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
