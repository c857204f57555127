// The body of the mapping fuzz target: a level mapping with the frame encoder and the movie file
// writer, from any grey frames at any quality.
//
// Input: byte 0 picks the width (4 to 160, a multiple of 4), byte 1 the height (1 to 100),
// bytes 2 and 3 the quality (0 to 100, in steps of 1/655); the rest are the grey frames, read
// one after another and wrapped round to fill the last (one frame at least, six at most). Each
// frame goes through the frame encoder with the mapping and is written by the movie file writer
// to an in-memory .rqv file. The properties checked:
//   - the mapping writes nothing past the frame's packed bytes, and a mapping object of its own
//     fed the same frames chooses what the encoder chose: nothing but the frames and the quality
//     decide the levels;
//   - the file reads back with the project's reader without a fault, one record per frame;
//   - every rebuilt frame is exactly the packed frame the mapping chose.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "encode/frame_buffers.h"
#include "encode/frame_encoder.h"
#include "fuzz_common.h"
#include "rqv/byte_io.h"
#include "rqv/movie_file.h"
#include "rqv/reader.h"
#include "tests/support/memory_files.h"

namespace reelquad::fuzzing {

// The frames of one run, as the input's first four bytes lay them out.
struct mapping_input {
  std::int32_t width = 0;
  std::int32_t height = 0;
  double quality = 0;
  std::span<const std::uint8_t> pixels;
  std::size_t frames = 0;
  std::size_t area() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  std::int32_t packed() const { return width * height / 4; }
};
constexpr std::size_t max_mapping_frames = 6;

inline mapping_input read_mapping_input(const std::uint8_t* data, std::size_t size) {
  mapping_input in;
  in.width = 4 * (1 + data[0] % 40);
  in.height = 1 + data[1] % 100;
  in.quality = (data[2] << 8 | data[3]) / 655.35;
  in.pixels = std::span<const std::uint8_t>(data + 4, size - 4);
  in.frames = std::clamp<std::size_t>(
      in.pixels.empty() ? 1 : (in.pixels.size() + in.area() - 1) / in.area(), 1,
      max_mapping_frames);
  return in;
}

// Reads the movie back: one record per frame, each rebuilt frame the one the mapping chose.
inline void check_mapping_movie(const memory_files& files, const mapping_input& in,
                                const std::array<packed_bytes, max_mapping_frames>& chosen) {
  memory_source source(files.output());
  rqv_reader reader(source);
  require(reader.read_headers(), "the headers read back");
  std::size_t k = 0;
  while (reader.next_frame()) {
    require(k < in.frames, "no more records than frames");
    require(std::equal(chosen[k].begin(), chosen[k].begin() + in.packed(), reader.frame().begin()),
            "the rebuilt frame is the one the mapping chose", "frame " + std::to_string(k));
    ++k;
  }
  require(!reader.fault(), "the movie reads back without a fault",
          reader.fault() ? describe(*reader.fault()) : "");
  require(k == in.frames, "one record per frame");
}

template <class Mapping>
int fuzz_mapping(const std::uint8_t* data, std::size_t size, level_mapping kind) {
  constexpr std::uint8_t untouched = 0xA5;
  struct buffers {
    frame_bytes grey{};
    packed_bytes mapped{};
    packed_bytes previous{};  // what the reader holds, for the mapping of our own
    std::array<packed_bytes, max_mapping_frames> chosen{};
    Mapping mapping;
  };

  if (size < 4) return 0;
  const mapping_input in = read_mapping_input(data, size);
  const std::size_t area = in.area();
  const std::int32_t n = in.packed();
  const auto b = std::make_unique<buffers>();
  b->mapping.set_quality(in.quality);
  frame_encoder encoder(in.width, in.height, kind, in.quality);
  memory_files files("", {});
  movie_file movie(files);
  require(
      movie.create("movie.rqv", {in.width, in.height, static_cast<std::int32_t>(in.frames), 15}),
      "the movie is created", movie.error());
  for (std::size_t k = 0; k < in.frames; ++k) {
    for (std::size_t p = 0; p < area; ++p)
      b->grey[p] = in.pixels.empty() ? 0 : in.pixels[(k * area + p) % in.pixels.size()];
    const auto grey = std::span(b->grey).first(area);
    b->mapped.fill(untouched);
    b->mapping.map(grey, in.width, in.height, b->previous, b->mapped);
    require(std::all_of(b->mapped.begin() + n, b->mapped.end(),
                        [](std::uint8_t v) { return v == untouched; }),
            "the mapping writes only the frame's packed bytes");
    std::copy_n(b->mapped.begin(), n, b->previous.begin());
    const frame_record record = encoder.encode(grey);
    b->chosen[k] = encoder.previous_frame();
    require(std::equal(b->mapped.begin(), b->mapped.begin() + n, b->chosen[k].begin()),
            "the encoder's mapping chooses what a mapping of the same frames chooses",
            "frame " + std::to_string(k));
    require(movie.write_record(record.coder_id, record.payload), "the record is written");
  }
  require(movie.finish(static_cast<std::int32_t>(in.frames)), "the movie is finished",
          movie.error());
  check_mapping_movie(files, in, b->chosen);
  return 0;
}

}  // namespace reelquad::fuzzing
