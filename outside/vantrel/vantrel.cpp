/*
 * Keeps sheets open by absolute path, shares them among users with a count, and writes each one to
 * disk whole as XML. m_lock guards the map from key to entry, and each OpenSheet's own lock guards
 * its sheet and its dirty flag. AppendRow, WriteCells and Save find the sheet under the map lock,
 * then let that lock go and work under the sheet lock. Close drops one user and, when it removes
 * the last, takes the entry out of the map and writes the sheet if it is dirty.
 */
#include "vantrel.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <foundation/FilePlace.h>

namespace Vantrel {

CFileOperation::CFileOperation(HostContext*, const char*) {}

// Sheets still open are saved, so nothing appended is lost.
CFileOperation::~CFileOperation()
{
    for (auto& [key, entry] : m_sheets) {
        std::lock_guard<std::mutex> guard(entry.open->lock);
        if (entry.open->dirty) {
            WriteFile(*entry.open);
        }
    }
}

// An empty path gives an empty key, which Open refuses. Otherwise the path is made absolute and
// cleaned, so "/tmp/x/../s.xml" and "/tmp/s.xml" share the key "/tmp/s.xml".
QString CFileOperation::KeyOf(const std::string& path)
{
    if (path.empty()) {
        return QString();
    }
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
}

bool CFileOperation::WriteFile(OpenSheet& open)
{
    // Written whole into a temporary file claimed beside the sheet, checked (written, synced,
    // closed), then renamed over the sheet: a link there is replaced, never written through.
    const QByteArray path = QFile::encodeName(open.path);
    // The folder is "." when there is no slash and "/" for "/s.xml"; "/tmp/s.xml" opens "/tmp"
    // with the name "s.xml".
    const int slash = path.lastIndexOf('/');
    const int folder = Foundation::OpenFolder(slash < 0 ? std::string(".") : path.left(slash == 0 ? 1 : slash).toStdString());
    if (folder < 0) {
        return false;
    }
    Foundation::PendingFile file;
    const QByteArray text = open.sheet.ToXml();
    const bool ok = file.Open(folder, path.mid(slash + 1).toStdString()) &&
                    file.Write(text.constData(), static_cast<size_t>(text.size())) && file.Commit(Foundation::Placing::Replace);
    file.Discard();
    ::close(folder);
    // Dirty is cleared only on success, so Save, Close or the destructor can try a failed write
    // again.
    if (ok) {
        open.dirty = false;
    }
    return ok;
}

// The returned shared_ptr keeps the sheet alive even if Close erases its entry while the caller
// still uses it.
std::shared_ptr<CFileOperation::OpenSheet> CFileOperation::Find(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sheets.find(KeyOf(path));
    return found == m_sheets.end() ? nullptr : found->second.open;
}

bool CFileOperation::Open(const std::string& path, const std::string& sheetName)
{
    const QString key = KeyOf(path);
    if (key.isEmpty()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sheets.find(key);
    // A repeated Open only counts one more user, and its sheetName goes unused.
    if (found != m_sheets.end()) {
        ++found->second.users;
        return true;
    }
    auto open = std::make_shared<OpenSheet>(key, QString::fromStdString(sheetName));
    // If the first write fails, nothing is stored and the sheet is not open.
    if (!WriteFile(*open)) {
        return false;
    }
    m_sheets[key] = Entry{open, 1};
    return true;
}

bool CFileOperation::AppendRow(const std::string& path, const Json::Value& rows)
{
    std::shared_ptr<OpenSheet> open = Find(path);
    if (open == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(open->lock);
    const int added = open->sheet.AppendBlock(rows);
    // Only rows that were actually added mark the sheet dirty, and a dirty sheet stays dirty.
    open->dirty = open->dirty || added > 0;
    return added > 0;
}

bool CFileOperation::WriteCells(const std::string& path, const Json::Value& cells)
{
    std::shared_ptr<OpenSheet> open = Find(path);
    if (open == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(open->lock);
    // The sheet is marked dirty even when SetCells fails.
    open->dirty = true;
    return open->sheet.SetCells(cells);
}

bool CFileOperation::Save(const std::string& path)
{
    std::shared_ptr<OpenSheet> open = Find(path);
    if (open == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(open->lock);
    return WriteFile(*open);
}

bool CFileOperation::Close(const std::string& path)
{
    std::shared_ptr<OpenSheet> open;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sheets.find(KeyOf(path));
        if (found == m_sheets.end()) {
            return false;
        }
        // While other users remain, Close succeeds without writing.
        if (--found->second.users > 0) {
            return true;
        }
        open = found->second.open;
        m_sheets.erase(found);
    }
    // The write happens after the map lock is released; the sheet lock orders it after any call
    // that found this sheet earlier.
    std::lock_guard<std::mutex> guard(open->lock);
    return !open->dirty || WriteFile(*open);
}

}  // namespace Vantrel
