// The install journal's format: its records and the parsers of both its forms.
#include "installparts.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cctype>
#include <cstring>

namespace InstallParts {

QString RandomTag()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < TagLength; ++i)
        tag += QLatin1Char(letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof(letters)) - 1)]);
    return tag;
}

bool IsTag(const QString& tag)
{
    if (tag.size() != TagLength)
        return false;
    for (const QChar c : tag) {
        if (c.unicode() > 127 || !std::isalnum(static_cast<unsigned char>(c.unicode())))
            return false;
    }
    return true;
}

// The replacement of `name` in its folder, and the backup of the file it replaces: derived
// from the destination and the tag, never named by the journal.
QString ReplacementName(const QString& name, const QString& tag)
{
    return QLatin1Char('.') + name + QLatin1Char('.') + tag;
}

QString BackupName(const QString& name, const QString& tag)
{
    return ReplacementName(name, tag) + QStringLiteral(".old");
}

// The components of a path relative to the program folder; false when it is empty, absolute,
// or has an empty, "." or ".." component.
bool SplitRelative(const QString& path, QStringList* parts)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return false;
    *parts = path.split(QLatin1Char('/'));
    for (const QString& part : *parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The updaters' own files: no install writes them but the one that owns them.
bool IsUpdaterStateFile(const QString& relative)
{
    return relative == QLatin1String("config/install.journal") || relative == QLatin1String("config/install.journal.new")
        || relative == QLatin1String("config/update.lock") || relative == QLatin1String("config/upgrade.ini")
        || relative == QLatin1String("config");
}

QString ErrnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The relative form of a path an earlier version wrote (absolute, below `root`); empty when
// it is not below it.
QString BelowRoot(const QString& path, const QString& root)
{
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

// An earlier version's journal: one object of absolute paths. Read only where each path lies
// below the program folder and the replacement and backup carry the derived names.
bool ParseAbsoluteJournal(const QJsonObject& object, const QString& root, Journal* journal, QString* why)
{
    journal->state = object.value(QStringLiteral("state")).toString();
    for (const QJsonValue& value : object.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        JournalEntry entry;
        entry.destination = BelowRoot(file.value(QStringLiteral("destination")).toString(), root);
        entry.existed = file.value(QStringLiteral("existed")).toBool();
        if (entry.destination.isEmpty()) {
            *why = QStringLiteral("a file outside the program folder");
            return false;
        }
        const QString replacement = file.value(QStringLiteral("replacement")).toString();
        if (!replacement.isEmpty()) {
            const int slash = entry.destination.lastIndexOf(QLatin1Char('/'));
            const QString folder = root + QLatin1Char('/') + entry.destination.left(slash + 1);
            const QString name = entry.destination.mid(slash + 1);
            const QString tag = replacement.mid(replacement.lastIndexOf(QLatin1Char('.')) + 1);
            if (!IsTag(tag) || replacement != folder + ReplacementName(name, tag)
                || file.value(QStringLiteral("backup")).toString() != folder + BackupName(name, tag)) {
                *why = entry.destination + QStringLiteral(": a replacement or backup not named after it");
                return false;
            }
            entry.tag = tag;
        }
        journal->files.push_back(entry);
    }
    for (const QJsonValue& value : object.value(QStringLiteral("folders")).toArray()) {
        const QString folder = BelowRoot(value.toString(), root);
        if (folder.isEmpty()) {
            *why = QStringLiteral("a folder outside the program folder");
            return false;
        }
        journal->folders.append(folder);
    }
    return true;
}

// One line of JSON per record: a header {"journal", "state", "entries"}, then the files
// {"file", "tag", "existed"} and folders {"folder"}. A prepared or committed journal holds
// exactly "entries" records; every line ends with a newline, but for the last record of a
// staging journal, which may have been cut while it was appended (it is dropped).
bool ParseJournal(const QByteArray& text, const QString& root, Journal* journal, QString* why)
{
    *why = QStringLiteral("damaged or not an install journal");
    const QJsonDocument whole = QJsonDocument::fromJson(text);
    if (whole.isObject() && whole.object().contains(QStringLiteral("files"))) {
        if (!ParseAbsoluteJournal(whole.object(), root, journal, why))
            return false;
    } else {
        int end = text.size();
        if (!text.endsWith('\n')) {
            // A record cut short while it was appended (a full disk, a crash): only an install
            // still staging appends, and what a record names is made only once the record is
            // whole, so the cut record is dropped. In any other state the journal is damaged.
            end = text.lastIndexOf('\n') + 1;
            if (end == 0)
                return false;
            const QJsonObject header = QJsonDocument::fromJson(text.left(end - 1).split('\n').first()).object();
            if (header.value(QStringLiteral("state")).toString() != QLatin1String(StateStaging))
                return false;
        }
        const QList<QByteArray> lines = text.left(end - 1).split('\n');
        QJsonParseError error;
        const QJsonObject header = QJsonDocument::fromJson(lines.first(), &error).object();
        if (error.error != QJsonParseError::NoError || header.value(QStringLiteral("journal")).toInt() != JournalFormat)
            return false;
        journal->state = header.value(QStringLiteral("state")).toString();
        if (journal->state != QLatin1String(StateStaging)
            && header.value(QStringLiteral("entries")).toInt(-1) != lines.size() - 1)
            return false;
        for (int i = 1; i < lines.size(); ++i) {
            const QJsonDocument line = QJsonDocument::fromJson(lines[i], &error);
            const QJsonObject record = line.object();
            if (error.error != QJsonParseError::NoError || !line.isObject())
                return false;
            if (record.value(QStringLiteral("folder")).isString()) {
                journal->folders.append(record.value(QStringLiteral("folder")).toString());
            } else if (record.value(QStringLiteral("file")).isString() && IsTag(record.value(QStringLiteral("tag")).toString())
                       && record.value(QStringLiteral("existed")).isBool()) {
                journal->files.push_back({record.value(QStringLiteral("file")).toString(),
                                          record.value(QStringLiteral("tag")).toString(),
                                          record.value(QStringLiteral("existed")).toBool()});
            } else {
                return false;
            }
        }
    }
    if (journal->state != QLatin1String(StateStaging) && journal->state != QLatin1String(StatePrepared)
        && journal->state != QLatin1String(StateCommitted))
        return false;
    for (const JournalEntry& entry : journal->files) {
        QStringList parts;
        if (!SplitRelative(entry.destination, &parts) || (!entry.tag.isEmpty() && !IsTag(entry.tag))) {
            *why = entry.destination + QStringLiteral(": not a file below the program folder with names derived from it");
            return false;
        }
        if (IsUpdaterStateFile(entry.destination)) {
            *why = entry.destination + QStringLiteral(": one of the updaters' own files");
            return false;
        }
    }
    for (const QString& folder : qAsConst(journal->folders)) {
        QStringList parts;
        if (!SplitRelative(folder, &parts) || IsUpdaterStateFile(folder)) {
            *why = folder + QStringLiteral(": not a folder below the program folder");
            return false;
        }
    }
    return true;
}

QByteArray JsonLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray FileRecord(const QString& destination, const QString& tag, bool existed)
{
    QJsonObject record;
    record.insert(QStringLiteral("file"), destination);
    record.insert(QStringLiteral("tag"), tag);
    record.insert(QStringLiteral("existed"), existed);
    return JsonLine(record);
}

QByteArray FolderRecord(const QString& folder)
{
    QJsonObject record;
    record.insert(QStringLiteral("folder"), folder);
    return JsonLine(record);
}

QByteArray JournalHeader(const char* state, int entries)
{
    QJsonObject header;
    header.insert(QStringLiteral("journal"), JournalFormat);
    header.insert(QStringLiteral("state"), QLatin1String(state));
    if (entries >= 0)
        header.insert(QStringLiteral("entries"), entries);
    return JsonLine(header);
}

} // namespace InstallParts
