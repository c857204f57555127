// The stable levels mapping: the brightness it keeps, the stillness it keeps, where it spends
// bytes, and the state it carries between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "frame_buffers.h"
#include "frame_coders.h"
#include "levels.h"
#include "stable_levels.h"

namespace reelquad {
namespace {

constexpr int width = max_width;
constexpr int height = max_height;
constexpr std::int32_t n = width * height / 4;

int code_at(const packed_bytes& p, int x, int y, int w = width) {
  const int i = y * w + x;
  return p[static_cast<std::size_t>(i / 4)] >> (6 - 2 * (i % 4)) & 3;
}

// A picture with what a clip holds: a soft gradient, a textured band, a dark block with sharp
// edges. `shift` moves the whole of it right by that many pixels.
std::vector<std::uint8_t> picture(int shift = 0) {
  std::vector<std::uint8_t> g(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int u = x - shift;
      int v = 30 + u + y / 2;
      if (y > 60) v += static_cast<int>(40 * std::sin(u * 0.7 + y * 0.3));
      if (u > 90 && u < 120 && y > 10 && y < 40) v = 12;
      g[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  return g;
}

// Maps `frames` one after another as a movie does: each result, coded by the coder choice,
// becomes what the reader holds. Returns every mapped frame and the coded length of each.
struct mapped_movie {
  std::vector<packed_bytes> frames;
  std::vector<std::int32_t> lengths;
};

mapped_movie map_movie(const std::vector<std::vector<std::uint8_t>>& frames, double quality) {
  auto mapping = std::make_unique<stable_levels>(quality);
  auto previous = std::make_unique<packed_bytes>();
  auto out = std::make_unique<packed_bytes>();
  auto payload = std::make_unique<packed_bytes>();
  mapped_movie movie;
  for (const auto& f : frames) {
    mapping->map(f, width, height, *previous, *out);
    movie.frames.push_back(*out);
    movie.lengths.push_back(choose_coder(*out, *previous, n, *payload).length);
  }
  return movie;
}

// The bytes that differ between two packed frames.
std::vector<int> changed_bytes(const packed_bytes& a, const packed_bytes& b) {
  std::vector<int> changed;
  for (int i = 0; i < n; ++i)
    if (a[static_cast<std::size_t>(i)] != b[static_cast<std::size_t>(i)]) changed.push_back(i);
  return changed;
}

// ---- Brightness --------------------------------------------------------------------------------

// The shades of a packed frame over each 8×8 block: the greatest distance of a block's mean from
// `v`, and whether any pixel shows a shade other than the two around v.
struct block_mix {
  double worst = 0;
  bool other_shade = false;
};

block_mix mix_of(const packed_bytes& p, int v) {
  const int lower = v >= 171 ? 171 : v >= 85 ? 85 : 0;
  const int upper = v >= 171 ? 255 : v >= 85 ? 171 : 85;
  block_mix m;
  for (int by = 0; by + 8 <= height; by += 8)
    for (int bx = 0; bx < width; bx += 8) {
      int sum = 0;
      for (int y = by; y < by + 8; ++y)
        for (int x = bx; x < bx + 8; ++x) {
          const int shown = level_greys[static_cast<std::size_t>(code_at(p, x, y))];
          m.other_shade |= shown != lower && shown != upper;
          sum += shown;
        }
      m.worst = std::max(m.worst, std::abs(sum / 64.0 - v));
    }
  return m;
}

// Every flat grey comes out as a mix of the two shades around it whose mean over each 8×8 block
// is the grey: no lighter or darker cast, unlike reelquad's ordered mapping. The pattern alone
// is exact to its step (1/64 of a shade step, 1.34); the mapping may keep a few bytes of a first
// frame as the reader's white where that is cheap and close, which keeps each block within one
// level step of the grey.
TEST(StableLevels, FlatGreyGivesTheRightMixInEvery8x8Block) {
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(testing::Message() << "grey " << v);
    const std::vector<std::uint8_t> flat(static_cast<std::size_t>(width * height),
                                         static_cast<std::uint8_t>(v));
    auto codes = std::make_unique<frame_bytes>();
    unbiased_ordered(flat, width, height, *codes);
    auto pattern = std::make_unique<packed_bytes>();
    pack_levels(*codes, *pattern, width, height);
    const block_mix fresh = mix_of(*pattern, v);
    EXPECT_FALSE(fresh.other_shade);
    EXPECT_LE(fresh.worst, 86 / 64.0);

    for (const double quality : {default_quality, 100.0}) {
      const block_mix mapped = mix_of(map_movie({flat}, quality).frames[0], v);
      EXPECT_LE(mapped.worst, 86) << "quality " << quality;
    }
  }
}

// ---- Stillness ---------------------------------------------------------------------------------

// A still picture gives the same frame twice: nothing to code but unchanged bytes; and so does a
// picture that only varies by the noise of a source (±1 grey). (At quality 0 the first frame is
// a rough one that the following frames refine: see the header.)
TEST(StableLevels, StillPictureGivesTheSameFrameAgain) {
  const auto still = picture();
  auto noisy = still;
  std::mt19937 rng(5);
  for (auto& v : noisy)
    v = static_cast<std::uint8_t>(std::clamp<int>(v + int(rng() % 3) - 1, 0, 255));
  for (const double quality : {30.0, default_quality, 80.0, 100.0}) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    const mapped_movie movie = map_movie({still, still, noisy, still}, quality);
    for (std::size_t k = 1; k < movie.frames.size(); ++k) {
      EXPECT_TRUE(changed_bytes(movie.frames[k], movie.frames[0]).empty()) << "frame " << k;
      // 4000 unchanged bytes: 32 unchanged-run bytes of the delta run form.
      EXPECT_EQ(movie.lengths[k], 32) << "frame " << k;
    }
  }
}

// ---- Where bytes are spent ---------------------------------------------------------------------

// A vertical edge that moves right by four pixels changes bytes only where it was and where it
// is now: nothing left of column 56 or right of column 71 on any row.
TEST(StableLevels, MovingEdgeChangesOnlyNearTheEdge) {
  const auto edge_at = [](int edge) {
    std::vector<std::uint8_t> g(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        g[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = x < edge ? 40 : 200;
    return g;
  };
  for (const double quality : {default_quality, 80.0, 100.0}) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    const mapped_movie movie = map_movie({edge_at(60), edge_at(64)}, quality);
    const std::vector<int> changed = changed_bytes(movie.frames[0], movie.frames[1]);
    EXPECT_FALSE(changed.empty()) << "the edge did not move";
    for (const int i : changed) {
      const int x = (i % (width / 4)) * 4;
      EXPECT_TRUE(x >= 56 && x < 72) << "byte " << i << " at column " << x;
    }
  }
}

// Fewer bytes for a lower quality on a moving picture, and always a movie that changes.
TEST(StableLevels, LowerQualitySpendsFewerBytesOnAPan) {
  std::vector<std::vector<std::uint8_t>> pan;
  pan.reserve(12);
  for (int k = 0; k < 12; ++k) pan.push_back(picture(k));
  std::int64_t before = INT64_MAX;
  for (const double quality : {100.0, 80.0, default_quality, 30.0, 0.0}) {
    const mapped_movie movie = map_movie(pan, quality);
    std::int64_t total = 0;
    for (const auto l : movie.lengths) total += l;
    EXPECT_LE(total, before) << "quality " << quality;
    before = total;
  }
}

// ---- State between frames ----------------------------------------------------------------------

// The result depends only on the frames since the movie started: two objects give the same
// movie, and an object that already mapped another movie starts afresh when it is handed a
// reference that is not its own last result.
TEST(StableLevels, SameFramesGiveTheSameMovieWhateverCameBefore) {
  std::vector<std::vector<std::uint8_t>> pan;
  pan.reserve(6);
  for (int k = 0; k < 6; ++k) pan.push_back(picture(2 * k));
  const mapped_movie once = map_movie(pan, default_quality);
  EXPECT_EQ(map_movie(pan, default_quality).frames, once.frames);

  auto used = std::make_unique<stable_levels>(default_quality);
  auto previous = std::make_unique<packed_bytes>();
  auto out = std::make_unique<packed_bytes>();
  auto payload = std::make_unique<packed_bytes>();
  for (int k = 0; k < 5; ++k) {  // another movie first
    used->map(picture(30 - 3 * k), width, height, *previous, *out);
    choose_coder(*out, *previous, n, *payload);
  }
  previous->fill(0);  // a new movie: the reader starts all white
  for (std::size_t k = 0; k < pan.size(); ++k) {
    used->map(pan[k], width, height, *previous, *out);
    EXPECT_EQ(*out, once.frames[k]) << "frame " << k;
    choose_coder(*out, *previous, n, *payload);
  }
}

// Sizes the mapping refuses leave the output as it was; a small size touches only its bytes.
TEST(StableLevels, SizesOutsideTheLimitsChangeNothing) {
  struct size_case {
    int w, h;
    std::size_t grey_bytes;
  };
  const size_case refused[] = {{0, 10, 0},      {8, 0, 0},         {6, 10, 60},
                               {164, 10, 1640}, {160, 101, 16160}, {8, 4, 31}};
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.grey_bytes << " bytes");
    const std::vector<std::uint8_t> grey(c.grey_bytes, 0);  // black, unlike the all-white output
    stable_levels mapping;
    auto previous = std::make_unique<packed_bytes>();
    auto out = std::make_unique<packed_bytes>();
    out->fill(0x5A);
    mapping.map(grey, c.w, c.h, *previous, *out);
    EXPECT_TRUE(std::all_of(out->begin(), out->end(), [](auto b) { return b == 0x5A; }));
  }

  const std::vector<std::uint8_t> black(std::size_t{8} * 3, 0);
  stable_levels mapping(100);
  auto previous = std::make_unique<packed_bytes>();
  auto out = std::make_unique<packed_bytes>();
  out->fill(0x5A);
  mapping.map(black, 8, 3, *previous, *out);
  EXPECT_TRUE(std::all_of(out->begin(), out->begin() + 6, [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(out->begin() + 6, out->end(), [](auto b) { return b == 0x5A; }));
}

}  // namespace
}  // namespace reelquad
