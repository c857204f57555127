// The portable C decoder (player/rqv_play.c) beside the C++ reader on the same movies, in frames
// a second: the committed movies of tests/fixtures/player/ (every coder at its longest items, and
// a pan over a photograph at the default mapping and with ordered dither). The C decoder is fed
// the whole file at once and in 512-byte chunks (a card's sector); the C++ reader reads from
// memory through its own buffer. Each iteration plays the whole movie.
//
//   bin/reelquad_player_bench   (configure with -DCMAKE_BUILD_TYPE=Release -DREELQUAD_BENCH=ON)
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rqv/byte_io.h"
#include "rqv/reader.h"
#include "rqv_play.h"

// The loop variable of Google Benchmark's "for (auto _ : state)" is never meant to be read.
// NOLINTBEGIN(clang-analyzer-deadcode.DeadStores)
namespace {

std::vector<std::uint8_t> load(const char* name) {
  std::ifstream in(std::string(REELQUAD_FIXTURES) + "/player/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frames played, or 0 when the movie did not play to its end.
long play_c(const std::vector<std::uint8_t>& movie, std::size_t chunk, std::uint8_t* frame) {
  rqv_play p;
  rqv_play_init(&p, frame, RQV_PLAY_MAX_FRAME);
  std::size_t fed = 0;
  while (fed < movie.size()) {
    std::size_t size = movie.size() - fed < chunk ? movie.size() - fed : chunk;
    const std::uint8_t* at = movie.data() + fed;
    fed += size;
    while (size > 0) {
      std::size_t used = 0;
      const int event = rqv_play_feed(&p, at, size, &used);
      at += used;
      size -= used;
      if (event == RQV_PLAY_FRAME) benchmark::DoNotOptimize(frame[0]);
      if (event == RQV_PLAY_FAULT) return 0;
    }
  }
  return rqv_play_end(&p) == RQV_PLAY_END ? static_cast<long>(p.frames) : 0;
}

long play_cpp(const std::vector<std::uint8_t>& movie) {
  reelquad::memory_source source(movie);
  reelquad::rqv_reader reader(source);
  if (!reader.read_headers()) return 0;
  long frames = 0;
  while (reader.next_frame()) {
    benchmark::DoNotOptimize(reader.frame()[0]);
    ++frames;
  }
  return reader.fault() ? 0 : frames;
}

void report(benchmark::State& state, long frames) {
  if (frames == 0) state.SkipWithError("the movie did not play to its end");
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_play_c(benchmark::State& state, const char* name, std::size_t chunk) {
  const std::vector<std::uint8_t> movie = load(name);
  static std::uint8_t frame[RQV_PLAY_MAX_FRAME];
  long frames = 0;
  for (auto _ : state) frames = play_c(movie, chunk, frame);
  report(state, frames);
}

void BM_play_cpp(benchmark::State& state, const char* name) {
  const std::vector<std::uint8_t> movie = load(name);
  long frames = 0;
  for (auto _ : state) frames = play_cpp(movie);
  report(state, frames);
}

constexpr std::size_t whole = ~std::size_t{0};

}  // namespace
// NOLINTEND(clang-analyzer-deadcode.DeadStores)

#define PLAYER_BENCHMARKS(label, file)                      \
  BENCHMARK_CAPTURE(BM_play_cpp, label, file);              \
  BENCHMARK_CAPTURE(BM_play_c, label##_whole, file, whole); \
  BENCHMARK_CAPTURE(BM_play_c, label##_512, file, std::size_t{512})

PLAYER_BENCHMARKS(four_coders, "four_coders.rqv");
PLAYER_BENCHMARKS(pan_default, "pan.default.rqv");
PLAYER_BENCHMARKS(pan_ordered, "pan.ordered.rqv");

BENCHMARK_MAIN();
