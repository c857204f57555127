// Grey to four level codes (plain bands, ordered dithering, error diffusion) and the packing of
// four codes a byte. Besides the hand-worked cases, each stage is checked against a plain
// per-pixel version over random frames and sizes, so that a faster rewrite of a loop is held to
// exactly the same output, bytes past the picture included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "encode/frame_buffers.h"
#include "encode/frame_encoder.h"
#include "encode/levels.h"
#include "tests/support/heap_frames.h"

namespace reelquad {
namespace {

// ---- Frames ------------------------------------------------------------------------------------

using testing::frame_filled;
using testing::frame_random;

std::unique_ptr<frame_bytes> copy_of(const frame_bytes& f) {
  return std::make_unique<frame_bytes>(f);
}

std::unique_ptr<packed_bytes> packed_filled(std::uint8_t value) {
  auto p = std::make_unique<packed_bytes>();
  p->fill(value);
  return p;
}

bool in_range(int width, int height) {
  return width >= 0 && height >= 0 && width <= max_width && height <= max_height;
}

// Sizes worth trying: every corner and a spread of random ones, widths of every residue modulo 8
// (the column phase of ordered dithering carries across rows).
std::vector<std::pair<int, int>> sizes_to_try(std::mt19937& rng, bool widths_of_four) {
  std::vector<std::pair<int, int>> sizes;
  for (int w : {0, 4, 8, 12, 16, 20, 152, 156, 160})
    for (int h : {0, 1, 2, 7, 8, 9, 99, 100}) sizes.emplace_back(w, h);
  for (int i = 0; i < 60; ++i)
    sizes.emplace_back(4 * static_cast<int>(rng() % 41), static_cast<int>(rng() % 101));
  if (!widths_of_four)
    for (int i = 0; i < 30; ++i)
      sizes.emplace_back(static_cast<int>(rng() % 161), static_cast<int>(rng() % 101));
  return sizes;
}

// Random greys with the interesting values over-represented: the band edges, 0, 255 and the two
// values on which diffusion ties.
std::unique_ptr<frame_bytes> greys_random(std::mt19937& rng) {
  static constexpr std::uint8_t special[] = {0,   42,  43,  63,  64,  127, 128,
                                             191, 192, 212, 213, 254, 255};
  auto f = std::make_unique<frame_bytes>();
  const unsigned mode = rng() % 3;
  const std::uint8_t flat = static_cast<std::uint8_t>(rng());
  for (auto& b : *f) {
    if (mode == 0)
      b = static_cast<std::uint8_t>(rng());
    else if (mode == 1)
      b = rng() % 4 == 0 ? special[rng() % std::size(special)] : static_cast<std::uint8_t>(rng());
    else
      b = rng() % 16 == 0 ? static_cast<std::uint8_t>(rng()) : flat;
  }
  return f;
}

// ---- Plain versions ----------------------------------------------------------------------------

// The 8x8 Bayer index matrix built from its 2x2 base (0 2 / 3 1): each step is 4 × the smaller
// matrix plus the base entry of the quadrant.
std::array<std::array<int, 8>, 8> bayer8() {
  const int base[2][2] = {{0, 2}, {3, 1}};
  std::array<std::array<int, 8>, 8> m{};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      m[i][j] = 16 * base[i % 2][j % 2] + 4 * base[(i / 2) % 2][(j / 2) % 2] + base[i / 4][j / 4];
  return m;
}

void reference_twobit(frame_bytes& f) {
  for (auto& v : f) v = static_cast<std::uint8_t>(v < 64 ? 3 : v < 128 ? 2 : v < 192 ? 1 : 0);
}

void reference_ordered(frame_bytes& f, int width, int height) {
  if (!in_range(width, height)) return;
  static const auto threshold = bayer8();
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      const int i = row * width + col;
      const int column_phase = i % 8;  // the phase runs on across the ends of rows
      const int t = threshold[column_phase][row % 8];
      const int v = f[i];
      const int band = v < 64 ? 3 : v < 128 ? 2 : v < 192 ? 1 : 0;
      f[i] = static_cast<std::uint8_t>(v / 4 < t ? band : 0);
    }
}

void reference_diffuse(frame_bytes& f, int width, int height) {
  if (!in_range(width, height)) return;
  const int levels[4] = {255, 171, 85, 0};
  for (int row = 0; row < height; ++row) {
    int error = 0;
    for (int col = 0; col < width; ++col) {
      const int i = row * width + col;
      const int value = f[i] + error;
      int best = 0;
      for (int k = 1; k < 4; ++k)  // a tie keeps the brighter, earlier level
        if (std::abs(levels[k] - value) < std::abs(levels[best] - value)) best = k;
      f[i] = static_cast<std::uint8_t>(best);
      error = value - levels[best];
    }
  }
}

void reference_topic(const frame_bytes& f, packed_bytes& out, int width, int height) {
  if (!in_range(width, height)) return;
  const int n = width / 4 * height;
  for (int j = 0; j < n; ++j)
    out[j] = static_cast<std::uint8_t>(((f[4 * j] & 3) << 6) | ((f[4 * j + 1] & 3) << 4) |
                                       ((f[4 * j + 2] & 3) << 2) | (f[4 * j + 3] & 3));
}

// ---- Tables ------------------------------------------------------------------------------------

TEST(Levels, DitherMatrixIsTheBayerIndexMatrix) {
  const auto m = bayer8();
  std::array<int, 64> seen{};
  for (int c = 0; c < 8; ++c)
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(dither_matrix[c][r], m[c][r]) << "column phase " << c << ", row phase " << r;
      ++seen[dither_matrix[c][r] % 64];
    }
  for (int t = 0; t < 64; ++t) EXPECT_EQ(seen[t], 1) << "threshold " << t;
  EXPECT_EQ(dither_matrix[0][1], 32);
  EXPECT_EQ(dither_matrix[1][0], 48);
  EXPECT_EQ(dither_matrix[7][0], 63);
  EXPECT_EQ(diffuse_levels, (std::array<std::int32_t, 4>{255, 171, 85, 0}));
}

// ---- four_bands
// ------------------------------------------------------------------------------------

TEST(Levels, TwobitBands) {
  const struct {
    std::uint8_t grey, code;
  } cases[] = {{0, 3},   {63, 3},  {64, 2},  {127, 2}, {128, 1},
               {191, 1}, {192, 0}, {255, 0}, {100, 2}, {171, 1}};
  for (const auto& c : cases) {
    auto f = frame_filled(c.grey);
    four_bands(*f);
    EXPECT_EQ((*f)[0], c.code) << "grey " << int(c.grey);
    EXPECT_EQ((*f)[max_pixels - 1], c.code) << "grey " << int(c.grey) << ", last byte";
  }
}

// four_bands has no size: all 16000 bytes are mapped, every grey value among them.
TEST(Levels, TwobitMapsTheWholeFrame) {
  auto f = std::make_unique<frame_bytes>();
  for (std::size_t i = 0; i < max_pixels; ++i) (*f)[i] = static_cast<std::uint8_t>(i * 7);
  auto expected = copy_of(*f);
  four_bands(*f);
  reference_twobit(*expected);
  EXPECT_EQ(*f, *expected);
}

// ---- ordered -----------------------------------------------------------------------------------

// Pure black passes the test everywhere except at the one cell whose threshold is 0: column and
// row both multiples of 8 on a 160-wide picture.
TEST(Levels, OrderedOnBlackAndWhite) {
  auto black = frame_filled(0);
  ordered(*black, 160, 100);
  for (int row = 0; row < 100; ++row)
    for (int col = 0; col < 160; ++col)
      ASSERT_EQ((*black)[row * 160 + col], row % 8 == 0 && col % 8 == 0 ? 0 : 3)
          << "row " << row << ", column " << col;

  // Grey 255 (255 / 4 = 63) never passes: all white; so does every grey from 192 up.
  for (const std::uint8_t g : {255, 192, 200}) {
    auto white = frame_filled(g);
    ordered(*white, 160, 100);
    for (int i = 0; i < 16000; ++i) ASSERT_EQ((*white)[i], 0) << "grey " << int(g) << ", " << i;
  }
}

// On an 8x8 block every threshold occurs once: grey 128 (128 / 4 = 32) is light grey where the
// threshold is above 32 (31 cells), white elsewhere; grey 100 (25) is dark grey at 38 cells.
TEST(Levels, OrderedOnAnEightByEightBlock) {
  const struct {
    std::uint8_t grey;
    std::uint8_t code;
    int coded, white;
  } cases[] = {{128, 1, 31, 33}, {100, 2, 38, 26}, {0, 3, 63, 1}, {63, 3, 48, 16}, {64, 2, 47, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "grey " << int(c.grey));
    auto f = frame_filled(c.grey);
    ordered(*f, 8, 8);
    int coded = 0, white = 0;
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        const std::uint8_t v = (*f)[row * 8 + col];
        const bool passes = c.grey / 4 < dither_matrix[col][row];
        EXPECT_EQ(v, passes ? c.code : 0) << "row " << row << ", column " << col;
        coded += v == c.code;
        white += v == 0;
      }
    EXPECT_EQ(coded, c.coded);
    EXPECT_EQ(white, c.white);
    for (std::size_t i = 64; i < max_pixels; ++i)
      ASSERT_EQ((*f)[i], c.grey) << "past the block, " << i;
  }
}

// The column phase is not reset at the start of a row: at width 4 the rows start alternately at
// phase 0 and phase 4, so black gives 0 only at the first pixel of rows 0, 8, 16, ...
TEST(Levels, OrderedColumnPhaseCarriesAcrossRows) {
  auto black = frame_filled(0);
  ordered(*black, 4, 100);
  for (int row = 0; row < 100; ++row)
    for (int col = 0; col < 4; ++col)
      ASSERT_EQ((*black)[row * 4 + col], row % 8 == 0 && col == 0 ? 0 : 3)
          << "row " << row << ", column " << col;

  // Grey 128 at width 4: row 1 uses table rows 4..7 of column 1 (thresholds 35, 19, 47, 31).
  auto mid = frame_filled(128);
  ordered(*mid, 4, 2);
  const std::uint8_t expected[8] = {0, 1, 0, 1, 1, 0, 1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*mid)[i], expected[i]) << "pixel " << i;

  // Width 12 (4 modulo 8): rows start at phases 0, 4, 0, 4, ...
  auto wide = frame_filled(0);
  ordered(*wide, 12, 16);
  for (int row = 0; row < 16; ++row)
    for (int col = 0; col < 12; ++col)
      ASSERT_EQ((*wide)[row * 12 + col], (row * 12 + col) % 8 == 0 && row % 8 == 0 ? 0 : 3)
          << "row " << row << ", column " << col;
}

// ---- diffuse -----------------------------------------------------------------------------------

// Rows worked by hand: each row starts with no error, so all rows of a flat frame are alike.
TEST(Levels, DiffuseRows) {
  const struct {
    std::uint8_t grey;
    std::vector<std::uint8_t> codes;
  } cases[] = {
      {128, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}},
      {200, {1, 0, 1, 1, 0, 1, 1, 0}},
      {100, {2, 2, 1, 2, 2, 2, 2, 2, 1, 2, 2, 2}},
      {213, {0, 1, 0, 1, 0, 1}},  // the other tie: 213 goes to 255
      {0, {3, 3, 3, 3}},
      {255, {0, 0, 0, 0}},
      {42, {3, 2, 3, 2}},  // 42 -> 0 (e 42), 84 -> 85 (e -1), 41 -> 0, 83 -> 85 (e -2) ...
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "grey " << int(c.grey));
    auto f = frame_filled(c.grey);
    diffuse(*f, 160, 100);
    for (std::size_t k = 0; k < c.codes.size(); ++k)
      EXPECT_EQ((*f)[k], c.codes[k]) << "pixel " << k;
    for (int row = 1; row < 100; ++row)
      ASSERT_TRUE(std::equal(f->begin(), f->begin() + 160, f->begin() + row * 160))
          << "row " << row << " differs from row 0";
    auto expected = frame_filled(c.grey);
    reference_diffuse(*expected, 160, 100);
    EXPECT_EQ(*f, *expected);
  }
}

// A frame of identical random rows gives identical rows of codes: nothing goes to the row below
// and nothing is carried over from the end of a row.
TEST(Levels, DiffuseStartsEveryRowAfresh) {
  std::mt19937 rng(31);
  for (const int width : {160, 4, 12, 36}) {
    SCOPED_TRACE(::testing::Message() << "width " << width);
    auto f = frame_filled(0x99);
    for (int col = 0; col < width; ++col) (*f)[col] = static_cast<std::uint8_t>(rng());
    for (int row = 1; row < 100; ++row) std::copy_n(f->begin(), width, f->begin() + row * width);
    diffuse(*f, width, 100);
    for (int row = 1; row < 100; ++row)
      ASSERT_TRUE(std::equal(f->begin(), f->begin() + width, f->begin() + row * width))
          << "row " << row;
    for (std::size_t i = width * 100; i < max_pixels; ++i) ASSERT_EQ((*f)[i], 0x99) << i;
  }
}

// ---- Sizes that change nothing -----------------------------------------------------------------

TEST(Levels, EmptyOrInvalidSizesChangeNothing) {
  const struct {
    int width, height;
  } sizes[] = {{0, 0},       {0, 100},     {160, 0},          {164, 100},   {160, 101},
               {-4, 4},      {4, -4},      {-8, -8},          {INT_MIN, 4}, {4, INT_MIN},
               {INT_MAX, 1}, {1, INT_MAX}, {INT_MAX, INT_MAX}};
  std::mt19937 rng(32);
  const auto before = frame_random(rng);
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    auto f = copy_of(*before);
    ordered(*f, s.width, s.height);
    EXPECT_EQ(*f, *before) << "ordered";
    diffuse(*f, s.width, s.height);
    EXPECT_EQ(*f, *before) << "diffuse";
    auto packed = packed_filled(0x5A);
    pack_levels(*before, *packed, s.width, s.height);
    EXPECT_EQ(*packed, *packed_filled(0x5A)) << "pack_levels";
  }
  // four_bands still maps all 16000 bytes whatever the picture's size.
  auto f = copy_of(*before);
  four_bands(*f);
  reference_twobit(*before);
  EXPECT_EQ(*f, *before);
}

// ---- Against the plain versions ----------------------------------------------------------------

TEST(Levels, OrderedAndDiffuseMatchPlainVersions) {
  std::mt19937 rng(33);
  for (const auto& [width, height] : sizes_to_try(rng, false)) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const auto before = greys_random(rng);

    auto f = copy_of(*before);
    auto expected = copy_of(*before);
    ordered(*f, width, height);
    reference_ordered(*expected, width, height);
    ASSERT_EQ(*f, *expected) << "ordered";

    f = copy_of(*before);
    expected = copy_of(*before);
    diffuse(*f, width, height);
    reference_diffuse(*expected, width, height);
    ASSERT_EQ(*f, *expected) << "diffuse";
  }
}

// Dithered and packed in one pass, from greys elsewhere, by the vector kernel and by its plain
// twin: the bytes of the ordered codes packed, the rest of the packed frame untouched; a size
// that is not a movie's, or greys fewer than the picture, change nothing.
TEST(Levels, OrderedPackedMatchesOrderedThenPacked) {
  std::mt19937 rng(37);
  auto sizes = sizes_to_try(rng, false);
  sizes.insert(sizes.end(), {{164, 100}, {160, 101}, {-4, 4}, {4, -4}, {INT_MAX, 1}, {6, 2}});
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const bool valid = valid_frame_size(width, height);
    const std::size_t pixels = valid ? std::size_t{1} * width * height : 0;
    const auto grey = greys_random(rng);
    auto codes = copy_of(*grey);
    reference_ordered(*codes, width, height);
    const auto before = packed_filled(static_cast<std::uint8_t>(rng()));
    auto expected = std::make_unique<packed_bytes>(*before);
    if (valid) reference_topic(*codes, *expected, width, height);
    for (const auto kernel : {ordered_packed, ordered_packed_plain}) {
      auto packed = std::make_unique<packed_bytes>(*before);
      kernel(std::span(*grey).first(pixels), *packed, width, height);
      ASSERT_EQ(*packed, *expected) << (kernel == ordered_packed ? "vector" : "plain");
      if (pixels > 0) {
        auto untouched = std::make_unique<packed_bytes>(*before);
        kernel(std::span(*grey).first(pixels - 1), *untouched, width, height);
        ASSERT_EQ(*untouched, *before) << "one grey short";
      }
    }
  }
}

// The mapping picks the reduction; any value but none and diffuse dithers ordered: search, which
// is no reduction, and values outside the enum.
TEST(Levels, ReduceRunsTheReductionOfTheMapping) {
  std::mt19937 rng(34);
  const auto before = greys_random(rng);
  const struct {
    level_mapping mode;
    int expect;  // 0 four_bands, 1 ordered, 2 diffuse
  } cases[] = {{level_mapping::none, 0},
               {level_mapping::ordered, 1},
               {level_mapping::diffuse, 2},
               {level_mapping::search, 1},
               {static_cast<level_mapping>(-1), 1},
               {static_cast<level_mapping>(INT32_MAX), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode));
    for (const auto& [width, height] : {std::pair{160, 100}, std::pair{12, 7}}) {
      auto f = copy_of(*before);
      reduce(c.mode, *f, width, height);
      auto expected = copy_of(*before);
      if (c.expect == 0) reference_twobit(*expected);
      if (c.expect == 1) reference_ordered(*expected, width, height);
      if (c.expect == 2) reference_diffuse(*expected, width, height);
      EXPECT_EQ(*f, *expected) << width << "x" << height;
    }
  }
}

// ---- unbiased_ordered --------------------------------------------------------------------------

// Every flat grey becomes a mix of the two shades around it whose mean over each 8×8 block is the
// grey to within the pattern's step (1/64 of a shade step): no lighter or darker cast, unlike
// ordered. Sizes it refuses, and a grey frame shorter than the size, change nothing.
TEST(Levels, UnbiasedOrderedKeepsTheGreyOfEvery8x8Block) {
  constexpr int w = 160, h = 96;
  auto codes = frame_filled(0);
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(::testing::Message() << "grey " << v);
    const std::vector<std::uint8_t> flat(w * h, static_cast<std::uint8_t>(v));
    unbiased_ordered(flat, w, h, *codes);
    const int lower = v >= 171 ? 171 : v >= 85 ? 85 : 0;
    const int upper = v >= 171 ? 255 : v >= 85 ? 171 : 85;
    double worst = 0;
    for (int by = 0; by < h; by += 8)
      for (int bx = 0; bx < w; bx += 8) {
        int sum = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            const std::uint8_t code = (*codes)[static_cast<std::size_t>(y * w + x)];
            ASSERT_LE(code, 3);
            const int shown = level_greys[code];
            ASSERT_TRUE(shown == lower || shown == upper) << "shade " << shown;
            sum += shown;
          }
        worst = std::max(worst, std::abs(sum / 64.0 - v));
      }
    EXPECT_LE(worst, 86 / 64.0);
  }

  const std::vector<std::uint8_t> grey(max_pixels, 128);
  const struct {
    int width, height;
    std::size_t grey_bytes;
  } refused[] = {{0, 10, max_pixels},  {6, 10, max_pixels}, {164, 10, max_pixels},
                 {8, 101, max_pixels}, {8, 0, max_pixels},  {160, 100, 160 * 100 - 1}};
  for (const auto& r : refused) {
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << ", " << r.grey_bytes);
    auto untouched = frame_filled(0xA5);
    unbiased_ordered(std::span(grey).first(r.grey_bytes), r.width, r.height, *untouched);
    EXPECT_TRUE(std::all_of(untouched->begin(), untouched->end(),
                            [](std::uint8_t b) { return b == 0xA5; }));
  }
}

// ---- pack_levels
// -------------------------------------------------------------------------------------

// The encoder's ordered mapping, rqv make's --dither ordered, is the unbiased pattern: over a
// picture of every grey, soft and sharp, its mean grey is the source's within 2, where the
// converter's own ordered reduction (the three-argument encoder) comes out lighter.
TEST(Levels, TheEncodersOrderedMappingKeepsTheSourcesGrey) {
  constexpr int w = 160, h = 100;
  std::vector<std::uint8_t> grey(w * h);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      grey[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(
          y < 50 ? (x * 255 / (w - 1) + y) % 256 : static_cast<int>(rng() % 256));
  const auto mean_shown = [&](frame_encoder& encoder) {
    encoder.encode(grey);
    const packed_bytes& frame = encoder.previous_frame();
    double sum = 0;
    for (std::size_t p = 0; p < grey.size(); ++p)
      sum += level_greys[static_cast<std::size_t>(frame[p / 4] >> (6 - 2 * (p % 4)) & 3)];
    return sum / static_cast<double>(grey.size());
  };
  double source = 0;
  for (const std::uint8_t v : grey) source += v;
  source /= static_cast<double>(grey.size());
  frame_encoder unbiased(w, h, level_mapping::ordered, 55);
  frame_encoder converters(w, h, level_mapping::ordered);
  EXPECT_NEAR(mean_shown(unbiased), source, 2);
  EXPECT_GT(mean_shown(converters), source + 10);
}

// The leftmost pixel goes to the two highest bits; only the two low bits of each code count.
TEST(Levels, TopicPacksFourCodesLeftmostHighest) {
  const struct {
    std::array<std::uint8_t, 4> codes;
    std::uint8_t packed;
  } cases[] = {
      {{3, 2, 1, 0}, 0xE4},    {{0, 0, 0, 3}, 0x03},
      {{3, 3, 3, 3}, 0xFF},    {{0, 0, 0, 0}, 0x00},
      {{1, 0, 0, 0}, 0x40},    {{0, 2, 0, 0}, 0x20},
      {{7, 0, 0, 0}, 0xC0},    {{0, 0, 0, 7}, 0x03},
      {{4, 5, 6, 7}, 0x1B},    {{0xFC, 0xFD, 0xFE, 0xFF}, 0x1B},
      {{0, 0xFF, 0, 0}, 0x30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.codes[0]) << " " << int(c.codes[1]) << " "
                                      << int(c.codes[2]) << " " << int(c.codes[3]));
    auto f = frame_filled(0xFF);
    std::copy(c.codes.begin(), c.codes.end(), f->begin());
    auto packed = packed_filled(0x5A);
    pack_levels(*f, *packed, 4, 1);  // one byte
    EXPECT_EQ((*packed)[0], c.packed);
    for (std::size_t i = 1; i < max_packed_length; ++i) ASSERT_EQ((*packed)[i], 0x5A) << i;
  }
}

// Only width × height / 4 bytes are written: 8x2 writes four and leaves the rest, 160x100 fills
// all 4000; source and destination run on across rows without a gap.
TEST(Levels, TopicWritesOnlyThePackedFrameLength) {
  auto f = frame_filled(0);
  const std::uint8_t codes[16] = {3, 2, 1, 0, 0, 0, 0, 3, 3, 3, 3, 3, 1, 1, 2, 2};
  std::copy(std::begin(codes), std::end(codes), f->begin());
  auto packed = packed_filled(0x5A);
  pack_levels(*f, *packed, 8, 2);
  const std::uint8_t expected[4] = {0xE4, 0x03, 0xFF, 0x5A};
  for (int j = 0; j < 4; ++j) EXPECT_EQ((*packed)[j], expected[j]) << "byte " << j;
  for (std::size_t i = 4; i < max_packed_length; ++i) ASSERT_EQ((*packed)[i], 0x5A) << i;

  std::mt19937 rng(35);
  auto full = frame_random(rng);
  auto all = packed_filled(0x5A);
  pack_levels(*full, *all, 160, 100);
  auto reference = packed_filled(0x5A);
  reference_topic(*full, *reference, 160, 100);
  EXPECT_EQ(*all, *reference);
  EXPECT_NE((*all)[3999], 0x5A);
}

TEST(Levels, TopicMatchesPlainVersion) {
  std::mt19937 rng(36);
  for (const auto& [width, height] : sizes_to_try(rng, true)) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const auto codes = frame_random(rng);  // stray high bits everywhere
    auto packed = std::make_unique<packed_bytes>();
    for (auto& b : *packed) b = static_cast<std::uint8_t>(rng());
    auto expected = std::make_unique<packed_bytes>(*packed);
    pack_levels(*codes, *packed, width, height);
    reference_topic(*codes, *expected, width, height);
    ASSERT_EQ(*packed, *expected);
  }
}

// ---- The stages in a row -----------------------------------------------------------------------

// Grey to packed bytes by each mode on a horizontal ramp: white on the right, black on the left,
// and codes that never exceed 3.
TEST(Levels, RampThroughEachModeAndPacking) {
  for (const auto mode : {level_mapping::none, level_mapping::ordered, level_mapping::diffuse}) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
    auto f = frame_filled(0);
    for (int row = 0; row < 100; ++row)
      for (int col = 0; col < 160; ++col)
        (*f)[row * 160 + col] = static_cast<std::uint8_t>(col * 255 / 159);
    reduce(mode, *f, 160, 100);
    for (int i = 0; i < 16000; ++i) ASSERT_LE((*f)[i], 3) << i;
    auto packed = packed_filled(0x5A);
    pack_levels(*f, *packed, 160, 100);
    for (int row = 0; row < 100; ++row) {
      // Diffusion may carry enough error into the last pixels to give light grey there.
      if (mode != level_mapping::diffuse) {
        EXPECT_EQ((*packed)[row * 40 + 39], 0x00) << "right edge (white), row " << row;
      }
      if (mode != level_mapping::ordered) {  // ordered lets white through at threshold 0
        EXPECT_EQ((*packed)[row * 40] >> 6, 3) << "left edge (black), row " << row;
      }
    }
  }
}

}  // namespace
}  // namespace reelquad
