// The per-pixel steps of the search levels mapping (search_levels.h): the loops that run over
// every pixel of a frame or of a row, written as plain element-wise integer work that compilers
// vectorise, and built for the x86-64 baseline, AVX2 and AVX-512 (vector_clones.h).
//
// Takes: grey frames, level codes and the filtered error, as the mapping lays them out.
// Gives: the shades each pixel may show, the filtered error of a frame, and the screen of a row
// (which pixels may gain by a change or a swap).
// Never: allocates, uses floating point or reads or writes outside the rows it is given. All
// arithmetic is in integers small enough for 32 bits, so every copy gives the same results on
// every machine.
#pragma once

#include <array>
#include <cstdint>

#include "rqv/format.h"

namespace reelquad::search {

// The shown grey of a level code: 255, 171, 85, 0. Also defined one step past either end (340
// and -85), so that a step's size can be taken before it is known to be allowed.
constexpr std::int32_t shade_of(std::int32_t code) {
  return 255 - 85 * code + static_cast<std::int32_t>(code == 1);
}
static_assert(shade_of(0) == level_greys[0] && shade_of(1) == level_greys[1] &&
              shade_of(2) == level_greys[2] && shade_of(3) == level_greys[3]);

// The eye's blur is a Gaussian of sigma 1 pixel; the cost works with its autocorrelation (the
// blur applied twice, a Gaussian of sigma sqrt 2). Its taps, in 64ths: round(64 × 0.2823,
// 0.2198, 0.1038, 0.0297), summing to 64; the next tap (0.005) is left out. In two dimensions the
// window is the product of two rows of taps, in 4096ths, so a uniform error of one grey filters
// to exactly 4096.
inline constexpr std::int32_t reach = 3;
inline constexpr std::int32_t side = 2 * reach + 1;
inline constexpr std::array<std::int32_t, reach + 1> taps{18, 14, 7, 2};
inline constexpr std::int32_t unit = 64 * 64;
inline constexpr std::int32_t centre = taps[0] * taps[0];     // a pixel with itself
inline constexpr std::int32_t neighbour = taps[0] * taps[1];  // with its right or lower neighbour
static_assert(taps[0] + 2 * (taps[1] + taps[2] + taps[3]) == 64);

// The filtered error has a margin of `margin` pixels on every side, so that the window of a
// change (reach pixels either way, rounded up to 8 columns) never leaves it.
inline constexpr std::int32_t margin = 4;
inline constexpr std::int32_t stride = max_width + 2 * margin;
inline constexpr std::size_t padded = static_cast<std::size_t>(stride) * (max_height + 2 * margin);
using error_image = std::array<std::int32_t, padded>;

// The state of each pixel that the search keeps, plane by plane. The planes the screen reads one
// pixel past a row's end (and so past the frame's) have a little room past the frame.
template <class T>
using padded_plane = std::array<T, max_pixels + 16>;
template <class T>
using plane = std::array<T, max_pixels>;
struct pixel_planes {
  padded_plane<std::uint8_t> codes{};       // the level code of each pixel, as searched
  padded_plane<std::uint8_t> reader{};      // the reader's code: the frame before, as shown
  padded_plane<std::uint8_t> still{};       // 1 where the grey hardly moved since the frame before
  padded_plane<std::int16_t> still_wide{};  // the same in 16 bits, for the screen
  padded_plane<std::int16_t> shown{};       // the shade of codes
  padded_plane<std::int16_t> reader_shown{};  // and of reader
  // What the bytes cost if the pixel changes while its byte shows the reader's (else 0).
  padded_plane<std::int32_t> away_cost{};
  plane<std::uint8_t> lightest{};            // the lightest code each pixel may show (the lowest)
  plane<std::uint8_t> darkest{};             // and the darkest (the highest)
  padded_plane<std::int16_t> light_limit{};  // their shades
  padded_plane<std::int16_t> dark_limit{};   //
  plane<std::uint8_t> lightest_before{};     // the limits of the frame before, as its
  plane<std::uint8_t> darkest_before{};      // neighbourhoods allowed them
  plane<std::uint8_t> pinned{};  // the code + 1 where the 3×3 neighbourhood is one shade, else 0
  plane<std::uint8_t> fresh{};   // the unbiased ordered dither of the frame
  plane<std::uint8_t> moved{};   // 1 where the grey under the pixel's byte moved
  plane<std::uint8_t> quiet{};  // 1 where no grey of the 3×3 neighbourhood moved by more than noise
};

// The lightest and the darkest code each pixel may show, and the pixels pinned to one shade,
// from the grey frame's 3×3 neighbourhoods (edge pixels repeated). `scratch` is of one frame.
struct neighbourhood_scratch {
  plane<std::uint8_t> least;
  plane<std::uint8_t> most;
  plane<std::uint16_t> sums;
  plane<std::uint8_t> calm;
};
void allow_shades(const std::uint8_t* grey, std::int32_t width, std::int32_t height,
                  neighbourhood_scratch& scratch, pixel_planes& planes);

// The pixels whose whole 3×3 neighbourhood (edge pixels repeated) moved by no more than
// `still_step` greys since the frame before: `planes.quiet`.
void find_quiet(const std::uint8_t* grey, const std::uint8_t* grey_before, std::int32_t width,
                std::int32_t height, std::int32_t still_step, neighbourhood_scratch& scratch,
                pixel_planes& planes);

// Where the search of each of the first `pixels` pixels starts, from the grey frame and the one
// before, the reader's codes, the moved bytes, the fresh dither and the limits (see
// search_levels.cpp); sets still, codes, shown, reader_shown and the limits' shades, and keeps
// the frame's own limits as the next frame's limits before. A pinned pixel's limits are its
// shade alone. In a new scene (`scene`), nothing is still.
void start_pixels(const std::uint8_t* grey, const std::uint8_t* grey_before, std::size_t pixels,
                  bool scene, std::int32_t still_step, pixel_planes& planes);

// The error (grey - shown) of every pixel, filtered by the 2-D window, into `filtered`, its
// margin set to 0; `error` and `rows` are scratch.
void filter_error(const std::uint8_t* grey, const std::int16_t* shown, std::int32_t width,
                  std::int32_t height, error_image& error, error_image& rows,
                  error_image& filtered);

// One row as the screen reads it: the filtered error of the row and of the next (the row itself
// on the last row), and the index of the row's first pixel and of the next row's (likewise).
struct screen_row {
  const std::int32_t* filtered;
  const std::int32_t* filtered_below;
  std::size_t row;
  std::size_t below;
  std::int32_t width;
  std::int32_t flicker;  // the charge for a change of a still pixel
  std::int32_t weight;   // of a byte
  std::int32_t least;    // the least gain worth a change
};

// Marks the pixels from..to-1 of a row that may lower the cost: bit 0 a change of level, bit 1 a
// swap with the right neighbour, bit 2 with the one below.
void screen(const pixel_planes& planes, const screen_row& row, std::int32_t from, std::int32_t to,
            std::int16_t* marks);

}  // namespace reelquad::search
