#pragma once
// The demo device's SVAC pictures as a window shows them: a stream file's generation
// parameters read back from its packets, and the digest of a reconstructed picture in RGB32
// (FNV-1a 64 over its rows, the digest the test window modules and probes give).

#include <QString>

#include <string>

#include "streams.h"

// The demo device's SVAC stream file as generation parameters; false for another file.
bool ParamsOf(const QString& file, demodevice::StreamParams* params);

// Digest of a reconstructed picture after the conversion to RGB32; with a size, as a window
// of that size keeps it (converted into its roomy picture at that size).
std::string RgbHash(const svacenc::Yuv& yuv);
std::string RgbHash(const svacenc::Yuv& yuv, int width, int height);

// Digest of the encoder's reconstruction of the stream's picture number frame; empty when
// there is no such picture.
std::string FrameHash(const demodevice::StreamParams& params, int frame);
// The same as a window keeps it at size ("WxH"; the picture's own size when empty).
std::string FrameHash(const demodevice::StreamParams& params, int frame, const std::string& size);

// The number of the stream's picture whose digest (as a window of that size keeps it) is the
// one given, searched outward from frame `near` up to `reach` frames either way; -1 when none.
int FrameNumberOf(const demodevice::StreamParams& params, const std::string& digest, const std::string& size,
                  int near, int reach);
