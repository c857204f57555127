// The converter's frame buffers, sized once for the largest picture.
//
// Takes: nothing. Gives: the one-byte-a-pixel frame type and the frame state of one run; every
// stage works inside these buffers, whatever the input declares.
#pragma once

#include <array>
#include <cstdint>

#include "rqv/format.h"

namespace reelquad {

// One byte per pixel, rows of `width` bytes with no gaps: grey values (0 black .. 255 white),
// then level codes.
using frame_bytes = std::array<std::uint8_t, max_pixels>;

// The frame state of one run, all zero at its start. The decode canvas (the picture that
// Microsoft Video 1 paints on), the previous frame (what the delta coders compare against), and
// the loop's payload buffer (the bytes a short chunk lacks) carry from one frame to the next.
struct frame_buffers {
  frame_bytes work_frame{};
  frame_bytes decode_canvas{};
  packed_bytes packed_frame{};
  packed_bytes previous_frame{};
};

}  // namespace reelquad
