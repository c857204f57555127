#include "stable_levels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "levels.h"

namespace reelquad {

namespace {

// The shown grey of each level code.
constexpr std::array<std::int32_t, 4> shade{255, 171, 85, 0};

// The four shades from black up, and the code of each.
constexpr std::array<std::int32_t, 4> rising_shade{0, 85, 171, 255};
constexpr std::array<std::uint8_t, 4> rising_code{level_black, level_dark, level_light,
                                                  level_white};

// The code of grey v under the Bayer threshold index t (0..63), table[t][v]. Between two
// neighbouring shades a and b, the upper one is taken when (v - a) / (b - a) exceeds
// (t + 1/2 + bias) / 64: with no bias the shades average to v over the 64 thresholds; a bias
// moves every threshold by that many 64ths of a step, up (darker) or down (lighter).
constexpr std::array<std::array<std::uint8_t, 256>, 64> code_table(std::int32_t bias) {
  std::array<std::array<std::uint8_t, 256>, 64> table{};
  for (std::int32_t t = 0; t < 64; ++t) {
    for (std::int32_t v = 0; v < 256; ++v) {
      std::size_t i = v >= rising_shade[2] ? 2 : v >= rising_shade[1] ? 1 : 0;
      const std::int32_t step = rising_shade[i + 1] - rising_shade[i];
      const bool upper = 128 * (v - rising_shade[i]) > (2 * t + 1 + 2 * bias) * step;
      table[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] =
          rising_code[upper ? i + 1 : i];
    }
  }
  return table;
}

// A pixel keeps the code it shows while its grey stays within this distance of the grey it had
// when that code was chosen: the noise of a source never moves a still pixel, and the picture
// never drifts further than this from its source by it.
constexpr std::int32_t anchor_tolerance = 3;
// ...and, while its grey moves by no more than slow_step from one frame to the next, within
// slow_drift: a slow change is shown once it adds up, together with the moving pixels around it,
// rather than pixel by pixel as each crosses its threshold.
constexpr std::int32_t slow_step = 0;
constexpr std::int32_t slow_drift = 0;

constexpr auto fresh_code = code_table(0);

// Marks, in the codes of the fresh frame, a pixel that kept its code (packing drops the mark).
constexpr std::uint8_t kept_mark = 0x80;
constexpr std::uint8_t confirmed_mark = 0x40;

// The sum of the four shown greys of a packed byte.
constexpr auto byte_shade_sum = [] {
  std::array<std::int32_t, 256> table{};
  for (std::size_t b = 0; b < 256; ++b)
    for (std::size_t k = 0; k < 4; ++k) table[b] += shade[(b >> (6 - 2 * k)) & 3];
  return table;
}();

// The weights of the distortion of a kept byte: the square of its summed difference from the
// fresh byte (what survives a blur over a few pixels), and each pixel's own squared difference
// (what a blur mostly removes).
constexpr double sum_weight = 1.0 / 4;
constexpr double pixel_weight = 1.0 / 16;

// Coded bytes of each step between the two states of the shortest path, as the skip-and-literal
// coder spends them: a run of changed bytes costs one header byte and then one byte per byte, a
// run of kept bytes one skip byte.
constexpr double start_changed_bytes = 2;
constexpr double go_on_changed_bytes = 1;
constexpr double start_kept_bytes = 1;

bool inside_limits(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 && width <= max_width && height <= max_height && width % 4 == 0;
}

// The distortion of showing packed byte `b` for the four source greys at `g`.
double distortion(std::uint8_t b, const std::uint8_t* g) {
  std::int32_t sum = 0;
  std::int32_t squares = 0;
  for (std::int32_t k = 0; k < 4; ++k) {
    const std::int32_t e = shade[(b >> (6 - 2 * k)) & 3] - g[k];
    sum += e;
    squares += e * e;
  }
  return sum_weight * sum * sum + pixel_weight * squares;
}

}  // namespace

double stable_levels_lambda(double quality) {
  const double q = std::clamp(quality, min_quality, max_quality);
  return std::exp2((max_quality - q) / 5) - 1;
}

void unbiased_ordered(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                      frame_bytes& codes) {
  if (!inside_limits(width, height)) return;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (grey.size() < w * h) return;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = grey.data() + y * w;
    std::uint8_t* row = codes.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) row[x] = fresh_code[dither_matrix[x % 8][y % 8]][in[x]];
  }
}

void stable_levels::set_quality(double quality) {
  quality_ = std::clamp(quality, min_quality, max_quality);
  lambda_ = stable_levels_lambda(quality_);
}

void stable_levels::map(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                        const packed_bytes& previous, packed_bytes& out) {
  if (!inside_limits(width, height)) return;
  if (grey.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const auto n = w * h / 4;
  // The anchors hold only while the caller passes back what the mapping gave last.
  if (width != width_ || height != height_ ||
      !std::equal(previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(n),
                  last_out_.begin())) {
    anchor_.fill(no_anchor);
    grey_before_.fill(no_anchor);
    width_ = width;
    height_ = height;
  }
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = grey.data() + y * w;
    std::uint8_t* row = codes_.data() + y * w;
    const std::int16_t* anchor = anchor_.data() + y * w;
    const std::int16_t* grey_before = grey_before_.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t p = y * w + x;
      const auto before = static_cast<std::uint8_t>(previous[p / 4] >> (6 - 2 * (p % 4)) & 3);
      const std::int32_t drift = std::abs(in[x] - anchor[x]);
      const bool still = drift <= anchor_tolerance ||
                         (drift <= slow_drift && std::abs(in[x] - grey_before[x]) <= slow_step);
      const std::uint8_t fresh = fresh_code[dither_matrix[x % 8][y % 8]][in[x]];
      // The mark also remembers whether the code kept is the one the pattern gives now.
      row[x] = still ? static_cast<std::uint8_t>(before | kept_mark | (before == fresh ? confirmed_mark : 0)) : fresh;
    }
  }
  topic(codes_, fresh_, width, height);

  // Forward: the cheapest path into each state after every byte.
  const double lambda = lambda_;
  double kept = 0;  // the cheapest path with the byte before kept
  double changed = std::numeric_limits<double>::infinity();  // nothing is changed before byte 0
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* g = grey.data() + 4 * i;
    const double d_kept = distortion(previous[i], g);
    const double d_changed = previous[i] == fresh_[i] ? d_kept : distortion(fresh_[i], g);
    std::uint8_t from = 0;
    double next_kept = kept;
    if (const double c = changed + start_kept_bytes * lambda; c < next_kept) {
      next_kept = c;
      from |= 1;
    }
    double next_changed = kept + start_changed_bytes * lambda;
    if (const double c = changed + go_on_changed_bytes * lambda; c < next_changed) {
      next_changed = c;
      from |= 2;
    }
    came_from_[i] = from;
    kept = next_kept + d_kept;
    changed = next_changed + d_changed;
  }

  // Backward: follow the cheapest path from its end; a tie keeps.
  bool in_changed = changed < kept;
  for (std::size_t i = n; i-- > 0;) {
    out[i] = in_changed ? fresh_[i] : previous[i];
    // A pixel that shows what the pattern gives for its grey of now is anchored at that grey.
    for (std::size_t p = 4 * i; p < 4 * i + 4; ++p) {
      const std::uint8_t c = codes_[p];
      const bool confirmed = (c & kept_mark) != 0 ? (c & confirmed_mark) != 0
                                                  : in_changed || c == ((previous[i] >> (6 - 2 * (p % 4))) & 3);
      if (confirmed) anchor_[p] = grey[p];
    }
    in_changed = (came_from_[i] >> (in_changed ? 1 : 0) & 1) != 0;
  }
  std::copy_n(out.begin(), n, last_out_.begin());
  std::copy_n(grey.begin(), 4 * n, grey_before_.begin());
}

}  // namespace reelquad
