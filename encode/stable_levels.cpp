#include "stable_levels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "levels.h"
#include "vector_clones.h"

namespace reelquad {

namespace {

// The shown grey of each level code.
constexpr const auto& shade = level_greys;

// The four shades from black up.
constexpr std::array<std::int32_t, 4> rising_shade{shade[3], shade[2], shade[1], shade[0]};

// A pixel keeps the code it shows while its grey stays within this distance of the grey it had
// when that code was last right: the noise of a source never moves a still pixel, and the
// picture never drifts further than this from its source by it.
constexpr std::int32_t anchor_tolerance = 3;

// A pixel whose grey moved by no more than this since the frame before is still to the eye; a
// change of its code there is flicker, and a changed byte pays flicker_weight (in the units of
// the distortion) for each such pixel it changes.
constexpr std::int32_t still_step = 2;
constexpr double flicker_weight = 500;

// The pattern as three boundaries per pixel of a row. Between two neighbouring shades a and b,
// grey v takes the upper one where (v - a) / (b - a) exceeds (t + 1/2) / 64, t the pixel's Bayer
// index (0..63), so that over the 64 indices the shades average to v. That is where
// 128 (v - a) > (2t + 1) (b - a), or v > a + floor((2t + 1) (b - a) / 128): bounds[y % 8][j][x]
// is that boundary between shade j and shade j + 1 (of 0, 85, 171, 255) at column x, and the
// code of a pixel counts, from black, the boundaries that its grey exceeds.
constexpr auto bounds = [] {
  std::array<std::array<std::array<std::uint8_t, max_width>, 3>, 8> table{};
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t x = 0; x < max_width; ++x) {
        const std::int32_t t = dither_matrix[x % 8][y];
        const std::int32_t step = rising_shade[j + 1] - rising_shade[j];
        table[y][j][x] = static_cast<std::uint8_t>(rising_shade[j] + (2 * t + 1) * step / 128);
      }
  return table;
}();

// Pixel flags of the new frame.
constexpr std::uint8_t flag_still = 1;    // kept the code shown before: its grey is near its anchor
constexpr std::uint8_t flag_right = 2;    // the code shown before is the pattern's code of now
constexpr std::uint8_t flag_flicker = 4;  // changing it would be flicker: its grey hardly moved

// One row of the new codes: the pattern's code, or the code shown before where the grey stayed
// near its anchor; and the flags of each pixel. Element-wise, so that it vectorises.
REELQUAD_VECTOR_CLONES
void new_codes(const std::uint8_t* in, const std::uint8_t* before, const std::uint8_t* anchor,
               const std::uint8_t* anchored, const std::uint8_t* grey_before, bool grey_known,
               std::size_t y, std::size_t w, std::uint8_t* __restrict chosen,
               std::uint8_t* __restrict flags) {
  const std::uint8_t* b0 = bounds[y % 8][0].data();
  const std::uint8_t* b1 = bounds[y % 8][1].data();
  const std::uint8_t* b2 = bounds[y % 8][2].data();
  const std::uint8_t known = grey_known ? 0xFF : 0;
  // Branch-free, in masks of all ones or all zeros, so that the compiler vectorises the loop.
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint8_t v = in[x];
    const auto code = static_cast<std::uint8_t>(3 - (v > b0[x]) - (v > b1[x]) - (v > b2[x]));
    const std::uint8_t a = anchor[x];
    const auto drift = static_cast<std::uint8_t>(std::max(v, a) - std::min(v, a));
    const auto still = static_cast<std::uint8_t>(anchored[x] & -(drift <= anchor_tolerance));
    const std::uint8_t was = before[x];
    const auto c = static_cast<std::uint8_t>((was & still) | (code & ~still));
    const std::uint8_t g = grey_before[x];
    const auto moved = static_cast<std::uint8_t>(std::max(v, g) - std::min(v, g));
    const auto flicker =
        static_cast<std::uint8_t>(-(c != was) & known & -(moved <= still_step) & flag_flicker);
    chosen[x] = c;
    flags[x] =
        static_cast<std::uint8_t>((still & flag_still) | (-(code == was) & flag_right) | flicker);
  }
}

// Anchors every pixel that shows the pattern's code for its grey of now: in a changed byte every
// pixel but those that kept their code, and in any byte those whose code shown before is the
// pattern's.
REELQUAD_VECTOR_CLONES
void move_anchors(const std::uint8_t* in, const std::uint8_t* flags, const std::uint8_t* changed,
                  std::size_t pixels, std::uint8_t* anchor, std::uint8_t* anchored) {
  for (std::size_t p = 0; p < pixels; ++p) {
    // changed[p] is all ones in a changed byte; flag_still is bit 0, flag_right bit 1.
    const std::uint8_t f = flags[p];
    const auto right = static_cast<std::uint8_t>(
        -(((f >> 1) | (changed[p] & ~f)) & 1));  // all ones where the pixel is anchored anew
    anchor[p] = static_cast<std::uint8_t>((in[p] & right) | (anchor[p] & ~right));
    anchored[p] = static_cast<std::uint8_t>(anchored[p] | right);
  }
}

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
constexpr float self_weight = 0.0515f;   // 2.921 * 0.2821 / 16
constexpr float pixel_weight = 0.0375f;  // (0.0796 - 0.0515) / 0.75
// Along a row: the byte itself and the bytes to its left and right.
constexpr std::array<float, 2> row_weight{2.921f, 0.539f};
// Down a column: the row itself and the rows 1, 2 and 3 above and below.
constexpr std::array<float, 4> column_weight{0.2821f, 0.2197f, 0.1038f, 0.0297f};

// The weighted error around each byte of a row, from the spread errors of the row itself
// (below[0]) and of the three rows above and below it.
REELQUAD_VECTOR_CLONES
void around(const std::array<const float*, 4>& above, const std::array<const float*, 4>& below,
            std::size_t row_bytes, float* __restrict out) {
  const float* __restrict a1 = above[1];
  const float* __restrict a2 = above[2];
  const float* __restrict a3 = above[3];
  const float* __restrict b0 = below[0];
  const float* __restrict b1 = below[1];
  const float* __restrict b2 = below[2];
  const float* __restrict b3 = below[3];
  for (std::size_t x = 0; x < row_bytes; ++x)
    out[x] = column_weight[0] * b0[x] + column_weight[1] * (a1[x] + b1[x]) +
             column_weight[2] * (a2[x] + b2[x]) + column_weight[3] * (a3[x] + b3[x]);
}

// Coded bytes of each step between the two states of the shortest path, as the skip-and-literal
// coder spends them: a run of changed bytes costs one header byte and then one byte per byte, a
// run of kept bytes one skip byte.
constexpr double start_changed_bytes = 2;
constexpr double go_on_changed_bytes = 1;
constexpr double start_kept_bytes = 1;

// The weight of a byte: where it starts for a target, and how far from there it may go.
constexpr double lambda_range = 64;
double start_lambda(double target) {
  return 20 * target;
}

// The sum of the squared differences of the shown greys of two pixel pairs: index the code
// pair of one byte (its high four bits) with that of the other (low four bits).
constexpr auto pair_squares = [] {
  std::array<std::int32_t, 256> table{};
  for (std::size_t i = 0; i < 256; ++i) {
    const std::size_t a = i >> 4;
    const std::size_t b = i & 15;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::int32_t d = shade[(a >> (2 - 2 * k)) & 3] - shade[(b >> (2 - 2 * k)) & 3];
      table[i] += d * d;
    }
  }
  return table;
}();

// The distortion of keeping byte `kept` rather than `fresh`, given the weighted error around it.
float keep_distortion(std::uint8_t kept, std::uint8_t fresh, float error_around) {
  const auto sum = static_cast<float>(byte_shade_sum[kept] - byte_shade_sum[fresh]);
  const auto squares = static_cast<float>(pair_squares[(kept & 0xF0) | fresh >> 4] +
                                          pair_squares[(kept << 4 & 0xF0) | (fresh & 0x0F)]);
  return self_weight * sum * sum + pixel_weight * (squares - sum * sum / 4) +
         sum * error_around / 8;
}

}  // namespace

double stable_levels_target(double quality) {
  const double q = std::clamp(quality, min_quality, max_quality);
  return std::exp2((max_quality - q) / 10) - 1;
}

void unbiased_ordered(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                      frame_bytes& codes) {
  if (!valid_frame_size(width, height)) return;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (grey.size() < w * h) return;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = grey.data() + y * w;
    std::uint8_t* row = codes.data() + y * w;
    const auto& b = bounds[y % 8];
    for (std::size_t x = 0; x < w; ++x)
      row[x] =
          static_cast<std::uint8_t>(3 - (in[x] > b[0][x]) - (in[x] > b[1][x]) - (in[x] > b[2][x]));
  }
}

void stable_levels::set_quality(double quality) {
  quality_ = std::clamp(quality, min_quality, max_quality);
  target_ = stable_levels_target(quality_);
  lambda_ = start_lambda(target_);
}

namespace {

// The error of each byte of a row (e) spread along it (edge bytes repeated, as the blur repeats
// edge pixels).
void spread_row(const float* e, float* spread, std::size_t row_bytes) {
  const std::size_t last = row_bytes - 1;
  spread[0] = row_weight[0] * e[0] + row_weight[1] * (e[0] + e[last > 0 ? 1 : 0]);
  for (std::size_t x = 1; x < last; ++x)
    spread[x] = row_weight[0] * e[x] + row_weight[1] * (e[x - 1] + e[x + 1]);
  if (last > 0) spread[last] = row_weight[0] * e[last] + row_weight[1] * (e[last - 1] + e[last]);
}

// The costs of the path, in whole numbers: sixteenths of the distortion's unit. Along a row the
// additions then take one cycle each, where they are the chain that bounds the loop.
std::int64_t in_units(double cost) {
  return static_cast<std::int64_t>(std::llround(std::min(cost, 1e15) * 16));
}

}  // namespace

void stable_levels::map(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                        const packed_bytes& previous, packed_bytes& out) {
  if (!valid_frame_size(width, height)) return;
  if (grey.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
  const auto n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 4;
  // The anchors hold only while the caller passes back what the mapping gave last.
  if (width != width_ || height != height_ ||
      !std::equal(previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(n),
                  last_out_.begin())) {
    anchored_.fill(0);
    lambda_ = start_lambda(target_);
    grey_known_ = false;
    width_ = width;
    height_ = height;
  }
  fresh_frame(grey, previous);

  // Row by row, the cheapest path through the two states; the error around a byte counts the
  // rows above as they were chosen and the rows below as the new frame would leave them.
  const path_costs costs{in_units(start_kept_bytes * lambda_),
                         in_units(start_changed_bytes * lambda_),
                         in_units(go_on_changed_bytes * lambda_), in_units(flicker_weight)};
  double extra = 0;  // the distortion added by the bytes kept
  bool ended_changed = false;
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
    ended_changed = choose_row(y, costs, ended_changed, previous, out, extra);

  move_anchors(grey.data(), flags_.data(), changed_.data(), 4 * n, anchor_.data(),
               anchored_.data());
  std::copy_n(out.begin(), n, last_out_.begin());
  std::copy_n(grey.begin(), 4 * n, grey_before_.begin());
  grey_known_ = true;
  adjust_lambda(extra, n);
}

void stable_levels::fresh_frame(std::span<const std::uint8_t> grey, const packed_bytes& previous) {
  const auto w = static_cast<std::size_t>(width_);
  const auto h = static_cast<std::size_t>(height_);
  const std::size_t n = w * h / 4;
  const std::size_t row_bytes = w / 4;
  // The new codes, then packed four a byte with the flicker count of each byte.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = previous[i];
    std::uint8_t* to = before_.data() + 4 * i;
    to[0] = b >> 6;
    to[1] = b >> 4 & 3;
    to[2] = b >> 2 & 3;
    to[3] = b & 3;
  }
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t at = y * w;
    new_codes(grey.data() + at, before_.data() + at, anchor_.data() + at, anchored_.data() + at,
              grey_before_.data() + at, grey_known_, y, w, chosen_.data() + at, flags_.data() + at);
  }
  pack_levels(chosen_, fresh_, width_, height_);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* f = flags_.data() + 4 * i;
    flips_[i] = static_cast<std::uint8_t>((f[0] >> 2) + (f[1] >> 2) + (f[2] >> 2) + (f[3] >> 2));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* g = grey.data() + 4 * i;
    grey_sum_[i] = static_cast<std::int16_t>(g[0] + g[1] + g[2] + g[3]);
  }
  // The error that the new frame would leave in each byte, spread along its row.
  for (std::size_t i = 0; i < n; ++i)
    fresh_error_[i] = static_cast<float>(byte_shade_sum[fresh_[i]] - grey_sum_[i]);
  for (std::size_t y = 0; y < h; ++y)
    spread_row(fresh_error_.data() + y * row_bytes, fresh_spread_.data() + y * row_bytes,
               row_bytes);
}

bool stable_levels::choose_row(std::size_t y, const path_costs& costs, bool ended_changed,
                               const packed_bytes& previous, packed_bytes& out, double& extra) {
  const std::size_t h = static_cast<std::size_t>(height_);
  const std::size_t row_bytes = static_cast<std::size_t>(width_) / 4;
  const std::size_t first = y * row_bytes;
  constexpr std::int64_t unreachable = std::int64_t{1} << 60;
  // A row starts in the state that the row before ended in.
  std::int64_t kept = ended_changed ? unreachable : 0;
  std::int64_t changed = ended_changed ? 0 : unreachable;
  // The error around each byte of the row: rows above as chosen (the top row repeated), the row
  // itself and the rows below as the new frame would leave them.
  std::array<const float*, column_weight.size()> above;
  std::array<const float*, column_weight.size()> below;
  for (std::size_t k = 0; k < column_weight.size(); ++k) {
    above[k] = k == 0 || y == 0 ? fresh_spread_.data() + first
                                : chosen_spread_.data() + (y >= k ? y - k : 0) * row_bytes;
    below[k] = fresh_spread_.data() + std::min(y + k, h - 1) * row_bytes;
  }
  around(above, below, row_bytes, error_.data());
  for (std::size_t x = 0; x < row_bytes; ++x) {
    const std::size_t i = first + x;
    const float cost = keep_distortion(previous[i], fresh_[i], error_[x]);
    // The error the byte leaves if kept; the way back puts the new one where it changes.
    chosen_error_[x] = fresh_error_[i] +
                       static_cast<float>(byte_shade_sum[previous[i]] - byte_shade_sum[fresh_[i]]);
    keep_cost_[i] = previous[i] == fresh_[i] ? 0.0f : cost;
    keep_units_[x] = static_cast<std::int64_t>(keep_cost_[i] * 16);
  }

  for (std::size_t x = 0; x < row_bytes; ++x) {
    const std::size_t i = first + x;
    // Without branches: which way is cheaper changes from byte to byte.
    const std::int64_t kept_after_changed = changed + costs.start_kept;
    const std::int64_t changed_after_kept = kept + costs.start_changed;
    const std::int64_t changed_after_changed = changed + costs.go_on_changed;
    const bool kept_from_changed = kept_after_changed < kept;
    const bool changed_from_changed = changed_after_changed < changed_after_kept;
    const std::int64_t next_kept = kept_from_changed ? kept_after_changed : kept;
    const std::int64_t next_changed =
        changed_from_changed ? changed_after_changed : changed_after_kept;
    const auto from = static_cast<std::uint8_t>(kept_from_changed | changed_from_changed << 1);
    came_from_[i] = from;
    kept = next_kept + keep_units_[x];
    changed = next_changed + costs.flicker * flips_[i];
  }

  // Backward along the row: follow the cheapest path from its end; a tie keeps.
  bool in_changed = changed < kept;
  const bool row_ends_changed = in_changed;
  for (std::size_t i = first + row_bytes; i-- > first;) {
    out[i] = in_changed ? fresh_[i] : previous[i];
    chosen_error_[i - first] = in_changed ? fresh_error_[i] : chosen_error_[i - first];
    extra += in_changed ? 0.0f : keep_cost_[i];
    const std::uint32_t all = in_changed ? 0xFFFFFFFFu : 0;
    std::memcpy(changed_.data() + 4 * i, &all, 4);
    in_changed = (came_from_[i] >> (in_changed ? 1 : 0) & 1) != 0;
  }
  spread_row(chosen_error_.data(), chosen_spread_.data() + first, row_bytes);
  return row_ends_changed;
}

// The weight of a byte for the next frame: moved towards the one that would have added the
// target distortion to this frame. The step is a tenth power of the ratio, bounded, so that the
// weight stays nearly the same within a scene (the cheapest way to a given mean distortion) and
// one unusual frame (a cut) does not throw it far. It stays within a factor of lambda_range of
// where it started, so that it comes down to 0 with the target: the least distortion a kept byte
// can add is not small, and a weight free to grow until some byte adds it would make the size
// jump as the quality nears 100.
void stable_levels::adjust_lambda(double extra, std::size_t n) {
  if (target_ <= 0) return;
  const double start = start_lambda(target_);
  const double per_pixel = std::max(extra / static_cast<double>(4 * n), target_ / 16);
  lambda_ = std::clamp(lambda_ * std::clamp(std::pow(target_ / per_pixel, 0.1), 0.5, 2.0),
                       start / lambda_range, start * lambda_range);
}

}  // namespace reelquad
