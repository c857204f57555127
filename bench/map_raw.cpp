// bench/map_raw: raw grey frames to a .rqv movie, through a chosen level mapping and the
// converter's own coder choice and container writer. A bench tool for measuring mappings before
// and beside rqv make.
//
//   map_raw [--mapping search|stable|ordered|none|diffuse] [--quality Q | --max-size BYTES]
//           WIDTHxHEIGHT RATE IN.gray OUT.rqv
//
// IN.gray holds frames of WIDTH × HEIGHT bytes, one a pixel, 0 black .. 255 white, as
//   ffmpeg -i SRC -vf fps=RATE,scale=W:H:flags=area,format=gray -f rawvideo IN.gray
// writes them. `search` (the default) and `stable` are rqv make's mappings at quality Q (default
// that of rqv make); --max-size finds the best quality whose file fits BYTES and prints it. The
// other three are reelquad's own reductions, applied to the same grey frames. The movie is written
// to OUT.rqv.part and renamed over OUT.rqv only when complete. Status 0 written, 1 failed (a line
// on standard error), 2 bad usage.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "frame_buffers.h"
#include "frame_coders.h"
#include "levels.h"
#include "quality_budget.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "search_levels.h"
#include "stable_levels.h"

namespace {

using namespace reelquad;

int usage() {
  static_cast<void>(std::fprintf(
      stderr,
      "usage: map_raw [--mapping search|stable|ordered|none|diffuse] [--quality Q | --max-size "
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

struct state {
  frame_bytes grey{};
  frame_bytes work{};
  packed_bytes mapped{};
  packed_bytes previous{};
  packed_bytes payload{};
  stable_levels stable;
  search_levels search;
};

// A whole number written in decimal, all of `text`.
bool whole(std::string_view text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mapping = "search";
  double quality = default_quality;
  std::int64_t max_size = -1;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]).starts_with("--"); i += 2) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return usage();
    if (option == "--mapping") {
      mapping = argv[i + 1];
    } else if (option == "--quality") {
      quality = std::strtod(argv[i + 1], nullptr);
    } else if (option == "--max-size") {
      max_size = std::strtoll(argv[i + 1], nullptr, 10);
    } else {
      return usage();
    }
  }
  if (argc - i != 4) return usage();
  int width = 0, height = 0, rate = 0;
  const std::string_view size = argv[i];
  const std::size_t x = size.find('x');
  if (x == std::string_view::npos || !whole(size.substr(0, x), width) ||
      !whole(size.substr(x + 1), height) || !whole(argv[i + 1], rate))
    return usage();
  const std::string in_name = argv[i + 2];
  const std::string out_name = argv[i + 3];
  if (width <= 0 || height <= 0 || width > max_width || height > max_height || width % 4 != 0)
    return fail("the size must be at most 160x100, the width a multiple of 4");
  dither_mode mode = dither_mode::ordered;
  if (mapping == "none")
    mode = dither_mode::none;
  else if (mapping == "diffuse")
    mode = dither_mode::diffuse;
  else if (mapping != "search" && mapping != "stable" && mapping != "ordered")
    return usage();

  raw_file in(in_name);
  if (!in.good()) return fail(in_name + ": cannot open");
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::error_code ec;
  const auto in_size = std::filesystem::file_size(in_name, ec);
  if (ec) return fail(in_name + ": " + ec.message());
  const auto frames = static_cast<std::int32_t>(in_size / pixels);

  if (max_size >= 0) {
    if (mapping != "search") return usage();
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

  const std::string part = out_name + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return fail(part + ": cannot create");
    const auto put = [&](std::span<const std::uint8_t> bytes) {
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    };
    put(file_header());
    put(stream_block(width, height, frames, rate));
    const auto s = std::make_unique<state>();
    s->stable.set_quality(quality);
    s->search.set_quality(quality);
    const auto grey = std::span(s->grey).first(pixels);
    const std::int32_t n = width * height / 4;
    in.rewind();
    while (in.next(grey)) {
      if (mapping == "search") {
        s->search.map(grey, width, height, s->previous, s->mapped);
      } else if (mapping == "stable") {
        s->stable.map(grey, width, height, s->previous, s->mapped);
      } else {
        std::copy(grey.begin(), grey.end(), s->work.begin());
        reduce(mode, s->work, width, height);
        pack_levels(s->work, s->mapped, width, height);
      }
      const coder_choice choice = choose_coder(s->mapped, s->previous, n, s->payload);
      put(record_header(choice.coder_id, choice.length));
      put(std::span(s->payload).first(static_cast<std::size_t>(choice.length)));
    }
    out.close();
    if (!out) {
      std::filesystem::remove(part, ec);
      return fail(part + ": write failed");
    }
  }
  std::filesystem::rename(part, out_name, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return fail(out_name + ": " + ec.message());
  }
  return 0;
}
