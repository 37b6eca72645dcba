// Decoded pictures: 8-bit planar 4:2:0, and the decoders of the uncompressed and test payloads.
// Pictures come from a pool that reuses their buffers: taking one neither clears it nor, once
// the pool has pictures of that size, allocates. A lent picture shows planes that another
// owner (the decoder) keeps for it until the picture goes.
#ifndef OUTSIDE_PLAY_PICTURE_H
#define OUTSIDE_PLAY_PICTURE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace play {

constexpr int kMaxPictureSide = 4096;

class PicturePool;
class PicturePtr;

class Picture {
public:
    int width = 0;
    int height = 0;

    // Bytes between rows: the width (chroma: half of it) in a picture of its own, the
    // lender's in a lent one.
    int Stride(int plane) const { return m_stride[plane]; }
    int Rows(int plane) const { return plane == 0 ? height : (height + 1) / 2; }
    // Y, then U, then V; in a picture of its own each plane is tightly packed, one after the
    // other.
    uint8_t *Plane(int plane) { return m_plane[plane]; }
    const uint8_t *Plane(int plane) const { return m_plane[plane]; }
    // Of a picture of its own: its three planes.
    size_t Bytes() const { return Offset(3); }
    bool Lent() const { return m_loan != nullptr; }

private:
    friend class PicturePool;
    friend class PicturePtr;
    friend PicturePtr NewPicture(int w, int h);
    friend PicturePtr LendPicture(int w, int h, uint8_t *const planes[3], const int strides[3],
                                  std::shared_ptr<void> loan);

    // Sets the size, growing the buffer when it is too small; false for a size outside
    // 1..kMaxPictureSide or when memory runs out.
    bool Resize(int w, int h);
    size_t Offset(int plane) const
    {
        const size_t luma = size_t(width) * size_t(height);
        const size_t chroma = size_t(Stride(1)) * size_t(Rows(1));
        return plane == 0 ? 0 : luma + size_t(plane - 1) * chroma;
    }

    std::unique_ptr<uint8_t[]> m_data;
    size_t m_capacity = 0;
    uint8_t *m_plane[3] = {};
    int m_stride[3] = {};
    std::shared_ptr<void> m_loan;  // a lent picture's planes stay the lender's while it is held
    std::atomic<int> m_refs{0};
    std::shared_ptr<PicturePool> m_pool;  // while handed out: where it goes back
};

// A counted reference to a picture; the last one gives the picture back to its pool.
class PicturePtr {
public:
    PicturePtr() = default;
    PicturePtr(std::nullptr_t) {}
    PicturePtr(const PicturePtr &other) : m_picture(other.m_picture) { Retain(); }
    PicturePtr(PicturePtr &&other) noexcept : m_picture(other.m_picture) { other.m_picture = nullptr; }
    ~PicturePtr() { Drop(); }
    PicturePtr &operator=(PicturePtr other) noexcept
    {
        std::swap(m_picture, other.m_picture);
        return *this;
    }

    const Picture *get() const { return m_picture; }
    const Picture *operator->() const { return m_picture; }
    const Picture &operator*() const { return *m_picture; }
    explicit operator bool() const { return m_picture != nullptr; }
    // Writable only while this is the one reference (as the decoder fills it).
    Picture *Fill() const { return m_picture; }

private:
    friend class PicturePool;
    friend PicturePtr NewPicture(int w, int h);
    friend PicturePtr LendPicture(int w, int h, uint8_t *const planes[3], const int strides[3],
                                  std::shared_ptr<void> loan);
    explicit PicturePtr(Picture *picture) : m_picture(picture) { Retain(); }
    void Retain() const
    {
        if (m_picture)
            m_picture->m_refs.fetch_add(1, std::memory_order_relaxed);
    }
    void Drop();

    Picture *m_picture = nullptr;
};

// Keeps up to kSpare pictures that are no longer referenced for the next ones. Shared by
// the pictures it hands out, so it lives as long as the last of them.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
public:
    static constexpr size_t kSpare = 4;

    static std::shared_ptr<PicturePool> Create();
    ~PicturePool();

    // A picture of w x h with unspecified samples; null for a size outside 1..kMaxPictureSide.
    PicturePtr Take(int w, int h);

private:
    friend class PicturePtr;
    PicturePool() = default;
    void Recycle(Picture *picture);

    std::mutex m_mutex;
    std::vector<Picture *> m_spare;
};

// A picture outside any pool, deleted with its last reference.
PicturePtr NewPicture(int w, int h);

// A picture over planes of another owner, outside any pool: loan goes (and with it the
// planes back to their owner) with its last reference. Null for a size outside
// 1..kMaxPictureSide.
PicturePtr LendPicture(int w, int h, uint8_t *const planes[3], const int strides[3], std::shared_ptr<void> loan);

// A picture of its own with the samples of picture (lent or not).
PicturePtr CopyPicture(const Picture &picture);

// An uncompressed I420 payload of exactly w x h x 3 / 2 bytes.
PicturePtr DecodeI420(const uint8_t *payload, size_t length, int width, int height, PicturePool *pool = nullptr);

// The moving test picture of a test-picture payload, its frame number and time burnt in.
PicturePtr DrawTestPicture(const uint8_t *payload, size_t length, PicturePool *pool = nullptr);

}  // namespace play

#endif
