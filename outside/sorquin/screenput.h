#pragma once
// Pictures put straight into X windows from the thread that made them: a connection of its
// own to the display the application shows on, and picture memory the X server reads in place
// (shared memory passed as a file descriptor), so a put costs neither a copy nor a turn of the
// GUI thread.
//
// Every call may come from any thread. The X requests go out under a lock of their own, never
// taken by the calls that only free memory (Forget), so the window table's lock need not wait
// on the display.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct xcb_connection_t;

namespace Sorquin {

// Memory a picture is written into: shared with the X server when a put is to read it.
class PictureMemory {
public:
    // size bytes, shared when shared is true (else, or when that fails, plain heap memory).
    PictureMemory(size_t size, bool shared);
    ~PictureMemory();
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    // A descriptor of the shared memory; -1 for heap memory.
    int Descriptor() const { return m_fd; }
    // Distinct for every memory made in the process.
    uint64_t Id() const { return m_id; }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    int m_fd = -1;
    uint64_t m_id = 0;
};

class ScreenPut {
public:
    // Null unless the application shows on X11 (the xcb platform) and the display takes
    // shared memory by descriptor.
    static std::unique_ptr<ScreenPut> Open();
    ~ScreenPut();

    ScreenPut(const ScreenPut&) = delete;
    ScreenPut& operator=(const ScreenPut&) = delete;

    // Puts width x height pixels of memory (RGB32 rows stride bytes apart) at (x, y) of the
    // window. True when the put went out: the server reads the memory until Collect reports
    // it done. False, with nothing sent, when the window cannot take it (another depth or
    // pixel layout, an earlier error on it) or the connection is broken.
    bool Put(uint32_t window, const PictureMemory& memory, int stride, int width, int height, int x, int y);

    // Memories whose puts the server has finished since the last call; failed gets those
    // whose put failed (the window did not show the picture).
    void Collect(std::vector<uint64_t>* done, std::vector<uint64_t>* failed);

    // Waits (a bounded time) until the server has drawn every put sent so far. False when it
    // did not answer in time or the connection is broken.
    bool Sync();

    // The memory is going away: the server's hold on it is let go with the next request.
    void Forget(uint64_t memoryId);

    // After an error the puts stop for good; what was in flight is reported by Collect.
    bool Broken() const;

private:
    explicit ScreenPut(xcb_connection_t* connection);
    bool WindowSuitsLocked(uint32_t window);
    bool WaitReplyLocked(unsigned int sequence, void** reply);
    uint32_t SegmentLocked(const PictureMemory& memory);
    void DetachForgottenLocked();
    void BreakLocked();

    xcb_connection_t* const m_connection;
    uint8_t m_completionEvent = 0;  // set once by Open
    std::atomic<bool> m_broken{false};

    mutable std::mutex m_ioMutex;  // every request and reply
    std::map<uint32_t, bool> m_windows;    // window -> suits
    std::map<uint32_t, uint8_t> m_depths;  // suiting window -> its depth
    std::map<uint8_t, uint32_t> m_gcs;     // depth -> graphics context
    std::map<uint64_t, uint32_t> m_segments;  // memory -> attached segment
    struct Flight {
        uint64_t memory;
        uint32_t window;
    };
    std::map<unsigned int, Flight> m_inFlight;  // put request's sequence -> what it reads

    std::mutex m_forgetMutex;  // taken alone or inside m_ioMutex, never around I/O
    std::vector<uint64_t> m_forgotten;
};

}  // namespace Sorquin
