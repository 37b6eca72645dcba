// Folders judged by their descriptors: opened below a root without ever leaving it or passing
// a link, whatever another program swaps meanwhile, and emptied without following a link.

#include <foundation/FilePlace.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using Foundation::MissingFolders;

bool SameFolder(int fd, const std::string& path)
{
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void Touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

// root/ with a/b/, a file, links to inside and outside, and a folder outside/ beside it.
class FolderBeneathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_top = m_dir.path().toStdString();
        m_root = m_top + "/root";
        m_outside = m_top + "/outside";
        for (const std::string& folder : {m_root, m_root + "/a", m_root + "/a/b", m_outside, m_outside + "/b"}) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        }
        Touch(m_root + "/file");
        ASSERT_EQ(::symlink(m_outside.c_str(), (m_root + "/out").c_str()), 0);
        ASSERT_EQ(::symlink("b", (m_root + "/a/in").c_str()), 0);
        ASSERT_EQ(::symlink((m_outside + "/gone").c_str(), (m_root + "/dangling").c_str()), 0);
        m_rootFd = Foundation::OpenFolder(m_root);
        ASSERT_GE(m_rootFd, 0);
        Foundation::ConfinedResolveMissing() = GetParam();
    }
    void TearDown() override
    {
        Foundation::ConfinedResolveMissing() = false;
        Foundation::FolderWalkHookSlot() = nullptr;
        ::close(m_rootFd);
    }

    QTemporaryDir m_dir;
    std::string m_top;
    std::string m_root;
    std::string m_outside;
    int m_rootFd = -1;
};

TEST_P(FolderBeneathTest, OpensOnlyBelowTheRootAndNeverThroughALink)
{
    const struct {
        const char* relative;
        MissingFolders missing;
        const char* opened;  // below root, or null when refused
        int error;
    } cases[] = {
        {"", MissingFolders::Fail, "", 0},
        {"a/b", MissingFolders::Fail, "/a/b", 0},
        {"./a//b/", MissingFolders::Fail, "/a/b", 0},
        {"out", MissingFolders::Fail, nullptr, ELOOP},           // a folder that is a link
        {"out/b", MissingFolders::Fail, nullptr, ELOOP},
        {"a/in", MissingFolders::Fail, nullptr, ELOOP},          // even one that stays inside
        {"dangling/c", MissingFolders::Make, nullptr, ELOOP},    // nothing made through it
        {"../root/a", MissingFolders::Fail, nullptr, EXDEV},
        {"a/../a", MissingFolders::Fail, nullptr, EXDEV},
        {"a/b/../../..", MissingFolders::Make, nullptr, EXDEV},
        {"/a", MissingFolders::Fail, nullptr, EXDEV},
        {"file/c", MissingFolders::Fail, nullptr, ENOTDIR},
        {"new/c", MissingFolders::Fail, nullptr, ENOENT},
        {"a/new/c", MissingFolders::Make, "/a/new/c", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        errno = 0;
        const int fd = Foundation::OpenFolderBeneath(m_rootFd, c.relative, c.missing);
        if (c.opened == nullptr) {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, c.error);
        } else {
            ASSERT_GE(fd, 0) << std::strerror(errno);
            EXPECT_TRUE(SameFolder(fd, m_root + c.opened));
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    EXPECT_FALSE(Exists(m_outside + "/gone"));
    EXPECT_FALSE(Exists(m_root + "/new"));
}

// Another program changes the folders while the walk is between two components: the walk
// never ends in a folder outside the root. (The walk alone: the hook takes the kernel's call out.)
TEST_P(FolderBeneathTest, AFolderSwappedDuringTheWalkIsNeverLeftBy)
{
    static std::function<void(size_t)> action;
    Foundation::FolderWalkHookSlot() = +[](size_t component) { action(component); };
    const struct {
        const char* what;
        std::function<void()> swap;  // done once the walk has opened "a"
        int error;
    } cases[] = {
        {"a/b swapped for a link to outside",
         [this] {
             ASSERT_EQ(::rename((m_root + "/a/b").c_str(), (m_root + "/b.kept").c_str()), 0);
             ASSERT_EQ(::symlink(m_outside.c_str(), (m_root + "/a/b").c_str()), 0);
         },
         ELOOP},
        {"a moved out of the root",
         [this] {
             ASSERT_EQ(::rename((m_root + "/a").c_str(), (m_outside + "/a").c_str()), 0);
         },
         EXDEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cleanup = "rm -rf '" + m_root + "/a' '" + m_root + "/b.kept' '" + m_outside + "/a' && mkdir -p '" +
                              m_root + "/a/b'";
        ASSERT_EQ(std::system(cleanup.c_str()), 0);
        action = [&](size_t component) {
            if (component == 0) {
                c.swap();
            }
        };
        errno = 0;
        const int fd = Foundation::OpenFolderBeneath(m_rootFd, "a/b/", MissingFolders::Make);
        action = nullptr;
        EXPECT_LT(fd, 0);
        EXPECT_EQ(errno, c.error);
        EXPECT_FALSE(Exists(m_outside + "/a/b/b"));
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// A third program swaps a folder and a link to outside as fast as it can: every folder opened
// is the one inside.
TEST_P(FolderBeneathTest, ARacingSwapNeverLeadsOutside)
{
    std::atomic<bool> stop{false};
    const std::string folder = m_root + "/a/b";
    const std::string kept = m_root + "/a/b.kept";
    const std::string link = m_root + "/a/b.link";
    ASSERT_EQ(::symlink(m_outside.c_str(), link.c_str()), 0);
    std::thread swapper([&] {
        while (!stop.load()) {
            ::rename(folder.c_str(), kept.c_str());
            ::rename(link.c_str(), folder.c_str());
            ::rename(folder.c_str(), link.c_str());
            ::rename(kept.c_str(), folder.c_str());
        }
    });
    for (int round = 0; round < 3000; ++round) {
        const int fd = Foundation::OpenFolderBeneath(m_rootFd, "a/b");
        if (fd >= 0) {
            EXPECT_FALSE(SameFolder(fd, m_outside));
            EXPECT_TRUE(Foundation::FolderLiesWithin(fd, m_rootFd));
            ::close(fd);
        }
    }
    stop = true;
    swapper.join();
}

TEST_P(FolderBeneathTest, AnAbsolutePathIsTakenOnlyWhereItReallyLies)
{
    ASSERT_EQ(::symlink((m_root + "/a").c_str(), (m_outside + "/to-a").c_str()), 0);
    const struct {
        std::string path;
        const char* opened;  // below root, or null when refused
        int error;
    } cases[] = {
        {m_root, "", 0},
        {m_root + "/a/b", "/a/b", 0},
        {m_root + "/a/../a/b", "/a/b", 0},        // ".." resolved by the system, inside
        {m_outside + "/to-a/b", "/a/b", 0},       // a link elsewhere that leads inside
        {m_root + "/a/in", "/a/b", 0},            // a link inside that stays inside
        {m_root + "/out/b", nullptr, EXDEV},      // a link inside that leads outside
        {m_root + "/../outside", nullptr, EXDEV},
        {m_top, nullptr, EXDEV},
        {"root/a", nullptr, EINVAL},
        {m_root + "/missing", nullptr, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string relative = "unset";
        errno = 0;
        const int fd = Foundation::OpenFolderWithin(m_rootFd, c.path, &relative);
        if (c.opened == nullptr) {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, c.error);
        } else {
            ASSERT_GE(fd, 0) << std::strerror(errno);
            EXPECT_TRUE(SameFolder(fd, m_root + c.opened));
            EXPECT_EQ(relative, std::string(c.opened).substr(c.opened[0] == '/' ? 1 : 0));
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

TEST_P(FolderBeneathTest, EmptyingNeverFollowsALink)
{
    Touch(m_outside + "/b/kept");
    Touch(m_root + "/a/b/f");
    ASSERT_EQ(::mkdir((m_root + "/a/b/deep").c_str(), 0755), 0);
    Touch(m_root + "/a/b/deep/g");
    ASSERT_EQ(::symlink(m_outside.c_str(), (m_root + "/a/b/deep/out").c_str()), 0);
    ASSERT_EQ(::symlink((m_outside + "/b").c_str(), (m_root + "/a/b/outb").c_str()), 0);

    const int a = Foundation::OpenFolderBeneath(m_rootFd, "a");
    ASSERT_GE(a, 0);
    // The folder itself swapped for a link after it was opened: what is emptied is the folder.
    const int b = Foundation::OpenFolderBeneath(a, "b");
    ASSERT_GE(b, 0);
    ASSERT_EQ(::rename((m_root + "/a/b").c_str(), (m_root + "/a/b.kept").c_str()), 0);
    ASSERT_EQ(::symlink((m_outside + "/b").c_str(), (m_root + "/a/b").c_str()), 0);
    EXPECT_EQ(Foundation::EmptyFolderAt(b), 3);
    ::close(b);
    EXPECT_FALSE(Exists(m_root + "/a/b.kept/deep"));
    EXPECT_TRUE(Exists(m_outside + "/b/kept"));
    EXPECT_TRUE(Exists(m_outside + "/b"));

    // A link at the name of a folder to remove stays, and what it leads to too.
    errno = 0;
    EXPECT_NE(Foundation::RemoveFolderTreeAt(a, "b"), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(Exists(m_root + "/a/b"));
    EXPECT_TRUE(Exists(m_outside + "/b/kept"));
    EXPECT_EQ(Foundation::RemoveFolderTreeAt(a, "b.kept"), 0);
    EXPECT_FALSE(Exists(m_root + "/a/b.kept"));
    ::close(a);
}

INSTANTIATE_TEST_SUITE_P(Ways, FolderBeneathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Walk" : "Confined";
                         });

}  // namespace
