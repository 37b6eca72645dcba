/*
 * Puts RGB32 pictures into X windows over an xcb connection of its own, the server reading them in
 * place from memfd-backed shared memory. PictureMemory makes the buffer: shared when asked and
 * possible, else heap. Put checks each window once for a 24- or 32-bit TrueColor visual with masks
 * 0xff0000, 0xff00 and 0xff, attaches the memory as a segment on first use, and records the
 * request's sequence as in flight. Collect later matches completion events and errors to those
 * sequences, reporting the memories the server is done with. Forget only queues an id; the segment
 * is detached the next time Put holds the I/O lock, and once broken the object stays broken.
 */
#include "screenput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>

#ifdef SORQUIN_HAVE_XCB
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply
#include <xcb/shm.h>
#endif

namespace Sorquin {

namespace {

// A reply the display owes us is awaited this long at most.
constexpr auto kReplyBudget = std::chrono::milliseconds(500);
// Windows whose fitness is remembered; the record is started again beyond this many.
constexpr size_t kMaxKnownWindows = 1024;

// Source of PictureMemory ids; the pre-increment makes the first id 1.
std::atomic<uint64_t> g_memoryIds{0};

}  // namespace

// --- memory ---

PictureMemory::PictureMemory(size_t size, bool shared) : m_id(++g_memoryIds)
{
    // A zero size keeps the defaults: null data, size 0, descriptor -1.
    if (size == 0) {
        return;
    }
    // Shared memory is an anonymous memfd sized with ftruncate and mapped read-write MAP_SHARED,
    // so its descriptor can later be handed to the server; MFD_CLOEXEC keeps it out of child
    // processes.
    if (shared) {
        const int fd = memfd_create("sorquin-picture", MFD_CLOEXEC);
        if (fd >= 0) {
            void* mapped = MAP_FAILED;
            if (ftruncate(fd, off_t(size)) == 0) {
                mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            }
            if (mapped != MAP_FAILED) {
                m_data = static_cast<uint8_t*>(mapped);
                m_size = size;
                m_fd = fd;
                return;
            }
            // Sizing or mapping failed: the descriptor is closed and the memory falls back to the
            // heap.
            close(fd);
        }
    }
    // The heap fallback uses nothrow new; when that fails too, Data is null and Size is 0, which
    // callers check.
    m_data = new (std::nothrow) uint8_t[size];
    m_size = m_data != nullptr ? size : 0;
}

PictureMemory::~PictureMemory()
{
    // The descriptor tells how the memory was made: mapped memory is unmapped and its descriptor
    // closed, heap memory is deleted.
    if (m_fd >= 0) {
        munmap(m_data, m_size);
        close(m_fd);
    } else {
        delete[] m_data;
    }
}

// --- connection ---

#ifdef SORQUIN_HAVE_XCB

std::unique_ptr<ScreenPut> ScreenPut::Open()
{
    int screen = 0;
    // A null display name makes xcb use the DISPLAY environment variable; this connection is
    // separate from the toolkit's.
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (connection == nullptr) {
        return nullptr;
    }
    // Owned at once, so every early return below disconnects through the destructor, including for
    // a connection that came back in an error state.
    std::unique_ptr<ScreenPut> put(new ScreenPut(connection));
    if (xcb_connection_has_error(connection) != 0) {
        return nullptr;
    }
    // The extension's query goes out ahead of the version's: once that reply is in, the
    // extension's data is at hand without another wait.
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    // The version reply gets the same bounded wait as every other reply, under the I/O lock that
    // WaitReplyLocked expects to be held.
    const xcb_shm_query_version_cookie_t version = xcb_shm_query_version(connection);
    xcb_shm_query_version_reply_t* reply = nullptr;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(put->m_ioMutex);
        ok = put->WaitReplyLocked(version.sequence, reinterpret_cast<void**>(&reply));
    }
    // Descriptors are taken from version 1.2 on.
    ok = ok && reply != nullptr && (reply->major_version > 1 || (reply->major_version == 1 && reply->minor_version >= 2));
    // xcb replies are malloc'd and freed with free; a null reply is fine here.
    std::free(reply);
    if (!ok) {
        return nullptr;
    }
    // A present flag of false means the server lacks the shared memory extension.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (extension == nullptr || !extension->present) {
        return nullptr;
    }
    // Completion events arrive at the extension's first event code plus XCB_SHM_COMPLETION;
    // Collect compares each event's type with this value.
    put->m_completionEvent = uint8_t(extension->first_event + XCB_SHM_COMPLETION);
    return put;
}

ScreenPut::ScreenPut(xcb_connection_t* connection) : m_connection(connection)
{
}

// Disconnecting also frees the xcb connection object itself; nothing may use m_connection
// afterwards.
ScreenPut::~ScreenPut()
{
    // The server lets go of the segments and contexts with the connection.
    xcb_disconnect(m_connection);
}

// Read without m_ioMutex, so it can be checked while another thread holds the lock for a put.
bool ScreenPut::Broken() const
{
    return m_broken.load();
}

// Called with m_ioMutex held; the flag only ever goes from false to true.
void ScreenPut::BreakLocked()
{
    m_broken.store(true);
}

// Bounded wait for one reply: a flush sends the request, then the reply is polled for without
// blocking, with poll on the connection's descriptor sleeping until data arrives or the budget
// runs out. True only when a reply came; false on an error reply, a broken connection or a
// timeout.
bool ScreenPut::WaitReplyLocked(unsigned int sequence, void** reply)
{
    *reply = nullptr;
    // A failed flush means the connection is down, so nothing can be awaited.
    if (xcb_flush(m_connection) <= 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kReplyBudget;
    for (;;) {
        xcb_generic_error_t* error = nullptr;
        // Nonzero means the request is settled, with either a reply or an error; the error is
        // freed and the result is false because no reply was set.
        if (xcb_poll_for_reply(m_connection, sequence, reply, &error) != 0) {
            std::free(error);
            return *reply != nullptr;
        }
        if (xcb_connection_has_error(m_connection) != 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // On timeout the reply is discarded, so xcb drops it when it does arrive rather than
            // keeping it.
            xcb_discard_reply(m_connection, sequence);
            return false;
        }
        pollfd ready{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        // The +1 covers the fraction of a millisecond the cast truncated; the loop checks again
        // after every wake.
        poll(&ready, 1, int(left.count()) + 1);
    }
}

// Answers from m_windows when the window is known; otherwise asks the server for the window's
// geometry (for its depth) and attributes (for its visual) and decides whether the pictures'
// pixels match the window's format exactly.
bool ScreenPut::WindowSuitsLocked(uint32_t window)
{
    auto known = m_windows.find(window);
    if (known != m_windows.end()) {
        return known->second;
    }
    // Past kMaxKnownWindows the window and depth records are both dropped and rebuilt as windows
    // come; the graphics contexts per depth are kept.
    if (m_windows.size() >= kMaxKnownWindows) {
        m_windows.clear();
        m_depths.clear();
    }
    // The entry starts false and is set true only at the end, so every failed test below leaves
    // the window marked unsuitable, and it is not asked about again.
    bool& suits = m_windows[window];
    // Both requests go out before either reply is awaited, so the two answers share one round
    // trip.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(m_connection, window);
    const xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(m_connection, window);
    xcb_get_geometry_reply_t* geometry = nullptr;
    xcb_get_window_attributes_reply_t* attributes = nullptr;
    const bool answered = WaitReplyLocked(geometryCookie.sequence, reinterpret_cast<void**>(&geometry))
        && WaitReplyLocked(attributesCookie.sequence, reinterpret_cast<void**>(&attributes));
    // When the geometry wait failed, the attributes reply was never awaited, so it is discarded.
    if (geometry == nullptr) {
        xcb_discard_reply(m_connection, attributesCookie.sequence);
    }
    const uint8_t depth = geometry != nullptr ? geometry->depth : 0;
    const xcb_visualid_t visual = attributes != nullptr ? attributes->visual : 0;
    std::free(geometry);
    std::free(attributes);
    if (!answered) {
        return false;
    }
    // Pixels as the pictures hold them: 32 bits, blue in the lowest byte, in this machine's
    // byte order, which is the server's for a local display.
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    // The pixmap format for the window's depth must use 32 bits per pixel, so each pixel is one
    // whole word, as it is in the pictures.
    bool wholeWords = false;
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem > 0; xcb_format_next(&format)) {
        if (format.data->depth == depth) {
            wholeWords = format.data->bits_per_pixel == 32;
        }
    }
    bool layout = false;
    // The window's visual must be TrueColor with the RGB32 masks, red 0xff0000, green 0xff00 and
    // blue 0xff.
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem > 0; xcb_screen_next(&screen)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screen.data); depths.rem > 0; xcb_depth_next(&depths)) {
            if (depths.data->depth != depth) {
                continue;
            }
            for (auto type = xcb_depth_visuals_iterator(depths.data); type.rem > 0; xcb_visualtype_next(&type)) {
                if (type.data->visual_id == visual) {
                    layout = type.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && type.data->red_mask == 0xff0000
                        && type.data->green_mask == 0xff00 && type.data->blue_mask == 0xff;
                }
            }
        }
    }
    // Any failed test leaves the window recorded as unsuitable; only depths 24 and 32 pass.
    if (!wholeWords || !layout || (depth != 24 && depth != 32)) {
        return false;
    }
    // One graphics context per depth, made against the first suitable window of that depth, with
    // graphics exposures off so puts raise no GraphicsExpose or NoExpose events.
    if (m_gcs.find(depth) == m_gcs.end()) {
        const uint32_t gc = xcb_generate_id(m_connection);
        const uint32_t noExposures = 0;
        xcb_create_gc(m_connection, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        m_gcs[depth] = gc;
    }
    m_depths[window] = depth;
    suits = true;
    return true;
}

// Returns the server segment for the memory, attaching it on first use; 0, which Put treats as
// failure, for heap memory or when the descriptor cannot be duplicated.
uint32_t ScreenPut::SegmentLocked(const PictureMemory& memory)
{
    if (memory.Descriptor() < 0) {
        return 0;
    }
    auto found = m_segments.find(memory.Id());
    if (found != m_segments.end()) {
        return found->second;
    }
    // A duplicate is sent, so the memory keeps its own descriptor while the attach request
    // consumes the copy.
    const int fd = fcntl(memory.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    const uint32_t segment = xcb_generate_id(m_connection);
    xcb_shm_attach_fd(m_connection, segment, fd, 1);  // the request takes the descriptor
    // The segment stays attached per memory id until DetachForgottenLocked lets it go.
    m_segments[memory.Id()] = segment;
    return segment;
}

// Only queues the id under m_forgetMutex and never touches the connection, so it does not wait on
// the display or on m_ioMutex.
void ScreenPut::Forget(uint64_t memoryId)
{
    std::lock_guard<std::mutex> lock(m_forgetMutex);
    m_forgotten.push_back(memoryId);
}

// Called under m_ioMutex at the start of Put: swaps the queue out under the short lock, then
// detaches each forgotten memory's segment; ids never attached are skipped.
void ScreenPut::DetachForgottenLocked()
{
    std::vector<uint64_t> forgotten;
    {
        std::lock_guard<std::mutex> lock(m_forgetMutex);
        forgotten.swap(m_forgotten);
    }
    for (uint64_t id : forgotten) {
        auto found = m_segments.find(id);
        if (found != m_segments.end()) {
            xcb_shm_detach(m_connection, found->second);
            m_segments.erase(found);
        }
    }
}

// Refuses before sending anything for a broken connection, window 0, a stride that is not whole
// pixels, an empty picture, rows past the memory's end, or sizes too large for the protocol's
// 16-bit fields. For example, a stride of 7680 and a height of 1080 need 8,294,400 bytes of
// memory.
bool ScreenPut::Put(uint32_t window, const PictureMemory& memory, int stride, int width, int height, int x, int y)
{
    std::lock_guard<std::mutex> lock(m_ioMutex);
    if (m_broken.load() || window == 0 || stride % 4 != 0 || width <= 0 || height <= 0
        || size_t(stride) * size_t(height) > memory.Size() || stride / 4 > 0xffff || height > 0xffff) {
        return false;
    }
    DetachForgottenLocked();
    if (!WindowSuitsLocked(window)) {
        return false;
    }
    const uint8_t depth = m_depths[window];
    const uint32_t segment = SegmentLocked(memory);
    if (segment == 0) {
        return false;
    }
    // The segment holds an image stride/4 pixels wide; its width x height corner at (0, 0) is
    // drawn at (x, y). send_event 1 asks for a completion event, and offset 0 reads from the
    // segment's start.
    const xcb_void_cookie_t put = xcb_shm_put_image(m_connection, window, m_gcs[depth], uint16_t(stride / 4),
                                                    uint16_t(height), 0, 0, uint16_t(width), uint16_t(height),
                                                    int16_t(x), int16_t(y), depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                    1, segment, 0);
    // Keyed by sequence, the number Collect gets back from completion events and error events.
    m_inFlight[put.sequence] = Flight{memory.Id(), window};
    // A failed flush breaks the connection, but the put is still reported as sent: it stays in
    // flight, and Collect reports it failed once it sees the connection error.
    if (xcb_flush(m_connection) <= 0) {
        BreakLocked();
    }
    return true;
}

bool ScreenPut::Sync()
{
    std::lock_guard<std::mutex> lock(m_ioMutex);
    if (m_broken.load()) {
        return false;
    }
    // The server answers a connection's requests in order: the answer comes after every put.
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(m_connection);
    void* reply = nullptr;
    // True means the server has processed every earlier request on this connection, including the
    // puts.
    const bool answered = WaitReplyLocked(cookie.sequence, &reply);
    std::free(reply);
    return answered;
}

// Drains every queued event without blocking and sorts each tracked put into done or failed.
void ScreenPut::Collect(std::vector<uint64_t>* done, std::vector<uint64_t>* failed)
{
    std::lock_guard<std::mutex> lock(m_ioMutex);
    // A broken connection with nothing in flight has nothing left to report.
    if (m_inFlight.empty() && m_broken.load()) {
        return;
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks an event sent by another client; type 0 is an error.
        const uint8_t type = event->response_type & 0x7f;
        // full_sequence carries the full sequence number, the one the put was recorded under.
        auto flight = m_inFlight.find(event->full_sequence);
        if (type == 0) {
            if (flight != m_inFlight.end()) {
                // The window is gone or cannot take the picture: no more puts there.
                m_windows[flight->second.window] = false;
                failed->push_back(flight->second.memory);
                m_inFlight.erase(flight);
            } else {
                // An error for a request that is not a tracked put gives up the connection.
                BreakLocked();
            }
        } else if (type == m_completionEvent && flight != m_inFlight.end()) {
            // Events of other types and completions of unknown sequences are dropped.
            done->push_back(flight->second.memory);
            m_inFlight.erase(flight);
        }
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection) != 0) {
        // The server has let go of everything; nothing in flight reached a window.
        BreakLocked();
        for (const auto& entry : m_inFlight) {
            failed->push_back(entry.second.memory);
        }
        m_inFlight.clear();
    }
}

#else  // without the X libraries: no display to put to

// Without xcb, Open always fails, so no ScreenPut exists; the other calls report that nothing was
// sent and that the object is broken.
std::unique_ptr<ScreenPut> ScreenPut::Open()
{
    return nullptr;
}

ScreenPut::~ScreenPut() = default;

bool ScreenPut::Put(uint32_t, const PictureMemory&, int, int, int, int, int)
{
    return false;
}

void ScreenPut::Collect(std::vector<uint64_t>*, std::vector<uint64_t>*)
{
}

bool ScreenPut::Sync()
{
    return false;
}

void ScreenPut::Forget(uint64_t)
{
}

bool ScreenPut::Broken() const
{
    return true;
}

#endif

}  // namespace Sorquin
