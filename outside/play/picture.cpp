/*
 * Allocates, reuses, lends, copies and draws 8-bit 4:2:0 pictures. A picture of its own keeps Y, U
 * and V packed in one buffer that Resize grows but never shrinks. PicturePtr counts references,
 * and the Drop that removes the last one hands the picture back to the pool it came from, or
 * deletes it. PicturePool::Take prefers a spare of the same size, and Recycle keeps at most kSpare
 * spares. DecodeI420 and DrawTestPicture take a picture from the pool when one is given, else a
 * new one, and write every sample of it.
 */
#include "picture.h"

#include "font.h"
#include "packetfmt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace play {

namespace {

// m_capacity records the size without this slack, so the slack never counts when a new size is
// compared with it.
constexpr size_t kSlack = 64;

}  // namespace

bool Picture::Resize(int w, int h)
{
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide)
        return false;
    const size_t luma = size_t(w) * size_t(h);
    // Chroma planes round odd sides up: 5 x 3 gives 15 luma bytes plus two chroma planes of 3 x 2,
    // so 27 bytes.
    const size_t bytes = luma + 2 * size_t((w + 1) / 2) * size_t((h + 1) / 2);
    if (bytes > m_capacity) {
        // The old buffer is released before the new one is allocated, so both are never held at
        // once, and a failed allocation leaves capacity 0.
        m_data.reset();
        m_capacity = 0;
        // Not cleared: every sample is written. Converters that read in groups of samples
        // may read a little past the last row.
        m_data.reset(new (std::nothrow) uint8_t[bytes + kSlack]);
        if (!m_data)
            return false;
        m_capacity = bytes;
    }
    width = w;
    height = h;
    // A resized picture is one of its own again; its planes point into m_data from here on.
    m_loan.reset();
    m_stride[0] = w;
    m_stride[1] = m_stride[2] = (w + 1) / 2;
    // Offset reads width, height and Stride(1), so the planes can be set only after those.
    for (int i = 0; i < 3; ++i)
        m_plane[i] = m_data.get() + Offset(i);
    return true;
}

void PicturePtr::Drop()
{
    Picture *picture = m_picture;
    m_picture = nullptr;
    // fetch_sub returns the count before the decrement, so only the holder that takes it from 1 to
    // 0 goes on; acq_rel makes the other holders' writes visible before the picture is reused.
    if (!picture || picture->m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    picture->m_loan.reset();  // a lent picture's planes go back to their owner now
    // Moved out so a spare picture holds no reference to the pool that holds it, while the local
    // copy keeps the pool alive through Recycle.
    std::shared_ptr<PicturePool> pool = std::move(picture->m_pool);
    if (pool)
        pool->Recycle(picture);
    else
        delete picture;
}

std::shared_ptr<PicturePool> PicturePool::Create()
{
    // The constructor is private, so make_shared cannot reach it; owning the pool through
    // shared_ptr is what lets Take call shared_from_this.
    return std::shared_ptr<PicturePool>(new PicturePool());
}

PicturePool::~PicturePool()
{
    for (Picture *picture : m_spare)
        delete picture;
}

PicturePtr PicturePool::Take(int w, int h)
{
    Picture *picture = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The spare of the same size first, else the last one (which grows when too small).
        auto same = std::find_if(m_spare.begin(), m_spare.end(),
                                 [&](const Picture *p) { return p->width == w && p->height == h; });
        // With no spare of that size, the last spare is reused: Resize keeps its buffer if it is
        // big enough and grows it otherwise.
        if (same == m_spare.end() && !m_spare.empty())
            same = m_spare.end() - 1;
        if (same != m_spare.end()) {
            picture = *same;
            m_spare.erase(same);
        }
    }
    // Allocation and Resize run outside the lock.
    if (!picture) {
        picture = new (std::nothrow) Picture();
        if (!picture)
            return nullptr;
    }
    // A picture that cannot take the size is deleted, not returned to the spares.
    if (!picture->Resize(w, h)) {
        delete picture;
        return nullptr;
    }
    picture->m_pool = shared_from_this();
    return PicturePtr(picture);
}

void PicturePool::Recycle(Picture *picture)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With kSpare spares kept already, the picture is deleted after the lock is released.
        if (m_spare.size() < kSpare) {
            m_spare.push_back(picture);
            return;
        }
    }
    delete picture;
}

PicturePtr NewPicture(int w, int h)
{
    auto *picture = new (std::nothrow) Picture();
    if (!picture || !picture->Resize(w, h)) {
        delete picture;
        return nullptr;
    }
    return PicturePtr(picture);
}

PicturePtr LendPicture(int w, int h, uint8_t *const planes[3], const int strides[3], std::shared_ptr<void> loan)
{
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide)
        return nullptr;
    auto *picture = new (std::nothrow) Picture();
    if (!picture)
        return nullptr;
    picture->width = w;
    picture->height = h;
    for (int i = 0; i < 3; ++i) {
        picture->m_plane[i] = planes[i];
        picture->m_stride[i] = strides[i];
    }
    picture->m_loan = std::move(loan);
    return PicturePtr(picture);
}

PicturePtr CopyPicture(const Picture &from)
{
    PicturePtr copy = NewPicture(from.width, from.height);
    if (!copy)
        return nullptr;
    Picture &to = *copy.Fill();
    for (int i = 0; i < 3; ++i) {
        // Row by row, because the strides may differ: a lent picture's rows can be wider than its
        // width.
        const int bytes = i == 0 ? from.width : (from.width + 1) / 2;
        for (int y = 0; y < from.Rows(i); ++y)
            std::memcpy(to.Plane(i) + size_t(y) * size_t(to.Stride(i)),
                        from.Plane(i) + size_t(y) * size_t(from.Stride(i)), size_t(bytes));
    }
    return copy;
}

namespace {

PicturePtr Take(PicturePool *pool, int w, int h)
{
    return pool ? pool->Take(w, h) : NewPicture(w, h);
}

}  // namespace

PicturePtr DecodeI420(const uint8_t *payload, size_t length, int width, int height, PicturePool *pool)
{
    // Only even sides are accepted; 640 x 480 must come with exactly 460800 bytes.
    if (!payload || (width | height) & 1 || width <= 0 || height <= 0 ||
        length != size_t(width) * size_t(height) * 3 / 2)
        return nullptr;
    PicturePtr picture = Take(pool, width, height);
    if (!picture)
        return nullptr;
    // One copy fills all three planes, because a picture of its own packs them back to back with
    // strides equal to their widths.
    std::memcpy(picture.Fill()->Plane(0), payload, length);
    return picture;
}

namespace {

struct Colour {
    uint8_t y, u, v;
};

// Eight bars: white, yellow, cyan, green, magenta, red, blue, black (75 % levels).
constexpr Colour kBars[8] = {
    {180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
    {84, 184, 198}, {65, 100, 212}, {35, 212, 114}, {16, 128, 128},
};

void FillRect(Picture &p, int x0, int y0, int x1, int y1, Colour c)
{
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(p.width, x1);
    y1 = std::min(p.height, y1);
    for (int y = y0; y < y1; ++y)
        std::memset(p.Plane(0) + size_t(y) * p.Stride(0) + x0, c.y, size_t(std::max(0, x1 - x0)));
    // Chroma rows and columns are widened outwards: x0 = 3, x1 = 5 covers chroma columns 1 and 2,
    // so rectangles whose edges are odd share a chroma sample, and the later one's colour stays.
    for (int y = y0 / 2; y < (y1 + 1) / 2; ++y) {
        const int cx0 = x0 / 2, cx1 = (x1 + 1) / 2;
        if (cx1 <= cx0)
            continue;
        std::memset(p.Plane(1) + size_t(y) * p.Stride(1) + cx0, c.u, size_t(cx1 - cx0));
        std::memset(p.Plane(2) + size_t(y) * p.Stride(2) + cx0, c.v, size_t(cx1 - cx0));
    }
}

// Text in the built-in font, each font pixel a scale x scale block.
void DrawText(Picture &p, int x, int y, const char *text, int scale, Colour ink, Colour paper)
{
    const int len = int(std::strlen(text));
    // The paper reaches one scale beyond the text on every side, and each glyph takes kGlyphWidth
    // + 1 columns, the extra one the gap.
    FillRect(p, x - scale, y - scale, x + len * (kGlyphWidth + 1) * scale + scale,
             y + (kGlyphHeight + 1) * scale, paper);
    for (int i = 0; i < len; ++i) {
        const uint8_t *rows = Glyph(text[i]);
        for (int gy = 0; gy < kGlyphHeight; ++gy) {
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                // Column gx is tested against bit 4 - gx of the row, the first column at 0x10.
                if (rows[gy] & (0x10 >> gx)) {
                    const int px = x + (i * (kGlyphWidth + 1) + gx) * scale;
                    const int py = y + gy * scale;
                    FillRect(p, px, py, px + scale, py + scale, ink);
                }
            }
        }
    }
}

}  // namespace

PicturePtr DrawTestPicture(const uint8_t *payload, size_t length, PicturePool *pool)
{
    packetfmt::TestPicture tp;
    if (!packetfmt::DecodeTestPicture(payload, length, tp))
        return nullptr;
    PicturePtr picture = Take(pool, tp.width, tp.height);
    if (!picture)
        return nullptr;
    Picture &p = *picture.Fill();
    const int w = p.width, h = p.height;
    for (int b = 0; b < 8; ++b)
        FillRect(p, b * w / 8, 0, (b + 1) * w / 8, h, kBars[b]);

    // A square that crosses the picture once every 4 seconds at 25 frames per second.
    const int side = std::max(4, std::min(w, h) / 6);
    const int span = std::max(1, w - side);
    // The square moves 4 pixels a frame and bounces: at 640 x 480, side 80 and span 560, frame 150
    // gives phase 600 and x = 1120 - 600 = 520.
    const int phase = int(tp.frameNumber * 4 % uint32_t(2 * span));
    const int x = phase < span ? phase : 2 * span - phase;
    FillRect(p, x, h - side - h / 10, x + side, h - h / 10, {235, 128, 128});

    const packetfmt::CivilTime t = packetfmt::MsToCivil(tp.timestampMs);
    char date[32], time[32], frame[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
    std::snprintf(frame, sizeof frame, "%u", tp.frameNumber);
    // Text grows with the picture: 480 rows give scale 5, and lines stand kGlyphHeight + 3 scaled
    // pixels apart.
    const int scale = std::max(1, h / 96);
    const int line = (kGlyphHeight + 3) * scale;
    const Colour ink{235, 128, 128}, paper{16, 128, 128};
    DrawText(p, 2 * scale, 2 * scale, date, scale, ink, paper);
    DrawText(p, 2 * scale, 2 * scale + line, time, scale, ink, paper);
    DrawText(p, 2 * scale, 2 * scale + 2 * line, frame, scale, ink, paper);
    return picture;
}

}  // namespace play
