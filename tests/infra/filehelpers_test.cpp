/*
 * Checks the file helpers: claiming a fresh name in an opened folder (exact or next free
 * numbered), placing a finished file without replacing, and committing a pending file written
 * under a temporary name. It also covers making folders on demand without following links, and the
 * QFile wrappers for open modes, paths, removal, renaming, reads and sizes. Every test works
 * inside the fixture's temporary folder, opens folders by descriptor and closes them itself.
 * Results are judged from the disk through stat, lstat and QFile, not from the helpers' answers.
 * Dangling links pointing at "nowhere" or "elsewhere" show that nothing was created through a
 * link.
 */
#include "filehelpers.h"
#include "texthelpers.h"

#include <foundation/FilePlace.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Tolvane;

namespace {

// The temporary folder is made per test and removed with the fixture.
class FileHelpersTest : public testing::Test
{
protected:
    // Absolute path (UTF-8) of name inside the temporary folder.
    std::string path(const std::string& name) const
    {
        return m_dir.path().toStdString() + "/" + name;
    }
    // Creates or truncates the file. An ASSERT failure here ends only this helper, not the calling
    // test.
    void touch(const std::string& name, const QByteArray& content = QByteArray()) const
    {
        QFile file(QString::fromStdString(path(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray content(const std::string& name) const
    {
        QFile file(QString::fromStdString(path(name)));
        // The "<missing>" marker lets a test compare a name's absence the same way as its content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // stat follows links, so a dangling link counts as absent. That is how the tests see that a
    // link target was never created.
    static bool existsOnDisk(const std::string& utf8Path)
    {
        struct stat info;
        return ::stat(utf8Path.c_str(), &info) == 0;
    }

    QTemporaryDir m_dir;
};

// A name is claimed by creating it: a taken name (a file, a folder, a link, even a dangling one)
// gives way to the next numbered one; any other failure ends the naming at once.
TEST_F(FileHelpersTest, ClaimingANameCreatesTheFileOrFails)
{
    struct Case
    {
        std::vector<std::string> existing;  // a trailing '/' makes a folder, "->" a dangling link
        std::string name;
        std::string expected;  // empty: refused
        int error;
    };
    // 256 bytes, one past the usual 255-byte limit for one name component.
    const std::string tooLong(256, 'n');
    // The number goes before the last extension ("rec.2023.rkv" gives "rec.2023 (1).rkv"). A name
    // that only starts with a dot keeps it whole. With "a (2)" taken but "a (1)" free, (1) is
    // found.
    const Case cases[] = {
        {{}, "a.mp4", "a.mp4", 0},
        {{"a.mp4"}, "a.mp4", "a (1).mp4", 0},
        {{"a.mp4", "a (1).mp4"}, "a.mp4", "a (2).mp4", 0},
        {{"a.mp4", "a (2).mp4"}, "a.mp4", "a (1).mp4", 0},
        {{"x"}, "x", "x (1)", 0},
        {{"job/"}, "job", "job (1)", 0},
        {{"->a.txt"}, "a.txt", "a (1).txt", 0},
        {{"rec.2023.rkv"}, "rec.2023.rkv", "rec.2023 (1).rkv", 0},
        {{"100%2.txt"}, "100%2.txt", "100%2 (1).txt", 0},
        {{".hidden"}, ".hidden", ".hidden (1)", 0},
        {{}, tooLong, "", ENAMETOOLONG},
        {{}, std::string(250, 'm') + ".txt", std::string(250, 'm') + ".txt", 0},
        // Numbered within the length limit: the base gives way.
        {{std::string(250, 'm') + ".txt"}, std::string(250, 'm') + ".txt", std::string(247, 'm') + " (1).txt", 0},
        {{}, "a/b", "", EINVAL},
        {{}, "..", "", EINVAL},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        // A subfolder per case keeps each case's taken names apart.
        const std::string folder = "case" + std::to_string(round++) + "/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path(folder))));
        for (const std::string& name : c.existing) {
            // A trailing '/' marks a folder, and a leading "->" marks a dangling link to a target
            // that never exists.
            if (name.back() == '/')
                ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path(folder + name))));
            else if (name.rfind("->", 0) == 0)
                ASSERT_EQ(::symlink(path("nowhere/target").c_str(), path(folder + name.substr(2)).c_str()), 0);
            else
                touch(folder + name);
        }
        const int dir = Foundation::OpenFolder(path(folder));
        ASSERT_GE(dir, 0);
        std::string claimed;
        errno = 0;
        const int fd = Foundation::ClaimFileAt(dir, c.name, Foundation::Naming::NextFree, &claimed);
        // Read before close, which may overwrite errno.
        const int error = errno;
        ::close(dir);
        if (c.expected.empty()) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(claimed, c.expected);
        // The claimed file is created new and empty.
        EXPECT_EQ(content(folder + claimed), QByteArray());
        // The dangling link's target was never created, so the claim did not write through the
        // link.
        EXPECT_FALSE(existsOnDisk(path("nowhere/target")));
    }
}

// However many numbered names are taken, a new one is found past them (the naming had stopped
// after 100 tries), the same for a file claimed, a folder claimed and a finished file placed.
// A gap in a run may be passed over, but the name found is always free and never replaces.
TEST_F(FileHelpersTest, ANumberedNameIsFoundPastAnyRunOfTakenNames)
{
    struct Case
    {
        std::string what;
        std::vector<long> taken;  // numbers of "x (n).rkv" already there, 0 for "x.rkv"
        long expected;
    };
    // Numbers from `from` to `to`, both included.
    const auto run = [](long from, long to) {
        std::vector<long> numbers;
        for (long n = from; n <= to; ++n)
            numbers.push_back(n);
        return numbers;
    };
    // 0..5 plus 7 is expected to give 6. Below, 0..3 plus 8 is expected to give 4.
    std::vector<long> withGap = run(0, 5);
    withGap.push_back(7);
    std::vector<long> farAbove = run(0, 3);
    farAbove.push_back(8);
    // The bare name counts as 0, so with only (1) and (2) taken, the bare "x.rkv" itself is found.
    const Case cases[] = {
        {"none", {}, 0},
        {"the name", {0}, 1},
        {"99 numbered", run(0, 99), 100},
        {"100 numbered", run(0, 100), 101},
        {"1000 numbered", run(0, 1000), 1001},
        {"only numbered ones", {1, 2}, 0},
        {"a gap at 1", {0, 2, 3}, 1},
        {"a gap inside the run", withGap, 6},
        {"one far above the run", farAbove, 4},
    };
    enum class Taker { File, Folder, Place };
    for (const Taker taker : {Taker::File, Taker::Folder, Taker::Place}) {
        for (const Case& c : cases) {
            // A folder per taker and case, from the case's index in the array.
            const std::string folder =
                std::string(taker == Taker::File ? "file" : taker == Taker::Folder ? "folder" : "place") + "-" +
                std::to_string(&c - cases) + "/";
            SCOPED_TRACE(folder + " " + c.what);
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path(folder))));
            for (const long n : c.taken) {
                // Folders, links and files alike make a name taken.
                const std::string taken = path(folder + Foundation::NumberedFileName("x.rkv", n));
                // n % 3 picks the kind of entry. For 0..5, entries 1 and 4 are folders, 2 and 5
                // are dangling links, and 0 and 3 are files reading "old".
                if (n % 3 == 1) {
                    ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
                } else if (n % 3 == 2) {
                    ASSERT_EQ(::symlink(path("nowhere").c_str(), taken.c_str()), 0);
                } else {
                    touch(folder + Foundation::NumberedFileName("x.rkv", n), "old");
                }
            }
            const int dir = Foundation::OpenFolder(path(folder));
            ASSERT_GE(dir, 0);
            std::string name;
            bool ok = false;
            if (taker == Taker::File) {
                const int fd = Foundation::ClaimFileAt(dir, "x.rkv", Foundation::Naming::NextFree, &name);
                ok = fd >= 0;
                if (ok)
                    ::close(fd);
            } else if (taker == Taker::Folder) {
                ok = Foundation::ClaimFolderAt(dir, "x.rkv", &name) == 0;
            } else {
                // The finished file to be placed, made fresh for this case.
                touch(folder + "done", "new");
                ok = Foundation::PlaceFileAt(dir, "done", "x.rkv", Foundation::Naming::NextFree, &name);
            }
            ::close(dir);
            // On failure, strerror(errno) shows why.
            ASSERT_TRUE(ok) << std::strerror(errno);
            EXPECT_EQ(name, Foundation::NumberedFileName("x.rkv", c.expected));
            if (taker == Taker::Folder) {
                EXPECT_TRUE(QFileInfo(QString::fromStdString(path(folder + name))).isDir());
            } else {
                // A placed file keeps its "new" content; a claimed file is empty.
                EXPECT_EQ(content(folder + name), taker == Taker::Place ? QByteArray("new") : QByteArray());
            }
            EXPECT_FALSE(existsOnDisk(path("nowhere")));
            // Only the files have content to check, and each must still read "old".
            for (const long n : c.taken) {
                if (n % 3 == 0) {
                    EXPECT_EQ(content(folder + Foundation::NumberedFileName("x.rkv", n)), QByteArray("old"));
                }
            }
        }
    }
}

// Exactly the name asked: a taken one fails at once, whatever numbered names are free.
TEST_F(FileHelpersTest, AnExactNameThatIsTakenFails)
{
    touch("x.rkv", "old");
    touch("done", "new");
    const int dir = Foundation::OpenFolder(path(""));
    ASSERT_GE(dir, 0);
    // Exact does not fall back to a numbered name.
    EXPECT_EQ(Foundation::ClaimFileAt(dir, "x.rkv", Foundation::Naming::Exact), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(Foundation::PlaceFileAt(dir, "done", "x.rkv", Foundation::Naming::Exact));
    EXPECT_EQ(errno, EEXIST);
    ::close(dir);
    EXPECT_EQ(content("x.rkv"), QByteArray("old"));
    EXPECT_EQ(content("done"), QByteArray("new"));
    // No numbered name was created as a fallback.
    EXPECT_FALSE(existsOnDisk(path("x (1).rkv")));
}

// A finished file goes in place without replacing anything, with the system's no-replace rename
// or, where the file system has none, a link and an unlink.
TEST_F(FileHelpersTest, PlacingNeverReplaces)
{
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "link and unlink" : "no-replace rename");
        // With it set to true, the test expects the link-and-unlink way to be taken.
        Foundation::NoReplaceRenameMissing() = missing;
        const std::string folder = missing ? "linked/" : "renamed/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path(folder))));
        touch(folder + "out.rkv", "old");
        // A dangling link at (1), so NextFree must pass it to (2) and not create "elsewhere".
        ASSERT_EQ(::symlink(path("elsewhere").c_str(), path(folder + "out (1).rkv").c_str()), 0);
        touch(folder + "t1", "one");
        touch(folder + "t2", "two");
        const int dir = Foundation::OpenFolder(path(folder));
        std::string placed;
        EXPECT_TRUE(Foundation::PlaceFileAt(dir, "t1", "out.rkv", Foundation::Naming::NextFree, &placed));
        EXPECT_EQ(placed, "out (2).rkv");
        // Exact with "out.rkv" taken refuses, and t2 stays where it was.
        EXPECT_FALSE(Foundation::PlaceFileAt(dir, "t2", "out.rkv", Foundation::Naming::Exact, &placed));
        EXPECT_EQ(errno, EEXIST);
        ::close(dir);
        EXPECT_EQ(content(folder + "out.rkv"), QByteArray("old"));
        EXPECT_EQ(content(folder + "out (2).rkv"), QByteArray("one"));
        EXPECT_EQ(content(folder + "t2"), QByteArray("two"));
        EXPECT_FALSE(existsOnDisk(path(folder + "t1")));
        EXPECT_FALSE(existsOnDisk(path("elsewhere")));
    }
    // A setting shared beyond this test, so it is put back.
    Foundation::NoReplaceRenameMissing() = false;
}

// A file rewritten whole keeps the mode it had; a link is replaced itself, never written
// through; a pipe or a folder is never replaced, and nothing is left beside it.
TEST_F(FileHelpersTest, ReplacingKeepsTheModeAndOnlyReplacesRegularFiles)
{
    const int dir = Foundation::OpenFolder(m_dir.path().toStdString());
    ASSERT_GE(dir, 0);
    // Each mode is set on the old file before replacing it, to see that it carries over.
    for (const mode_t mode : {mode_t(0600), mode_t(0755), mode_t(0644)}) {
        SCOPED_TRACE(mode);
        const std::string name = "kept" + std::to_string(mode) + ".txt";
        touch(name, "old");
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
        Foundation::PendingFile file;
        ASSERT_TRUE(file.Open(dir, name));
        ASSERT_TRUE(file.Write("new bytes", 9));
        ASSERT_TRUE(file.Commit(Foundation::Placing::Replace));
        struct stat info {};
        ASSERT_EQ(::stat(path(name).c_str(), &info), 0);
        // 07777 keeps the permission and special bits and drops the file-type bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(content(name), QByteArray("new bytes"));
    }

    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    for (const char* name : {"pipe", "link", "folder"}) {
        SCOPED_TRACE(name);
        Foundation::PendingFile file;
        ASSERT_TRUE(file.Open(dir, name));
        ASSERT_TRUE(file.Write("x", 1));
        // Only the link can be replaced. The pipe and the folder refuse the commit.
        EXPECT_EQ(file.Commit(Foundation::Placing::Replace), std::string(name) == "link");
    }
    struct stat info {};
    EXPECT_EQ(::lstat(path("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(::lstat(path("link").c_str(), &info), 0);
    // The link itself became a regular file holding "x", and its target was never made.
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(content("link"), QByteArray("x"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("target"))));
    // No leftover temporary with the ".part" suffix after any commit, including the refused ones.
    const QStringList left = QDir(m_dir.path()).entryList(QStringList() << QStringLiteral("*.part"), QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    ::close(dir);
}

// Only the file written goes in place: when another program swaps the temporary name between
// the writing and the commit (for its own file, a link to a file elsewhere, or nothing), the
// commit fails and neither the final name nor the file elsewhere changes. A writer that
// replaced the temporary file by its path hands that file over first.
TEST_F(FileHelpersTest, ACommitPlacesOnlyTheFileWritten)
{
    // Every swap but None first removes the written temporary, then puts something else, or
    // nothing, under its name.
    enum class Swap { None, OtherFile, HardLink, SymbolicLink, Removed, ReplacedByTheWriter };
    const Swap swaps[] = {Swap::None,         Swap::OtherFile, Swap::HardLink,
                          Swap::SymbolicLink, Swap::Removed,   Swap::ReplacedByTheWriter};
    const Foundation::Placing placings[] = {Foundation::Placing::ExactName, Foundation::Placing::NextFreeName,
                                            Foundation::Placing::Replace};
    int round = 0;
    for (const Foundation::Placing placing : placings) {
        for (const Swap swap : swaps) {
            const std::string folder = "commit" + std::to_string(round++) + "/";
            SCOPED_TRACE(folder);
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path(folder))));
            // The hard and symbolic link swaps point at "victim", which must never change.
            touch(folder + "victim", "victim");
            const bool replace = placing == Foundation::Placing::Replace;
            // Replace starts from an existing out.txt at mode 0600, to see that a failed commit
            // leaves both the content and the mode alone.
            if (replace) {
                touch(folder + "out.txt", "old");
                ASSERT_EQ(::chmod(path(folder + "out.txt").c_str(), 0600), 0);
            }
            const int dir = Foundation::OpenFolder(path(folder));
            ASSERT_GE(dir, 0);
            Foundation::PendingFile file;
            ASSERT_TRUE(file.Open(dir, "out.txt"));
            ASSERT_TRUE(file.Write("written", 7));
            const std::string temp = path(folder + file.TempName());
            if (swap != Swap::None) {
                ASSERT_EQ(::unlink(temp.c_str()), 0);
            }
            if (swap == Swap::OtherFile || swap == Swap::ReplacedByTheWriter) {
                touch(folder + file.TempName(), "swapped");
            } else if (swap == Swap::HardLink) {
                ASSERT_EQ(::link(path(folder + "victim").c_str(), temp.c_str()), 0);
            } else if (swap == Swap::SymbolicLink) {
                ASSERT_EQ(::symlink(path(folder + "victim").c_str(), temp.c_str()), 0);
            }
            if (swap == Swap::ReplacedByTheWriter) {
                // The writer declares the file now at the temporary name as its own, so the commit
                // places "swapped".
                ASSERT_TRUE(file.TakeWrittenFile());
            }
            const bool placed = file.Commit(placing);
            const int error = errno;
            ::close(dir);
            EXPECT_EQ(content(folder + "victim"), QByteArray("victim"));
            if (swap == Swap::None || swap == Swap::ReplacedByTheWriter) {
                EXPECT_TRUE(placed);
                EXPECT_EQ(content(folder + "out.txt"),
                          swap == Swap::None ? QByteArray("written") : QByteArray("swapped"));
                continue;
            }
            EXPECT_FALSE(placed);
            // Every other swap fails with ESTALE.
            EXPECT_EQ(error, ESTALE);
            // Nothing landed under the final name or a numbered one. Replace keeps the old file.
            EXPECT_EQ(content(folder + "out.txt"), replace ? QByteArray("old") : QByteArray("<missing>"));
            EXPECT_FALSE(existsOnDisk(path(folder + "out (1).txt")));
            if (replace) {
                struct stat info {};
                ASSERT_EQ(::stat(path(folder + "out.txt").c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
            }
        }
    }
}

// The open folder a pending file was given may close at once: the file keeps its own.
TEST_F(FileHelpersTest, APendingFileKeepsItsOwnFolder)
{
    const int dir = Foundation::OpenFolder(m_dir.path().toStdString());
    ASSERT_GE(dir, 0);
    Foundation::PendingFile file;
    ASSERT_TRUE(file.Open(dir, "own.txt"));
    ::close(dir);
    // The number is taken by another folder meanwhile.
    QTemporaryDir other;
    const int reused = Foundation::OpenFolder(other.path().toStdString());
    ASSERT_TRUE(file.Write("mine", 4));
    ASSERT_TRUE(file.Commit(Foundation::Placing::ExactName));
    EXPECT_EQ(content("own.txt"), QByteArray("mine"));
    // The commit went to the folder the file was opened in, not to the reused number.
    EXPECT_TRUE(QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    ::close(reused);
}

// Folders made on demand are made relative to their opened parent: a link met on the way is
// never followed, and a refused folder is never made.
TEST_F(FileHelpersTest, FoldersMadeOnDemandFollowNoLink)
{
    QTemporaryDir outside;
    // "swapped" is a link leading outside the test's folder.
    ASSERT_EQ(::symlink(outside.path().toUtf8().constData(), path("swapped").c_str()), 0);
    // Judged by where the parent really is: only inside the test's folder.
    const std::string here = QFileInfo(m_dir.path()).canonicalFilePath().toStdString();
    // Accepts a folder only when it starts with here plus '/'. For example, with here "/tmp/x",
    // "/tmp/x/a" passes but "/tmp/xy" does not.
    const auto anywhere = [&here](const std::string& folder) { return folder.compare(0, here.size() + 1, here + "/") == 0; };
    // Refused because the link is not followed, and nothing appears outside.
    EXPECT_LT(Foundation::OpenOrMakeFolder(path("swapped/made"), anywhere), 0);
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    std::vector<std::string> asked;
    // Records each folder the predicate is asked about. "a/b" makes two folders, so it is asked
    // twice.
    const int made = Foundation::OpenOrMakeFolder(path("a/b"), [&](const std::string& folder) {
        asked.push_back(folder);
        return true;
    });
    ASSERT_GE(made, 0);
    ::close(made);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path("a/b"))).isDir());
    EXPECT_EQ(asked.size(), 2u);

    // A predicate that refuses gives EACCES, and not even the first folder "c" is made.
    EXPECT_LT(Foundation::OpenOrMakeFolder(path("c/d"), [](const std::string&) { return false; }), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("c"))));
    // A path with a ".." step is refused.
    EXPECT_LT(Foundation::OpenOrMakeFolder(path("x/../y"), anywhere), 0);
}

TEST_F(FileHelpersTest, OpenQFileModes)
{
    using M = QIODevice;
    struct Case
    {
        const char* mode;
        bool opens;
        QIODevice::OpenMode expected;
        const char* contentAfterWrite; // existing content is "old"; "new" is written
    };
    // Each string maps to Qt open flags. For example, "r+b" writes "new" over "old" from the
    // start, while "a+" appends to give "oldnew". "rw" and "" are not modes and open nothing.
    const Case cases[] = {
        {"rb", true, M::ReadOnly, nullptr},
        {"r", true, M::ReadOnly | M::Text, nullptr},
        {"wb", true, M::WriteOnly | M::Truncate, "new"},
        {"w", true, M::WriteOnly | M::Truncate | M::Text, "new"},
        {"ab", true, M::WriteOnly | M::Append, "oldnew"},
        {"a+", true, M::ReadWrite | M::Append | M::Text, "oldnew"},
        {"r+b", true, M::ReadWrite, "new"},
        {"w+", true, M::ReadWrite | M::Truncate | M::Text, "new"},
        {"rw", false, M::NotOpen, nullptr},
        {"", false, M::NotOpen, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Reset to "old" each case, because write cases change it.
        touch("mode.bin", "old");
        QFile* file = OpenQFile(path("mode.bin").c_str(), c.mode);
        EXPECT_EQ(file != nullptr, c.opens);
        if (!file)
            continue;
        EXPECT_EQ(file->openMode(), c.expected);
        if (c.contentAfterWrite) {
            EXPECT_EQ(WriteQFile(file, "new", 3), 3);
            // Flushed so that the separate QFile in content() sees the bytes.
            file->flush();
            EXPECT_EQ(content("mode.bin"), QByteArray(c.contentAfterWrite));
        }
        // CloseQFile returns nullptr, so callers can clear their pointer with it.
        EXPECT_EQ(CloseQFile(file), nullptr);
    }
    EXPECT_EQ(OpenQFile(path("missing.bin").c_str(), "rb"), nullptr);
    EXPECT_EQ(OpenQFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(OpenQFile(path("mode.bin").c_str(), nullptr), nullptr);
    EXPECT_EQ(CloseQFile(nullptr), nullptr);
}

TEST_F(FileHelpersTest, MakePath)
{
    touch("plain.txt");
    struct Case
    {
        std::string folder;
        bool ok;
        std::string made; // folder that must exist afterwards
    };
    // Blank and whitespace-only folders are refused, surrounding spaces are trimmed, an existing
    // folder is accepted again, and a path naming a plain file is refused.
    const Case cases[] = {
        {"", false, ""},
        {"   ", false, ""},
        {path("a/b/c"), true, path("a/b/c")},
        {path("a/b"), true, path("a/b")},
        {"  " + path("trimmed") + "  ", true, path("trimmed")},
        {path("plain.txt"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(MakePath(c.folder.c_str()), c.ok);
        if (!c.made.empty()) {
            EXPECT_TRUE(QDir(QString::fromStdString(c.made)).exists());
        }
    }
    EXPECT_FALSE(MakePath(nullptr));
}

TEST_F(FileHelpersTest, RemoveAndRename)
{
    touch("one.txt");
    touch("two.txt");
    ASSERT_TRUE(MakePath(path("folder").c_str()));

    EXPECT_TRUE(RemoveFile(path("one.txt").c_str()));
    // A second removal of the same file fails.
    EXPECT_FALSE(RemoveFile(path("one.txt").c_str()));
    // RemoveFileIfExists returns false both for a folder and for a missing name.
    EXPECT_FALSE(RemoveFileIfExists(path("folder").c_str()));
    EXPECT_FALSE(RemoveFileIfExists(path("missing").c_str()));
    EXPECT_TRUE(RemoveFileIfExists(path("two.txt").c_str()));
    EXPECT_FALSE(existsOnDisk(path("two.txt")));

    touch("old.txt", "data");
    QFile* file = OpenQFile(path("old.txt").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Renamed while still open for reading.
    EXPECT_TRUE(RenameQFile(file, path("new.txt").c_str()));
    CloseQFile(file);
    EXPECT_EQ(content("new.txt"), QByteArray("data"));
    EXPECT_FALSE(RenameQFile(nullptr, path("x").c_str()));
}

TEST_F(FileHelpersTest, DeviceReadsWritesAndSizes)
{
    EXPECT_EQ(ReadQFileAt(nullptr, 0, nullptr, 1), -1);
    EXPECT_EQ(WriteQFile(nullptr, "x", 1), -1);
    EXPECT_EQ(GetQFileSize(nullptr), 0);
    EXPECT_EQ(GetQIODeviceSizeOrError(nullptr), -1);

    QByteArray bytes("0123456789");
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    struct Case
    {
        qint64 position;
        qint64 length;
        qint64 result;
        const char* read;
    };
    // At 8, only 2 of the 5 asked bytes remain. At the end or at a negative position, nothing is
    // read.
    const Case cases[] = {
        {2, 3, 3, "234"},
        {8, 5, 2, "89"},
        {10, 4, 0, ""},
        {-1, 4, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // Zeroed, so STREQ sees only the bytes read.
        char out[16] = {};
        EXPECT_EQ(ReadQFileAt(&buffer, c.position, out, c.length), c.result);
        EXPECT_STREQ(out, c.read);
    }
    EXPECT_EQ(GetQFileSize(&buffer), 10);
    EXPECT_EQ(GetQIODeviceSizeOrError(&buffer), 10);
}

TEST_F(FileHelpersTest, NonAsciiPathRoundTrip)
{
    const std::string folder = path("Aufnahmen äöü/日本");
    const std::string file = folder + "/Kanal ß.rkv";

    // The path is handed over in the local 8-bit form.
    ASSERT_TRUE(MakePath(Utf8ToLocal8BitStd(folder.c_str()).c_str()));
    EXPECT_TRUE(existsOnDisk(folder)) << "the folder name on disk is the UTF-8 text";

    QFile* out = OpenQFile(Utf8ToLocal8BitStd(file.c_str()).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(WriteQFile(out, "payload", 7), 7);
    CloseQFile(out);
    EXPECT_TRUE(existsOnDisk(file));

    // The same file opens from its UTF-8 path too.
    QFile* in = OpenQFile(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char back[8] = {};
    EXPECT_EQ(ReadQFileAt(in, 0, back, 7), 7);
    EXPECT_STREQ(back, "payload");
    EXPECT_EQ(GetQFileSize(in), 7);
    CloseQFile(in);

    const int dir = Foundation::OpenFolder(folder);
    std::string claimed;
    // "Kanal ß.rkv" already exists, so the claim gets the numbered name.
    const int fd = Foundation::ClaimFileAt(dir, "Kanal ß.rkv", Foundation::Naming::NextFree, &claimed);
    EXPECT_GE(fd, 0);
    ::close(fd);
    ::close(dir);
    EXPECT_EQ(claimed, "Kanal ß (1).rkv");
    EXPECT_TRUE(RemoveFileIfExists(file.c_str()));
    EXPECT_FALSE(existsOnDisk(file));
}

} // namespace
