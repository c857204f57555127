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

#include "frame_buffers.h"

namespace reelquad {

// Grey of a 15-bit colour word (bits 0-4 blue, 5-9 green, 10-14 red; bit 15 ignored):
// (8 × red + 8 × green + 8 × blue) / 3, truncated. 0..248.
constexpr std::uint8_t grey_of_colour(std::uint16_t word) {
  const unsigned sum = (word & 0x1Fu) + ((word >> 5) & 0x1Fu) + ((word >> 10) & 0x1Fu);
  return static_cast<std::uint8_t>(sum * 8u / 3u);
}

// Painters of one 4x4 block, writing into the canvas with rows of `width` samples. Each paints
// two rows of four pixels: the row holding `index` (flag bits 0-3, bit 0 leftmost) and the row
// above it (bits 4-7). The caller keeps every index inside the picture.
void paint_one_colour(frame_bytes& canvas, std::int32_t index, std::uint8_t grey, std::int32_t width);
void paint_two_colour(frame_bytes& canvas, std::int32_t index, std::uint8_t flags, std::uint8_t clear,
             std::uint8_t set, std::int32_t width);
void paint_four_colour(frame_bytes& canvas, std::int32_t index, std::uint8_t flags, std::uint8_t clear_left,
             std::uint8_t clear_right, std::uint8_t set_left, std::uint8_t set_right,
             std::int32_t width);

void decode_msvc(std::span<const std::uint8_t> payload, frame_bytes& canvas, std::int32_t width,
                 std::int32_t height);

}  // namespace reelquad
