#include "encode/search_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encode/levels.h"
#include "encode/search_moves.h"

namespace reelquad {

using search::code_of;
using search::index;
using search::reach;
using search::side;
using search::unit;
using search::window_at;
using search::window_columns;

namespace {

// A byte whose four pixels' greys moved by more than this in all since its codes were chosen (the
// frame where it last changed or was searched afresh) has new content under it: its search starts
// from the dither of the new frame rather than the old codes, so that a slow pan does not drag
// the old picture along. Sensor noise that survives the scaling moves a byte by less.
constexpr std::int32_t moved_byte = 40;
// A frame whose pixels moved by more than this on average is a new picture (a cut, or a jump in
// a fade): all of it starts from the dither of the new frame.
constexpr std::int32_t cut_mean = 24;
// A pixel whose grey moved by no more than this since the frame before is still; changing its
// level costs the flicker charge (in filtered squared grey), at and under the default quality
// some three eighths of what a lone step of one shade adds on a flat ground (85² × 1360 / 4096,
// 2399), falling to less than half that at quality 100, where a picture closer to the source is
// worth a little more shimmer.
// A pixel whose grey drifted by more than `drift_step` since its code was chosen is not still
// either, however little each frame moved it: a slow fade or pan is followed, not held.
constexpr std::int32_t still_step = 2;
constexpr std::int32_t drift_step = 16;
constexpr double default_flicker_charge = 880;
constexpr double best_flicker_charge = 400;
// Passes over the frame at most; a still frame stops after one, a new scene after five or six.
// From quality `more_passes_from` on, the search goes on further.
constexpr std::int32_t max_passes = 2;
constexpr std::int32_t best_passes = 4;
constexpr double more_passes_from = 80;

// The weight of a byte at the default quality, in filtered squared grey (a sixth of a lone step),
// and the qualities over which it halves.
constexpr double default_lambda = 400;
constexpr double halving = 15;

bool inside_limits(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 && width <= max_width && height <= max_height && width % 4 == 0;
}

std::int32_t scaled(double cost) {
  return static_cast<std::int32_t>(std::lround(cost * unit));
}

}  // namespace

double search_levels_lambda(double quality) {
  const double q = std::clamp(quality, min_quality, max_quality);
  return default_lambda * std::exp2((default_quality - q) / halving);
}

void search_levels::set_shades(const std::array<std::uint8_t, 4>& greys) {
  const std::array<std::uint8_t, 4> used = search::valid_shades(greys) ? greys : level_greys;
  shades_ = search::make_shade_set(used);
  pattern_ = make_unbiased_pattern(used);
  for (std::int32_t from = 0; from < 4; ++from)
    for (std::int32_t to = 0; to < 4; ++to) {
      const std::int32_t d = shade(to) - shade(from);
      for (std::int32_t r = 0; r < side; ++r)
        for (std::int32_t c = 0; c < window_columns; ++c)
          step_windows_[index(from * 4 + to)][index(c, r, window_columns)] =
              c < side ? d * window_at(c - reach, r - reach) : 0;
    }
}

void search_levels::set_quality(double quality) {
  quality_ = std::clamp(quality, min_quality, max_quality);
  lambda_ = scaled(search_levels_lambda(quality_));
  const double above = std::max(0.0, quality_ - default_quality) / (max_quality - default_quality);
  flicker_charge_ =
      scaled(default_flicker_charge + above * (best_flicker_charge - default_flicker_charge));
  passes_ = quality_ >= more_passes_from ? best_passes : max_passes;
}

// Where each pixel's search starts: the reader's code, or where the source moved under its byte
// (or the whole frame is new) the unbiased ordered dither of the new frame; within the shades the
// pixel may show, and a pinned pixel at its shade.
void search_levels::start_codes(std::span<const std::uint8_t> grey, const packed_bytes& previous,
                                bool fresh) {
  search::pixel_planes& s = planes_;
  unbiased_ordered(grey, width_, height_, s.fresh, pattern_);
  const std::uint8_t* g = grey.data();
  for (std::size_t j = 0; j < index(n_); ++j) {
    const std::size_t p = 4 * j;
    std::int32_t moved_by = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      moved_by += std::abs(g[p + k] - basis_[p + k]);
      s.reader[p + k] = code_of(previous[j], k);
    }
    const auto moved = static_cast<std::uint8_t>(fresh || moved_by > moved_byte);
    for (std::size_t k = 0; k < 4; ++k) s.moved[p + k] = moved;
  }
  search::start_pixels(g, grey_before_.data(), basis_.data(), grey.size(), fresh, still_step,
                       drift_step, shades_, s);
  for (std::size_t j = 0; j < index(n_); ++j) {
    const std::uint8_t* c = s.codes.data() + 4 * j;
    bytes_[j] = static_cast<std::uint8_t>(c[0] << 6 | c[1] << 4 | c[2] << 2 | c[3]);
    changed_[j] = bytes_[j] != previous[j] ? 1 : 0;
  }
  for (std::int32_t i = 0; i < n_; ++i) note_away_cost(i);
}

// The weighted bytes that a change of a pixel of byte i costs, when the byte shows the reader's
// now: the screen's lower bound for a change away from the reader's code.
void search_levels::note_away_cost(std::int32_t i) {
  const std::int32_t cost = changed_[index(i)] != 0 ? 0 : weight_ * flip_bytes(i);
  std::fill_n(planes_.away_cost.begin() + 4 * index(i), 4, cost);
}

// Byte j changed from showing the reader's to not, or back: its own and its neighbours' costs.
void search_levels::note_changed(std::size_t j, std::uint8_t changed) {
  if (changed_[j] == changed) return;
  changed_[j] = changed;
  const auto i = static_cast<std::int32_t>(j);
  for (std::int32_t k = std::max(i - 1, 0); k <= std::min(i + 1, n_ - 1); ++k) note_away_cost(k);
}

// The first pass tries the pixels of every block where something may have moved: a pixel whose
// grey moved, or that does not show the reader's code. A block of still pixels that all show the
// reader's codes was searched in the frame before, and its error moved by noise only.
void search_levels::activate_moved_blocks() {
  active_.fill(0);
  std::array<std::uint8_t, max_width> moved{};
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::size_t row = index(0, y, width_);
    const std::uint8_t* still = planes_.still.data() + row;
    const std::uint8_t* codes = planes_.codes.data() + row;
    const std::uint8_t* reader = planes_.reader.data() + row;
    // Pixel by pixel first (element-wise, which compilers vectorise), then each block's four.
    for (std::size_t x = 0; x < index(width_); ++x)
      moved[x] = static_cast<std::uint8_t>(static_cast<int>(still[x] == 0) |
                                           static_cast<int>(codes[x] != reader[x]));
    std::uint8_t* blocks = active_.data() + index(0, y / block, blocks_across);
    for (std::int32_t bx = 0; bx < width_ / block; ++bx) {
      const std::uint8_t* m = moved.data() + index(bx * block);
      blocks[bx] |= static_cast<std::uint8_t>(m[0] | m[1] | m[2] | m[3]);
    }
  }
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

  search::allow_shades(grey.data(), width_, height_, shades_, scratch_, planes_);
  // A new scene owes nothing to the reader's frame: its bytes are not worth keeping for their own
  // sake, so nothing of the old scene is kept to save them.
  weight_ = fresh ? 0 : lambda_;
  search::find_quiet(grey.data(), grey_before_.data(), width_, height_, still_step, scratch_,
                     planes_);
  start_codes(grey, previous, fresh);
  search::filter_error(grey.data(), planes_.shown.data(), width_, height_, error_, filtered_);
  if (fresh)
    active_.fill(1);
  else
    activate_moved_blocks();
  for (std::int32_t pass = 0; pass < passes_; ++pass) {
    touched_.fill(0);
    const std::int32_t changes = pixel_pass(previous) + (fresh ? 0 : byte_pass(previous));
    if (changes == 0) break;
    active_ = touched_;
  }

  // The greys each byte's codes now stand for: where the byte was searched afresh or changed, this
  // frame's; elsewhere those it kept them for, so that a slow drift of the source under a byte
  // that stays the same adds up until the byte starts afresh.
  for (std::size_t j = 0; j < count; ++j)
    if (planes_.moved[4 * j] != 0 || bytes_[j] != previous[j])
      std::copy_n(grey.begin() + static_cast<std::ptrdiff_t>(4 * j), 4,
                  basis_.begin() + static_cast<std::ptrdiff_t>(4 * j));
  std::copy_n(bytes_.begin(), count, out.begin());
  std::copy_n(bytes_.begin(), count, last_out_.begin());
  std::copy_n(grey.begin(), pixels, grey_before_.begin());
  grey_known_ = true;
}

}  // namespace reelquad
