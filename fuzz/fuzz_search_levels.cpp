// Fuzz target: the search levels mapping with the coders, from any grey frames at any quality.
//
// Input: byte 0 picks the width (4 to 160, a multiple of 4), byte 1 the height (1 to 100),
// bytes 2 and 3 the quality (0 to 100, in steps of 1/655); the rest are the grey frames, read
// one after another and wrapped round to fill the last (one frame at least, six at most). Each
// frame is mapped against the frame the reader holds, coded by the converter's coder choice and
// written as a record of an in-memory .rqv file. The properties checked:
//   - the mapping writes nothing past the frame's packed bytes;
//   - the file reads back with the project's reader without a fault, one record per frame;
//   - every rebuilt frame is exactly the packed frame the mapping chose;
//   - a second mapping object gives the same frames again: nothing but the frames and the
//     quality decide them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame_buffers.h"
#include "frame_coders.h"
#include "fuzz_common.h"
#include "rqv/byte_io.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "search_levels.h"

namespace {

using namespace reelquad;
using fuzzing::require;

constexpr std::size_t max_frames = 6;
constexpr std::uint8_t untouched = 0xA5;

void append(std::vector<std::uint8_t>& to, std::span<const std::uint8_t> bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

struct buffers {
  frame_bytes grey{};
  packed_bytes mapped{};
  packed_bytes previous{};
  packed_bytes payload{};
  std::array<packed_bytes, max_frames> chosen{};
  search_levels mapping;
  search_levels again;
};

// The grey frame k of the input, wrapped round to fill the last.
void frame_at(std::span<const std::uint8_t> pixels, std::size_t k, std::size_t area,
              frame_bytes& grey) {
  for (std::size_t p = 0; p < area; ++p)
    grey[p] = pixels.empty() ? 0 : pixels[(k * area + p) % pixels.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  std::vector<std::uint8_t> file;
  append(file, file_header());
  append(file, stream_block(width, height, static_cast<std::int32_t>(frames), 15));
  for (std::size_t k = 0; k < frames; ++k) {
    frame_at(pixels, k, area, b->grey);
    b->mapped.fill(untouched);
    b->mapping.map(std::span(b->grey).first(area), width, height, b->previous, b->mapped);
    require(std::all_of(b->mapped.begin() + n, b->mapped.end(),
                        [](std::uint8_t v) { return v == untouched; }),
            "the mapping writes only the frame's packed bytes");
    b->chosen[k] = b->mapped;
    const coder_choice choice = choose_coder(b->mapped, b->previous, n, b->payload);
    append(file, record_header(choice.coder_id, choice.length));
    append(file, std::span(b->payload).first(static_cast<std::size_t>(choice.length)));
  }

  memory_source source(file);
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

  b->again.set_quality(quality);
  b->previous.fill(0);
  for (std::size_t j = 0; j < frames; ++j) {
    frame_at(pixels, j, area, b->grey);
    b->again.map(std::span(b->grey).first(area), width, height, b->previous, b->mapped);
    require(std::equal(b->chosen[j].begin(), b->chosen[j].begin() + n, b->mapped.begin()),
            "the same frames give the same levels again", "frame " + std::to_string(j));
    choose_coder(b->mapped, b->previous, n, b->payload);
  }
  return 0;
}
