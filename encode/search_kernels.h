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

#include <algorithm>
#include <array>
#include <cstdint>

#include "rqv/format.h"

namespace reelquad::search {

// The greys a screen shows for the four level codes, from the lightest (code 0) to the darkest,
// each darker than the one before, and what the search derives from them once: a movie stores
// codes, and the picture that looks right depends on the greys the screen gives them. A small
// screen whose middle levels sit at 190 and 100 wants other codes than one at 171 and 85.
struct shade_set {
  std::array<std::int32_t, 4> grey{};
  // Where the nearest code changes, from black up, each the sum of two neighbouring greys
  // (twice the grey halfway between them, so that no rounding is needed).
  std::array<std::int32_t, 3> between{};
  // The same halfway greys rounded down: the nearest code of a grey g counts those under g.
  std::array<std::int32_t, 3> halfway{};
  std::int32_t least_step = 0;  // the smallest step between neighbouring greys
  std::int32_t most_step = 0;   // and the largest
};

// Whether four greys, lightest first, are a screen's shades: each darker than the one before.
constexpr bool valid_shades(const std::array<std::uint8_t, 4>& greys) {
  return greys[0] > greys[1] && greys[1] > greys[2] && greys[2] > greys[3];
}

// The shade set of four valid greys (valid_shades), lightest first.
constexpr shade_set make_shade_set(const std::array<std::uint8_t, 4>& greys) {
  shade_set s;
  for (std::size_t c = 0; c < 4; ++c) s.grey[c] = greys[c];
  s.least_step = 255;
  for (std::size_t k = 0; k < 3; ++k) {
    // From black up: the boundary between code 3 - k and code 2 - k.
    const std::int32_t sum = s.grey[3 - k] + s.grey[2 - k];
    s.between[k] = sum;
    s.halfway[k] = sum / 2;
    const std::int32_t step = s.grey[2 - k] - s.grey[3 - k];
    s.least_step = std::min(s.least_step, step);
    s.most_step = std::max(s.most_step, step);
  }
  return s;
}

// The movie's own greys, 255, 171, 85 and 0, that a screen shows unless told otherwise.
inline constexpr shade_set default_shades = make_shade_set(level_greys);
static_assert(default_shades.least_step == 84 && default_shades.most_step == 86);
static_assert(default_shades.between == std::array<std::int32_t, 3>{85, 256, 426});
static_assert(default_shades.halfway == std::array<std::int32_t, 3>{42, 128, 213});

// The shade of a code (0..3) in a set, without a table lookup: the loops over every pixel that
// need it stay element-wise arithmetic, which compilers vectorise.
constexpr std::int32_t shade_in(const shade_set& s, std::int32_t code) {
  return s.grey[0] + (code >= 1) * (s.grey[1] - s.grey[0]) + (code >= 2) * (s.grey[2] - s.grey[1]) +
         (code >= 3) * (s.grey[3] - s.grey[2]);
}
static_assert(shade_in(default_shades, 0) == 255 && shade_in(default_shades, 1) == 171 &&
              shade_in(default_shades, 2) == 85 && shade_in(default_shades, 3) == 0);

// The cost is the squared error as the eye sees it. The eye's contrast sensitivity is
// Näsänen's, exp(-f / 5.17) with f in cycles a degree (the model of direct binary search
// halftoning, at 11 cd/m²): it passes a quarter of the contrast of a pattern two pixels long
// on the movie's own screen, where a Gaussian blur of a pixel or so passes none, so thin lines,
// checkerboards and the texture of a halftone count as the eye sees them. The window is taken at
// 10 pixels a degree, the page at 4× on a desktop screen, the closer look of the two that
// bench/quality judges by (the movie's own screen, 160 pixels 56 mm wide from 30 cm, is 15): a
// picture made for the closer look holds at the farther one too, not the other way round. Its
// point spread over square pixels is a sharp peak with long tails; the cost works with its
// autocorrelation (the spread applied twice), kept within `reach` pixels each way and scaled so
// that a uniform error of one grey filters to exactly `unit` (4096): the window's quarter below,
// [dy][dx] in 4096ths, as bench/eye_window.py derives it.
inline constexpr std::int32_t reach = 3;
inline constexpr std::int32_t side = 2 * reach + 1;
inline constexpr std::array<std::array<std::int32_t, reach + 1>, reach + 1> window_quarter{{
    {1360, 308, 59, 18},
    {308, 138, 42, 15},
    {59, 42, 21, 10},
    {18, 15, 10, 6},
}};
inline constexpr std::int32_t unit = 4096;
// The window at offset (dx, dy).
constexpr std::int32_t window_at(std::int32_t dx, std::int32_t dy) {
  return window_quarter[static_cast<std::size_t>(dy < 0 ? -dy : dy)]
                       [static_cast<std::size_t>(dx < 0 ? -dx : dx)];
}
inline constexpr std::int32_t centre = window_at(0, 0);     // a pixel with itself
inline constexpr std::int32_t neighbour = window_at(1, 0);  // with its right or lower neighbour
static_assert(window_at(0, 1) == neighbour);
static_assert([] {
  std::int32_t sum = 0;
  // Plain loops over the window; the check takes a for loop's step in a constant expression for
  // a condition with a side effect.
  for (std::int32_t dy = -reach; dy <= reach; ++dy)    // NOLINT(bugprone-inc-dec-in-conditions)
    for (std::int32_t dx = -reach; dx <= reach; ++dx)  // NOLINT(bugprone-inc-dec-in-conditions)
      sum += window_at(dx, dy);
  return sum;
}() == unit);

// A change updates the filtered error over the window in rows of `window_columns` (the side
// rounded up to whole vectors of 8, the extra columns 0), so that a change is a few 8-lane
// subtractions a row.
inline constexpr std::int32_t window_columns = (side + 7) / 8 * 8;

// The filtered error has a margin of `margin` pixels on every side, so that the window of a
// change (reach pixels either way, rounded up to window_columns) never leaves it.
inline constexpr std::int32_t margin = std::max(reach, window_columns - 1 - reach);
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
                  const shade_set& shades, neighbourhood_scratch& scratch, pixel_planes& planes);

// The pixels whose whole 3×3 neighbourhood (edge pixels repeated) moved by no more than
// `still_step` greys since the frame before: `planes.quiet`.
void find_quiet(const std::uint8_t* grey, const std::uint8_t* grey_before, std::int32_t width,
                std::int32_t height, std::int32_t still_step, neighbourhood_scratch& scratch,
                pixel_planes& planes);

// Where the search of each of the first `pixels` pixels starts, from the grey frame, the one
// before and the greys its codes were chosen for (`basis`), the reader's codes, the moved bytes,
// the fresh dither and the limits (see search_levels.cpp); sets still, codes, shown, reader_shown
// and the limits' shades, and keeps the frame's own limits as the next frame's limits before. A
// pixel is still where its grey moved by no more than `still_step` since the frame before and by
// no more than `drift_step` since its code was chosen. A pinned pixel's limits are its shade
// alone. In a new scene (`scene`), nothing is still.
void start_pixels(const std::uint8_t* grey, const std::uint8_t* grey_before,
                  const std::uint8_t* basis, std::size_t pixels, bool scene,
                  std::int32_t still_step, std::int32_t drift_step, const shade_set& shades,
                  pixel_planes& planes);

// The error (grey - shown) of every pixel, filtered by the 2-D window, into `filtered`, its
// margin set to 0; `error` is scratch.
void filter_error(const std::uint8_t* grey, const std::int16_t* shown, std::int32_t width,
                  std::int32_t height, error_image& error, error_image& filtered);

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
  std::int32_t step;     // the smallest step between two shades (shade_set::least_step)
};

// Marks the pixels from..to-1 of a row that may lower the cost: bit 0 a change of level, bit 1 a
// swap with the right neighbour, bit 2 with the one below.
void screen(const pixel_planes& planes, const screen_row& row, std::int32_t from, std::int32_t to,
            std::int16_t* marks);

}  // namespace reelquad::search
