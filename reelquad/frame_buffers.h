// The fixed frame buffers shared by the stages, sized once for the largest accepted picture.
//
// Takes: nothing. Gives: the sizes and the buffer types; every stage works inside them, whatever
// the input declares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace reelquad {

inline constexpr std::int32_t max_width = 160;   // pixels
inline constexpr std::int32_t max_height = 100;  // pixels

// One byte per pixel: grey values, then level codes.
inline constexpr std::size_t work_frame_size = 16000;
// Four pixels per byte.
inline constexpr std::size_t packed_frame_size = 4000;

using frame_bytes = std::array<std::uint8_t, work_frame_size>;
using packed_bytes = std::array<std::uint8_t, packed_frame_size>;

// Level codes, white to black, and the grey level each one stands for.
inline constexpr std::uint8_t level_white = 0;
inline constexpr std::uint8_t level_light = 1;  // grey 171
inline constexpr std::uint8_t level_dark = 2;   // grey 85
inline constexpr std::uint8_t level_black = 3;

// The frame state of one run. Only decode_canvas and previous_frame carry anything from one
// frame to the next; both start at zero.
struct frame_buffers {
  frame_bytes work_frame{};
  frame_bytes decode_canvas{};
  packed_bytes packed_frame{};
  packed_bytes previous_frame{};
};

}  // namespace reelquad
