#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// An ini file held in memory: read once as a state file (regular, one name, no link, no
// waiting on a pipe, size-bounded; see foundation/StateFile.h), changed in memory and written
// only by Save, as a whole, through the file layer's claim-write-sync-place step. Nothing is
// written by itself. The text form is the usual one of the settings store: groups as
// "[Group]" sections (top-level keys under "[General]"), "/" inside a key written as "\",
// other characters outside [A-Za-z0-9_.-] as %XX or %UXXXX, values quoted where they hold
// ";", "," or "=" or end in a space, with C-style escapes. Texts, numbers and truth values are
// kept as their text (a text starting with "@" doubles it); byte arrays as "@ByteArray(...)";
// lists of more than one entry as their entries separated by ","; other values (an address,
// a locale) as "@Variant(...)" holding their data-stream form.
class IniFile
{
public:
    enum class State {
        Empty,     // nothing read yet
        Read,      // the file was read
        Absent,    // no file at the name: empty
        Refused,   // not a state file, or too large: empty, and Save refuses
    };

    IniFile() = default;
    explicit IniFile(const QString& path) : m_path(path) {}

    // Reads the file at the path given; true when it was read or is absent.
    bool Load();
    State Status() const { return m_state; }
    // Why Load refused the file: "<path>: <reason>".
    QString Error() const { return m_error; }
    QString Path() const { return m_path; }

    // Parses ini text; the path is kept for Save.
    void Parse(const QByteArray& text);
    QByteArray Text() const;

    // An invalid value when the key is absent.
    QVariant value(const QString& key) const;
    QVariant value(const QString& key, const QVariant& fallback) const;
    bool contains(const QString& key) const { return m_values.contains(key); }
    void setValue(const QString& key, const QVariant& value);
    // Removes the key and every key below it.
    void remove(const QString& key);
    // Every key below `group` ("plugins/a.so" included), relative to it, in key order.
    QStringList GroupKeys(const QString& group) const;
    QStringList allKeys() const { return m_values.keys(); }
    bool Changed() const { return m_changed; }

    // Writes the file when something changed. Savers of one folder's settings files take turns
    // (a lock on the folder), and a file that was read (or absent) is read again under that
    // lock: the keys this object changed or removed since it was read go over what is there,
    // so another saver's keys are kept. False with `why` (a refused file is never replaced:
    // what it held is unknown).
    bool Save(QString* why = nullptr);

    // Load for a settings file whose damage the program survives with defaults: a refused
    // file is reported on standard error ("Settings not read: <why>") and reads as empty.
    static IniFile Read(const QString& path);
    // Save, reporting a refusal or a failure the same way ("Settings not saved: <why>").
    bool SaveOrReport();

private:
    // Applies this object's changes since it was read (or parsed) to values and lists.
    void MergeInto(QMap<QString, QString>* values, QMap<QString, QStringList>* lists) const;

    QString m_path;
    QMap<QString, QString> m_values;   // full key ("App/DownloadDir") → value in its stored text form
    QMap<QString, QStringList> m_lists;   // the keys whose value is a list: each entry's stored form
    QMap<QString, QString> m_loadedValues;   // m_values and m_lists as read, for Save's merge
    QMap<QString, QStringList> m_loadedLists;
    State m_state = State::Empty;
    QString m_error;
    bool m_changed = false;
};
