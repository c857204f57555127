#include "reelquad/msvc.h"

#include <algorithm>
#include <array>

namespace reelquad {

// Microsoft Video 1, 16-bit. A frame is a sequence of codes over 4x4 blocks, starting with the
// bottom-left block and going left to right, then up one block row. Each code starts with two
// bytes b0, b1; b1 decides its kind:
//   b1 0x84..0x87          skip (b1 - 0x84) * 256 + b0 blocks            2 bytes
//   b1 0x80..0x83, 0x88..  one colour: the word b1:b0                    2 bytes
//   b1 0x00..0x7F          b0, b1 are 16 flags, bottom row first, bit 0 leftmost; then
//                          A, B (A bit 15 clear): set flag A, clear B    6 bytes
//                          C0..C7 (C0 bit 15 set): one pair a quadrant  18 bytes
// Colour words are little-endian 15-bit RGB: bits 0-4 blue, 5-9 green, 10-14 red.

namespace {

constexpr std::size_t code_header = 2;    // b0, b1
constexpr std::size_t two_colour = 6;     // flags, A, B
constexpr std::size_t eight_colour = 18;  // flags, C0..C7

std::uint16_t word_at(std::span<const std::uint8_t> payload, std::size_t pos) {
  return static_cast<std::uint16_t>(payload[pos] | payload[pos + 1] << 8);
}

// Four pixels of one row from four flag bits, bit 0 leftmost; columns 0 and 1 take the left
// pair, columns 2 and 3 the right pair. `count` clips the row at the right edge of the picture.
void paint_row(std::uint8_t* row, unsigned bits, std::uint8_t clear_left, std::uint8_t clear_right,
               std::uint8_t set_left, std::uint8_t set_right, int count = 4) {
  const std::array<std::uint8_t, 4> pixels{
      (bits & 1u) != 0 ? set_left : clear_left, (bits & 2u) != 0 ? set_left : clear_left,
      (bits & 4u) != 0 ? set_right : clear_right, (bits & 8u) != 0 ? set_right : clear_right};
  std::copy_n(pixels.begin(), count, row);
}

// Grey of a 15-bit colour word (bits 0-4 blue, 5-9 green, 10-14 red; bit 15 ignored):
// (8 × red + 8 × green + 8 × blue) / 3, truncated. 0..248.
constexpr std::uint8_t grey_of_colour(std::uint16_t word) {
  const unsigned sum = (word & 0x1Fu) + ((word >> 5) & 0x1Fu) + ((word >> 10) & 0x1Fu);
  return static_cast<std::uint8_t>(sum * 8u / 3u);
}

// Painters of a block that lies whole inside the picture, writing into the canvas with rows of
// `width` samples; `index` is the block's bottom-left pixel, and the caller keeps every row they
// touch inside the picture.

// The whole block, four rows of four pixels: the row holding `index` and the three above it.
void paint_one_colour(frame_bytes& canvas, std::int32_t index, std::uint8_t grey,
                      std::int32_t width) {
  for (int r = 0; r < 4; ++r)
    std::fill_n(canvas.data() + index - static_cast<std::ptrdiff_t>(r) * width, 4, grey);
}

// Half a block, two rows of four pixels: the row holding `index` from flag bits 0-3 and the row
// above it from bits 4-7, bit 0 leftmost. A set flag takes set_left in columns 0-1 and set_right
// in columns 2-3, a clear one clear_left or clear_right.
void paint_four_colour(frame_bytes& canvas, std::int32_t index, std::uint8_t flags,
                       std::uint8_t clear_left, std::uint8_t clear_right, std::uint8_t set_left,
                       std::uint8_t set_right, std::int32_t width) {
  paint_row(canvas.data() + index, flags & 0xFu, clear_left, clear_right, set_left, set_right);
  paint_row(canvas.data() + index - width, flags >> 4, clear_left, clear_right, set_left,
            set_right);
}

// A block, whatever its kind: the flags of rows y, y-1 (b0) and y-2, y-3 (b1), and the colour
// pairs (clear left, clear right, set left, set right) of its lower and upper halves.
struct block {
  std::uint8_t low_flags;
  std::uint8_t high_flags;
  std::array<std::uint8_t, 4> low;
  std::array<std::uint8_t, 4> high;
};

void paint(frame_bytes& canvas, const block& b, std::int32_t x, std::int32_t y, std::int32_t width,
           std::int32_t height) {
  const std::int32_t index = y * width + x;
  if (y >= 3 && y < height && x + 4 <= width) {
    paint_four_colour(canvas, index, b.low_flags, b.low[0], b.low[1], b.low[2], b.low[3], width);
    paint_four_colour(canvas, index - 2 * width, b.high_flags, b.high[0], b.high[1], b.high[2],
                      b.high[3], width);
    return;
  }
  // A block that reaches past the picture (the top block row of a height that is not a multiple
  // of 4, or a width that is not): only its pixels inside the picture are painted.
  const int columns = std::min(4, width - x);
  for (int r = 0; r < 4; ++r) {
    const std::int32_t row = y - r;
    if (row < 0 || row >= height) continue;
    const unsigned bits = ((r < 2 ? b.low_flags : b.high_flags) >> (4 * (r & 1))) & 0xFu;
    const auto& c = r < 2 ? b.low : b.high;
    paint_row(canvas.data() + static_cast<std::ptrdiff_t>(row) * width + x, bits, c[0], c[1], c[2],
              c[3], columns);
  }
}

}  // namespace

void decode_msvc(std::span<const std::uint8_t> payload, frame_bytes& canvas, std::int32_t width,
                 std::int32_t height) {
  if (width <= 0 || height <= 0 || width > max_width || height > max_height) return;

  std::int32_t x = 0;           // left column of the current block
  std::int32_t y = height - 1;  // bottom row of the current block
  std::size_t pos = 0;
  const std::size_t size = payload.size();
  const auto next_block = [&] {
    x += 4;
    if (x >= width) {
      x = 0;
      y -= 4;
    }
  };

  // There is no end code: a frame ends when its payload is used up or its block rows are. A
  // code cut short by the end of the payload ends the frame at the last whole code.
  while (pos + code_header <= size) {
    const std::uint8_t b0 = payload[pos];
    const std::uint8_t b1 = payload[pos + 1];
    if (b1 >= 0x84 && b1 <= 0x87) {
      /* skip code */
      const int skip = (b1 - 0x84) * 256 + b0;
      for (int i = 0; i < skip && y >= 0; ++i) next_block();
      pos += code_header;
    } else if (b1 >= 0x80) {
      /* 1-colour encoding */
      const std::uint8_t g = grey_of_colour(static_cast<std::uint16_t>(b1 << 8 | b0));
      if (y >= 3 && x + 4 <= width) {
        paint_one_colour(canvas, y * width + x, g, width);
      } else {
        paint(canvas, {0, 0, {g, g, g, g}, {g, g, g, g}}, x, y, width, height);
      }
      pos += code_header;
      next_block();
    } else {
      if (pos + 4 > size) break;
      const std::uint16_t first = word_at(payload, pos + 2);
      if ((first & 0x8000u) == 0) {
        /* 2-colour encoding */
        if (pos + two_colour > size) break;
        const std::uint8_t a = grey_of_colour(first);
        const std::uint8_t b = grey_of_colour(word_at(payload, pos + 4));
        paint(canvas, {b0, b1, {b, b, a, a}, {b, b, a, a}}, x, y, width, height);
        pos += two_colour;
      } else {
        /* 8-colour encoding */
        if (pos + eight_colour > size) break;
        std::array<std::uint8_t, 8> c{};
        for (std::size_t k = 0; k < c.size(); ++k)
          c[k] = grey_of_colour(word_at(payload, pos + 2 + 2 * k));
        paint(canvas, {b0, b1, {c[1], c[3], c[0], c[2]}, {c[5], c[7], c[4], c[6]}}, x, y, width,
              height);
        pos += eight_colour;
      }
      next_block();
    }
    if (pos >= size || y < 0) break;
  }
}

}  // namespace reelquad
