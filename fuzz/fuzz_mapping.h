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

template <class Mapping>
int fuzz_mapping(const std::uint8_t* data, std::size_t size, level_mapping kind) {
  constexpr std::size_t max_frames = 6;
  constexpr std::uint8_t untouched = 0xA5;
  struct buffers {
    frame_bytes grey{};
    packed_bytes mapped{};
    packed_bytes previous{};  // what the reader holds, for the mapping of our own
    std::array<packed_bytes, max_frames> chosen{};
    Mapping mapping;
  };

  if (size < 4) return 0;
  const std::int32_t width = 4 * (1 + data[0] % 40);
  const std::int32_t height = 1 + data[1] % 100;
  const double quality = (data[2] << 8 | data[3]) / 655.35;
  const std::span<const std::uint8_t> pixels(data + 4, size - 4);
  const auto area = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t frames = std::clamp<std::size_t>(
      pixels.empty() ? 1 : (pixels.size() + area - 1) / area, 1, max_frames);
  const std::int32_t n = width * height / 4;

  const auto b = std::make_unique<buffers>();
  b->mapping.set_quality(quality);
  frame_encoder encoder(width, height, kind, quality);
  memory_files files("", {});
  movie_file movie(files);
  require(movie.create("movie.rqv", {width, height, static_cast<std::int32_t>(frames), 15}),
          "the movie is created", movie.error());
  for (std::size_t k = 0; k < frames; ++k) {
    for (std::size_t p = 0; p < area; ++p)
      b->grey[p] = pixels.empty() ? 0 : pixels[(k * area + p) % pixels.size()];
    const auto grey = std::span(b->grey).first(area);
    b->mapped.fill(untouched);
    b->mapping.map(grey, width, height, b->previous, b->mapped);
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
  require(movie.finish(static_cast<std::int32_t>(frames)), "the movie is finished", movie.error());

  memory_source source(files.output());
  rqv_reader reader(source);
  require(reader.read_headers(), "the headers read back");
  std::size_t k = 0;
  while (reader.next_frame()) {
    require(k < frames, "no more records than frames");
    require(std::equal(b->chosen[k].begin(), b->chosen[k].begin() + n, reader.frame().begin()),
            "the rebuilt frame is the one the mapping chose", "frame " + std::to_string(k));
    ++k;
  }
  require(!reader.fault(), "the movie reads back without a fault",
          reader.fault() ? describe(*reader.fault()) : "");
  require(k == frames, "one record per frame");
  return 0;
}

}  // namespace reelquad::fuzzing
