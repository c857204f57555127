// AVI header walk.
//
// Takes: the byte_reader of the input, standing at byte 12 (just past the RIFF file header).
// Gives: the report of every header chunk it meets, and the stream_info of the video stream.
// On return with movie_reached true the reader stands at the first chunk inside the movie list.
// Never: stores a chunk body it does not interpret, or reads a field outside the bytes read.
//
// RIFF numbers are little-endian; a chunk is a 4-byte id, a 4-byte size and the body, followed by
// one pad byte when the size is odd. A "LIST" holds a 4-byte type and then chunks of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "reelquad/report.h"
#include "rqv/byte_io.h"

namespace reelquad {

// How the walk ended.
enum class walk_end {
  movie_list,    // it entered the movie list: the frames follow
  zero_size,     // a chunk declared a size of 0 ("Panic Exit!")
  end_of_input,  // the input ended first (reported as a zero size too)
  read_error,    // the input could not be read
};

struct stream_info {
  std::int32_t width = 0;        // pixels, from the video stream format
  std::int32_t height = 0;       // rows; negative for a top-down bitmap
  std::uint16_t bit_count = 0;   // bits per pixel, as the video stream format declares it
  bool has_format = false;       // a video stream format was read
  std::int32_t frame_count = 0;  // total frames of the AVI main header
  std::int32_t frame_rate = 0;   // whole frames per second: rate / scale
  std::string compression;       // handler of the video stream header, lower-cased
  walk_end end = walk_end::zero_size;
};

stream_info walk_header(byte_reader& in, report& out);

// Four bytes, little-endian, to a signed 32-bit integer.
constexpr std::int32_t read_le32(std::span<const std::uint8_t, 4> b) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

// Two bytes, little-endian, to an unsigned 16-bit value.
constexpr std::uint16_t read_le16(std::span<const std::uint8_t, 2> b) {
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

// A to Z become a to z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

}  // namespace reelquad
