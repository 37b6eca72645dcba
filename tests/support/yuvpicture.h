#pragma once
// The encoder's picture as the scaler reads it; header-only, for the tests that include both.

#include "scale_core.h"
#include "svacenc/encoder.h"

namespace testsupport {

// Borrows the picture's planes: the picture must outlive the answer.
inline scalecore::YuvPicture PictureOf(const svacenc::Yuv& yuv)
{
    scalecore::YuvPicture picture;
    for (int p = 0; p < 3; ++p) {
        picture.plane[p] = yuv.plane(p);
        picture.stride[p] = yuv.stride(p);
    }
    picture.width = yuv.width;
    picture.height = yuv.height;
    return picture;
}

}  // namespace testsupport
