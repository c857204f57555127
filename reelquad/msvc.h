// Microsoft Video 1 (16-bit) decoder, straight to grey.
//
// Takes: the payload of one frame, the decode canvas (the grey picture left by the frames
// before), the width and the height.
// Gives: the canvas with this frame's 4x4 blocks painted; skipped blocks keep what they held.
// Never: reads past the payload (a code cut short by the end of the payload ends the frame at the
// last whole code), or writes outside rows 0..height-1 and columns 0..width-1.
#pragma once

#include <cstdint>
#include <span>

#include "encode/frame_buffers.h"

namespace reelquad {

void decode_msvc(std::span<const std::uint8_t> payload, frame_bytes& canvas, std::int32_t width,
                 std::int32_t height);

}  // namespace reelquad
