#include "encode/search_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encode/levels.h"

namespace reelquad {

namespace {

// The shown grey of each level code, as a float for the error sums.
constexpr std::array<float, 4> shade{
    static_cast<float>(level_greys[0]), static_cast<float>(level_greys[1]),
    static_cast<float>(level_greys[2]), static_cast<float>(level_greys[3])};

// The eye's blur is a Gaussian of sigma 1 pixel (7 taps, normalised). The cost works with its
// autocorrelation, the blur applied twice: a Gaussian of sigma sqrt 2, whose taps beyond 4 pixels
// are under 2 % of its centre and are left out.
constexpr std::int32_t reach = 4;
constexpr std::int32_t side = 2 * reach + 1;  // of the window
constexpr auto side_size = static_cast<std::size_t>(side);

// The index of element (x, y) in rows of `row` elements, or of element i; never negative here.
constexpr std::size_t index(std::int32_t x, std::int32_t y, std::int32_t row) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(row) + static_cast<std::size_t>(x);
}
constexpr std::size_t index(std::int32_t i) {
  return static_cast<std::size_t>(i);
}
const std::array<float, side_size> twice_blurred = [] {
  std::array<double, 7> g{};
  double sum = 0;
  for (std::size_t i = 0; i < g.size(); ++i) {
    const double d = static_cast<double>(i) - 3;
    sum += g[i] = std::exp(-0.5 * d * d);
  }
  for (auto& v : g) v /= sum;
  std::array<float, side_size> a{};
  for (std::int32_t k = -reach; k <= reach; ++k) {
    double s = 0;
    for (std::int32_t i = 0; i < 7; ++i) {
      const std::int32_t j = i + k;
      if (j >= 0 && j < 7) s += g[static_cast<std::size_t>(i)] * g[static_cast<std::size_t>(j)];
    }
    a[index(k + reach)] = static_cast<float>(s);
  }
  return a;
}();

// The 9×9 window of the autocorrelation in two dimensions, and its centre: the growth of the cost
// for a change of 1 grey at one pixel, before the error around it counts.
const std::array<float, side_size* side_size> window = [] {
  std::array<float, side_size * side_size> w{};
  for (std::size_t y = 0; y < side_size; ++y)
    for (std::size_t x = 0; x < side_size; ++x)
      w[y * side_size + x] = twice_blurred[y] * twice_blurred[x];
  return w;
}();
const float centre = window[index(reach, reach, side)];
// The autocorrelation between a pixel and its right or lower neighbour.
const float neighbour_window = window[index(reach + 1, reach, side)];

// For each code, the filtered error under which a step to the next lighter shade does not lower
// the blurred error (a step of d changes it by d (d centre - 2 e)), and over which a step to the
// next darker one does not. Beyond white and black there is no step.
const std::array<float, 4> lighter_limit{1e30f, (shade[0] - shade[1]) * centre / 2,
                                         (shade[1] - shade[2]) * centre / 2,
                                         (shade[2] - shade[3]) * centre / 2};
const std::array<float, 4> darker_limit{(shade[1] - shade[0]) * centre / 2,
                                        (shade[2] - shade[1]) * centre / 2,
                                        (shade[3] - shade[2]) * centre / 2, -1e30f};

// A byte whose four pixels' greys moved by more than this in all since the frame before has new
// content under it: its search starts from the dither of the new frame rather than the old codes.
// Sensor noise that survives the scaling moves a byte by less.
constexpr std::int32_t moved_byte = 40;
// A frame whose pixels moved by more than this on average is a new picture (a cut, or a jump in
// a fade): all of it starts from the dither of the new frame.
constexpr std::int32_t cut_mean = 24;
// A pixel whose grey moved by no more than this since the frame before is still; changing its
// level costs the flicker charge (in blurred squared grey), at and under the default quality a
// third of what a lone step of one shade adds on a flat ground, falling to less than half that at
// quality 100, where a picture closer to the source is worth a little more shimmer.
constexpr std::int32_t still_step = 2;
constexpr float default_flicker_charge = 350;
constexpr float best_flicker_charge = 160;
// A pixel whose 3×3 neighbourhood lies within this of one shade shows that shade.
constexpr std::int32_t plain_tolerance = 2;
// A 3×3 source neighbourhood that spans no more than this is smooth: its pixels show only the
// shades less than one shade step (within 86 greys) from its mean.
constexpr std::int32_t smooth_span = 24;
constexpr std::int32_t near_shade = 86;
// Passes over the frame at most; a still frame stops after one, a new scene after five or six.
// From quality `more_passes_from` on, the search goes on further.
constexpr std::int32_t max_passes = 2;
constexpr std::int32_t best_passes = 4;
constexpr double more_passes_from = 80;
// A change must lower the cost by more than this: a thirtieth of what a lone step of one shade
// adds on a flat ground. Smaller gains are invisible, and would only cost passes (and a float's
// rounding could make two changes undo each other for ever).
constexpr float least_gain = 20;

// The weight of a byte at the default quality, in blurred squared grey, and the qualities over
// which it halves.
constexpr double default_lambda = 200;
constexpr double halving = 15;

bool inside_limits(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 && width <= max_width && height <= max_height && width % 4 == 0;
}

std::uint8_t code_of(std::uint8_t byte, std::int32_t k) {
  return static_cast<std::uint8_t>(byte >> (6 - 2 * k) & 3);
}

std::uint8_t with_code(std::uint8_t byte, std::int32_t k, std::uint8_t code) {
  const auto shift = 6 - 2 * k;
  return static_cast<std::uint8_t>((byte & ~(3 << shift)) | code << shift);
}

}  // namespace

double search_levels_lambda(double quality) {
  const double q = std::clamp(quality, min_quality, max_quality);
  return default_lambda * std::exp2((default_quality - q) / halving);
}

void search_levels::set_quality(double quality) {
  quality_ = std::clamp(quality, min_quality, max_quality);
  lambda_ = static_cast<float>(search_levels_lambda(quality_));
  const double above = std::max(0.0, quality_ - default_quality) / (max_quality - default_quality);
  flicker_charge_ = static_cast<float>(default_flicker_charge +
                                       above * (best_flicker_charge - default_flicker_charge));
  passes_ = quality_ >= more_passes_from ? best_passes : max_passes;
}

// The lightest and the darkest code each pixel may show, and the pixels pinned to one shade, from
// the least, the greatest and the sum of the greys of its 3×3 neighbourhood (edge pixels
// repeated): the rows' runs of three are kept for three rows at a time. All in 16-bit lanes and
// branch-free, so that it vectorises.
void search_levels::allow_shades(std::span<const std::uint8_t> grey) {
  const auto w = static_cast<std::size_t>(width_);
  const auto h = static_cast<std::size_t>(height_);
  std::array<std::int16_t, std::size_t{3} * max_width> least{};
  std::array<std::int16_t, std::size_t{3} * max_width> most{};
  std::array<std::int16_t, std::size_t{3} * max_width> sum{};
  const auto across = [&](std::size_t y) {
    const std::uint8_t* g = grey.data() + y * w;
    const std::size_t at = (y % 3) * w;
    const auto three = [&](std::size_t x, std::int16_t a, std::int16_t b, std::int16_t c) {
      least[at + x] = std::min(std::min(a, b), c);
      most[at + x] = std::max(std::max(a, b), c);
      sum[at + x] = static_cast<std::int16_t>(a + b + c);
    };
    three(0, g[0], g[0], g[w > 1 ? 1 : 0]);
    for (std::size_t x = 1; x + 1 < w; ++x) three(x, g[x - 1], g[x], g[x + 1]);
    if (w > 1) three(w - 1, g[w - 2], g[w - 1], g[w - 1]);
  };
  across(0);
  if (h > 1) across(1);
  constexpr std::int16_t white = level_greys[0], light_grey = level_greys[1],
                         dark_grey = level_greys[2], black = level_greys[3];
  for (std::size_t y = 0; y < h; ++y) {
    if (y > 0 && y + 1 < h) across(y + 1);
    // The three rows' runs of three: above (the row itself at the top), the row, below.
    const std::size_t at = (y % 3) * w;
    const std::size_t above = y > 0 ? ((y - 1) % 3) * w : at;
    const std::size_t below = y + 1 < h ? ((y + 1) % 3) * w : at;
    const std::int16_t* l0 = least.data() + above;
    const std::int16_t* l1 = least.data() + at;
    const std::int16_t* l2 = least.data() + below;
    const std::int16_t* m0 = most.data() + above;
    const std::int16_t* m1 = most.data() + at;
    const std::int16_t* m2 = most.data() + below;
    const std::int16_t* s0 = sum.data() + above;
    const std::int16_t* s1 = sum.data() + at;
    const std::int16_t* s2 = sum.data() + below;
    std::uint8_t* lightest = lightest_.data() + y * w;
    std::uint8_t* darkest = darkest_.data() + y * w;
    std::uint8_t* pin = pinned_.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::int16_t lo = std::min(std::min(l0[x], l1[x]), l2[x]);
      const std::int16_t hi = std::max(std::max(m0[x], m1[x]), m2[x]);
      const auto nine = static_cast<std::int16_t>(s0[x] + s1[x] + s2[x]);
      // The shade at or over the lightest grey, and the one at or under the darkest; where the
      // neighbourhood is smooth, no shade 86 or more greys from its mean (counted nine times).
      const int light = 3 - (hi > black) - (hi > dark_grey) - (hi > light_grey);
      const int dark = 3 - (lo >= dark_grey) - (lo >= light_grey) - (lo >= white);
      const int top = nine + 9 * near_shade;
      const int bottom = nine - 9 * near_shade;
      const int near_light = (9 * white > top) + (9 * light_grey > top) + (9 * dark_grey > top);
      const int near_dark =
          3 - (bottom > 9 * black) - (bottom > 9 * dark_grey) - (bottom > 9 * light_grey);
      const bool smooth = hi - lo <= smooth_span;
      lightest[x] = static_cast<std::uint8_t>(smooth ? std::max(light, near_light) : light);
      darkest[x] = static_cast<std::uint8_t>(smooth ? std::min(dark, near_dark) : dark);
      // Pinned (code + 1) where all nine greys lie within plain_tolerance of one shade: the shade
      // nearest the lightest, since the shades lie far further apart than the tolerance.
      const int c = 3 - (hi > 42) - (hi > 128) - (hi > 213);
      const int s = c == 0 ? white : c == 1 ? light_grey : c == 2 ? dark_grey : black;
      pin[x] = static_cast<std::uint8_t>((lo >= s - plain_tolerance && hi <= s + plain_tolerance) *
                                         (c + 1));
    }
  }
}

void search_levels::start_codes(std::span<const std::uint8_t> grey, const packed_bytes& previous,
                                bool fresh) {
  unbiased_ordered(grey, width_, height_, fresh_);

  for (std::int32_t i = 0; i < n_; ++i) {
    const auto p = index(4 * i);
    bool moved = fresh;
    if (!fresh) {
      std::int32_t change = 0;
      for (std::size_t k = 0; k < 4; ++k) change += std::abs(grey[p + k] - grey_before_[p + k]);
      moved = change > moved_byte;
    }
    const auto j = static_cast<std::size_t>(i);
    for (std::int32_t k = 0; k < 4; ++k) {
      const auto q = p + static_cast<std::size_t>(k);
      still_[q] = !fresh && std::abs(grey[q] - grey_before_[q]) <= still_step ? 1 : 0;
      reader_[q] = code_of(previous[j], k);
      const std::uint8_t start =
          std::clamp(moved && still_[q] == 0 ? fresh_[q] : reader_[q], lightest_[q], darkest_[q]);
      codes_[q] = pinned_[q] != 0 ? static_cast<std::uint8_t>(pinned_[q] - 1) : start;
    }
    bytes_[j] = static_cast<std::uint8_t>(codes_[p] << 6 | codes_[p + 1] << 4 | codes_[p + 2] << 2 |
                                          codes_[p + 3]);
    changed_[j] = bytes_[j] != previous[j] ? 1 : 0;
  }
}

void search_levels::filter_error(std::span<const std::uint8_t> grey) {
  error_.fill(0);
  rows_.fill(0);
  const auto at = [](std::int32_t x, std::int32_t y) {
    return index(x + margin, y + margin, stride);
  };
  for (std::int32_t y = 0; y < height_; ++y)
    for (std::int32_t x = 0; x < width_; ++x) {
      const auto p = index(x, y, width_);
      error_[at(x, y)] = static_cast<float>(grey[p]) - shade[codes_[p]];
    }
  for (std::int32_t y = 0; y < height_; ++y) {
    const float* e = error_.data() + at(0, y);
    float* r = rows_.data() + at(0, y);
    for (std::int32_t x = 0; x < width_; ++x) {
      float s = 0;
      for (std::int32_t k = -reach; k <= reach; ++k)
        s += twice_blurred[index(k + reach)] * e[x + k];
      r[x] = s;
    }
  }
  for (std::int32_t y = 0; y < height_; ++y) {
    float* f = filtered_.data() + at(0, y);
    for (std::int32_t x = 0; x < width_; ++x) {
      float s = 0;
      for (std::int32_t k = -reach; k <= reach; ++k)
        s += twice_blurred[index(k + reach)] * rows_[at(x, y + k)];
      f[x] = s;
    }
  }
}

// Bytes that the coder spends more when byte i becomes one that differs from the reader's (or
// saves when it stops differing): the byte itself, and two for a run of changed bytes that it
// starts, or two less when it joins two runs into one.
double search_levels::flip_bytes(std::int32_t i) const {
  const std::int32_t left = i > 0 ? changed_[index(i - 1)] : 0;
  const std::int32_t right = i + 1 < n_ ? changed_[index(i + 1)] : 0;
  return 1 + 2 * (1 - left - right);
}

void search_levels::change(std::int32_t x, std::int32_t y, std::uint8_t code) {
  const auto p = index(x, y, width_);
  // The shown grey rises by d, so the error falls by d around the pixel.
  const float d = shade[code] - shade[codes_[p]];
  codes_[p] = code;
  float* f = filtered_.data() + index(x + margin - reach, y + margin - reach, stride);
  for (std::int32_t r = 0; r < side; ++r, f += stride) {
    const float* wr = window.data() + index(0, r, side);
    for (std::size_t c = 0; c < side_size; ++c) f[c] -= d * wr[c];
  }
  const std::int32_t bx0 = std::max(x - reach, 0) / block;
  const std::int32_t bx1 = std::min(x + reach, width_ - 1) / block;
  const std::int32_t by0 = std::max(y - reach, 0) / block;
  const std::int32_t by1 = std::min(y + reach, height_ - 1) / block;
  for (std::int32_t by = by0; by <= by1; ++by)
    for (std::int32_t bx = bx0; bx <= bx1; ++bx) touched_[index(bx, by, blocks_across)] = 1;
}

// Marks the pixels of row y where a change or a swap may lower the cost: bit 0 a change of level,
// bit 1 a swap with the right neighbour, bit 2 with the one below. A pixel that shows the reader's
// code gains no byte and no flicker by a change, so where the blurred error alone does not fall it
// is passed over; the blurred error grows with a step to either neighbouring shade, and so with
// any step (it is convex in the step). Most pixels of most frames are passed over. Branch-free,
// so that it vectorises; the marks are taken at the start of each block of the row, and a change
// in the block that the marks miss is tried in the next pass (its block is touched).
void search_levels::screen_row(std::int32_t y, std::int32_t from, std::int32_t to) {
  const float* f = filtered_.data() + index(margin, y + margin, stride);
  const float* below = f + (y + 1 < height_ ? stride : 0);
  const auto row = index(0, y, width_);
  const std::size_t down = y + 1 < height_ ? static_cast<std::size_t>(width_) : 0;
  const auto w = static_cast<std::size_t>(width_);
  for (auto x = static_cast<std::size_t>(from); x < static_cast<std::size_t>(to); ++x) {
    const std::size_t p = row + x;
    const std::uint8_t now = codes_[p];
    const float e = f[x];
    const std::uint8_t was = reader_[p];
    const bool at_reader = was == now;
    // Away from the reader's code, only the way back to it can gain by flicker and bytes saved,
    // and by no more than `most_saved`.
    const float back = shade[was] - shade[now];
    const bool reader_allowed = was >= lightest_[p] && was <= darkest_[p];
    const bool change =
        (e > lighter_limit[now] && now > lightest_[p]) ||
        (e < darker_limit[now] && now < darkest_[p]) ||
        (!at_reader && reader_allowed && back * (back * centre - 2 * e) < most_saved_);
    const std::size_t r = x + 1 < w ? p + 1 : p;
    const std::uint8_t right = codes_[r];
    const float dr = shade[right] - shade[now];
    const float gr = 2 * dr * (f[x + 1] - e) + 2 * dr * dr * (centre - neighbour_window);
    const bool swap_right =
        right != now && (gr < 0 || (!(at_reader && reader_[r] == right) && gr < 2 * most_saved_));
    const std::size_t q = p + down;
    const std::uint8_t under = codes_[q];
    const float dd = shade[under] - shade[now];
    const float gd = 2 * dd * (below[x] - e) + 2 * dd * dd * (centre - neighbour_window);
    const bool swap_down =
        under != now && (gd < 0 || (!(at_reader && reader_[q] == under) && gd < 2 * most_saved_));
    screen_[x] =
        static_cast<std::uint8_t>((pinned_[p] == 0) * (change | swap_right << 1 | swap_down << 2));
  }
}

std::int32_t search_levels::pixel_pass(const packed_bytes& previous) {
  std::int32_t changes = 0;
  const std::int32_t across = (width_ + block - 1) / block;
  for (std::int32_t y = 0; y < height_; ++y) {
    const float* f = filtered_.data() + index(margin, y + margin, stride);
    for (std::int32_t bx = 0; bx < across; ++bx) {
      if (active_[index(bx, y / block, blocks_across)] == 0) continue;
      const std::int32_t end = std::min(width_, (bx + 1) * block);
      screen_row(y, bx * block, end);
      for (std::int32_t x = bx * block; x < end; ++x) {
        const std::uint8_t marks = screen_[static_cast<std::size_t>(x)];
        if (marks == 0) continue;
        const auto p = index(x, y, width_);
        if (pinned_[p] != 0) continue;
        const std::uint8_t now = codes_[p];
        const float e = f[x];
        const auto i = static_cast<std::int32_t>(p / 4);
        const auto j = static_cast<std::size_t>(i);
        const auto k = static_cast<std::int32_t>(p % 4);
        if ((marks & 1) == 0) {
          changes += try_swaps(x, y, previous);
          continue;
        }
        // Two levels are worth trying: the one whose shade is nearest to where the blurred error
        // alone would put the pixel, and the reader's. Every other level adds the same flicker
        // and bytes as the first, and more blurred error (which is convex in the step).
        const float target = shade[now] + e / centre;
        const auto nearest =
            static_cast<std::uint8_t>(3 - (target > 42.5f) - (target > 128.0f) - (target > 213.0f));
        const std::array<std::uint8_t, 2> tries{std::clamp(nearest, lightest_[p], darkest_[p]),
                                                reader_[p]};
        float best = -least_gain;
        std::uint8_t best_code = now;
        for (const std::uint8_t c : tries) {
          if (c == now || c < lightest_[p] || c > darkest_[p]) continue;
          const float d = shade[c] - shade[now];
          float gain = d * (d * centre - 2 * e);
          if (still_[p] != 0) {
            const std::uint8_t was = reader_[p];
            gain += flicker_charge_ * static_cast<float>((c != was) - (now != was));
          }
          const bool differs = with_code(bytes_[j], k, c) != previous[j];
          if (differs != (changed_[j] != 0)) {
            const auto bytes = static_cast<float>(flip_bytes(i));
            gain += differs ? weight_ * bytes : -weight_ * bytes;
          }
          if (gain < best) {
            best = gain;
            best_code = c;
          }
        }
        if (best_code == now) {
          changes += try_swaps(x, y, previous);
          continue;
        }
        change(x, y, best_code);
        bytes_[j] = with_code(bytes_[j], k, best_code);
        changed_[j] = bytes_[j] != previous[j] ? 1 : 0;
        ++changes;
      }
    }
  }
  return changes;
}

// The weighted bytes that byte j costs more (or less) when it becomes `to`, its neighbours as
// they are.
float search_levels::byte_cost(std::size_t j, std::uint8_t to, const packed_bytes& previous) const {
  const bool differs = to != previous[j];
  if (differs == (changed_[j] != 0)) return 0;
  const auto bytes = static_cast<float>(flip_bytes(static_cast<std::int32_t>(j)));
  return differs ? weight_ * bytes : -weight_ * bytes;
}

// Swaps the levels of pixel (x, y) with its right or lower neighbour where that lowers the cost
// most: the pair's mean stays, and the blurred error can fall where no single change lowers it.
// Returns 1 when it swapped.
[[gnu::always_inline]] inline std::int32_t search_levels::try_swaps(std::int32_t x, std::int32_t y,
                                                                    const packed_bytes& previous) {
  const auto p = index(x, y, width_);
  const std::uint8_t cp = codes_[p];
  const float fp = filtered_[index(x + margin, y + margin, stride)];
  const std::size_t jp = p / 4;
  const auto kp = static_cast<std::int32_t>(p % 4);
  const std::uint8_t was_p = reader_[p];
  float best = -least_gain;
  std::int32_t best_q = -1;
  for (std::int32_t side = 0; side < 2; ++side) {
    const std::int32_t qx = x + (side == 0 ? 1 : 0);
    const std::int32_t qy = y + (side == 0 ? 0 : 1);
    if (qx >= width_ || qy >= height_) continue;
    const auto q = index(qx, qy, width_);
    const std::uint8_t cq = codes_[q];
    if (cq == cp || pinned_[q] != 0) continue;
    if (cq < lightest_[p] || cq > darkest_[p] || cp < lightest_[q] || cp > darkest_[q]) continue;
    const float fq = filtered_[index(qx + margin, qy + margin, stride)];
    // The shown grey rises by d at p and falls by d at q.
    const float d = shade[cq] - shade[cp];
    float gain = 2 * d * (fq - fp) + 2 * d * d * (centre - neighbour_window);
    const std::size_t jq = q / 4;
    const auto kq = static_cast<std::int32_t>(q % 4);
    const std::uint8_t was_q = reader_[q];
    // Both showing the reader's codes: a swap can only add flicker and bytes.
    if (gain >= 0 && was_p == cp && was_q == cq) continue;
    if (still_[p] != 0) gain += flicker_charge_ * static_cast<float>((cq != was_p) - (cp != was_p));
    if (still_[q] != 0) gain += flicker_charge_ * static_cast<float>((cp != was_q) - (cq != was_q));
    if (jp == jq) {
      gain += byte_cost(jp, with_code(with_code(bytes_[jp], kp, cq), kq, cp), previous);
    } else {
      const std::uint8_t to_p = with_code(bytes_[jp], kp, cq);
      gain += byte_cost(jp, to_p, previous);
      const std::uint8_t kept = changed_[jp];
      changed_[jp] = to_p != previous[jp] ? 1 : 0;
      gain += byte_cost(jq, with_code(bytes_[jq], kq, cp), previous);
      changed_[jp] = kept;
    }
    if (gain < best) {
      best = gain;
      best_q = side;
    }
  }
  if (best_q < 0) return 0;
  const std::int32_t qx = x + (best_q == 0 ? 1 : 0);
  const std::int32_t qy = y + (best_q == 0 ? 0 : 1);
  const auto q = index(qx, qy, width_);
  const std::uint8_t cq = codes_[q];
  change(x, y, cq);
  change(qx, qy, cp);
  for (const std::size_t r : {p, q}) {
    const std::size_t j = r / 4;
    bytes_[j] = with_code(bytes_[j], static_cast<std::int32_t>(r % 4), codes_[r]);
    changed_[j] = bytes_[j] != previous[j] ? 1 : 0;
  }
  return 1;
}

std::int32_t search_levels::byte_pass(const packed_bytes& previous) {
  std::int32_t changes = 0;
  const std::int32_t row_bytes = width_ / 4;
  for (std::int32_t i = 0; i < n_; ++i) {
    const auto j = static_cast<std::size_t>(i);
    if (changed_[j] == 0) continue;
    const std::int32_t y = i / row_bytes;
    const std::int32_t x0 = (i % row_bytes) * 4;
    const float* f = filtered_.data() + index(margin + x0, y + margin, stride);
    std::array<float, 4> u{};  // the change of the error at each pixel if the byte goes back
    bool can = true;
    float gain = 0;
    for (std::int32_t k = 0; k < 4; ++k) {
      const auto p = index(4 * i + k);
      const std::uint8_t was = code_of(previous[j], k);
      if (pinned_[p] != 0 && was != codes_[p]) can = false;
      if (was < lightest_[p] || was > darkest_[p]) can = false;
      if (still_[p] != 0 && was != codes_[p]) gain -= flicker_charge_;
      u[static_cast<std::size_t>(k)] = shade[codes_[p]] - shade[was];
    }
    if (!can) continue;
    for (std::size_t k = 0; k < 4; ++k) {
      gain += u[k] * (u[k] * centre + 2 * f[k]);
      for (std::size_t l = k + 1; l < 4; ++l)
        gain +=
            2 * u[k] * u[l] * window[index(reach + static_cast<std::int32_t>(l - k), reach, side)];
    }
    gain -= weight_ * static_cast<float>(flip_bytes(i));
    if (gain >= -least_gain) continue;
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::uint8_t was = code_of(previous[j], k);
      if (codes_[index(4 * i + k)] != was) change(x0 + k, y, was);
    }
    bytes_[j] = previous[j];
    changed_[j] = 0;
    ++changes;
  }
  return changes;
}

void search_levels::map(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                        const packed_bytes& previous, packed_bytes& out) {
  if (!inside_limits(width, height)) return;
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (grey.size() < pixels) return;
  grey = grey.first(pixels);
  const std::int32_t n = width * height / 4;
  const auto count = static_cast<std::size_t>(n);

  // A new movie, or frames of another size: nothing before this frame counts.
  const bool continues = grey_known_ && width == width_ && height == height_ &&
                         std::equal(previous.begin(), previous.begin() + n, last_out_.begin());
  width_ = width;
  height_ = height;
  n_ = n;
  bool fresh = !continues;
  if (continues) {
    std::int64_t change = 0;
    for (std::size_t p = 0; p < pixels; ++p) change += std::abs(grey[p] - grey_before_[p]);
    fresh = change > static_cast<std::int64_t>(cut_mean) * static_cast<std::int64_t>(pixels);
  }

  allow_shades(grey);
  start_codes(grey, previous, fresh);
  filter_error(grey);
  // A new scene owes nothing to the reader's frame: its bytes are not worth keeping for their own
  // sake, so nothing of the old scene is kept to save them.
  weight_ = fresh ? 0 : lambda_;
  // A change of one pixel saves at most its flicker charge and the three bytes of a run of one.
  most_saved_ = flicker_charge_ + 3 * weight_;
  // The first pass tries the pixels of every block where something may have moved: a pixel whose
  // grey moved, or that does not show the reader's code. A block of still pixels that all show
  // the reader's codes was searched in the frame before, and its error moved by noise only.
  if (fresh) {
    active_.fill(1);
  } else {
    active_.fill(0);
    for (std::int32_t y = 0; y < height_; ++y)
      for (std::int32_t x = 0; x < width_; ++x) {
        const auto p = index(x, y, width_);
        if (still_[p] == 0 || codes_[p] != reader_[p])
          active_[index(x / block, y / block, blocks_across)] = 1;
      }
  }
  for (std::int32_t pass = 0; pass < passes_; ++pass) {
    touched_.fill(0);
    const std::int32_t changes = pixel_pass(previous) + (fresh ? 0 : byte_pass(previous));
    if (changes == 0) break;
    active_ = touched_;
  }

  std::copy_n(bytes_.begin(), count, out.begin());
  std::copy_n(bytes_.begin(), count, last_out_.begin());
  std::copy_n(grey.begin(), pixels, grey_before_.begin());
  grey_known_ = true;
}

}  // namespace reelquad
