#include "gather.h"

#include <tmmintrin.h>

namespace scalecore {

// Each piece's store runs up to 15 bytes past its outputs; the next piece's store covers them.
void gather_row_ssse3(const uint8_t *in, uint8_t *out, const GatherPiece *pieces, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const GatherPiece &p = pieces[i];
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p.base));
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i *>(p.shuffle));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + p.start), _mm_shuffle_epi8(source, shuffle));
    }
}

}  // namespace scalecore
