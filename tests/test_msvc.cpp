// Microsoft Video 1 (16-bit) decoding to grey: the colour word to grey, the four kinds of code,
// the flag layout of a block, the block walk from the bottom-left block upwards, the end of a
// frame, and what a frame may never do (read past its payload, write outside the picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "encode/frame_buffers.h"
#include "reelquad/msvc.h"
#include "tests/support/bytes.h"
#include "tests/support/exact_bytes.h"

namespace reelquad {
namespace {

using testing::bytes;
using testing::concat;
using testing::exact_bytes;

// ---- Building payloads -------------------------------------------------------------------------

constexpr std::uint16_t rgb(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint16_t>((r << 10) | (g << 5) | b);
}
// A colour word whose grey is exactly 8 × k (k = 0..31).
constexpr std::uint16_t grey_word(unsigned k) {
  return rgb(k, k, k);
}
constexpr std::uint8_t grey_of(unsigned k) {
  return static_cast<std::uint8_t>(8 * k);
}

// Codes appended in stream order; each checks that it really is the kind it claims to be.
class codes {
 public:
  codes& skip(int blocks) {  // 0..1023
    out_.push_back(static_cast<std::uint8_t>(blocks & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(0x84 + (blocks >> 8)));
    return *this;
  }
  // A one-colour block; bit 15 is set here, as the code requires, and red must not be 1 (that
  // would make the high byte 0x84..0x87, a skip).
  codes& one(std::uint16_t word) {
    word |= 0x8000;
    EXPECT_FALSE((word >> 8) >= 0x84 && (word >> 8) <= 0x87) << "not a one-colour word";
    return u16(word);
  }
  codes& two(std::uint8_t flags0, std::uint8_t flags1, std::uint16_t a, std::uint16_t b) {
    EXPECT_LT(flags1, 0x80) << "b1 of a two-colour block";
    EXPECT_EQ(a & 0x8000, 0) << "bit 15 of colour A";
    out_.push_back(flags0);
    out_.push_back(flags1);
    return u16(a).u16(b);
  }
  codes& eight(std::uint8_t flags0, std::uint8_t flags1, std::array<std::uint16_t, 8> c) {
    EXPECT_LT(flags1, 0x80) << "b1 of an eight-colour block";
    out_.push_back(flags0);
    out_.push_back(flags1);
    c[0] |= 0x8000;
    for (const auto w : c) u16(w);
    return *this;
  }
  codes& raw(std::initializer_list<std::uint8_t> b) {
    for (const std::uint8_t v : b) out_.push_back(v);
    return *this;
  }
  const bytes& data() const { return out_; }

 private:
  codes& u16(std::uint16_t w) {
    out_.push_back(static_cast<std::uint8_t>(w));
    out_.push_back(static_cast<std::uint8_t>(w >> 8));
    return *this;
  }
  bytes out_;
};

// ---- Canvases ----------------------------------------------------------------------------------

// On the heap, so that a write before or past the 16000 bytes trips the sanitizer.
std::unique_ptr<frame_bytes> canvas_filled(std::uint8_t value) {
  auto c = std::make_unique<frame_bytes>();
  c->fill(value);
  return c;
}

std::unique_ptr<frame_bytes> canvas_random(std::mt19937& rng) {
  auto c = std::make_unique<frame_bytes>();
  testing::fill_random(*c, rng);
  return c;
}

std::unique_ptr<frame_bytes> copy_of(const frame_bytes& c) {
  return std::make_unique<frame_bytes>(c);
}

void decode(const bytes& payload, frame_bytes& canvas, int width, int height) {
  decode_msvc(exact_bytes(payload).span(), canvas, width, height);
}

// Paints the 4x4 block whose bottom row is `y` and left column `x`, clipped to the picture;
// `pixel(r, c)` gives the grey of the block's row r (0 top) and column c.
template <typename F>
void paint_block(frame_bytes& canvas, int width, int height, int x, int y, F pixel) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const int row = y - 3 + r, col = x + c;
      if (row >= 0 && row < height && col >= 0 && col < width)
        canvas[row * width + col] = pixel(r, c);
    }
}

void paint_block(frame_bytes& canvas, int width, int height, int x, int y, std::uint8_t grey) {
  paint_block(canvas, width, height, x, y, [&](int, int) { return grey; });
}

// ---- An independent decoder --------------------------------------------------------------------

std::uint8_t reference_gbyte(unsigned word) {
  const unsigned r = (word >> 10) & 31, g = (word >> 5) & 31, b = word & 31;
  return static_cast<std::uint8_t>((8 * r + 8 * g + 8 * b) / 3);
}

// Whether the flag of the block's pixel at row r (0 top) and column c is set: b0 holds the bottom
// two rows, b1 the top two, bit 0 leftmost, the lower row in the low nibble.
bool flag_at(std::uint8_t b0, std::uint8_t b1, int r, int c) {
  const int from_bottom = 3 - r;
  const std::uint8_t byte = from_bottom < 2 ? b0 : b1;
  return (byte >> ((from_bottom % 2) * 4 + c)) & 1;
}

// A frame decoded the plain way, code by code, with every pixel clipped to the picture on its
// own, and the frame ending at the last whole code.
void reference_decode(std::span<const std::uint8_t> p, frame_bytes& canvas, int width, int height) {
  if (width < 0 || height < 0 || width > max_width || height > max_height) return;
  int x = 0, y = height - 1;
  std::size_t pos = 0;
  const std::size_t n = p.size();
  auto word = [&](std::size_t at) { return static_cast<unsigned>(p[at] | (p[at + 1] << 8)); };
  auto advance = [&] {
    if (x + 4 < width) {
      x += 4;
    } else {
      x = 0;
      y -= 4;
    }
  };
  for (;;) {
    if (n - pos < 2) return;
    const std::uint8_t b0 = p[pos], b1 = p[pos + 1];
    if (b1 >= 0x84 && b1 <= 0x87) {
      for (int k = (b1 - 0x84) * 256 + b0; k > 0; --k) {
        x += 4;
        if (x >= width) {
          x = 0;
          y -= 4;
        }
      }
      pos += 2;
    } else if (b1 >= 0x80) {
      paint_block(canvas, width, height, x, y, reference_gbyte(word(pos)));
      pos += 2;
      advance();
    } else {
      if (n - pos < 4) return;
      if (!(word(pos + 2) & 0x8000)) {
        if (n - pos < 6) return;
        const std::uint8_t a = reference_gbyte(word(pos + 2)), b = reference_gbyte(word(pos + 4));
        paint_block(canvas, width, height, x, y,
                    [&](int r, int c) { return flag_at(b0, b1, r, c) ? a : b; });
        pos += 6;
      } else {
        if (n - pos < 18) return;
        std::uint8_t col[8];
        for (std::size_t k = 0; k < 8; ++k) col[k] = reference_gbyte(word(pos + 2 + 2 * k));
        paint_block(canvas, width, height, x, y, [&](int r, int c) {
          const int quadrant = (r < 2 ? 2 : 0) + (c < 2 ? 0 : 1);  // BL, BR, TL, TR
          const auto first = static_cast<std::size_t>(2 * quadrant);
          return flag_at(b0, b1, r, c) ? col[first] : col[first + 1];
        });
        pos += 18;
      }
      advance();
    }
    if (pos >= n || y < 0) return;
  }
}

// ---- Colour words to grey ----------------------------------------------------------------------

// The grey that a colour word paints, read back from the decoder: the word is colour B of a
// two-colour block with every flag clear (B is the one colour of a code that may hold any word),
// so the whole 4x4 picture takes it.
std::uint8_t painted_grey(std::uint16_t word) {
  auto canvas = canvas_filled(0x11);
  decode(codes().two(0x00, 0x00, grey_word(0), word).data(), *canvas, 4, 4);
  auto expected = canvas_filled(0x11);
  paint_block(*expected, 4, 4, 0, 3, (*canvas)[0]);
  EXPECT_EQ(*canvas, *expected) << "not one grey over the block";
  return (*canvas)[0];
}

TEST(Msvc, ColourWordToGreyTable) {
  const struct {
    std::uint16_t word;
    std::uint8_t grey;
  } cases[] = {
      {0x0000, 0},   {0x7FFF, 248}, {0xFFFF, 248}, {0x001F, 82}, {0x7C00, 82},  {0x03E0, 82},
      {0x0421, 8},   {0x8000, 0},   {0x8421, 8},   {0x0001, 2},  {0x0002, 5},   {0x0003, 8},
      {0x03FF, 165}, {0x7FE0, 165}, {0x7C1F, 165}, {0x0C63, 24}, {0xFC1F, 165},
  };
  for (const auto& c : cases)
    EXPECT_EQ(painted_grey(c.word), c.grey) << std::hex << "word 0x" << c.word;
}

// Over all 65536 words, in every place a code holds a colour (a one-colour code, colour A and B
// of a two-colour block, the eight colours of an eight-colour block): bit 15 never matters, and
// the grey depends on red + green + blue alone, taking the 94 values floor(8 × s / 3) for
// s = 0..93. A 16x4 picture of four blocks: one-colour, two-colour with B, two-colour with A,
// eight-colour; a word that cannot stand in a place (a one-colour word whose high byte is a skip,
// an A with bit 15 set) leaves its block to a skip.
TEST(Msvc, EveryColourWordGivesTheGreyOfItsSum) {
  std::set<int> seen;
  auto canvas = canvas_filled(0x11);
  auto expected = canvas_filled(0x11);
  for (unsigned w = 0; w <= 0xFFFF; ++w) {
    const auto word = static_cast<std::uint16_t>(w);
    const unsigned s = (w & 31) + ((w >> 5) & 31) + ((w >> 10) & 31);
    const auto grey = static_cast<std::uint8_t>(8 * s / 3);
    const bool one_colour = (w & 0x8000) != 0 && ((w >> 8) < 0x84 || (w >> 8) > 0x87);
    const bool colour_a = (w & 0x8000) == 0;
    codes payload;
    one_colour ? payload.one(word) : payload.skip(1);
    payload.two(0x00, 0x00, grey_word(0), word);
    colour_a ? payload.two(0xFF, 0x7F, word, word) : payload.skip(1);
    payload.eight(0x00, 0x00, {grey_word(0), word, word, word, word, word, word, word});
    // Only the picture's 64 samples are painted; a stray write elsewhere would stay and show.
    std::fill_n(canvas->begin(), 64, 0x11);
    decode(payload.data(), *canvas, 16, 4);
    std::fill_n(expected->begin(), 64, 0x11);
    for (int block = 0; block < 4; ++block)
      if ((block != 0 || one_colour) && (block != 2 || colour_a))
        paint_block(*expected, 16, 4, 4 * block, 3, grey);
    ASSERT_EQ(*canvas, *expected) << "word " << w;
    seen.insert((*canvas)[4]);
  }
  EXPECT_EQ(seen.size(), 94u);
  EXPECT_EQ(*seen.rbegin(), 248);
}

// ---- The flags of a block ----------------------------------------------------------------------

// Rows of a 4x4 block, top row first, one letter per pixel.
using pattern = std::array<std::string, 4>;

// Each block is tried twice: alone in a 4x4 picture, and as the second block of a 12x8 picture,
// where its rows lie 12 samples apart and blocks paint around it.
struct placement {
  const char* what;
  int width, height;
  int x, y;  // of the block under test
};
constexpr placement placements[] = {{"alone", 4, 4, 0, 3}, {"second of 12x8", 12, 8, 4, 7}};

// The payload with the code under test at `p`: a skip of one block before it when it is second.
bytes placed(const placement& p, const codes& code) {
  return p.x == 0 ? code.data() : concat({codes().skip(1).data(), code.data()});
}

// A two-colour block: b0 holds the bottom two rows, b1 the top two; in each byte bits 0-3 are the
// lower row, bit 0 leftmost. A set flag takes colour A, a clear one B. b1 is below 0x80 in a
// stream (0x80 and up is a one-colour or skip code), so the top-right flag is always clear; bit 7
// of b0 shows the painting of a flag byte's last bit.
TEST(Msvc, TwoColourBlockFlagLayouts) {
  const struct {
    std::uint8_t b0, b1;
    pattern rows;
  } cases[] = {
      {0x00, 0x00, {"BBBB", "BBBB", "BBBB", "BBBB"}},
      {0x01, 0x00, {"BBBB", "BBBB", "BBBB", "ABBB"}},
      {0xFF, 0x7F, {"AAAB", "AAAA", "AAAA", "AAAA"}},
      {0x08, 0x00, {"BBBB", "BBBB", "BBBB", "BBBA"}},
      {0x10, 0x00, {"BBBB", "BBBB", "ABBB", "BBBB"}},
      {0x80, 0x00, {"BBBB", "BBBB", "BBBA", "BBBB"}},
      {0x00, 0x01, {"BBBB", "ABBB", "BBBB", "BBBB"}},
      {0x00, 0x08, {"BBBB", "BBBA", "BBBB", "BBBB"}},
      {0x00, 0x10, {"ABBB", "BBBB", "BBBB", "BBBB"}},
      {0x00, 0x40, {"BBAB", "BBBB", "BBBB", "BBBB"}},
      {0xA5, 0x3C, {"AABB", "BBAA", "BABA", "ABAB"}},
  };
  for (const auto& c : cases) {
    for (const placement& p : placements) {
      SCOPED_TRACE(::testing::Message()
                   << std::hex << "flags " << int(c.b0) << " " << int(c.b1) << ", " << p.what);
      // Bit 15 of colour B is not looked at: it neither changes the kind nor the grey.
      for (const std::uint16_t b_word : {grey_word(5), std::uint16_t(grey_word(5) | 0x8000)}) {
        auto canvas = canvas_filled(0x11);
        decode(placed(p, codes().two(c.b0, c.b1, grey_word(25), b_word)), *canvas, p.width,
               p.height);
        auto expected = canvas_filled(0x11);
        paint_block(*expected, p.width, p.height, p.x, p.y, [&](int r, int col) {
          return c.rows[r][col] == 'A' ? grey_of(25) : grey_of(5);
        });
        EXPECT_EQ(*canvas, *expected);
      }
    }
  }
}

// An eight-colour block: the flags as in a two-colour block, and a pair of colours for each
// quadrant: C0/C1 bottom left, C2/C3 bottom right, C4/C5 top left, C6/C7 top right, the first of
// each pair for a set flag.
TEST(Msvc, EightColourBlockQuadrants) {
  std::array<std::uint16_t, 8> words;
  std::uint8_t g[8];
  for (int k = 0; k < 8; ++k) {
    // Bit 15 set on the other words too: only C0's is looked at.
    words[k] = static_cast<std::uint16_t>(grey_word(3 + 3 * k) | (k % 2 ? 0x8000 : 0));
    g[k] = grey_of(3 + 3 * k);
  }
  const struct {
    std::uint8_t b0, b1;
    std::array<std::array<int, 4>, 4> colour;  // C index per pixel, top row first
  } cases[] = {
      // All flags that a stream can set: C0, C2, C4, C6 by quadrant, except the top-right pixel
      // whose flag is bit 7 of b1.
      {0xFF, 0x7F, {{{4, 4, 6, 7}, {4, 4, 6, 6}, {0, 0, 2, 2}, {0, 0, 2, 2}}}},
      {0x00, 0x00, {{{5, 5, 7, 7}, {5, 5, 7, 7}, {1, 1, 3, 3}, {1, 1, 3, 3}}}},
      // b0 0xA5: bottom row set at columns 0 and 2, row above at 1 and 3; b1 0x3C: row y-2 set at
      // 2 and 3, top row at 0 and 1.
      {0xA5, 0x3C, {{{4, 4, 7, 7}, {5, 5, 6, 6}, {1, 0, 3, 2}, {0, 1, 2, 3}}}},
      // b0 0x0F: the bottom row set, the row above clear; b1 0x70: row y-2 clear, the top row set
      // but for its last pixel.
      {0x0F, 0x70, {{{4, 4, 6, 7}, {5, 5, 7, 7}, {1, 1, 3, 3}, {0, 0, 2, 2}}}},
  };
  for (const auto& c : cases) {
    for (const placement& p : placements) {
      SCOPED_TRACE(::testing::Message()
                   << std::hex << "flags " << int(c.b0) << " " << int(c.b1) << ", " << p.what);
      auto canvas = canvas_filled(0x11);
      decode(placed(p, codes().eight(c.b0, c.b1, words)), *canvas, p.width, p.height);
      auto expected = canvas_filled(0x11);
      paint_block(*expected, p.width, p.height, p.x, p.y,
                  [&](int r, int col) { return g[c.colour[r][col]]; });
      EXPECT_EQ(*canvas, *expected);
    }
  }
  // All flags a stream can set, in the 12x8 picture: C0 bottom left, C2 bottom right, C4 top
  // left, C6 top right.
  auto canvas = canvas_filled(0x11);
  decode(placed(placements[1], codes().eight(0xFF, 0x7F, words)), *canvas, 12, 8);
  EXPECT_EQ((*canvas)[7 * 12 + 4], g[0]);
  EXPECT_EQ((*canvas)[6 * 12 + 7], g[2]);
  EXPECT_EQ((*canvas)[5 * 12 + 5], g[4]);
  EXPECT_EQ((*canvas)[4 * 12 + 6], g[6]);
}

// ---- The kinds of code ------------------------------------------------------------------------

// The second byte decides the kind: 0x84..0x87 skip (b0 + 256 × (b1 - 0x84) blocks), every other
// value from 0x80 up is a one-colour block of the word b1:b0. An 8x4 picture of two blocks; the
// code under test comes first, a one-colour block of grey 8 × 20 after it.
TEST(Msvc, HighByteSelectsSkipOrOneColour) {
  const std::uint8_t after = grey_of(20);
  const struct {
    std::uint8_t b0, b1;
    std::optional<std::uint8_t> left, right;  // nullopt: left as it was
  } cases[] = {
      {0x00, 0x80, 0, after},                    // word 0x8000: black, bit 15 ignored
      {0x1F, 0x80, 82, after},                   // blue 31
      {0x00, 0x83, 64, after},                   // green 24
      {0xFF, 0x83, 165, after},                  // blue 31, green 31
      {0x00, 0x88, 5, after},                    // red 2
      {0xFF, 0xFF, 248, after},                  // all bits
      {0x00, 0x84, after, std::nullopt},         // skip 0: nothing moves, two bytes consumed
      {0x01, 0x84, std::nullopt, after},         // skip 1
      {0x02, 0x84, std::nullopt, std::nullopt},  // skip 2: the picture is done
      {0x00, 0x85, std::nullopt, std::nullopt},  // skip 256
      {0xFF, 0x87, std::nullopt, std::nullopt},  // skip 1023
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "code " << int(c.b0) << " " << int(c.b1));
    const bytes payload = codes().raw({c.b0, c.b1}).one(grey_word(20)).data();
    auto canvas = canvas_filled(0x11);
    decode(payload, *canvas, 8, 4);
    auto expected = canvas_filled(0x11);
    if (c.left) paint_block(*expected, 8, 4, 0, 3, *c.left);
    if (c.right) paint_block(*expected, 8, 4, 4, 3, *c.right);
    EXPECT_EQ(*canvas, *expected);
  }
}

// ---- Skips, the block walk and the end of a frame ----------------------------------------------

// On a 160x100 picture (40 x 25 blocks) skips count blocks along block rows, bottom row first; a
// skip that runs past the last block row ends the frame.
TEST(Msvc, SkipsOnAFullPicture) {
  const std::uint8_t g = grey_of(12);
  const struct {
    const char* what;
    bytes payload;
    std::vector<std::pair<int, int>> painted;  // (x, y) of the blocks painted with g
  } cases[] = {
      {"skip 1000, the whole frame", codes().skip(1000).data(), {}},
      {"skip 1000, then a block", codes().skip(1000).one(grey_word(12)).data(), {}},
      {"skip 1023, then a block", codes().skip(1023).one(grey_word(12)).data(), {}},
      {"skip 999, then the last block", codes().skip(999).one(grey_word(12)).data(), {{156, 3}}},
      {"skip 0, then the first block", codes().skip(0).one(grey_word(12)).data(), {{0, 99}}},
      {"skip 40: one block row", codes().skip(40).one(grey_word(12)).data(), {{0, 95}}},
      {"skip 39: the end of the bottom row",
       codes().skip(39).one(grey_word(12)).data(),
       {{156, 99}}},
      {"a block, skip 38, a block",
       codes().one(grey_word(12)).skip(38).one(grey_word(12)).data(),
       {{0, 99}, {156, 99}}},
      {"a block, skip 39, a block",
       codes().one(grey_word(12)).skip(39).one(grey_word(12)).data(),
       {{0, 99}, {0, 95}}},
      {"skips add up: 300 + 700, then a block",
       codes().skip(300).skip(700).one(grey_word(12)).data(),
       {}},
      {"skip 512 + 487, then a block",
       codes().skip(512).skip(487).one(grey_word(12)).data(),
       {{156, 3}}},
  };
  std::mt19937 rng(21);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto canvas = canvas_random(rng);
    auto expected = copy_of(*canvas);
    decode(c.payload, *canvas, 160, 100);
    for (const auto& [x, y] : c.painted) paint_block(*expected, 160, 100, x, y, g);
    EXPECT_EQ(*canvas, *expected);
  }
}

// Blocks go left to right along a block row, and the block rows go from the bottom of the picture
// up: on a 16x8 picture (4 x 2 blocks) eight one-colour codes land in that order.
TEST(Msvc, BlockWalkStartsBottomLeftAndGoesUp) {
  codes payload;
  for (unsigned k = 0; k < 8; ++k) payload.one(grey_word(2 + k));
  auto canvas = canvas_filled(0x11);
  decode(payload.data(), *canvas, 16, 8);
  auto expected = canvas_filled(0x11);
  for (int k = 0; k < 8; ++k)
    paint_block(*expected, 16, 8, 4 * (k % 4), 7 - 4 * (k / 4), grey_of(2 + k));
  EXPECT_EQ(*canvas, *expected);
  EXPECT_EQ((*canvas)[7 * 16 + 0], grey_of(2));   // bottom-left pixel: the first block
  EXPECT_EQ((*canvas)[0 * 16 + 15], grey_of(9));  // top-right pixel: the last block
}

// Width 8: two blocks per block row; after the second x returns to 0 and y drops by 4. After the
// fourth block the rows are used up and the frame ends, whatever follows in the payload.
TEST(Msvc, WidthEightAndTheEndAfterTheLastBlock) {
  const bytes payload = codes()
                            .one(grey_word(2))
                            .two(0x01, 0x00, grey_word(3), grey_word(4))
                            .one(grey_word(5))
                            .one(grey_word(6))
                            .one(grey_word(7))  // past the last block row
                            .skip(0)
                            .one(grey_word(8))
                            .data();
  auto canvas = canvas_filled(0x11);
  decode(payload, *canvas, 8, 8);
  auto expected = canvas_filled(0x11);
  paint_block(*expected, 8, 8, 0, 7, grey_of(2));
  paint_block(*expected, 8, 8, 4, 7,
              [](int r, int c) { return r == 3 && c == 0 ? grey_of(3) : grey_of(4); });
  paint_block(*expected, 8, 8, 0, 3, grey_of(5));
  paint_block(*expected, 8, 8, 4, 3, grey_of(6));
  EXPECT_EQ(*canvas, *expected);

  // The end test follows skips too: a skip of the whole picture ends the frame.
  auto skipped = canvas_filled(0x22);
  decode(codes().skip(4).one(grey_word(9)).data(), *skipped, 8, 8);
  EXPECT_EQ(*skipped, *canvas_filled(0x22));
}

// The canvas is the only memory between frames: on the first frame skipped blocks stay black,
// later a skipped block keeps the grey the last frame painted there.
TEST(Msvc, SkippedBlocksKeepTheCanvas) {
  auto canvas = canvas_filled(0);  // as the conversion loop sets it before the first frame
  auto expected = canvas_filled(0);

  // Frame 1 paints blocks 0 and 2 of the four in an 8x8 picture.
  decode(codes().one(grey_word(10)).skip(1).one(grey_word(11)).skip(1).data(), *canvas, 8, 8);
  paint_block(*expected, 8, 8, 0, 7, grey_of(10));
  paint_block(*expected, 8, 8, 0, 3, grey_of(11));
  EXPECT_EQ(*canvas, *expected);
  EXPECT_EQ((*canvas)[7 * 8 + 4], 0) << "skipped on the first frame: black";

  // Frame 2 paints only block 1; blocks 0 and 2 keep frame 1's grey, block 3 is still black.
  decode(codes().skip(1).one(grey_word(12)).skip(2).data(), *canvas, 8, 8);
  paint_block(*expected, 8, 8, 4, 7, grey_of(12));
  EXPECT_EQ(*canvas, *expected);

  // Frame 3 skips everything.
  decode(codes().skip(4).data(), *canvas, 8, 8);
  EXPECT_EQ(*canvas, *expected);
}

// ---- Payloads that end early -------------------------------------------------------------------

// A frame ends at its last whole code: nothing of a code cut short is painted, and no byte past
// the payload is read. An 8x4 picture: a one-colour block, then the cut code for the second block.
TEST(Msvc, CodeCutShortEndsTheFrame) {
  const bytes two = codes().two(0x5A, 0x25, grey_word(14), grey_word(15)).data();
  const bytes eight = codes()
                          .eight(0x5A, 0x25,
                                 {grey_word(1), grey_word(2), grey_word(3), grey_word(4),
                                  grey_word(5), grey_word(6), grey_word(7), grey_word(8)})
                          .data();
  const bytes first = codes().one(grey_word(9)).data();

  struct cut {
    const bytes* code;
    std::size_t kept;
  };
  std::vector<cut> cuts{{&two, 0}, {&two, 1}, {&eight, 1}};
  for (std::size_t k = 2; k < two.size(); ++k) cuts.push_back({&two, k});
  for (std::size_t k = 2; k < eight.size(); ++k) cuts.push_back({&eight, k});

  for (const auto& c : cuts) {
    SCOPED_TRACE(::testing::Message() << (c.code == &two ? "two" : "eight")
                                      << "-colour code cut to " << c.kept << " bytes");
    bytes payload = first;
    payload.insert(payload.end(), c.code->begin(),
                   c.code->begin() + static_cast<std::ptrdiff_t>(c.kept));
    auto canvas = canvas_filled(0x11);
    decode(payload, *canvas, 8, 4);
    auto expected = canvas_filled(0x11);
    paint_block(*expected, 8, 4, 0, 3, grey_of(9));
    EXPECT_EQ(*canvas, *expected);
  }

  // The same codes whole do paint the second block (the control for the table above).
  for (const bytes* code : {&two, &eight}) {
    bytes payload = first;
    payload.insert(payload.end(), code->begin(), code->end());
    auto whole = canvas_filled(0x11);
    auto reference = canvas_filled(0x11);
    decode(payload, *whole, 8, 4);
    reference_decode(payload, *reference, 8, 4);
    EXPECT_EQ(*whole, *reference);
    EXPECT_NE((*whole)[3 * 8 + 4], 0x11);
  }

  // Empty and one-byte payloads paint nothing.
  for (const bytes& payload : {bytes{}, bytes{0xFF}, bytes{0x00}}) {
    auto canvas = canvas_filled(0x11);
    decode(payload, *canvas, 160, 100);
    EXPECT_EQ(*canvas, *canvas_filled(0x11)) << payload.size() << " bytes";
  }
}

// ---- Pictures whose height is not a multiple of 4 ----------------------------------------------

// The top block row reaches above row 0: only its visible lower rows are painted, from the flags
// of those rows, and nothing is written outside rows 0..height-1.
TEST(Msvc, PartialTopBlockRowIsClipped) {
  // Height 6: block rows y = 5 (rows 2..5) and y = 1 (rows -2..1). The two-colour block's b0 paints
  // rows 1 (bits 0-3) and 0 (bits 4-7); b1 would be rows -1 and -2.
  {
    auto canvas = canvas_filled(0x11);
    decode(codes().one(grey_word(3)).two(0x21, 0x7F, grey_word(20), grey_word(4)).data(), *canvas,
           4, 6);
    auto expected = canvas_filled(0x11);
    const std::uint8_t a = grey_of(20), b = grey_of(4), g = grey_of(3);
    const std::uint8_t rows[6][4] = {{b, a, b, b}, {a, b, b, b}, {g, g, g, g},
                                     {g, g, g, g}, {g, g, g, g}, {g, g, g, g}};
    for (int i = 0; i < 24; ++i) (*expected)[i] = rows[i / 4][i % 4];
    EXPECT_EQ(*canvas, *expected);
  }
  // Height 6, width 8, an eight-colour block in the top row: the rows shown are its bottom
  // quadrants (C0..C3).
  {
    std::array<std::uint16_t, 8> words;
    for (int k = 0; k < 8; ++k) words[k] = grey_word(10 + k);
    auto canvas = canvas_filled(0x11);
    decode(codes().skip(2).eight(0x0F, 0x00, words).one(grey_word(2)).data(), *canvas, 8, 6);
    auto expected = canvas_filled(0x11);
    for (int c = 0; c < 4; ++c) {
      (*expected)[1 * 8 + c] = grey_of(c < 2 ? 10 : 12);  // row 1 = bottom row: flags set
      (*expected)[0 * 8 + c] = grey_of(c < 2 ? 11 : 13);  // row 0: flags clear
    }
    paint_block(*expected, 8, 6, 4, 1, grey_of(2));
    EXPECT_EQ(*canvas, *expected);
  }
  // Heights 1, 2, 3, 5 and 99 with a full picture of one-colour blocks: rows 0..height-1 are all
  // painted and nothing past them.
  for (const int height : {1, 2, 3, 5, 7, 97, 98, 99}) {
    SCOPED_TRACE(::testing::Message() << "height " << height);
    codes payload;
    for (int k = 0; k < 40 * 26; ++k) payload.one(grey_word(2 + k % 29));
    auto canvas = canvas_filled(0x11);
    decode(payload.data(), *canvas, 160, height);
    auto expected = canvas_filled(0x11);
    reference_decode(payload.data(), *expected, 160, height);
    EXPECT_EQ(*canvas, *expected);
    for (int i = 0; i < 160 * height; ++i) ASSERT_NE((*canvas)[i], 0x11) << "sample " << i;
    for (auto i = static_cast<std::size_t>(160 * height); i < max_pixels; ++i)
      ASSERT_EQ((*canvas)[i], 0x11) << "sample " << i;
  }
}

// Sizes that no stream can validly declare paint nothing.
TEST(Msvc, SizesOutsideThePicturePaintNothing) {
  const struct {
    int width, height;
  } sizes[] = {{164, 100}, {160, 104},   {161, 4},     {4, 101},     {-4, 8},     {8, -4},
               {-4, -4},   {INT_MIN, 4}, {4, INT_MIN}, {INT_MAX, 4}, {4, INT_MAX}};
  codes payload;
  for (int k = 0; k < 2000; ++k) payload.one(grey_word(7));
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    auto canvas = canvas_filled(0x11);
    decode(payload.data(), *canvas, s.width, s.height);
    EXPECT_EQ(*canvas, *canvas_filled(0x11));
  }
}

// ---- Random streams against the plain decoder --------------------------------------------------

bytes random_frame_codes(std::mt19937& rng, int blocks) {
  codes out;
  const int count = static_cast<int>(rng() % (blocks + 12));
  for (int k = 0; k < count; ++k) {
    const unsigned kind = rng() % 100;
    if (kind < 12) {
      out.skip(rng() % 20 == 0 ? static_cast<int>(rng() % 1024) : static_cast<int>(rng() % 6));
    } else if (kind < 40) {
      std::uint8_t b1;
      do b1 = static_cast<std::uint8_t>(0x80 + rng() % 0x80);
      while (b1 >= 0x84 && b1 <= 0x87);
      out.raw({static_cast<std::uint8_t>(rng()), b1});
    } else if (kind < 80) {
      out.two(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 0x80),
              static_cast<std::uint16_t>(rng() & 0x7FFF), static_cast<std::uint16_t>(rng()));
    } else {
      std::array<std::uint16_t, 8> words;
      for (auto& w : words) w = static_cast<std::uint16_t>(rng());
      out.eight(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 0x80), words);
    }
  }
  return out.data();
}

// Random mixes of all four kinds, at corner and random sizes (heights of every residue modulo 4,
// widths not all multiples of 4), on a canvas holding an earlier frame, often cut at a random byte:
// the whole 16000-byte canvas must equal the plain decoder's.
TEST(Msvc, MatchesPlainDecoderOnRandomStreams) {
  std::mt19937 rng(22);
  std::vector<std::pair<int, int>> sizes;
  for (int w : {0, 4, 8, 12, 156, 160})
    for (int h : {0, 1, 2, 3, 4, 5, 6, 7, 8, 97, 98, 99, 100}) sizes.emplace_back(w, h);
  for (int i = 0; i < 80; ++i)
    sizes.emplace_back(4 * static_cast<int>(rng() % 41), static_cast<int>(rng() % 101));
  for (int i = 0; i < 20; ++i)
    sizes.emplace_back(static_cast<int>(rng() % 161), static_cast<int>(rng() % 101));

  for (const auto& [width, height] : sizes) {
    for (int round = 0; round < 3; ++round) {
      const int blocks = ((width + 3) / 4) * ((height + 3) / 4);
      bytes payload = random_frame_codes(rng, blocks);
      if (round > 0 && !payload.empty()) payload.resize(rng() % payload.size());
      SCOPED_TRACE(::testing::Message() << width << "x" << height << ", " << payload.size()
                                        << " bytes, round " << round);
      auto canvas = canvas_random(rng);
      auto expected = copy_of(*canvas);
      decode(payload, *canvas, width, height);
      reference_decode(payload, *expected, width, height);
      ASSERT_EQ(*canvas, *expected);
    }
  }
}

}  // namespace
}  // namespace reelquad
