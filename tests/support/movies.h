// A .rqv movie read back whole with the project's reader, and the level of one pixel of a
// frame: for the tests that check what a tool wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rqv/byte_io.h"
#include "rqv/fault.h"
#include "rqv/reader.h"
#include "tests/support/bytes.h"

namespace reelquad::testing {

struct movie_frames {
  rqv_stream stream;
  std::vector<packed_bytes> frames;
};

// Every frame of the movie in the file; a file that does not read back whole fails the test.
inline movie_frames read_movie(const std::string& path) {
  movie_frames m;
  const bytes data = read_file(path);
  memory_source source(data);
  rqv_reader reader(source);
  EXPECT_TRUE(reader.read_headers()) << path;
  m.stream = reader.stream();
  while (reader.next_frame()) m.frames.push_back(reader.frame());
  EXPECT_FALSE(reader.fault()) << path << ": " << describe(*reader.fault());
  return m;
}

// The level code of pixel (x, y) of a packed frame `width` pixels wide.
inline std::uint8_t level(const packed_bytes& frame, std::int32_t width, std::int32_t x,
                          std::int32_t y) {
  const std::size_t pixel =
      static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  return static_cast<std::uint8_t>(frame[pixel / 4] >> (6 - 2 * (pixel % 4)) & 3);
}

}  // namespace reelquad::testing
