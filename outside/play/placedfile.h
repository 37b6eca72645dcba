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
        if (!m_file.OpenPath(path))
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
        ok = ok && m_file.Commit(Foundation::Placing::Replace);
        m_file.Discard();
        return ok;
    }

private:
    Foundation::PendingFile m_file;
    FILE *m_stream = nullptr;
};

}  // namespace play
