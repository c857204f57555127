// A level mapping that carries state from frame to frame, as the frame encoder calls it.
//
// Takes: one grey frame (width × height bytes, one a pixel, rows top first, 0 black .. 255 white)
// and the packed frame a reader of the movie holds before this record.
// Gives: the packed frame to code (four level codes a byte, as in levels.h).
// Never: writes past width × height / 4 bytes of `out`.
#pragma once

#include <cstdint>
#include <span>

#include "rqv/format.h"

namespace reelquad {

class frame_mapping {
 public:
  virtual ~frame_mapping() = default;
  virtual void map(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                   const packed_bytes& previous, packed_bytes& out) = 0;
};

}  // namespace reelquad
