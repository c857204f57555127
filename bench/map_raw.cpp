// bench/map_raw: raw grey frames to a .rqv movie, through the frame encoder with a chosen level
// mapping and the movie file writer. A bench tool for measuring mappings before
// and beside rqv make.
//
//   map_raw [--mapping search|none|ordered|diffuse] [--quality Q | --max-size BYTES]
//           WIDTHxHEIGHT RATE IN.gray OUT.rqv
//
// IN.gray holds frames of WIDTH × HEIGHT bytes, one a pixel, 0 black .. 255 white, as
//   ffmpeg -i SRC -vf fps=RATE,scale=W:H:flags=area,format=gray -f rawvideo IN.gray
// writes them. `search` (the default, rqv make's) is the search levels mapping at quality Q
// (default that of rqv make); --max-size finds the best quality whose file fits BYTES and prints
// it. The other three are reelquad's own reductions,
// applied to the same grey frames. The movie is written beside OUT.rqv and renamed over it only
// when complete. Status 0 written, 1 failed (a line on standard error), 2 bad usage.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "encode/frame_buffers.h"
#include "encode/frame_encoder.h"
#include "encode/quality.h"
#include "encode/quality_budget.h"
#include "files/native_files.h"
#include "rqv/movie_file.h"

namespace {

using namespace reelquad;

int usage() {
  static_cast<void>(std::fprintf(
      stderr,
      "usage: map_raw [--mapping search|none|ordered|diffuse] [--quality Q | --max-size "
      "BYTES] WIDTHxHEIGHT RATE IN.gray OUT.rqv\n"));
  return 2;
}

int fail(const std::string& what) {
  static_cast<void>(std::fprintf(stderr, "map_raw: %s\n", what.c_str()));
  return 1;
}

// The frames of a raw grey file, replayable from the start.
class raw_file final : public grey_replay {
 public:
  explicit raw_file(const std::string& name) : in_(name, std::ios::binary) {}
  bool good() const { return static_cast<bool>(in_); }
  bool rewind() override {
    in_.clear();
    in_.seekg(0);
    return static_cast<bool>(in_);
  }
  bool next(std::span<std::uint8_t> frame) override {
    return static_cast<bool>(in_.read(reinterpret_cast<char*>(frame.data()),
                                      static_cast<std::streamsize>(frame.size())));
  }

 private:
  std::ifstream in_;
};

// A whole number written in decimal, all of `text`.
bool whole(std::string_view text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The command line, or nothing when it is not one map_raw takes.
struct request {
  level_mapping mapping = level_mapping::search;
  double quality = default_quality;
  std::int64_t max_size = -1;
  int width = 0, height = 0, rate = 0;
  std::string in_name, out_name;
};

std::optional<request> parse(int argc, char** argv) {
  request r;
  std::string_view mapping = "search";
  int i = 1;
  for (; i < argc && std::string_view(argv[i]).starts_with("--"); i += 2) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    if (option == "--mapping") {
      mapping = argv[i + 1];
    } else if (option == "--quality") {
      r.quality = std::strtod(argv[i + 1], nullptr);
    } else if (option == "--max-size") {
      r.max_size = std::strtoll(argv[i + 1], nullptr, 10);
    } else {
      return std::nullopt;
    }
  }
  if (argc - i != 4) return std::nullopt;
  const std::string_view size = argv[i];
  const std::size_t x = size.find('x');
  if (x == std::string_view::npos || !whole(size.substr(0, x), r.width) ||
      !whole(size.substr(x + 1), r.height) || !whole(argv[i + 1], r.rate))
    return std::nullopt;
  r.in_name = argv[i + 2];
  r.out_name = argv[i + 3];
  const auto named = std::find_if(mapping_names.begin(), mapping_names.end(),
                                  [&](const mapping_name& n) { return n.name == mapping; });
  if (named == mapping_names.end()) return std::nullopt;
  r.mapping = named->mapping;
  if (r.max_size >= 0 && r.mapping != level_mapping::search) return std::nullopt;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<request> parsed = parse(argc, argv);
  if (!parsed) return usage();
  const auto& [chosen, given_quality, max_size, width, height, rate, in_name, out_name] = *parsed;
  double quality = given_quality;
  if (!valid_frame_size(width, height))
    return fail("the size must be at most 160x100, the width a multiple of 4");

  raw_file in(in_name);
  if (!in.good()) return fail(in_name + ": cannot open");
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::error_code ec;
  const auto in_size = std::filesystem::file_size(in_name, ec);
  if (ec) return fail(in_name + ": " + ec.message());
  const auto frames = static_cast<std::int32_t>(in_size / pixels);

  if (max_size >= 0) {
    const budget_result r = fit_budget(in, width, height, max_size);
    if (r.result == budget_result::outcome::unreadable) return fail(in_name + ": cannot replay");
    if (r.result == budget_result::outcome::over_budget)
      return fail("even the smallest setting makes " + std::to_string(r.size) + " bytes, over " +
                  std::to_string(max_size));
    quality = r.quality;
    static_cast<void>(std::fprintf(
        stderr, "map_raw: quality %.4f, %lld bytes for a budget of %lld (%d passes)\n", quality,
        static_cast<long long>(r.size), static_cast<long long>(max_size), r.passes));
  }

  movie_file movie(native_files());
  if (!movie.create(out_name, {width, height, frames, static_cast<std::uint16_t>(rate)}))
    return fail(movie.error());
  frame_encoder encoder(width, height, chosen, quality);
  const auto grey = std::make_unique<frame_bytes>();
  const auto frame = std::span(*grey).first(pixels);
  in.rewind();
  std::int32_t written = 0;
  while (in.next(frame)) {
    const frame_record record = encoder.encode(frame);
    if (!movie.write_record(record.coder_id, record.payload)) break;
    ++written;
  }
  if (!movie.finish(written)) return fail(movie.error());
  return 0;
}
