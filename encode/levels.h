// Four-level reduction and two-bit packing.
//
// Takes: the work frame holding grey values (0 black .. 255 white), the width and the height.
// Gives: the work frame holding level codes (0 white, 1 grey 171, 2 grey 85, 3 black) by one of
// three reductions (or the unbiased ordered dither that the search mapping starts from), and the
// packed frame: four codes a byte, the leftmost pixel in the two
// highest bits, rows of width / 4 bytes with no gaps.
// Never: allocates, or touches bytes past width × height (except four_bands, which maps the whole
// work frame); sizes outside 0..160 × 0..100 change nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "encode/frame_buffers.h"
#include "encode/quality.h"

namespace reelquad {

// The 8x8 Bayer index matrix, indexed [column phase][row phase].
inline constexpr std::array<std::array<std::uint8_t, 8>, 8> dither_matrix{{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// The grey level of each level code; also the order in which diffuse tries them.
inline constexpr std::array<std::int32_t, 4> diffuse_levels{level_greys[0], level_greys[1],
                                                            level_greys[2], level_greys[3]};

// Four equal bands: 3 - v / 64. Maps all 16000 bytes.
void four_bands(frame_bytes& work_frame);

// Ordered dithering: the four_bands code where v / 4 is below the threshold, white elsewhere. The
// column phase runs on across the ends of rows; the row phase steps once per row.
void ordered(frame_bytes& work_frame, std::int32_t width, std::int32_t height);
// The same from the first width × height greys of `grey` (at least that many; else nothing
// changes) straight into the packed frame: what copying them into the work frame, ordered() and
// pack_levels() give there,
// without the codes a byte in between. The work frame is not touched. On a processor with AVX2,
// 32 pixels a step; ordered_packed_plain is its plain twin, pixel by pixel, which gives the same
// bytes on every processor.
void ordered_packed(std::span<const std::uint8_t> grey, packed_bytes& packed_frame,
                    std::int32_t width, std::int32_t height);
void ordered_packed_plain(std::span<const std::uint8_t> grey, packed_bytes& packed_frame,
                          std::int32_t width, std::int32_t height);

// Nearest of the four levels with the error carried to the next pixel of the row; each row
// starts with no error, and a tie goes to the brighter level.
void diffuse(frame_bytes& work_frame, std::int32_t width, std::int32_t height);

// The unbiased ordered dither, which the search mapping starts from: each pixel of `grey` (at
// least width × height bytes) into the level code of one of the two shades around it, by the
// same 8×8 pattern, so that over the 64 thresholds the shades average to the grey (ordered above
// lets white through instead, and is lighter than its source). One code a byte, in the first
// width × height bytes of `codes`. A size that is not a valid_frame_size, or a grey frame shorter
// than it, changes nothing.
//
// The pattern as three boundaries per pixel of a row. Between two neighbouring shades a and b
// (a darker), grey v takes b where (v - a) / (b - a) exceeds (t + 1/2) / 64, t the pixel's Bayer
// index (0..63), so that over the 64 indices the shades average to v. That is where 128 (v - a) >
// (2t + 1) (b - a), or v > a + floor((2t + 1) (b - a) / 128): pattern[y % 8][j][x] is that
// boundary between the shades of codes 3 - j and 2 - j at column x, and the code of a pixel
// counts, from black, the boundaries that its grey exceeds. The shades are the movie's own greys
// unless a screen's are given (lightest first, each darker than the one before).
using unbiased_pattern = std::array<std::array<std::array<std::uint8_t, max_width>, 3>, 8>;
constexpr unbiased_pattern make_unbiased_pattern(const std::array<std::uint8_t, 4>& greys) {
  unbiased_pattern table{};
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t x = 0; x < max_width; ++x) {
        const std::int32_t t = dither_matrix[x % 8][y];
        const std::int32_t dark = greys[3 - j];
        const std::int32_t step = greys[2 - j] - dark;
        table[y][j][x] = static_cast<std::uint8_t>(dark + (2 * t + 1) * step / 128);
      }
  return table;
}
inline constexpr unbiased_pattern default_unbiased_pattern = make_unbiased_pattern(level_greys);
void unbiased_ordered(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                      frame_bytes& codes,
                      const unbiased_pattern& pattern = default_unbiased_pattern);

// Runs the reduction that the mapping names; any value but none and diffuse (search among them:
// it is no reduction) dithers ordered.
void reduce(level_mapping mapping, frame_bytes& work_frame, std::int32_t width,
            std::int32_t height);

// Packs the first width × height level codes into the first width × height / 4 bytes of the
// packed frame, each code masked to its two low bits.
void pack_levels(const frame_bytes& work_frame, packed_bytes& packed_frame, std::int32_t width,
                 std::int32_t height);

}  // namespace reelquad
