// SVAC payloads through the decoder library libPravenna.so, loaded by full path from the
// folder of this library.
//
// 8-bit 4:2:0 pictures are lent, not copied: a picture shows the decoder's own planes, which
// the decoder keeps for it until its last reference goes. The decoder takes them back on its
// own thread, at its next call; every lent picture must be gone (or copied) before the
// decoder is destroyed. Other formats are converted into pictures of the pool.
#ifndef OUTSIDE_PLAY_SVAC_H
#define OUTSIDE_PLAY_SVAC_H

#include "picture.h"

#include <memory>
#include <string>
#include <vector>

struct output_frame_rec;

namespace play {

class SvacDecoder {
public:
    // Null when the decoder library cannot be loaded or opened. Pictures come from pool
    // (a pool of the decoder's own when null).
    static std::unique_ptr<SvacDecoder> Open(std::shared_ptr<PicturePool> pool = nullptr);
    ~SvacDecoder();

    void SetKey(const std::string &key);
    // Decodes one packet's payload; the pictures it completed are appended to out. False when
    // the decoder refused the data (the instance stays usable for the next key frame).
    bool Decode(const uint8_t *data, size_t length, std::vector<PicturePtr> &out);
    // End of stream: the pictures still held for each layer.
    void Drain(std::vector<PicturePtr> &out);

    struct Returns;
    struct Loan;

private:
    SvacDecoder(void *handle, std::shared_ptr<PicturePool> pool);
    void TakeOutput(std::vector<PicturePtr> &out);
    PicturePtr Lend(const output_frame_rec &rec);
    // Hands the pictures that came back to the decoder.
    void TakeBack();

    void *m_handle;
    std::shared_ptr<PicturePool> m_pool;
    std::vector<uint8_t> m_extension;
    std::shared_ptr<Returns> m_returns;
};

}  // namespace play

#endif
