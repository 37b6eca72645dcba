#pragma once
// A file the player writes at a path its caller gave: the bytes go to a temporary file claimed
// beside it (foundation/FilePlace.h), which replaces the entry at the path once it is complete
// (a link there is replaced, never written through). Anything else leaves no trace.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <foundation/FilePlace.h>

namespace play {

class PlacedFile {
public:
    PlacedFile() = default;
    PlacedFile(const PlacedFile &) = delete;
    PlacedFile &operator=(const PlacedFile &) = delete;
    ~PlacedFile() { Close(false); }

    // A stdio stream over the temporary file; null on failure.
    FILE *Open(const std::string &path)
    {
        Close(false);
        const std::string::size_type slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
        m_folder = Foundation::OpenFolder(folder);
        if (m_folder < 0 || !m_file.Open(m_folder, path.substr(slash == std::string::npos ? 0 : slash + 1)))
            return nullptr;
        const int fd = ::dup(m_file.Descriptor());
        m_stream = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (m_stream == nullptr && fd >= 0)
            ::close(fd);
        return m_stream;
    }

    // Puts the file in place when written; true only when it is there whole.
    bool Close(bool written)
    {
        bool ok = written && m_stream != nullptr;
        if (m_stream != nullptr)
            ok = std::fclose(m_stream) == 0 && ok;
        m_stream = nullptr;
        ok = ok && m_file.Commit(nullptr, false, true);
        m_file.Discard();
        if (m_folder >= 0)
            ::close(m_folder);
        m_folder = -1;
        return ok;
    }

private:
    int m_folder = -1;
    Foundation::PendingFile m_file;
    FILE *m_stream = nullptr;
};

}  // namespace play
