/*
 * Reads and writes settings files in the text form the settings store writes: keys escaped with
 * %XX and %UXXXX, values with backslash escapes and quotes, lists as entries separated by commas,
 * and typed values as texts such as "@Rect(...)" or "@Variant(...)". Load reads the file through
 * the state-file helpers and Parse fills one map of stored texts and one of list entries, keeping
 * a snapshot of both as they were loaded. value and setValue convert between QVariant and stored
 * text, and setValue marks the file changed. Save takes an flock on the folder, reads the file
 * again, lays over it only what this object changed or removed since loading (MergeInto), then
 * replaces the file whole with Text(). A file that could not be read stays refused, and Save then
 * fails rather than overwrite it.
 */
#include "foundation/IniFile.h"

#include "foundation/StateFile.h"

#include <QDataStream>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>

namespace {

// The section name that stands for top-level keys; a real group of this name is written as
// "[%General]" so the two stay apart.
const QString General = QStringLiteral("General");

// One hex digit of either case as its value, -1 for any other character; the key and value
// decoders rely on -1 to reject a malformed escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Key text for the file: '/' becomes a backslash, letters, digits, '_', '-' and '.' stay, other
// Latin-1 characters become %XX and the rest %UXXXX. For example "a b/é" becomes "a%20b\%E9".
QByteArray EscapedKey(const QString& key)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const QChar c : key) {
        const ushort u = c.unicode();
        if (u == '/') {
            out += '\\';
        } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                   || u == '-' || u == '.') {
            out += static_cast<char>(u);
        } else if (u <= 0xff) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += "%U";
            // Four hex digits, high nibble first: U+4E2D gives "%U4E2D".
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(u >> shift) & 15];
        }
    }
    return out;
}

// Reverses EscapedKey. A '%' that does not begin a complete, valid escape is kept as a literal
// '%', and the characters after it are decoded on their own.
QString UnescapedKey(const QByteArray& text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\\') {
            out += QLatin1Char('/');
        } else if (c == '%' && i + 5 < text.size() && text.at(i + 1) == 'U') {
            ushort value = 0;
            bool ok = true;
            for (int k = 2; k < 6 && ok; ++k) {
                const int digit = HexValue(text.at(i + k));
                ok = digit >= 0;
                value = static_cast<ushort>((value << 4) | (digit & 15));
            }
            // Only the '%' is taken; the loop then goes on from the 'U', which is added as a plain
            // character.
            if (!ok) {
                out += QLatin1Char('%');
                continue;
            }
            out += QChar(value);
            i += 5;
        } else if (c == '%' && i + 2 < text.size() && HexValue(text.at(i + 1)) >= 0
                   && HexValue(text.at(i + 2)) >= 0) {
            out += QChar(static_cast<ushort>(HexValue(text.at(i + 1)) * 16 + HexValue(text.at(i + 2))));
            i += 2;
        } else {
            // Any other byte, including one above ASCII, stands for the Latin-1 character of the
            // same code.
            out += QChar::fromLatin1(c);
        }
    }
    return out;
}

// Value text for the file. Control characters, '"', '\\' and everything from 0x7f up are escaped,
// so the output is plain ASCII. The whole is quoted when it holds ';', ',' or '=' or begins or
// ends with a space.
QByteArray EscapedValue(const QString& value)
{
    const QString& text = value;
    QByteArray out;
    bool quote = false;
    // The reader's \x takes up to four hex digits, so a hex digit that follows a \x or \0 escape
    // must itself be escaped or it would be read into that escape: "é" then "a" becomes
    // "\xe9\x61".
    bool escapeNextIfHex = false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == ';' || u == ',' || u == '=')
            quote = true;
        // escapeNextIfHex is left set here, so a whole run of hex digits after an escape is
        // escaped one by one.
        if (escapeNextIfHex && u < 0x80 && HexValue(static_cast<char>(u)) >= 0) {
            out += "\\x";
            out += QByteArray::number(u, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (u) {
        case 0: out += "\\0"; escapeNextIfHex = true; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(u);
            break;
        default:
            if (u <= 0x1f || u >= 0x7f) {
                out += "\\x";
                out += QByteArray::number(u, 16);
                escapeNextIfHex = true;
            } else {
                out += static_cast<char>(u);
            }
        }
    }
    // Unquoted, a ';' would end the value, a ',' would split it into a list, and spaces at either
    // end would be dropped by UnescapedEntries.
    if (quote || out.startsWith(' ') || out.endsWith(' '))
        out = '"' + out + '"';
    return out;
}

// The value text after "=": quoted parts, escapes, a ";" outside quotes ends it. Entries
// separated by "," outside quotes make a list.
QStringList UnescapedEntries(const QByteArray& text)
{
    QStringList entries;
    QString current;
    bool inQuotes = false;
    bool any = false;
    // Spaces are held back and added only when a later character follows them, so spaces at the
    // ends of an entry vanish: "  a b , c" gives "a b" and "c".
    QString pendingSpace;   // spaces outside quotes count only between other characters
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (!inQuotes && c == ';')
            break;
        if (c == '"') {
            current += pendingSpace;
            pendingSpace.clear();
            inQuotes = !inQuotes;
            // any records that a quote was seen, so spaces after an empty "" still count, even
            // though current is empty.
            any = true;
            continue;
        }
        if (!inQuotes && c == ',') {
            pendingSpace.clear();
            entries.append(current);
            current.clear();
            any = false;
            continue;
        }
        if (!inQuotes && (c == ' ' || c == '\t')) {
            if (!current.isEmpty() || any)
                pendingSpace += QChar::fromLatin1(c);
            continue;
        }
        current += pendingSpace;
        pendingSpace.clear();
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text.at(++i);
            switch (e) {
            case 'a': current += QLatin1Char('\a'); break;
            case 'b': current += QLatin1Char('\b'); break;
            case 'f': current += QLatin1Char('\f'); break;
            case 'n': current += QLatin1Char('\n'); break;
            case 'r': current += QLatin1Char('\r'); break;
            case 't': current += QLatin1Char('\t'); break;
            case 'v': current += QLatin1Char('\v'); break;
            case '0': current += QChar(0); break;
            case 'x': {
                uint value = 0;
                int digits = 0;
                // At most four digits, matching what EscapedValue writes for a single UTF-16 unit.
                while (i + 1 < text.size() && HexValue(text.at(i + 1)) >= 0 && digits < 4) {
                    value = value * 16 + static_cast<uint>(HexValue(text.at(++i)));
                    ++digits;
                }
                current += QChar(static_cast<ushort>(value));
                break;
            }
            default: current += QChar::fromLatin1(e); break;
            }
            continue;
        }
        // Bytes above ASCII are taken as UTF-8 runs.
        if (static_cast<unsigned char>(c) >= 0x80) {
            int end = i;
            while (end < text.size() && static_cast<unsigned char>(text.at(end)) >= 0x80)
                ++end;
            // A whole run of high bytes is decoded at once, so a multibyte UTF-8 character is
            // never split into separate Latin-1 characters.
            current += QString::fromUtf8(text.constData() + i, end - i);
            i = end - 1;
            continue;
        }
        current += QChar::fromLatin1(c);
    }
    // The last entry is always added, so a value with no comma is a list of one entry and an empty
    // value gives one empty entry.
    entries.append(current);
    return entries;
}

// A value in its stored text form, as the settings store writes it.
QString StoredText(const QVariant& value)
{
    switch (static_cast<int>(value.type())) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double: {
        QString text = value.toString();
        // A text that begins with '@' gets a second '@', so StoredValue reads it back as text and
        // not as a typed value: "@home" is stored as "@@home".
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(size.width()).arg(size.height());
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(point.x()).arg(point.y());
    }
    default: {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The stream version is fixed, so bytes written here read back the same in StoredValue,
        // which sets the same version.
        stream.setVersion(QDataStream::Qt_4_0);
        stream << value;
        return QStringLiteral("@Variant(") + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    }
}

// The value a stored text stands for; a damaged "@Variant(...)" is an invalid value.
QVariant StoredValue(const QString& text)
{
    // Anything not marked with '@', or ending in something other than ')', is ordinary text.
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    if (!text.endsWith(QLatin1Char(')')))
        return text;
    // 11 and 12 strip "@ByteArray(" and the closing ')'; 9 and 10 do the same for "@Variant(".
    if (text.startsWith(QLatin1String("@ByteArray(")))
        return text.mid(11, text.size() - 12).toLatin1();
    if (text.startsWith(QLatin1String("@Variant("))) {
        const QByteArray bytes = text.mid(9, text.size() - 10).toLatin1();
        QDataStream stream(bytes);
        stream.setVersion(QDataStream::Qt_4_0);
        QVariant value;
        stream >> value;
        return stream.status() == QDataStream::Ok ? value : QVariant();
    }
    if (text == QLatin1String("@Invalid()"))
        return QVariant();
    const int open = text.indexOf(QLatin1Char('('));
    const QString kind = text.left(open);
    // The numbers between the parentheses, separated by spaces: "@Size(640 480)" gives 640 and 480
    // and so QSize(640, 480). A number that does not parse, an unknown kind or a wrong count
    // leaves the whole text as it is.
    const QVector<QStringRef> numbers = text.midRef(open + 1, text.size() - open - 2).split(QLatin1Char(' '));
    QVector<int> n;
    for (const QStringRef& number : numbers) {
        bool ok = false;
        n.append(number.toInt(&ok));
        if (!ok)
            return text;
    }
    if (kind == QLatin1String("@Rect") && n.size() == 4)
        return QRect(n[0], n[1], n[2], n[3]);
    if (kind == QLatin1String("@Size") && n.size() == 2)
        return QSize(n[0], n[1]);
    if (kind == QLatin1String("@Point") && n.size() == 2)
        return QPoint(n[0], n[1]);
    return text;
}

// Makes the folder a settings file is to be written in when it is absent, as the last step
// below a folder that exists (the "config" folder of a fresh application folder); never
// through a link at its name.
void MakeFolderOf(const QString& path)
{
    // Only the last folder is made, with mode 0755, and only when fstatat reports that nothing is
    // there; with AT_SYMLINK_NOFOLLOW an existing link at that name counts as present and is left
    // alone. Failures are silent, because Save then fails to open the folder and reports it.
    std::string folder;
    std::string name;
    Foundation::SplitStatePath(QFile::encodeName(path).toStdString(), &folder, &name);
    std::string parent;
    std::string last;
    Foundation::SplitStatePath(folder, &parent, &last);
    const int fd = Foundation::OpenFolder(parent);
    if (fd < 0)
        return;
    struct stat entry;
    if (::fstatat(fd, last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        ::mkdirat(fd, last.c_str(), 0755);
    ::close(fd);
}

} // namespace

bool IniFile::Load()
{
    // Clearing the loaded snapshots and the changed flag makes a reload start over: nothing from
    // an earlier load survives to be merged by Save.
    m_values.clear();
    m_lists.clear();
    m_loadedValues.clear();
    m_loadedLists.clear();
    m_changed = false;
    m_error.clear();
    std::string content;
    std::string why;
    switch (Foundation::ReadStateFile(QFile::encodeName(m_path).toStdString(), Foundation::kStateFileLimit, &content,
                                      &why)) {
    case Foundation::StateRead::Read:
        m_state = State::Read;
        Parse(QByteArray::fromStdString(content));
        return true;
    // A missing file counts as success, with empty settings; Save will create it.
    case Foundation::StateRead::Absent:
        m_state = State::Absent;
        return true;
    case Foundation::StateRead::Refused:
        break;
    }
    // A refused file records its reason, and Save will refuse to write it from then on.
    m_state = State::Refused;
    m_error = m_path + QStringLiteral(": ") + QString::fromLocal8Bit(why.c_str());
    return false;
}

void IniFile::Parse(const QByteArray& text)
{
    m_values.clear();
    m_lists.clear();
    QString prefix;
    // Lines may end in "\r\n"; blank lines and lines starting with ';' or '#' are skipped.
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            const int end = line.indexOf(']');
            const QString section = UnescapedKey(line.mid(1, end < 0 ? -1 : end - 1).trimmed());
            // "[General]" (in any case) or "[]" marks top-level keys, which get no prefix;
            // "[%General]" marks a group really named General. A header without ']' takes the rest
            // of the line as its name.
            prefix = section.isEmpty() || section.compare(General, Qt::CaseInsensitive) == 0
                ? QString()
                : (section == QLatin1String("%General") ? General : section) + QLatin1Char('/');
            continue;
        }
        const int equals = line.indexOf('=');
        // A line with no '=', or with '=' as its first character, has no key and is skipped.
        if (equals <= 0)
            continue;
        const QString key = UnescapedKey(line.left(equals).trimmed());
        if (key.isEmpty())
            continue;
        const QStringList entries = UnescapedEntries(line.mid(equals + 1));
        // One entry is a plain value. A list also gets an empty placeholder in m_values, so every
        // key, list or not, is found in m_values, which lookups, remove and Text rely on.
        if (entries.size() == 1) {
            m_values.insert(prefix + key, entries.first());
        } else {
            m_values.insert(prefix + key, QString());
            m_lists.insert(prefix + key, entries);
        }
    }
    // The snapshot is what MergeInto compares against to find what this object changed.
    m_loadedValues = m_values;
    m_loadedLists = m_lists;
}

// The whole file from the maps. A key is split at its first '/', so "a/b/c" is written as "b\c"
// under section [a]; QMap order puts the empty (top-level) section first and sorts the rest by
// name.
QByteArray IniFile::Text() const
{
    // Sections in key order, top-level keys first under [General].
    QMap<QString, QList<QPair<QString, QString>>> sections;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()].append({it.key(), it.value()});
        else
            sections[it.key().left(slash)].append({it.key().mid(slash + 1), it.value()});
    }
    QByteArray out;
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it) {
        if (!out.isEmpty())
            out += '\n';
        if (it.key().isEmpty())
            out += "[General]\n";
        else if (it.key() == General)
            out += "[%General]\n";
        else
            out += '[' + EscapedKey(it.key()) + "]\n";
        for (const auto& entry : it.value()) {
            const QString full = it.key().isEmpty() ? entry.first : it.key() + QLatin1Char('/') + entry.first;
            const auto list = m_lists.constFind(full);
            out += EscapedKey(entry.first) + '=';
            if (list == m_lists.constEnd()) {
                out += EscapedValue(entry.second);
            } else {
                // A list as the store writes one: its entries, each in its stored form, by ", ".
                for (int i = 0; i < list.value().size(); ++i)
                    out += (i == 0 ? "" : ", ") + EscapedValue(list.value().at(i));
            }
            out += '\n';
        }
    }
    return out;
}

QVariant IniFile::value(const QString& key) const
{
    const auto list = m_lists.constFind(key);
    if (list != m_lists.constEnd()) {
        // As the store reads a list: texts as a text list, else each entry as its value.
        QVariantList values;
        bool texts = true;
        for (const QString& entry : list.value()) {
            values.append(StoredValue(entry));
            texts = texts && values.back().type() == QVariant::String;
        }
        if (!texts)
            return values;
        QStringList strings;
        for (const QVariant& entry : values)
            strings.append(entry.toString());
        return strings;
    }
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? QVariant() : StoredValue(it.value());
}

QVariant IniFile::value(const QString& key, const QVariant& fallback) const
{
    // m_values holds every key, including lists through their placeholder, so this check finds
    // lists too.
    return m_values.contains(key) ? value(key) : fallback;
}

void IniFile::setValue(const QString& key, const QVariant& value)
{
    if (value.type() == QVariant::StringList || value.type() == QVariant::List) {
        // Stored as the settings store stores a list: one entry as itself, none as invalid,
        // more as entries separated by ",".
        const QVariantList values = value.toList();
        // Only lists of two or more entries are kept as lists. One entry is stored as itself and
        // none as an invalid value, through the call below.
        if (values.size() > 1) {
            QStringList entries;
            for (const QVariant& entry : values)
                entries.append(StoredText(entry));
            // m_changed is set only when the entries or the key's presence differ, so writing the
            // same list again does not force a save.
            if (m_lists.value(key) != entries || !m_values.contains(key)) {
                m_lists.insert(key, entries);
                m_values.insert(key, QString());
                m_changed = true;
            }
            return;
        }
        setValue(key, values.isEmpty() ? QVariant() : values.first());
        return;
    }
    // A key turning from a list into a single value counts as a change even when the placeholder
    // text matches.
    if (m_lists.remove(key) > 0)
        m_changed = true;
    const QString text = StoredText(value);
    const auto it = m_values.constFind(key);
    if (it != m_values.constEnd() && it.value() == text)
        return;
    m_values.insert(key, text);
    m_changed = true;
}

void IniFile::remove(const QString& key)
{
    // Removes the key and every key below it as a group: "a" also removes "a/b", but not "ab".
    const QString below = key + QLatin1Char('/');
    for (auto it = m_values.begin(); it != m_values.end();) {
        if (it.key() == key || it.key().startsWith(below)) {
            m_lists.remove(it.key());
            it = m_values.erase(it);
            m_changed = true;
        } else {
            ++it;
        }
    }
}

QStringList IniFile::GroupKeys(const QString& group) const
{
    const QString below = group + QLatin1Char('/');
    QStringList keys;
    // lowerBound starts at the first key with the "group/" prefix, and the sorted order ends the
    // run at the first key without it. The rest of the key is returned whole, so "a/c/d" under "a"
    // gives "c/d".
    for (auto it = m_values.lowerBound(below); it != m_values.constEnd() && it.key().startsWith(below); ++it)
        keys.append(it.key().mid(below.size()));
    return keys;
}

namespace {

// The settings files of one folder are written one saver at a time: each holds a lock on the
// folder (flock) while it reads the file again and replaces it. Waits at most about two
// seconds for another saver; false when the lock is not had.
bool LockSavers(int folder)
{
    // 200 tries 10 ms apart, about two seconds. EINTR is retried like a busy lock; any other error
    // gives up at once.
    constexpr int kAttempts = 200;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const struct timespec pause {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    errno = EWOULDBLOCK;
    return false;
}

} // namespace

// A three-way merge onto the file as it is now. Keys present when loaded but removed since are
// deleted; keys whose text and list are still as loaded are left to what the file now holds; all
// others overwrite it. Loaded x=1 and y=2, y changed to 3 here, and another saver wrote x=5: the
// result is x=5 and y=3.
void IniFile::MergeInto(QMap<QString, QString>* values, QMap<QString, QStringList>* lists) const
{
    for (auto it = m_loadedValues.constBegin(); it != m_loadedValues.constEnd(); ++it) {
        if (!m_values.contains(it.key())) {
            values->remove(it.key());
            lists->remove(it.key());
        }
    }
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        const auto loaded = m_loadedValues.constFind(it.key());
        const bool isList = m_lists.contains(it.key());
        const bool wasList = m_loadedLists.contains(it.key());
        // A key counts as unchanged only when its text, whether it is a list, and the list's
        // entries all match the snapshot.
        if (loaded != m_loadedValues.constEnd() && loaded.value() == it.value() && isList == wasList
            && (!isList || m_lists.value(it.key()) == m_loadedLists.value(it.key())))
            continue;
        values->insert(it.key(), it.value());
        if (isList)
            lists->insert(it.key(), m_lists.value(it.key()));
        else
            lists->remove(it.key());
    }
}

bool IniFile::Save(QString* why)
{
    if (m_state == State::Refused) {
        if (why)
            *why = m_error;
        return false;
    }
    // Nothing changed since loading: the file is not touched, so another program's later writes
    // stay.
    if (!m_changed)
        return true;
    // kept says whether a previous file still stands: true when one had been read, false when
    // there was none.
    const auto fail = [&](const std::string& reason, bool kept) {
        if (why)
            *why = m_path + QStringLiteral(": ") + QString::fromLocal8Bit(reason.c_str())
                + (kept ? QStringLiteral("; the previous file is kept") : QStringLiteral("; no file is made"));
        return false;
    };
    // Made before the folder is opened, so the first save into a fresh application folder can
    // succeed.
    MakeFolderOf(m_path);
    std::string folderPath;
    std::string name;
    Foundation::SplitStatePath(QFile::encodeName(m_path).toStdString(), &folderPath, &name);
    const int folder = Foundation::OpenFolder(folderPath);
    if (folder < 0)
        return fail(std::strerror(errno), m_state == State::Read);
    if (!LockSavers(folder)) {
        const int error = errno;
        ::close(folder);
        return fail(error == EWOULDBLOCK ? "another program keeps writing the settings" : std::strerror(error),
                    m_state == State::Read);
    }
    // Read again under the lock: what another saver wrote meanwhile stays, and this file's own
    // changes since it was read go over it.
    if (m_state == State::Read || m_state == State::Absent) {
        std::string content;
        std::string reason;
        const Foundation::StateRead read =
            Foundation::ReadStateFileAt(folder, name, Foundation::kStateFileLimit, &content, &reason);
        // A file that is there but cannot be read is not overwritten; the existing file is kept.
        if (read == Foundation::StateRead::Refused) {
            ::close(folder);
            return fail(reason, true);
        }
        IniFile current;
        if (read == Foundation::StateRead::Read)
            current.Parse(QByteArray::fromStdString(content));
        MergeInto(&current.m_values, &current.m_lists);
        m_values = current.m_values;
        m_lists = current.m_lists;
    }
    std::string reason;
    const bool saved = Foundation::ReplaceStateFileAt(folder, name, Text().toStdString(), &reason);
    ::close(folder);  // the lock goes with it
    if (!saved)
        return fail(reason, m_state == State::Read);
    // The snapshot now matches the file as written, so a later save merges against this write.
    m_loadedValues = m_values;
    m_loadedLists = m_lists;
    m_state = State::Read;
    m_changed = false;
    return true;
}

// Never fails: a file that could not be read gives empty settings that refuse to save, with the
// reason printed to stderr.
IniFile IniFile::Read(const QString& path)
{
    IniFile settings(path);
    if (!settings.Load()) {
        std::fprintf(stderr, "Settings not read: %s\n", settings.Error().toLocal8Bit().constData());
        std::fflush(stderr);
    }
    return settings;
}

// Save with the reason printed to stderr on failure; the answer is whether the settings were
// saved.
bool IniFile::SaveOrReport()
{
    QString why;
    if (Save(&why))
        return true;
    std::fprintf(stderr, "Settings not saved: %s\n", why.toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
}
