/*
 * Checks a download list and an AutoSaver against an INI settings file in a temporary folder. Each
 * list test writes stored entries with QSettings, builds a DownloadManager on the same file, adds
 * fake items and ends them, and reads the stored keys back after the list's scope closes, so it
 * sees what the list saved on destruction. Rows that the list removes are expected to be deleted
 * through posted events, so flushDeletions follows every cleanup or removal by policy. The
 * AutoSaver test times its two delays apart, each with the other one set an hour away.
 */
#include "autosaver.h"
#include "downloadmanager.h"
#include "downloadwidget.h"
#include "eventwait.h"
#include "fakedownloaditem.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One stored download for writeEntries, saved under the keys download_<n>_url, _location and
// _done; skipping a value of n leaves a gap in the numbering.
struct Entry {
    int n;
    const char* url;
    const char* location;  // file name inside the folder; "" for an empty location
    const char* done;      // nullptr: key absent
};

// A download list over a settings file in a temporary folder.
class ListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every list and every helper opens this same path, so what one of them writes, the next
        // one reads.
        m_settingsFile = m_dir.filePath("config/downloadmanager.ini");
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    void writeEntries(const char* policy, std::initializer_list<Entry> entries)
    {
        // This QSettings writes when it is destroyed at the end of the method, before the test
        // constructs the list that reads it.
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        settings.beginGroup("downloadmanager");
        if (policy)
            settings.setValue("removeDownloadsPolicy", policy);
        for (const Entry& e : entries) {
            const QString key = QString("download_%1_").arg(e.n);
            settings.setValue(key + "url", QUrl(e.url));
            settings.setValue(key + "location", *e.location ? path(e.location) : QString());
            if (e.done)
                settings.setValue(key + "done", QString(e.done) == "true");
        }
    }

    // A new QSettings reads the file from disk, so it sees what the list wrote through its own
    // QSettings object.
    QVariant value(const QString& key) const
    {
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        return settings.value("downloadmanager/" + key);
    }

    // Adds a download of a fake item and returns the item (owned by its row).
    FakeDownloadItem* addDownload(DownloadManager& list, const QString& name)
    {
        // The URL is built from the loopback address and the name, so the strings that urls()
        // returns can be predicted in each test.
        auto* item = new FakeDownloadItem(path(name), QUrl("http://127.0.0.1/" + name));
        list.addDownload(item);
        item->start();
        return item;
    }

    // Returns the URLs in row order; the tests expect the newest download in row 0.
    static QStringList urls(const DownloadManager& list)
    {
        QStringList result;
        for (int i = 0; i < list.rowCount(); ++i)
            result << list.row(i)->url().toString();
        return result;
    }

    static QString itemCount(const DownloadManager& list)
    {
        return list.findChild<QLabel*>("itemCount")->text();
    }

    // No event loop runs in these tests, so deleteLater deletions would otherwise wait. This call
    // runs them now, while the list is still alive.
    static void flushDeletions()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir m_dir;
    QString m_settingsFile;
};

TEST_F(ListTest, FreshListCountsItems)
{
    DownloadManager list(m_settingsFile);
    EXPECT_EQ(itemCount(list), "0 Items");
    EXPECT_EQ(list.removePolicy(), DownloadManager::Never);

    QSignalSpy status(&list, &DownloadManager::statusChanged);
    addDownload(list, "a.bin");
    // The label switches from the "Items" wording to singular and plural "Download" once rows
    // exist.
    EXPECT_EQ(itemCount(list), "1 Download");
    addDownload(list, "b.bin");
    EXPECT_EQ(itemCount(list), "2 Downloads");
    ASSERT_EQ(status.count(), 2);
    // One emission per addition; after the second addition, its first two arguments both carry 2.
    EXPECT_EQ(status.at(1).at(0).toInt(), 2);
    EXPECT_EQ(status.at(1).at(1).toInt(), 2);
    EXPECT_EQ(urls(list), QStringList({"http://127.0.0.1/b.bin", "http://127.0.0.1/a.bin"}));
}

// Entries 0 and 1 are kept (1 has no done key), 2 is dropped for done false, 3 for its empty
// location, 4 for its empty url, and 5 is kept. Number 6 is missing, so 7 is never read. Higher
// numbers come first, which gives f, b, a.
TEST_F(ListTest, LoadRestoresDoneEntriesUpToTheFirstGap)
{
    // Creates a zero-size a.bin; b.bin is never created, and the test expects the same info text
    // for both.
    QFile(path("a.bin")).open(QIODevice::WriteOnly);
    writeEntries(nullptr, {
                              {0, "http://h/a", "a.bin", "true"},
                              {1, "http://h/b", "b.bin", nullptr},
                              {2, "http://h/c", "c.bin", "false"},
                              {3, "http://h/d", "", "true"},
                              {4, "", "e.bin", "true"},
                              {5, "http://h/f", "f.bin", "true"},
                              {7, "http://h/h", "h.bin", "true"},
                          });
    DownloadManager list(m_settingsFile);
    EXPECT_EQ(urls(list), QStringList({"http://h/f", "http://h/b", "http://h/a"}));
    EXPECT_EQ(list.row(2)->infoText(), "0 bytes");  // a.bin is empty
    EXPECT_EQ(list.row(1)->infoText(), "0 bytes");  // b.bin is gone
    // Restored rows do not count as active downloads.
    EXPECT_EQ(list.activeDownloads(), 0);
}

TEST_F(ListTest, SaveNumbersOldestFirstAndRoundTrips)
{
    writeEntries(nullptr, {{0, "http://h/a", "a.bin", "true"},
                           {1, "http://h/b", "b.bin", "true"},
                           {2, "http://h/c", "c.bin", "true"}});
    {
        DownloadManager list(m_settingsFile);
        ASSERT_EQ(list.rowCount(), 3);
        // Together with the three loaded rows, this gives four finished rows, all of which cleanup
        // removes.
        addDownload(list, "new.bin")->end(DownloadItem::DownloadCompleted);
        list.cleanup();  // every row is finished
        flushDeletions();
        EXPECT_EQ(itemCount(list), "0 Downloads");
        addDownload(list, "x.bin")->end(DownloadItem::DownloadCompleted);
        addDownload(list, "y.bin")->end(DownloadItem::DownloadCompleted);
    }
    EXPECT_EQ(value("removeDownloadsPolicy").toString(), "Never");
    EXPECT_EQ(value("size").toSize(), QSize(700, 500));
    // Saved oldest first: x.bin was added before y.bin, so it becomes download_0.
    EXPECT_EQ(value("download_0_url").toUrl(), QUrl("http://127.0.0.1/x.bin"));
    EXPECT_EQ(value("download_0_location").toString(), path("x.bin"));
    EXPECT_EQ(value("download_1_url").toUrl(), QUrl("http://127.0.0.1/y.bin"));
    // The stale download_2 keys that writeEntries stored are gone, so saving removes old entries
    // instead of overwriting only the first ones.
    EXPECT_FALSE(value("download_2_url").isValid());
    EXPECT_FALSE(value("download_2_done").isValid());

    DownloadManager reloaded(m_settingsFile);
    EXPECT_EQ(urls(reloaded), QStringList({"http://127.0.0.1/y.bin", "http://127.0.0.1/x.bin"}));
}

// done.bin completes, interrupted.bin ends early after progress, and running.bin is left in
// progress. Only the completed one should be saved as done.
TEST_F(ListTest, UnfinishedDownloadsAreNotSavedAsDoneWhileHidden)
{
    {
        DownloadManager list(m_settingsFile);  // never shown
        addDownload(list, "done.bin")->end(DownloadItem::DownloadCompleted);
        FakeDownloadItem* interrupted = addDownload(list, "interrupted.bin");
        interrupted->progress(10, 100);
        interrupted->end(DownloadItem::DownloadInterrupted);
        addDownload(list, "running.bin")->progress(10, 100);

        // Every row except the completed one counts as active.
        EXPECT_EQ(list.activeDownloads(), 2);
        const QAbstractItemModel* model = list.findChild<QTableView*>("downloadsView")->model();
        // Row 0 is running.bin, the newest row; only the start of its tooltip is compared.
        EXPECT_EQ(model->data(model->index(0, 0), Qt::ToolTipRole).toString().left(14), "10 bytes of 10");
        EXPECT_FALSE(model->data(model->index(2, 0), Qt::ToolTipRole).isValid());
    }
    // Saved oldest first: 0 is done.bin, 1 is interrupted.bin and 2 is running.bin.
    EXPECT_TRUE(value("download_0_done").toBool());
    EXPECT_FALSE(value("download_1_done").toBool());
    EXPECT_FALSE(value("download_2_done").toBool());

    DownloadManager reloaded(m_settingsFile);
    EXPECT_EQ(urls(reloaded), QStringList({"http://127.0.0.1/done.bin"}));
}

TEST_F(ListTest, CleanupKeepsRunningRowsInOrder)
{
    DownloadManager list(m_settingsFile);
    addDownload(list, "old.bin")->end(DownloadItem::DownloadCompleted);
    addDownload(list, "running.bin");
    addDownload(list, "new.bin")->end(DownloadItem::DownloadCompleted);
    FakeDownloadItem* stopped = addDownload(list, "stopped.bin");
    // Row 0 is stopped.bin, the newest row; stopping it should cancel the fake item exactly once.
    list.row(0)->stop();
    EXPECT_EQ(stopped->cancelCalls, 1);

    // Removes both completed rows and the cancelled one; only the row still running stays.
    list.cleanup();
    flushDeletions();
    EXPECT_EQ(urls(list), QStringList({"http://127.0.0.1/running.bin"}));
    EXPECT_EQ(itemCount(list), "1 Download");
}

TEST_F(ListTest, ExitPolicyWritesOnlyPolicyAndSize)
{
    writeEntries("Exit", {{0, "http://h/a", "a.bin", "true"}});
    {
        DownloadManager list(m_settingsFile);
        EXPECT_EQ(list.removePolicy(), DownloadManager::Exit);
        EXPECT_EQ(list.rowCount(), 1);
        addDownload(list, "new.bin")->end(DownloadItem::DownloadCompleted);
    }
    EXPECT_EQ(value("removeDownloadsPolicy").toString(), "Exit");
    EXPECT_EQ(value("size").toSize(), QSize(700, 500));
    // The entry written before construction survives unchanged, and new.bin gets no download_1
    // entry, so under Exit only the policy and size keys are rewritten.
    EXPECT_EQ(value("download_0_url").toUrl(), QUrl("http://h/a"));
    EXPECT_FALSE(value("download_1_url").isValid());
}

TEST_F(ListTest, SuccessfulDownloadPolicyRemovesFinishedRows)
{
    writeEntries("SuccessFullDownload",
                 {{0, "http://h/a", "a.bin", "true"}, {1, "http://h/b", "b.bin", "true"}});
    {
        DownloadManager list(m_settingsFile);
        EXPECT_EQ(list.removePolicy(), DownloadManager::SuccessFullDownload);
        // Under this policy, finished entries are dropped at load.
        EXPECT_EQ(list.rowCount(), 0);
        FakeDownloadItem* item = addDownload(list, "new.bin");
        EXPECT_EQ(list.rowCount(), 1);
        QSignalSpy status(&list, &DownloadManager::statusChanged);
        // Completing the download removes its row at once. The single statusChanged emission
        // carries 0 rows and DownloadSucceeded as its third argument.
        item->end(DownloadItem::DownloadCompleted);
        EXPECT_EQ(list.rowCount(), 0);
        ASSERT_EQ(status.count(), 1);
        EXPECT_EQ(status.at(0).at(0).toInt(), 0);
        EXPECT_EQ(status.at(0).at(2).toInt(), int(DownloadManager::DownloadSucceeded));
        flushDeletions();
    }
    EXPECT_EQ(value("removeDownloadsPolicy").toString(), "SuccessFullDownload");
    EXPECT_FALSE(value("download_0_url").isValid());
}

TEST_F(ListTest, UnknownPolicyNameMeansNever)
{
    writeEntries("Sometimes", {});
    DownloadManager list(m_settingsFile);
    EXPECT_EQ(list.removePolicy(), DownloadManager::Never);
    // The policy is also reachable as a Qt property that takes the enum's int value.
    list.setProperty("removePolicy", int(DownloadManager::Exit));
    EXPECT_EQ(list.removePolicy(), DownloadManager::Exit);
}

// Counts calls of its "save" slot.
class SaveTarget : public QObject
{
    Q_OBJECT

public slots:
    void save() { ++saves; }

public:
    int saves = 0;
};

// Each delay alone, the other one far away: the quiet time, then the longest wait, decide
// however slowly the test runs.
TEST(AutoSaverTest, SavesAfterQuietTimeOrLongestWait)
{
    constexpr int kHourMs = 3600000;
    SaveTarget target;
    // Quiet time of 50 ms, longest wait of one hour. Two changes in a row give one save after the
    // quiet time, not one save each.
    auto* quiet = new AutoSaver(&target, 50, kHourMs);
    quiet->changeOccurred();
    quiet->changeOccurred();
    EXPECT_EQ(target.saves, 0);
    EXPECT_TRUE(testsupport::WaitWithEvents([&] { return target.saves > 0; }, 60000));
    EXPECT_EQ(target.saves, 1);
    delete quiet;

    // Changes closer than the quiet time: saved at the first change once the first unsaved
    // one is older than the longest wait, not before.
    auto* longest = new AutoSaver(&target, kHourMs, 300);
    // One timer starts just before the first change and the other just after, so together they
    // bound its age. The loop stops below 250 ms, so it stays under the 300 ms longest wait.
    // Waiting until afterFirst passes 300 ms makes the first unsaved change surely older than
    // that.
    QElapsedTimer beforeFirst;
    beforeFirst.start();
    longest->changeOccurred();
    QElapsedTimer afterFirst;
    afterFirst.start();
    while (beforeFirst.elapsed() < 250) {
        // Changes about every 10 ms keep restarting the hour-long quiet time, so only the longest
        // wait can trigger a save.
        longest->changeOccurred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(target.saves, 1);
    testsupport::WaitWithEvents([&] { return afterFirst.elapsed() > 300; }, 60000);
    longest->changeOccurred();
    // The save happens inside changeOccurred itself, with no event processing in between.
    EXPECT_EQ(target.saves, 2);

    longest->changeOccurred();
    // Saves a pending change at once; the next call, with nothing pending, does nothing.
    longest->saveIfNecessary();
    EXPECT_EQ(target.saves, 3);
    longest->saveIfNecessary();  // nothing pending
    EXPECT_EQ(target.saves, 3);

    longest->changeOccurred();
    delete longest;  // pending change dropped with a warning
    EXPECT_EQ(target.saves, 3);
}

}  // namespace

#include "list_test.moc"
