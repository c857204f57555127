#include "encode/search_kernels.h"

#include <algorithm>

#include "encode/vector_clones.h"

namespace reelquad::search {

namespace {

// A pixel whose 3×3 neighbourhood lies within this of one shade shows that shade.
constexpr std::int32_t plain_tolerance = 2;
// A 3×3 source neighbourhood that spans no more than this is smooth: its pixels show only the
// shades no further from its mean than the widest step between two shades (86 greys for the
// movie's own greys), which always keeps the two that bracket it.
constexpr std::int32_t smooth_span = 24;

// The loops below read and write separate arrays, which the compiler cannot prove: this lets g++
// vectorise them without checking at run time. (clang checks at run time; its own form of the
// hint is an error where a loop cannot be vectorised, as under the sanitizers.)
#if defined(__GNUC__) && !defined(__clang__)
#define REELQUAD_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define REELQUAD_INDEPENDENT_ITERATIONS
#endif

constexpr std::size_t at(std::int32_t x, std::int32_t y, std::int32_t row) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(row) + static_cast<std::size_t>(x);
}

// The least, the greatest and the sum of each pixel's run of three in its row (edge pixels
// repeated). Rows are at least 4 pixels wide.
void runs_of_three(const std::uint8_t* g, std::int32_t w, std::uint8_t* least, std::uint8_t* most,
                   std::uint16_t* sums) {
  least[0] = std::min(g[0], g[1]);
  most[0] = std::max(g[0], g[1]);
  sums[0] = static_cast<std::uint16_t>(2 * g[0] + g[1]);
  REELQUAD_INDEPENDENT_ITERATIONS
  for (std::int32_t x = 1; x + 1 < w; ++x) {
    least[x] = std::min(std::min(g[x - 1], g[x]), g[x + 1]);
    most[x] = std::max(std::max(g[x - 1], g[x]), g[x + 1]);
    sums[x] = static_cast<std::uint16_t>(g[x - 1] + g[x] + g[x + 1]);
  }
  least[w - 1] = std::min(g[w - 2], g[w - 1]);
  most[w - 1] = std::max(g[w - 2], g[w - 1]);
  sums[w - 1] = static_cast<std::uint16_t>(g[w - 2] + 2 * g[w - 1]);
}

// The limits of one pixel from the least (lo), the greatest (hi) and the sum (nine) of the greys
// of its 3×3 neighbourhood.
struct pixel_limits {
  std::uint8_t lightest, darkest, pinned;
};
inline pixel_limits limits_of(std::int32_t lo, std::int32_t hi, std::int32_t nine,
                              const shade_set& shades) {
  const std::int32_t white = shades.grey[0], light_grey = shades.grey[1],
                     dark_grey = shades.grey[2], black = shades.grey[3];
  const std::int32_t near_shade = shades.most_step;
  // The shade at or over the lightest grey, and the one at or under the darkest; where the
  // neighbourhood is smooth, no shade more than the widest step from its mean (counted nine
  // times).
  const std::int32_t light = 3 - (hi > black) - (hi > dark_grey) - (hi > light_grey);
  const std::int32_t dark = 3 - (lo >= dark_grey) - (lo >= light_grey) - (lo >= white);
  const std::int32_t top = nine + 9 * near_shade;
  const std::int32_t bottom = nine - 9 * near_shade;
  const std::int32_t near_light =
      (9 * white > top) + (9 * light_grey > top) + (9 * dark_grey > top);
  const std::int32_t near_dark =
      3 - (bottom > 9 * black) - (bottom > 9 * dark_grey) - (bottom > 9 * light_grey);
  const bool smooth = hi - lo <= smooth_span;
  // Pinned (code + 1) where all nine greys lie within plain_tolerance of one shade: the shade
  // nearest the lightest, since the shades lie far further apart than the tolerance.
  const std::int32_t c =
      3 - (hi > shades.halfway[0]) - (hi > shades.halfway[1]) - (hi > shades.halfway[2]);
  const std::int32_t s = shade_in(shades, c);
  const bool plain = (lo >= s - plain_tolerance) & (hi <= s + plain_tolerance);
  return {static_cast<std::uint8_t>(smooth ? std::max(light, near_light) : light),
          static_cast<std::uint8_t>(smooth ? std::min(dark, near_dark) : dark),
          static_cast<std::uint8_t>(plain ? c + 1 : 0)};
}

// Sets every cell of a padded image outside the frame's pixels to 0, as far as the filter and
// the window of a change reach.
void clear_margin(error_image& image, std::int32_t width, std::int32_t height) {
  for (std::int32_t r = 0; r < height + 2 * margin; ++r) {
    std::int32_t* row = image.data() + at(0, r, stride);
    if (r < margin || r >= height + margin) {
      std::fill_n(row, stride, 0);
    } else {
      std::fill_n(row, margin, 0);
      std::fill_n(row + margin + width, stride - margin - width, 0);
    }
  }
}

}  // namespace

REELQUAD_VECTOR_CLONES
void allow_shades(const std::uint8_t* grey, std::int32_t width, std::int32_t height,
                  const shade_set& shades, neighbourhood_scratch& scratch, pixel_planes& planes) {
  for (std::int32_t y = 0; y < height; ++y) {
    const std::size_t r = at(0, y, width);
    runs_of_three(grey + r, width, scratch.least.data() + r, scratch.most.data() + r,
                  scratch.sums.data() + r);
  }
  for (std::int32_t y = 0; y < height; ++y) {
    const std::size_t r0 = at(0, y > 0 ? y - 1 : y, width);
    const std::size_t r1 = at(0, y, width);
    const std::size_t r2 = at(0, y + 1 < height ? y + 1 : y, width);
    const std::uint8_t* least = scratch.least.data();
    const std::uint8_t* most = scratch.most.data();
    const std::uint16_t* sums = scratch.sums.data();
    std::uint8_t* lightest = planes.lightest.data();
    std::uint8_t* darkest = planes.darkest.data();
    std::uint8_t* pinned = planes.pinned.data();
    REELQUAD_INDEPENDENT_ITERATIONS
    for (std::int32_t x = 0; x < width; ++x) {
      const auto i = static_cast<std::size_t>(x);
      const std::int32_t lo = std::min(std::min(least[r0 + i], least[r1 + i]), least[r2 + i]);
      const std::int32_t hi = std::max(std::max(most[r0 + i], most[r1 + i]), most[r2 + i]);
      const std::int32_t nine = sums[r0 + i] + sums[r1 + i] + sums[r2 + i];
      const pixel_limits l = limits_of(lo, hi, nine, shades);
      lightest[r1 + i] = l.lightest;
      darkest[r1 + i] = l.darkest;
      pinned[r1 + i] = l.pinned;
    }
  }
}

REELQUAD_VECTOR_CLONES
void find_quiet(const std::uint8_t* grey, const std::uint8_t* grey_before, std::int32_t width,
                std::int32_t height, std::int32_t still_step, neighbourhood_scratch& scratch,
                pixel_planes& planes) {
  std::uint8_t* calm = scratch.calm.data();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::size_t r = at(0, y, width);
    const std::uint8_t* g = grey + r;
    const std::uint8_t* b = grey_before + r;
    // Whether each pixel of the row moved by no more than still_step, then the runs of three
    // along the row (edge pixels repeated) into the calm plane. Rows are at least 4 pixels wide.
    std::array<std::uint8_t, max_width> still{};
    REELQUAD_INDEPENDENT_ITERATIONS
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t moved = g[x] - b[x];
      still[static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>((moved <= still_step) & (moved >= -still_step));
    }
    const std::uint8_t* m = still.data();
    std::uint8_t* c = calm + r;
    c[0] = static_cast<std::uint8_t>(m[0] & m[1]);
    REELQUAD_INDEPENDENT_ITERATIONS
    for (std::int32_t x = 1; x + 1 < width; ++x)
      c[x] = static_cast<std::uint8_t>(m[x - 1] & m[x] & m[x + 1]);
    c[width - 1] = static_cast<std::uint8_t>(m[width - 2] & m[width - 1]);
  }
  std::uint8_t* quiet = planes.quiet.data();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* above = calm + at(0, y > 0 ? y - 1 : y, width);
    const std::uint8_t* row = calm + at(0, y, width);
    const std::uint8_t* below = calm + at(0, y + 1 < height ? y + 1 : y, width);
    std::uint8_t* out = quiet + at(0, y, width);
    REELQUAD_INDEPENDENT_ITERATIONS
    for (std::int32_t x = 0; x < width; ++x)
      out[x] = static_cast<std::uint8_t>(above[x] & row[x] & below[x]);
  }
}

REELQUAD_VECTOR_CLONES
void filter_error(const std::uint8_t* grey, const std::int16_t* shown, std::int32_t width,
                  std::int32_t height, error_image& error, error_image& filtered) {
  clear_margin(error, width, height);
  clear_margin(filtered, width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    std::int32_t* e = error.data() + at(margin, y + margin, stride);
    const std::size_t p = at(0, y, width);
    REELQUAD_INDEPENDENT_ITERATIONS
    for (std::int32_t x = 0; x < width; ++x) {
      const auto i = static_cast<std::size_t>(x);
      e[x] = grey[p + i] - shown[p + i];
    }
  }
  // The window is not separable, but it is symmetric: the error at (x ± dx, y ± dy) takes one
  // weight, so those two or four are added first and multiplied once, sixteen multiplies a pixel
  // instead of 49. Each filtered pixel is summed whole in a register, over the rows around it,
  // and stored once. Integer sums give the same result in any order.
  for (std::int32_t y = 0; y < height; ++y) {
    std::int32_t* f = filtered.data() + at(margin, y + margin, stride);
    // The rows of the error from reach above to reach below, the middle one at [reach].
    std::array<const std::int32_t*, side> rows{};
    for (std::size_t k = 0; k < rows.size(); ++k)
      rows[k] =
          error.data() + at(margin, y + margin - reach + static_cast<std::int32_t>(k), stride);
    REELQUAD_INDEPENDENT_ITERATIONS
    for (std::int32_t x = 0; x < width; ++x) {
      std::int32_t sum = 0;
      for (std::int32_t dy = 0; dy <= reach; ++dy) {
        const auto middle = static_cast<std::size_t>(reach), d = static_cast<std::size_t>(dy);
        const std::int32_t* up = rows[middle - d];
        const std::int32_t* down = rows[middle + d];
        for (std::int32_t dx = 0; dx <= reach; ++dx) {
          std::int32_t taps = up[x - dx] + (dx != 0 ? up[x + dx] : 0);
          if (dy != 0) taps += down[x - dx] + (dx != 0 ? down[x + dx] : 0);
          sum += window_at(dx, dy) * taps;
        }
      }
      f[x] = sum;
    }
  }
}

REELQUAD_VECTOR_CLONES
void start_pixels(const std::uint8_t* grey, const std::uint8_t* grey_before,
                  const std::uint8_t* basis, std::size_t pixels, bool scene,
                  std::int32_t still_step, std::int32_t drift_step, const shade_set& shades,
                  pixel_planes& planes) {
  const std::uint8_t* reader = planes.reader.data();
  const std::uint8_t* moved = planes.moved.data();
  const std::uint8_t* fresh = planes.fresh.data();
  const std::uint8_t* pinned = planes.pinned.data();
  const std::uint8_t* quiet = planes.quiet.data();
  std::uint8_t* lightest = planes.lightest.data();
  std::uint8_t* darkest = planes.darkest.data();
  std::uint8_t* lightest_before = planes.lightest_before.data();
  std::uint8_t* darkest_before = planes.darkest_before.data();
  std::uint8_t* still = planes.still.data();
  std::int16_t* still_wide = planes.still_wide.data();
  std::uint8_t* codes = planes.codes.data();
  std::int16_t* shown = planes.shown.data();
  std::int16_t* reader_shown = planes.reader_shown.data();
  std::int16_t* light_limit = planes.light_limit.data();
  std::int16_t* dark_limit = planes.dark_limit.data();
  const std::int32_t not_scene = scene ? 0 : 1;
  REELQUAD_INDEPENDENT_ITERATIONS
  for (std::size_t q = 0; q < pixels; ++q) {
    const std::int32_t moved_by = grey[q] - grey_before[q];
    const std::int32_t drifted_by = grey[q] - basis[q];
    const std::int32_t is_still = not_scene & (moved_by <= still_step) & (moved_by >= -still_step) &
                                  (drifted_by <= drift_step) & (drifted_by >= -drift_step);
    const std::int32_t was = reader[q];
    const std::int32_t lo = lightest[q], hi = darkest[q];
    // A pixel whose neighbourhood is still may also show the reader's code where the frame before
    // allowed it.
    const std::int32_t keep =
        not_scene & quiet[q] & (was >= lightest_before[q]) & (was <= darkest_before[q]);
    lightest_before[q] = static_cast<std::uint8_t>(lo);
    darkest_before[q] = static_cast<std::uint8_t>(hi);
    const std::int32_t light = (keep & (was < lo)) != 0 ? was : lo;
    const std::int32_t dark = (keep & (was > hi)) != 0 ? was : hi;
    // Choices by masks, so that every value is loaded whatever the choice and no branch is needed.
    const std::int32_t new_code = fresh[q], pin = pinned[q];
    const std::int32_t use_new = moved[q] != 0;
    const std::int32_t start = was ^ ((was ^ new_code) & -use_new);
    const std::int32_t within = start < light ? light : start > dark ? dark : start;
    const std::int32_t pin_mask = -static_cast<std::int32_t>(pin != 0);
    const std::int32_t code = within ^ ((within ^ (pin - 1)) & pin_mask);
    const std::int32_t light_code = light ^ ((light ^ code) & pin_mask);
    const std::int32_t dark_code = dark ^ ((dark ^ code) & pin_mask);
    still[q] = static_cast<std::uint8_t>(is_still);
    still_wide[q] = static_cast<std::int16_t>(is_still);
    lightest[q] = static_cast<std::uint8_t>(light_code);
    darkest[q] = static_cast<std::uint8_t>(dark_code);
    codes[q] = static_cast<std::uint8_t>(code);
    shown[q] = static_cast<std::int16_t>(shade_in(shades, code));
    reader_shown[q] = static_cast<std::int16_t>(shade_in(shades, was));
    light_limit[q] = static_cast<std::int16_t>(shade_in(shades, light_code));
    dark_limit[q] = static_cast<std::int16_t>(shade_in(shades, dark_code));
  }
}

// Whether a swap that raises a pixel's shown grey by d, and lowers its neighbour's, whose filtered
// error is de above the pixel's, is worth trying: both codes allowed at both pixels (`fits`), and
// the seen error falling by more than `extra`.
inline std::int32_t swap_worth(std::int32_t d, std::int32_t de, std::int32_t fits,
                               std::int32_t extra) {
  const std::int32_t gain = d * (2 * de + 2 * (centre - neighbour) * d);
  return (d != 0) & fits & (gain < -extra);
}

// Each test is the gain of the seen error alone, set against what the other terms of the cost
// must or can add at least; the exact gain is worked out only for the pixels marked.
//   A step of the shown grey by d at a pixel whose filtered error is e changes the seen error
//   by d (d centre - 2 e), convex in the step. A step lighter (darker: mirrored) of d >= s (the
//   smallest step between shades, 84 for the movie's own greys) up to the largest the limits
//   allow gains at most (hi - sh) (2 e - s centre): it must beat the least gain and, from the
//   reader's code, a still pixel's flicker charge and its byte's cost. Away from the reader's code,
//   the way back to it can gain the flicker charge (if still) and up to three bytes. A swap raises
//   one pixel by d and lowers its neighbour q by d: 2 d (e_q - e) + 2 d² (centre - neighbour). It
//   changes both pixels' codes; what each adds at least in flicker and bytes: at the reader's code,
//   its flicker charge (if still) and its byte's cost; away from it, going back may save the
//   flicker charge and three bytes. In one byte, both at the reader's codes flip it once; in two,
//   the second byte's run joins the first's at best (two bytes less).
// The sums stay well within 32 bits: |e| <= 2 × 255 × 4096 (a margin's too), |d| <= 255.
REELQUAD_VECTOR_CLONES
void screen(const pixel_planes& planes, const screen_row& row, std::int32_t from, std::int32_t to,
            std::int16_t* marks) {
  const std::int32_t least_step = row.step;
  const std::int32_t* f = row.filtered;
  const std::int32_t* fb = row.filtered_below;
  const std::int16_t* shown = planes.shown.data() + row.row;
  const std::int16_t* shown_below = planes.shown.data() + row.below;
  const std::int16_t* was = planes.reader_shown.data() + row.row;
  const std::int16_t* was_below = planes.reader_shown.data() + row.below;
  const std::int16_t* still = planes.still_wide.data() + row.row;
  const std::int16_t* still_below = planes.still_wide.data() + row.below;
  const std::int16_t* light = planes.light_limit.data() + row.row;
  const std::int16_t* light_below = planes.light_limit.data() + row.below;
  const std::int16_t* dark = planes.dark_limit.data() + row.row;
  const std::int16_t* dark_below = planes.dark_limit.data() + row.below;
  const std::int32_t last = row.width - 1, flicker = row.flicker, bytes = 3 * row.weight;
  const std::int32_t* away_cost = planes.away_cost.data() + row.row;
  const std::int32_t* away_below = planes.away_cost.data() + row.below;
  REELQUAD_INDEPENDENT_ITERATIONS
  for (std::int32_t x = from; x < to; ++x) {
    const std::int32_t sh = shown[x], w = was[x], e = f[x], hi = light[x], lo = dark[x];
    const std::int32_t at_reader = w == sh;
    const std::int32_t extra = row.least + at_reader * (still[x] * flicker + away_cost[x]);
    const std::int32_t lighter = (sh < hi) & ((hi - sh) * (2 * e - least_step * centre) > extra);
    const std::int32_t darker = (sh > lo) & ((sh - lo) * (-2 * e - least_step * centre) > extra);
    const std::int32_t back = w - sh;
    const std::int32_t to_reader = (at_reader == 0) & (w <= hi) & (w >= lo) &
                                   (back * (back * centre - 2 * e) < bytes + still[x] * flicker);
    const std::int32_t own_flicker = still[x] * flicker * (2 * at_reader - 1);
    const std::int32_t own_bytes = at_reader != 0 ? away_cost[x] : -bytes;
    // Past the row's end the right neighbour is the pixel itself: nothing to swap.
    const std::int32_t inside = x < last;
    const std::int32_t next = shown[x + 1], next_e = f[x + 1];
    const std::int32_t dr = inside != 0 ? next - sh : 0;
    const std::int32_t fits_r =
        (next <= hi) & (next >= lo) & (sh <= light[x + 1]) & (sh >= dark[x + 1]);
    const std::int32_t at_r = was[x + 1] == next;
    const std::int32_t one_byte = (x & 3) != 3;
    const std::int32_t bytes_r =
        one_byte != 0 ? ((at_reader & at_r) != 0 ? away_cost[x] : -bytes)
                      : own_bytes + (at_r != 0 ? away_cost[x + 1] : -bytes) - 2 * row.weight;
    const std::int32_t extra_r =
        row.least + own_flicker + still[x + 1] * flicker * (2 * at_r - 1) + bytes_r;
    const std::int32_t swap_right = swap_worth(dr, next_e - e, fits_r, extra_r);
    const std::int32_t under = shown_below[x];
    const std::int32_t dd = under - sh;
    const std::int32_t fits_d =
        (under <= hi) & (under >= lo) & (sh <= light_below[x]) & (sh >= dark_below[x]);
    const std::int32_t at_d = was_below[x] == under;
    const std::int32_t extra_d = row.least + own_flicker +
                                 still_below[x] * flicker * (2 * at_d - 1) + own_bytes +
                                 (at_d != 0 ? away_below[x] : -bytes) - 2 * row.weight;
    const std::int32_t swap_down = swap_worth(dd, fb[x] - e, fits_d, extra_d);
    marks[x] = static_cast<std::int16_t>((lighter | darker | to_reader) | swap_right << 1 |
                                         swap_down << 2);
  }
}

}  // namespace reelquad::search
