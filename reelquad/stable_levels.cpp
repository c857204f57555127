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
// when that code was last right: the noise of a source never moves a still pixel, and the
// picture never drifts further than this from its source by it.
constexpr std::int32_t anchor_tolerance = 3;

// A pixel whose grey moved by no more than this since the frame before is still to the eye; a
// change of its code there is flicker, and a changed byte pays flicker_weight (in the units of
// the distortion) for each such pixel it changes.
constexpr std::int32_t still_step = 2;
constexpr double flicker_weight = 500;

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

// The distortion of a kept byte is the growth of the squared error between the source and the
// shown picture, both blurred by a Gaussian of sigma 1, when the byte shows its old codes instead
// of the new ones. The blur of a difference d at one byte, squared, comes to
//   self_weight * D^2 + pixel_weight * (sum of d_k^2 - D^2 / 4)
// (D the sum of the four differences d_k: the first term is the byte's mean, the second what
// varies within it, which the blur mostly removes), and the cross term with the error that the
// new frame leaves around it is D times the sum of that error over the neighbouring bytes,
// weighted by a Gaussian of sigma sqrt 2 (a blur applied twice), divided by 8. The weights are
// those of the pixel grid summed over the four pixels of a byte.
constexpr double self_weight = 0.0515;   // 2.921 * 0.2821 / 16
constexpr double pixel_weight = 0.0375;  // (0.0796 - 0.0515) / 0.75
// Along a row: the byte itself and the bytes to its left and right.
constexpr std::array<float, 2> row_weight{2.921f, 0.539f};
// Down a column: the row itself and the rows 1, 2 and 3 above and below.
constexpr std::array<float, 4> column_weight{0.2821f, 0.2197f, 0.1038f, 0.0297f};

// Coded bytes of each step between the two states of the shortest path, as the skip-and-literal
// coder spends them: a run of changed bytes costs one header byte and then one byte per byte, a
// run of kept bytes one skip byte.
constexpr double start_changed_bytes = 2;
constexpr double go_on_changed_bytes = 1;
constexpr double start_kept_bytes = 1;

// The weight of a byte: where it starts for a target, and its bounds.
constexpr double min_lambda = 0.01;
constexpr double max_lambda = 1e7;
double start_lambda(double target) {
  return target <= 0 ? 0 : std::clamp(20 * target, min_lambda, max_lambda);
}

bool inside_limits(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 && width <= max_width && height <= max_height && width % 4 == 0;
}

// The distortion of keeping byte `kept` rather than `fresh`, given the weighted error around it.
double keep_distortion(std::uint8_t kept, std::uint8_t fresh, float error_around) {
  if (kept == fresh) return 0;
  std::int32_t sum = 0;
  std::int32_t squares = 0;
  for (std::int32_t shift = 6; shift >= 0; shift -= 2) {
    const std::int32_t d = shade[(kept >> shift) & 3] - shade[(fresh >> shift) & 3];
    sum += d;
    squares += d * d;
  }
  const double s = sum;
  return self_weight * s * s + pixel_weight * (squares - s * s / 4) + s * error_around / 8;
}

}  // namespace

double stable_levels_target(double quality) {
  const double q = std::clamp(quality, min_quality, max_quality);
  return std::exp2((max_quality - q) / 10) - 1;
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
  target_ = stable_levels_target(quality_);
  lambda_ = start_lambda(target_);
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
    lambda_ = start_lambda(target_);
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
      const bool still = std::abs(in[x] - anchor[x]) <= anchor_tolerance;
      const std::uint8_t fresh = fresh_code[dither_matrix[x % 8][y % 8]][in[x]];
      // The mark also remembers whether the code kept is the one the pattern gives now.
      row[x] = still ? static_cast<std::uint8_t>(before | kept_mark |
                                                 (before == fresh ? confirmed_mark : 0))
                     : fresh;
      const bool flicker = (row[x] & 3) != before && std::abs(in[x] - grey_before[x]) <= still_step;
      flips_[p / 4] = static_cast<std::uint8_t>((x % 4 == 0 ? 0 : flips_[p / 4]) + flicker);
    }
  }
  topic(codes_, fresh_, width, height);

  // The error that the new frame would leave in each byte, spread along its row (edge bytes
  // repeated, as the blur repeats edge pixels).
  const std::size_t row_bytes = w / 4;
  const auto spread_row = [&](const std::uint8_t* bytes, std::size_t y, float* spread) {
    for (std::size_t x = 0; x < row_bytes; ++x) {
      const std::uint8_t* g = grey.data() + 4 * (y * row_bytes + x);
      error_[x] = static_cast<float>(byte_shade_sum[bytes[x]] - (g[0] + g[1] + g[2] + g[3]));
    }
    for (std::size_t x = 0; x < row_bytes; ++x) {
      const float left = error_[x == 0 ? 0 : x - 1];
      const float right = error_[x + 1 == row_bytes ? x : x + 1];
      spread[x] = row_weight[0] * error_[x] + row_weight[1] * (left + right);
    }
  };
  for (std::size_t y = 0; y < h; ++y)
    spread_row(fresh_.data() + y * row_bytes, y, fresh_spread_.data() + y * row_bytes);

  // Row by row, the cheapest path through the two states; the error around a byte counts the
  // rows above as they were chosen and the rows below as the new frame would leave them.
  const double lambda = lambda_;
  double extra = 0;  // the distortion added by the bytes kept
  bool ended_changed = false;
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t first = y * row_bytes;
    const double infinity = std::numeric_limits<double>::infinity();
    double kept = ended_changed ? infinity : 0;
    double changed = ended_changed ? 0 : infinity;
    for (std::size_t x = 0; x < row_bytes; ++x) {
      const std::size_t i = first + x;
      float around = column_weight[0] * fresh_spread_[i];
      for (std::size_t k = 1; k < column_weight.size(); ++k) {
        const std::size_t up = y >= k ? y - k : 0;
        const std::size_t down = std::min(y + k, h - 1);
        around +=
            column_weight[k] * ((up == y ? fresh_spread_[i] : chosen_spread_[up * row_bytes + x]) +
                                fresh_spread_[down * row_bytes + x]);
      }
      const double d_kept = keep_distortion(previous[i], fresh_[i], around);
      keep_cost_[i] = static_cast<float>(d_kept);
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
      changed = next_changed + flicker_weight * flips_[i];
    }

    // Backward along the row: follow the cheapest path from its end; a tie keeps.
    bool in_changed = changed < kept;
    ended_changed = in_changed;
    for (std::size_t i = first + row_bytes; i-- > first;) {
      out[i] = in_changed ? fresh_[i] : previous[i];
      if (!in_changed) extra += keep_cost_[i];
      // A pixel that shows what the pattern gives for its grey of now is anchored at that grey.
      for (std::size_t p = 4 * i; p < 4 * i + 4; ++p) {
        const std::uint8_t c = codes_[p];
        const bool confirmed = (c & kept_mark) != 0
                                   ? (c & confirmed_mark) != 0
                                   : in_changed || c == ((previous[i] >> (6 - 2 * (p % 4))) & 3);
        if (confirmed) anchor_[p] = grey[p];
      }
      in_changed = (came_from_[i] >> (in_changed ? 1 : 0) & 1) != 0;
    }
    spread_row(out.data() + first, y, chosen_spread_.data() + first);
  }
  std::copy_n(out.begin(), n, last_out_.begin());
  std::copy_n(grey.begin(), 4 * n, grey_before_.begin());

  // The weight of a byte for the next frame: moved towards the one that would have added the
  // target distortion to this frame. The step is a tenth power of the ratio, bounded, so that
  // the weight stays nearly the same within a scene (the cheapest way to a given mean
  // distortion) and one unusual frame (a cut) does not throw it far.
  if (target_ <= 0) {
    lambda_ = 0;
  } else {
    const double per_pixel = std::max(extra / static_cast<double>(4 * n), target_ / 16);
    lambda_ = std::clamp(lambda_ * std::clamp(std::pow(target_ / per_pixel, 0.1), 0.5, 2.0),
                         min_lambda, max_lambda);
  }
}

}  // namespace reelquad
