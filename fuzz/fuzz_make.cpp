// Fuzz target: rqv make's whole pipeline over any bytes, from memory to a movie in memory.
//
// The bytes go through the tool's own opening (an AVIOContext over a memory_input instead of a
// file descriptor, the same probe, refusals and callbacks), then FFmpeg's demuxing and decoding,
// the choice of picture for each output frame, the scaling to grey, the tone table, the level
// mapping, the coders and the container writer, onto an in-memory disk.
//
// The input's length picks the options, so that the same corpus reaches them all:
//   size % 4        the mapping: search, none, ordered, diffuse
//   size / 4 % 4    3: 2 decoder threads (frame threads, as the tool runs); else 1
//   size / 8 % 2    the tone table: none, or gamma 1.5 with contrast 1.2
// The decoders take their pictures through a memory budget, as the tool's do.
// Pictures are limited to 512 x 512 pixels and the movie to 1 s, so that one input costs
// milliseconds and a few megabytes; the limits are the tool's options, not another path.
//
// The properties checked after every input:
//   - open() fails with a reason, or gives a size the movie format holds (valid_frame_size) and
//     a frame rate from 1 to max_fps;
//   - the decoder ends without an error, or with a reason;
//   - a movie that is finished reads back with rqv_reader without a fault, with one record per
//     frame written, its size and rate those of the clip's facts.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "encode/quality.h"
#include "fuzz_common.h"
#include "rqv/format.h"
#include "rqv/make/make_decode.h"
#include "rqv/make/make_encode.h"
#include "rqv/make/make_input.h"
#include "rqv/make/make_memory.h"
#include "rqv/make/make_size.h"
#include "rqv/make/make_tone.h"
#include "rqv/reader.h"
#include "tests/support/memory_files.h"

namespace {

using reelquad::fuzzing::require;

constexpr std::int64_t fuzz_max_pixels = std::int64_t{512} * 512;
constexpr std::int64_t fuzz_duration_us = 1'000'000;

struct quiet_log {
  quiet_log() {
    rqv::set_ffmpeg_log(false, std::cerr);
    // As rqv make bounds each of FFmpeg's blocks by its memory budget, here by the fuzzer's
    // -malloc_limit_mb (fuzz/run.sh).
    rqv::limit_each_allocation(std::int64_t{64} << 20);
  }
};

void check_movie(std::span<const std::uint8_t> file, const rqv::clip_facts& facts,
                 std::int64_t frames) {
  reelquad::memory_source source(file);
  reelquad::rqv_reader reader(source);
  require(reader.read_headers(), "the movie's headers read back",
          reader.fault() ? reelquad::describe(*reader.fault()) : "");
  const reelquad::rqv_stream& s = reader.stream();
  require(s.width == facts.size.width && s.height == facts.size.height, "the movie's size");
  require(s.frame_rate == facts.fps, "the movie's rate");
  require(s.frame_count == frames, "the stream block holds the frames written");
  while (reader.next_frame()) {
  }
  require(!reader.fault(), "the movie's records read back",
          reader.fault() ? reelquad::describe(*reader.fault()) : "");
  require(reader.records_read() == frames, "one record per frame written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quiet_log quiet;
  const std::span<const std::uint8_t> input(data, size);

  static constexpr rqv::level_mapping mappings[] = {
      rqv::level_mapping::search, rqv::level_mapping::none, rqv::level_mapping::ordered,
      rqv::level_mapping::diffuse};
  const rqv::level_mapping mapping = mappings[size % 4];
  rqv::decode_options options;
  // Starting frame threads costs more than decoding most inputs: they run on a quarter.
  options.decoder_threads = size / 4 % 4 == 3 ? 2 : 1;
  // The tool's budget path (counted pictures, the share held while the streams are found);
  // under 64 MiB, so that the budget too refuses pictures, as -malloc_limit_mb does blocks.
  static rqv::memory_budget budget(std::int64_t{48} << 20);
  options.memory = &budget;
  options.max_source_pixels = fuzz_max_pixels;
  options.duration_us = fuzz_duration_us;
  rqv::tone_options tone;
  if (size / 8 % 2 == 1) {
    tone.gamma = 1.5;
    tone.contrast = 1.2;
  }

  rqv::grey_decoder decoder;
  if (!decoder.open(std::make_unique<rqv::memory_input>(input), "clip", options)) {
    require(!describe(decoder.failure()).empty(), "a failed open says why");
    return 0;
  }
  const rqv::clip_facts facts = decoder.facts();
  require(reelquad::valid_frame_size(facts.size.width, facts.size.height),
          "the movie's size is one the format holds");
  require(facts.fps >= 1 && facts.fps <= rqv::max_fps, "the frame rate is 1 to max_fps");

  reelquad::memory_files files("clip", {});
  rqv::movie_writer writer(facts.size, facts.fps, mapping, reelquad::default_quality, files);
  require(writer.create("clip.rqv", reelquad::if_exists::replace), "the movie is made",
          writer.error());
  const rqv::tone_table table = rqv::make_tone_table(tone, {});
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(facts.size.width) *
                                  static_cast<std::size_t>(facts.size.height));
  while (decoder.next(frame)) {
    rqv::apply_tone(table, frame);
    if (!writer.add_frame(frame)) return 0;  // the in-memory disk is full
  }
  if (decoder.failed() || writer.frames() == 0) return 0;
  require(writer.finish(), "the movie is finished", writer.error());
  require(files.misuse().empty(), "the writer uses its file soundly", files.misuse());
  check_movie(files.output(), facts, writer.frames());
  return 0;
}
