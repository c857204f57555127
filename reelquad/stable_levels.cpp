#include "stable_levels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// fresh_code[t][v]: the code of grey v under the Bayer threshold index t (0..63). Between two
// neighbouring shades a and b, the upper one is taken when (v - a) / (b - a) exceeds
// (t + 1/2) / 64, so that over the 64 thresholds the shades average to v.
constexpr auto fresh_code = [] {
  std::array<std::array<std::uint8_t, 256>, 64> table{};
  for (std::int32_t t = 0; t < 64; ++t) {
    for (std::int32_t v = 0; v < 256; ++v) {
      std::size_t i = v >= rising_shade[2] ? 2 : v >= rising_shade[1] ? 1 : 0;
      const std::int32_t step = rising_shade[i + 1] - rising_shade[i];
      const bool upper = 128 * (v - rising_shade[i]) > (2 * t + 1) * step;
      table[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] =
          rising_code[upper ? i + 1 : i];
    }
  }
  return table;
}();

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

double keep_distortion(std::uint8_t kept, std::uint8_t fresh) {
  if (kept == fresh) return 0;
  const std::int32_t sum = byte_shade_sum[kept] - byte_shade_sum[fresh];
  std::int32_t squares = 0;
  for (std::int32_t shift = 6; shift >= 0; shift -= 2) {
    const std::int32_t d = shade[(kept >> shift) & 3] - shade[(fresh >> shift) & 3];
    squares += d * d;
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
  unbiased_ordered(grey, width, height, codes_);
  topic(codes_, fresh_, width, height);
  const auto n = static_cast<std::size_t>(width * height / 4);

  // Forward: the cheapest path into each state after every byte.
  const double lambda = lambda_;
  double kept = 0;  // the cheapest path with the byte before kept
  double changed = std::numeric_limits<double>::infinity();  // nothing is changed before byte 0
  for (std::size_t i = 0; i < n; ++i) {
    const double d = keep_distortion(previous[i], fresh_[i]);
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
    kept = next_kept + d;
    changed = next_changed;
  }

  // Backward: follow the cheapest path from its end; a tie keeps.
  bool in_changed = changed < kept;
  for (std::size_t i = n; i-- > 0;) {
    out[i] = in_changed ? fresh_[i] : previous[i];
    in_changed = (came_from_[i] >> (in_changed ? 1 : 0) & 1) != 0;
  }
}

}  // namespace reelquad
