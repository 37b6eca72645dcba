/*
 * Keeps a visit history in an INI array of numbered entries, oldest first, with a "size" key. Each
 * public call reads the file afresh and saves it back when it changes anything. HistorySize limits
 * every read and write to the entries actually present, and NewestFirst reverses the stored order
 * for callers. AddHistoryEntry appends a new entry, or moves an entry revisited on the same day to
 * the end.
 */
#include "historyfile.h"

#include "shellpaths.h"

#include "foundation/IniFile.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {

const QString kArray = QStringLiteral("History");
const char* const kUrlKey = "IP";
const char* const kTimeKey = "Time";
const char* const kTimeFormat = "yyyy-MM-dd hh:mm:ss";
const char* const kDayFormat = "yyyy-MM-dd";

// Key of a field of the entry at index (0-based; stored 1-based).
QString EntryKey(int index, const char* field)
{
    // Index 0 and field "IP" give "History/1/IP".
    return kArray + QLatin1Char('/') + QString::number(index + 1) + QLatin1Char('/') + QLatin1String(field);
}

HistoryParam ReadEntry(const IniFile& settings, int index)
{
    HistoryParam entry;
    entry.url = QUrl(settings.value(EntryKey(index, kUrlKey)).toString(), QUrl::TolerantMode);
    // A time that does not match kTimeFormat gives an invalid QDateTime.
    entry.time = QDateTime::fromString(settings.value(EntryKey(index, kTimeKey)).toString(), kTimeFormat);
    return entry;
}

void WriteEntry(IniFile& settings, int index, const HistoryParam& entry)
{
    settings.setValue(EntryKey(index, kUrlKey), entry.url.toString());
    settings.setValue(EntryKey(index, kTimeKey), entry.time.toString(kTimeFormat));
}

// The array's size as stored, cut to the highest entry present, so a damaged "size" neither
// reads nor writes far past the entries.
int HistorySize(const IniFile& settings)
{
    const int stored = settings.value(kArray + QStringLiteral("/size")).toInt();
    int highest = 0;
    for (const QString& key : settings.GroupKeys(kArray)) {
        bool ok = false;
        // Keys read as "<number>/<field>": with a stored size of 5 and keys up to "3/Time" the
        // result is 3, and a missing size reads as 0, which admits no entry.
        const int number = key.section(QLatin1Char('/'), 0, 0).toInt(&ok);
        if (ok && key.contains(QLatin1Char('/')) && number > highest && number <= stored)
            highest = number;
    }
    return highest;
}

QList<HistoryParam> NewestFirst(const IniFile& settings, int size, int maxCount)
{
    QList<HistoryParam> list;
    for (int i = size - 1; i >= 0; --i) {
        if (maxCount != -1 && list.size() >= maxCount)
            break;
        list.append(ReadEntry(settings, i));
    }
    return list;
}

} // namespace

bool AddHistoryEntry(const QString& path, const HistoryParam& entry)
{
    IniFile settings = IniFile::Read(path);
    const int n = HistorySize(settings);
    int found = -1;
    const QString newUrl = entry.url.toString();
    // Scanning stops at the first entry from the newest end dated before the new entry's day, so
    // only that newest run is compared by URL.
    for (int i = n - 1; i >= 0; --i) {
        const HistoryParam stored = ReadEntry(settings, i);
        // An unparsable time has an invalid date, which counts as earlier.
        if (!stored.time.date().isValid() || stored.time.date() < entry.time.date())
            break;
        if (stored.url.toString() == newUrl) {
            found = i;
            break;
        }
    }

    if (found < 0) {
        WriteEntry(settings, n, entry);
    } else {
        // newer is newest first: the oldest of them moves to index found.
        const QList<HistoryParam> newer = NewestFirst(settings, n, n - found - 1);
        int index = n - 2;
        for (const HistoryParam& moved : newer)
            WriteEntry(settings, index--, moved);
        WriteEntry(settings, n - 1, entry);
    }
    settings.setValue(kArray + QStringLiteral("/size"), found < 0 ? n + 1 : n);
    return settings.SaveOrReport();
}

QList<HistoryParam> ReadHistory(const QString& path, int maxCount)
{
    const IniFile settings = IniFile::Read(path);
    return NewestFirst(settings, HistorySize(settings), maxCount);
}

bool ClearHistoryFile(const QString& path)
{
    IniFile settings = IniFile::Read(path);
    // Removes the whole array, its size key included.
    settings.remove(kArray);
    return settings.SaveOrReport();
}

bool GroupHistoryByDay(const QList<HistoryParam>& list, HistoryDayMap& map)
{
    // Entries are appended to whatever the map already holds; the result only says whether the
    // list had any.
    for (const HistoryParam& entry : list)
        map[entry.time.date().toString(kDayFormat)].append(entry);
    return !list.isEmpty();
}

void SaveCacheCleanerSettings()
{
    SaveCacheCleanerSettings(ShellPaths::ApplicationFolder(), QCoreApplication::applicationName(),
                             QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

void SaveCacheCleanerSettings(const QString& applicationFolder, const QString& applicationName,
                              const QString& localDataFolder)
{
    IniFile settings = IniFile::Read(applicationFolder + "/config/setting.ini");
    settings.setValue("App/localData", localDataFolder);
    settings.setValue("App/startEXE", applicationFolder + "/" + applicationName);
    settings.setValue("App/pName", applicationName);
    settings.SaveOrReport();
}
