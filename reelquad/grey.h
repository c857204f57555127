// Uncompressed frame to grey.
//
// Takes: the payload of one 24-bit bottom-up frame (rows of 3 × width bytes, bottom row first,
// no padding between rows), the width and the height.
// Gives: one grey byte per pixel in the work frame, top row first: the plain mean of the three
// colour bytes, the remainder dropped.
// Never: reads past the payload. A pixel whose three bytes are not all in the payload keeps the
// sample it had; sizes outside 0..160 × 0..100 write nothing.
#pragma once

#include <cstdint>
#include <span>

#include "encode/frame_buffers.h"

namespace reelquad {

void grey(std::span<const std::uint8_t> payload, std::int32_t width, std::int32_t height,
          frame_bytes& work_frame);

}  // namespace reelquad
