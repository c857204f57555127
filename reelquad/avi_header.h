// AVI header walk.
//
// Takes: the byte_reader of the input, standing at byte 12 (just past the RIFF file header).
// Gives: the report of every header chunk it meets, and the stream_info of the video stream.
// On return with movie_reached true the reader stands at the first chunk inside the movie list.
// Never: stores a chunk body it does not interpret, or reads a field outside the bytes read.
#pragma once

#include <cstdint>
#include <string>

#include "byte_io.h"
#include "report.h"

namespace reelquad {

struct stream_info {
  std::int32_t width = 0;            // pixels, from the video stream format
  std::int32_t height = 0;           // rows; negative for a top-down bitmap
  std::int32_t bytes_per_pixel = 0;  // bit count / 8, truncated
  std::uint16_t bit_count = 0;       // as the video stream format declares it
  std::int32_t frame_count = 0;      // total frames of the AVI main header
  std::int32_t frame_rate = 0;       // whole frames per second: rate / scale
  std::string compression;           // handler of the video stream header, lower-cased
  bool movie_reached = false;        // the walk ended on entering the movie list
};

stream_info walk_header(byte_reader& in, report& out);

}  // namespace reelquad
