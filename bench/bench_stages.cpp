// Microbenchmarks of the per-frame stages on a 160x100 frame: decoding to grey (uncompressed and
// Microsoft Video 1), the three reductions to level codes, the packing, the three coders with
// their size counts, and the coder choice. Each benchmark's time per iteration is the time of one
// frame through that stage.
//
// The stages that work in place (the reductions) and the coders (which end by copying the frame
// into the previous frame) need their input restored before every iteration; that copy is part of
// the time, and the copy_* benchmarks give its cost on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/frame_buffers.h"
#include "encode/frame_coders.h"
#include "encode/frame_encoder.h"
#include "encode/levels.h"
#include "encode/quality.h"
#include "reelquad/grey.h"
#include "reelquad/msvc.h"
#include "rqv/decode.h"

// The loop variable of Google Benchmark's "for (auto _ : state)" is never meant to be read.
// NOLINTBEGIN(clang-analyzer-deadcode.DeadStores)
namespace {

using namespace reelquad;
using bytes = std::vector<std::uint8_t>;

constexpr int width = max_width;    // pixels
constexpr int height = max_height;  // pixels
constexpr std::int32_t packed_length = width * height / 4;

// ---- A picture to work on ----------------------------------------------------------------------

// Small deterministic generator, so that every run measures the same bytes.
struct lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// One colour channel of a frame of a moving scene: soft gradients and stripes in the
// background, a bright disc that moves by a few pixels per frame, and a little sensor noise.
// Something like what a small clip holds: large smooth areas, some edges, some texture.
std::uint8_t scene(int x, int y, int channel, int frame, lcg& noise) {
  const double fx = x / 160.0, fy = y / 100.0;
  double v = 60 + 120 * fx * (1 - 0.5 * fy) + 25 * std::sin(x * 0.25 + channel) * (y > 60);
  const double dx = x - (40 + 3 * frame), dy = y - 45;
  if (dx * dx + dy * dy < 18 * 18) v = 230 - 20 * channel;
  if (x > 110 && x < 140 && y > 15 && y < 35) v = 20;  // a dark sign, never moving
  v += static_cast<int>(noise.next() % 5) - 2;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The frame as a 24-bit bottom-up payload: stored rows bottom first, blue green red.
bytes scene_payload(int frame) {
  lcg noise{42};
  bytes out;
  out.reserve(std::size_t{3} * width * height);
  for (int stored = 0; stored < height; ++stored) {
    const int y = height - 1 - stored;
    for (int x = 0; x < width; ++x)
      for (int channel = 0; channel < 3; ++channel)
        out.push_back(scene(x, y, channel, frame, noise));
  }
  return out;
}

frame_bytes scene_grey(int frame) {
  frame_bytes f{};
  grey(scene_payload(frame), width, height, f);
  return f;
}

packed_bytes scene_packed(int frame) {
  frame_bytes f = scene_grey(frame);
  ordered(f, width, height);
  packed_bytes p{};
  pack_levels(f, p, width, height);
  return p;
}

// ---- Microsoft Video 1 payloads ----------------------------------------------------------------

void push_word(bytes& out, std::uint16_t w) {
  out.push_back(static_cast<std::uint8_t>(w));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
}

std::uint16_t colour(std::uint32_t r) {
  return static_cast<std::uint16_t>(r & 0x7FFF);
}

// A frame written by hand with the mix an encoder gives a moving picture: runs of skipped blocks,
// flat one-colour blocks, two-colour blocks on edges and a few eight-colour blocks for detail.
bytes mixed_msvc_payload() {
  lcg rng{7};
  bytes out;
  const int blocks = (width / 4) * (height / 4);
  for (int b = 0; b < blocks;) {
    const std::uint32_t kind = rng.next() % 100;
    if (kind < 15) {
      const int run = std::min<int>(1 + static_cast<int>(rng.next() % 8), blocks - b);
      out.push_back(static_cast<std::uint8_t>(run));
      out.push_back(0x84);
      b += run;
      continue;
    }
    if (kind < 50) {
      std::uint16_t w = colour(rng.next()) | 0x8000;
      if ((w >> 8) >= 0x84 && (w >> 8) <= 0x87) w ^= 0x0800;  // not a skip
      push_word(out, w);
    } else if (kind < 85) {
      out.push_back(static_cast<std::uint8_t>(rng.next()));
      out.push_back(static_cast<std::uint8_t>(rng.next() & 0x7F));
      push_word(out, colour(rng.next()));
      push_word(out, colour(rng.next()));
    } else {
      out.push_back(static_cast<std::uint8_t>(rng.next()));
      out.push_back(static_cast<std::uint8_t>(rng.next() & 0x7F));
      push_word(out, colour(rng.next()) | 0x8000);
      for (int k = 1; k < 8; ++k) push_word(out, colour(rng.next()));
    }
    ++b;
  }
  return out;
}

// The video chunks ("##dc", "##db") of an AVI file's movie list, in order; empty when the file is
// not there.
std::vector<bytes> movie_chunks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<bytes> chunks;
  const std::string_view all(reinterpret_cast<const char*>(file.data()), file.size());
  std::size_t pos = all.find("movi");
  if (pos == std::string_view::npos) return chunks;
  for (pos += 4; pos + 8 <= file.size();) {
    const std::string_view id = all.substr(pos, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, file.data() + pos + 4, 4);  // little-endian machine
    if (size > file.size() - pos - 8) break;
    if (id.substr(2) == "dc" || id.substr(2) == "db")
      chunks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + size));
    if (id == "LIST") {
      pos += 12;  // step into a "rec " list
    } else {
      pos += 8 + size + (size & 1);
    }
  }
  return chunks;
}

// ---- Decoding to grey --------------------------------------------------------------------------

void BM_grey(benchmark::State& state) {
  const bytes payload = scene_payload(0);
  frame_bytes work{};
  for (auto _ : state) {
    grey(payload, width, height, work);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_grey);

void BM_decode_msvc_mixed(benchmark::State& state) {
  const bytes payload = mixed_msvc_payload();
  frame_bytes canvas{};
  for (auto _ : state) {
    decode_msvc(payload, canvas, width, height);
    benchmark::DoNotOptimize(canvas.data());
    benchmark::ClobberMemory();
  }
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_decode_msvc_mixed);

// Every frame of a committed ffmpeg clip in turn, the canvas carried on as in a conversion: one
// key frame, then inter frames with skips. Time per iteration is the mean time of a frame.
void BM_decode_msvc_clip(benchmark::State& state) {
  const std::vector<bytes> frames =
      movie_chunks(std::string(REELQUAD_FIXTURES) + "/msvc_testsrc2_160x100.avi");
  if (frames.empty()) {
    state.SkipWithError("tests/fixtures/msvc_testsrc2_160x100.avi not found");
    return;
  }
  frame_bytes canvas{};
  std::size_t k = 0;
  std::size_t total = 0;
  for (const auto& f : frames) total += f.size();
  for (auto _ : state) {
    decode_msvc(frames[k], canvas, width, height);
    benchmark::DoNotOptimize(canvas.data());
    benchmark::ClobberMemory();
    if (++k == frames.size()) k = 0;
  }
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["mean_payload_bytes"] =
      static_cast<double>(total) / static_cast<double>(frames.size());
}
BENCHMARK(BM_decode_msvc_clip);

// ---- Reductions and packing --------------------------------------------------------------------

void BM_copy_work_frame(benchmark::State& state) {
  const frame_bytes source = scene_grey(0);
  frame_bytes work{};
  for (auto _ : state) {
    work = source;
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_copy_work_frame);

template <void (*reduction)(frame_bytes&, std::int32_t, std::int32_t)>
void BM_reduction(benchmark::State& state) {
  const frame_bytes source = scene_grey(0);
  frame_bytes work{};
  for (auto _ : state) {
    work = source;
    reduction(work, width, height);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_reduction, ordered)->Name("BM_ordered");
BENCHMARK_TEMPLATE(BM_reduction, diffuse)->Name("BM_diffuse");

void BM_twobit(benchmark::State& state) {
  const frame_bytes source = scene_grey(0);
  frame_bytes work{};
  for (auto _ : state) {
    work = source;
    four_bands(work);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_twobit);

void BM_topic(benchmark::State& state) {
  frame_bytes codes = scene_grey(0);
  ordered(codes, width, height);
  packed_bytes packed{};
  for (auto _ : state) {
    pack_levels(codes, packed, width, height);
    benchmark::DoNotOptimize(packed.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_topic);

// ---- Coders ------------------------------------------------------------------------------------

// The frame and the one before it: the same scene, the disc moved by three pixels.
struct coder_input {
  packed_bytes frame = scene_packed(1);
  packed_bytes previous = scene_packed(0);
};

template <std::int32_t (*size_count)(const packed_bytes&, const packed_bytes&, std::int32_t)>
void BM_delta_size(benchmark::State& state) {
  const coder_input in;
  std::int32_t size = 0;
  for (auto _ : state) {
    size = size_count(in.frame, in.previous, packed_length);
    benchmark::DoNotOptimize(size);
  }
  state.counters["payload_bytes"] = size;
}
BENCHMARK_TEMPLATE(BM_delta_size, delta_run_size)->Name("BM_encode_delta1_size");
BENCHMARK_TEMPLATE(BM_delta_size, skip_literal_size)->Name("BM_encode_delta2_size");

void BM_encode_rle_size(benchmark::State& state) {
  const coder_input in;
  std::int32_t size = 0;
  for (auto _ : state) {
    size = run_length_size(in.frame, packed_length);
    benchmark::DoNotOptimize(size);
  }
  state.counters["payload_bytes"] = size;
}
BENCHMARK(BM_encode_rle_size);

void BM_copy_previous_frame(benchmark::State& state) {
  const coder_input in;
  packed_bytes previous{};
  for (auto _ : state) {
    previous = in.previous;
    benchmark::DoNotOptimize(previous.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_copy_previous_frame);

template <std::int32_t (*coder)(const packed_bytes&, packed_bytes&, std::int32_t,
                                std::span<std::uint8_t>)>
void BM_coder(benchmark::State& state) {
  const coder_input in;
  packed_bytes previous{};
  packed_bytes out{};
  std::int32_t length = 0;
  for (auto _ : state) {
    previous = in.previous;  // the coder ends by making the frame the previous one
    length = coder(in.frame, previous, packed_length, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.counters["payload_bytes"] = length;
}
BENCHMARK_TEMPLATE(BM_coder, encode_run_length)->Name("BM_encode_rle");
BENCHMARK_TEMPLATE(BM_coder, encode_delta_run)->Name("BM_encode_delta1");
BENCHMARK_TEMPLATE(BM_coder, encode_skip_literal)->Name("BM_encode_delta2");

void BM_choose_coder(benchmark::State& state) {
  const coder_input in;
  packed_bytes previous{};
  packed_bytes out{};
  coder_choice choice;
  for (auto _ : state) {
    previous = in.previous;
    choice = choose_coder(in.frame, previous, packed_length, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(choice);
    benchmark::ClobberMemory();
  }
  state.counters["coder_id"] = choice.coder_id;
  state.counters["payload_bytes"] = choice.length;
  // The figure counts only for a payload that rebuilds the frame it was made from.
  packed_bytes rebuilt = in.previous;
  if (rebuild_frame(choice.coder_id, std::span(out).first(static_cast<std::size_t>(choice.length)),
                    packed_length, rebuilt) ||
      !std::equal(rebuilt.begin(), rebuilt.begin() + packed_length, in.frame.begin()))
    state.SkipWithError("the payload does not rebuild the frame");
}
BENCHMARK(BM_choose_coder);

// ---- A whole frame -----------------------------------------------------------------------------

// Every stage of one uncompressed frame in the order of a conversion, ordered dithering: what the
// loop spends per frame outside reading and writing files.
void BM_frame_dib_ordered(benchmark::State& state) {
  const bytes payload = scene_payload(1);
  frame_bytes work{};
  packed_bytes packed{};
  packed_bytes previous = scene_packed(0);
  const packed_bytes previous_start = previous;
  packed_bytes out{};
  coder_choice choice;
  for (auto _ : state) {
    previous = previous_start;
    grey(payload, width, height, work);
    ordered(work, width, height);
    pack_levels(work, packed, width, height);
    choice = choose_coder(packed, previous, packed_length, out);
    benchmark::DoNotOptimize(choice);
    benchmark::ClobberMemory();
  }
  // A round trip: the record read back rebuilds the packed frame.
  packed_bytes rebuilt = previous_start;
  if (rebuild_frame(choice.coder_id, std::span(out).first(static_cast<std::size_t>(choice.length)),
                    packed_length, rebuilt) ||
      !std::equal(rebuilt.begin(), rebuilt.begin() + packed_length, packed.begin()))
    state.SkipWithError("the record does not rebuild the frame");
}
BENCHMARK(BM_frame_dib_ordered);

// ---- The frame encoder: grey frame to record ---------------------------------------------------

// What the converter and rqv make spend per frame after decoding: a 160x100 grey frame through
// the frame encoder (the level mapping, the packing and the coder choice) into a record (header
// and payload), the frame before carried on as in a movie. The frames are a moving scene of 16
// pictures in turn.
void BM_make_grey_to_record(benchmark::State& state) {
  const auto mapping = static_cast<level_mapping>(state.range(0));
  std::vector<frame_bytes> scene;
  for (int k = 0; k < 16; ++k) scene.push_back(scene_grey(k));
  frame_encoder encoder(width, height, mapping, default_quality);
  std::size_t k = 0;
  std::size_t bytes_out = 0;
  for (auto _ : state) {
    const frame_record record = encoder.encode(scene[k]);
    bytes_out += record_header_size + record.payload.size();
    benchmark::DoNotOptimize(record.payload.data());
    benchmark::ClobberMemory();
    if (++k == scene.size()) k = 0;
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["record_bytes"] =
      static_cast<double>(bytes_out) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_make_grey_to_record)
    ->Arg(static_cast<int>(level_mapping::none))
    ->Arg(static_cast<int>(level_mapping::ordered))
    ->Arg(static_cast<int>(level_mapping::diffuse))
    ->Arg(static_cast<int>(level_mapping::search))
    ->ArgName("mapping");

// The frame encoder with rqv make's search mapping over `frames` in turn, the
// frame before carried on as in a movie; the payload counter is the mean over the frames, and the
// last record must rebuild its frame.
template <level_mapping mapping>
void run_mapping(benchmark::State& state, const std::vector<frame_bytes>& frames) {
  frame_encoder encoder(width, height, mapping, default_quality);
  packed_bytes before{};
  frame_record record;
  std::size_t k = 0;
  std::int64_t bytes = 0;
  std::int64_t count = 0;
  for (auto _ : state) {
    before = encoder.previous_frame();
    record = encoder.encode(frames[k]);
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
    bytes += static_cast<std::int64_t>(record.payload.size());
    ++count;
    if (++k == frames.size()) k = 0;
  }
  state.counters["payload_bytes"] =
      count ? static_cast<double>(bytes) / static_cast<double>(count) : 0;
  if (rebuild_frame(record.coder_id, record.payload, packed_length, before) ||
      !std::equal(before.begin(), before.begin() + packed_length, encoder.previous_frame().begin()))
    state.SkipWithError("the record does not rebuild the frame");
}

// Frame after frame of the moving scene (16 frames, the disc moving three pixels a frame, then
// back to the first): what rqv make spends per frame between the decoder's grey frame and the
// record.
void BM_frame_search(benchmark::State& state) {
  std::vector<frame_bytes> frames;
  for (int k = 0; k < 16; ++k) frames.push_back(scene_grey(k));
  run_mapping<level_mapping::search>(state, frames);
}
BENCHMARK(BM_frame_search);

// The same over the frames of a real clip: the raw 160x100 grey frames of the file that the
// environment variable RQV_GREY_CLIP names (bench/make_clips.sh makes them, e.g.
// build/clips/moss.gray), in order and then again from the start. Skipped without it.
template <level_mapping mapping>
void BM_clip(benchmark::State& state) {
  const char* name = std::getenv("RQV_GREY_CLIP");
  std::ifstream in(name ? name : "", std::ios::binary);
  std::vector<frame_bytes> frames;
  for (frame_bytes f{};
       in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(width) * height);)
    frames.push_back(f);
  if (frames.empty()) {
    state.SkipWithError("set RQV_GREY_CLIP to a file of raw 160x100 grey frames");
    return;
  }
  state.counters["frames"] = static_cast<double>(frames.size());
  run_mapping<mapping>(state, frames);
}
BENCHMARK_TEMPLATE(BM_clip, level_mapping::search)->Name("BM_clip_search");

}  // namespace
// NOLINTEND(clang-analyzer-deadcode.DeadStores)
