/*
 * Wraps a decoding library loaded at run time. LoadApi opens it from the folder of the module
 * holding this code and resolves its entry points once per process, and Open gets a decoder
 * handle. Decode feeds bytes in and, after each library call, TakeOutput collects finished
 * pictures. An 8-bit 4:2:0 picture is lent without copying, and its Loan puts the record on the
 * shared Returns list when the picture goes. Other pictures are converted into a pool picture and
 * released at once. Returned records go back to the library only in TakeBack, which runs at the
 * start of Decode and Drain and in the destructor.
 */
#include "svac.h"

#include "svacdec.h"

#include <algorithm>
#include <new>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace play {

namespace {

// Entry points of the library, typed from its header; ready is set only once all of them have
// resolved and init has run.
struct Api {
    decltype(&ZQ_SVAC_Dec_GetCPUCaps) getCaps = nullptr;
    decltype(&ZQ_SVAC_Dec_Init) init = nullptr;
    decltype(&ZQ_SVAC_Dec_Open) open = nullptr;
    decltype(&ZQ_SVAC_Set_Key) setKey = nullptr;
    decltype(&ZQ_SVAC_Dec_Decode) decode = nullptr;
    decltype(&ZQ_SVACDEC_ZQ_SVAC_get_output_frame) getFrame = nullptr;
    decltype(&ZQ_SVACDEC_ZQ_SVAC_release_output_frame) releaseFrame = nullptr;
    decltype(&ZQ_SVAC_Get_LastFrame) lastFrame = nullptr;
    decltype(&ZQ_SVAC_Dec_Close) close = nullptr;
    bool ready = false;
};

std::string OwnFolder()
{
    // dladdr on a function of this module gives the path of the file it was loaded from; without
    // that path the current folder is used.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&OwnFolder), &info) || !info.dli_fname)
        return ".";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

template <typename T>
bool Resolve(void *lib, const char *name, T &fn)
{
    fn = reinterpret_cast<T>(dlsym(lib, name));
    return fn != nullptr;
}

// Loads the library and initialises it once per process: CPU caps, then init.
const Api &LoadApi()
{
    static Api api;
    static std::once_flag once;
    // If loading or resolving fails, the lambda still returns normally, so it is never retried and
    // ready stays false for the whole process.
    std::call_once(once, [] {
        const std::string path = OwnFolder() + "/libPravenna.so";
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        const bool ok = Resolve(lib, "ZQ_SVAC_Dec_GetCPUCaps", api.getCaps) &&
            Resolve(lib, "ZQ_SVAC_Dec_Init", api.init) && Resolve(lib, "ZQ_SVAC_Dec_Open", api.open) &&
            Resolve(lib, "ZQ_SVAC_Set_Key", api.setKey) && Resolve(lib, "ZQ_SVAC_Dec_Decode", api.decode) &&
            Resolve(lib, "ZQ_SVACDEC_ZQ_SVAC_get_output_frame", api.getFrame) &&
            Resolve(lib, "ZQ_SVACDEC_ZQ_SVAC_release_output_frame", api.releaseFrame) &&
            Resolve(lib, "ZQ_SVAC_Get_LastFrame", api.lastFrame) && Resolve(lib, "ZQ_SVAC_Dec_Close", api.close);
        if (!ok) {
            dlclose(lib);
            return;
        }
        api.init(api.getCaps());
        api.ready = true;  // the library stays loaded for the life of the process
    });
    return api;
}

// Copies one plane of the decoder's picture, row by row: 8-bit rows as they are, deeper
// samples (little-endian words) shifted down to 8 bits. rowStep 2 takes every other row.
void CopyPlane(uint8_t *dst, int width, int rows, const uint8_t *src, ptrdiff_t stride, int rowStep, int bitDepth)
{
    // Each copied row advances the source by rowStep strides; width counts the bytes written per
    // destination row.
    const ptrdiff_t step = stride * rowStep;
    if (bitDepth == 8) {
        for (int y = 0; y < rows; ++y, dst += width, src += step)
            std::memcpy(dst, src, size_t(width));
        return;
    }
    const int shift = bitDepth - 8;
    for (int y = 0; y < rows; ++y, dst += width, src += step) {
        for (int x = 0; x < width; ++x)
            dst[x] = uint8_t((src[2 * x] | src[2 * x + 1] << 8) >> shift);
    }
}

// One decoded picture as 8-bit 4:2:0 in a picture of the pool: deeper samples are shifted
// down, 4:2:2 chroma takes every other row and a luma-only picture gets neutral chroma.
PicturePtr Convert(const output_frame_rec &rec, PicturePool &pool)
{
    if (!rec.plane[0] || rec.bit_depth < 8 || rec.bit_depth > 16)
        return nullptr;
    const int bytes = rec.bit_depth > 8 ? 2 : 1;
    if (rec.width <= 0 || rec.stride[0] < rec.width * bytes)
        return nullptr;
    PicturePtr picture = pool.Take(rec.width, rec.height);
    if (!picture)
        return nullptr;
    Picture &p = *picture.Fill();
    CopyPlane(p.Plane(0), p.Stride(0), p.Rows(0), rec.plane[0], rec.stride[0], 1, rec.bit_depth);
    // Chroma is copied only when both planes exist and their rows are long enough; otherwise every
    // byte past the luma is set to 128.
    const bool chroma = rec.chroma_format != 0 && rec.plane[1] && rec.plane[2] &&
                        rec.stride[1] >= p.Stride(1) * bytes && rec.stride[2] >= p.Stride(2) * bytes;
    if (!chroma) {
        std::memset(p.Plane(1), 128, p.Bytes() - size_t(p.width) * size_t(p.height));
    } else {
        const int rowStep = rec.chroma_format == 2 ? 2 : 1;
        CopyPlane(p.Plane(1), p.Stride(1), p.Rows(1), rec.plane[1], rec.stride[1], rowStep, rec.bit_depth);
        CopyPlane(p.Plane(2), p.Stride(2), p.Rows(2), rec.plane[2], rec.stride[2], rowStep, rec.bit_depth);
    }
    return picture;
}

}  // namespace

// Where lent pictures come back, from any thread; shared with the loans so one that comes
// back late finds it.
struct SvacDecoder::Returns {
    std::mutex lock;
    std::vector<output_frame_rec> back;
};

// Returns nullptr when the library is unavailable or gives no handle; a null pool is replaced with
// a new one.
std::unique_ptr<SvacDecoder> SvacDecoder::Open(std::shared_ptr<PicturePool> pool)
{
    const Api &api = LoadApi();
    if (!api.ready)
        return nullptr;
    void *handle = api.open();
    if (!handle)
        return nullptr;
    return std::unique_ptr<SvacDecoder>(new SvacDecoder(handle, pool ? std::move(pool) : PicturePool::Create()));
}

SvacDecoder::SvacDecoder(void *handle, std::shared_ptr<PicturePool> pool)
    : m_handle(handle), m_pool(std::move(pool)), m_extension(sizeof(extension_data_record)),
      m_returns(std::make_shared<Returns>())
{
}

SvacDecoder::~SvacDecoder()
{
    // Records returned but not yet released go back before the handle closes.
    TakeBack();
    LoadApi().close(m_handle);
}

void SvacDecoder::TakeBack()
{
    std::vector<output_frame_rec> back;
    {
        std::lock_guard<std::mutex> lock(m_returns->lock);
        // The list is taken under the lock and released outside it, so a Loan ending on another
        // thread waits only for the swap.
        back.swap(m_returns->back);
    }
    const Api &api = LoadApi();
    for (const output_frame_rec &rec : back)
        api.releaseFrame(m_handle, &rec);
}

// One lent picture's claim on the decoder's planes; its end gives them back.
struct SvacDecoder::Loan {
    std::shared_ptr<Returns> returns;
    output_frame_rec rec;
    bool armed = true;

    Loan(std::shared_ptr<Returns> from, const output_frame_rec &picture) : returns(std::move(from)), rec(picture) {}
    Loan(const Loan &) = delete;
    Loan &operator=(const Loan &) = delete;
    ~Loan()
    {
        // armed is cleared when the picture was never lent, so TakeOutput releases the record
        // instead, and it is not released a second time.
        if (!armed)
            return;
        std::lock_guard<std::mutex> lock(returns->lock);
        try {
            returns->back.push_back(rec);
        } catch (const std::bad_alloc &) {
            // The decoder keeps the picture until it closes.
        }
    }
};

PicturePtr SvacDecoder::Lend(const output_frame_rec &rec)
{
    // Only 8-bit 4:2:0 pictures with all three planes and strides that cover the rows can be lent
    // as they are; chroma rows need half the width rounded up, e.g. 4 bytes for width 7.
    if (rec.bit_depth != 8 || rec.chroma_format != 1 || !rec.plane[0] || !rec.plane[1] || !rec.plane[2] ||
        rec.width <= 0 || rec.height <= 0 || rec.stride[0] < rec.width || rec.stride[1] < (rec.width + 1) / 2 ||
        rec.stride[2] < (rec.width + 1) / 2)
        return nullptr;
    std::shared_ptr<Loan> loan;
    try {
        loan = std::make_shared<Loan>(m_returns, rec);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    uint8_t *const planes[3] = {rec.plane[0], rec.plane[1], rec.plane[2]};
    const int strides[3] = {rec.stride[0], rec.stride[1], rec.stride[2]};
    PicturePtr picture = LendPicture(rec.width, rec.height, planes, strides, loan);
    if (!picture)
        loan->armed = false;  // not lent: the caller gives it back
    return picture;
}

void SvacDecoder::SetKey(const std::string &key)
{
    LoadApi().setKey(m_handle, reinterpret_cast<const unsigned char *>(key.data()), uint32_t(key.size()));
}

bool SvacDecoder::Decode(const uint8_t *data, size_t length, std::vector<PicturePtr> &out)
{
    const Api &api = LoadApi();
    TakeBack();
    auto *ext = reinterpret_cast<extension_data_record *>(m_extension.data());
    size_t offset = 0;
    bool ok = true;
    while (offset < length) {
        // The library may take only part of the data, so it is called again on the rest until all
        // of it is used.
        const decode_input in{data + offset, int32_t(length - offset), 0};
        const int32_t used = api.decode(m_handle, &in, ext);
        // Output is collected after every call, even a failing one, so pictures finished before an
        // error are kept.
        TakeOutput(out);
        if (used < 0) {
            ok = false;
            break;
        }
        // No bytes taken: the loop stops rather than spin, and the call still counts as a success.
        if (used == 0)
            break;
        offset += size_t(used);
    }
    return ok;
}

void SvacDecoder::Drain(std::vector<PicturePtr> &out)
{
    const Api &api = LoadApi();
    TakeBack();
    // Asks for the last frame of layers 0 and 1, and collects output only when the call returns a
    // positive value.
    for (int32_t layer = 0; layer < 2; ++layer) {
        if (api.lastFrame(m_handle, layer) > 0)
            TakeOutput(out);
    }
}

void SvacDecoder::TakeOutput(std::vector<PicturePtr> &out)
{
    const Api &api = LoadApi();
    output_frame_rec rec{};
    while (api.getFrame(m_handle, &rec) == 0) {
        if (PicturePtr lent = Lend(rec)) {
            out.push_back(std::move(lent));  // given back when it goes
        } else {
            if (PicturePtr picture = Convert(rec, *m_pool))
                out.push_back(std::move(picture));
            api.releaseFrame(m_handle, &rec);
        }
        rec = output_frame_rec{};
    }
}

}  // namespace play
