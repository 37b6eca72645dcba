// Two clients of one user: the second gets a web profile of its own instead of the stored one,
// whose databases the first holds.
#include <cbrowser.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

namespace {

TEST(WebProfile, ASecondClientGetsAProfileOfItsOwn)
{
    QWebEngineProfile* stored = QWebEngineProfile::defaultProfile();
    const QString folder = QDir::cleanPath(stored->persistentStoragePath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    // The first client, as another process would hold it: a lock naming a running process.
    QLockFile first(folder + QStringLiteral(".lock"));
    ASSERT_TRUE(first.tryLock(0));

    CBrowser view;
    ASSERT_NE(view.page(), nullptr);
    EXPECT_NE(view.page()->profile(), stored);
    EXPECT_TRUE(view.page()->profile()->isOffTheRecord());
    // Every view of this client shares that profile.
    CBrowser another;
    EXPECT_EQ(another.page()->profile(), view.page()->profile());
}

}  // namespace

int main(int argc, char** argv)
{
    // The user's data folder of this run only.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
