// The frame of one byte a pixel, sized once for the largest picture.
//
// Takes: nothing. Gives: the frame type that the decoders, grey and the level reductions work
// in; every stage works inside it, whatever the input declares.
#pragma once

#include <array>
#include <cstdint>

#include "rqv/format.h"

namespace reelquad {

// One byte per pixel, rows of `width` bytes with no gaps: grey values (0 black .. 255 white),
// then level codes.
using frame_bytes = std::array<std::uint8_t, max_pixels>;

}  // namespace reelquad
