#include "encode/search_levels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "encode/levels.h"

namespace reelquad {

using search::centre;
using search::margin;
using search::neighbour;
using search::reach;
using search::side;
using search::stride;
using search::unit;
using search::window_at;
using search::window_columns;

namespace {

// The index of element (x, y) in rows of `row` elements, or of element i; never negative here.
constexpr std::size_t index(std::int32_t x, std::int32_t y, std::int32_t row) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(row) + static_cast<std::size_t>(x);
}
constexpr std::size_t index(std::int32_t i) {
  return static_cast<std::size_t>(i);
}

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
// A change must lower the cost by more than this: a fiftieth of what a lone step of one shade
// adds on a flat ground. Smaller gains are invisible, and would only cost passes.
constexpr std::int32_t least_gain = 50 * unit;

// The weight of a byte at the default quality, in filtered squared grey (a sixth of a lone step),
// and the qualities over which it halves.
constexpr double default_lambda = 400;
constexpr double halving = 15;

bool inside_limits(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 && width <= max_width && height <= max_height && width % 4 == 0;
}

std::uint8_t code_of(std::uint8_t byte, std::size_t k) {
  return code_in_byte(byte, k);
}

std::uint8_t with_code(std::uint8_t byte, std::size_t k, std::uint8_t code) {
  const auto shift = 6 - 2 * k;
  return static_cast<std::uint8_t>((byte & ~(3U << shift)) | static_cast<unsigned>(code) << shift);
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
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::size_t row = index(0, y, width_);
    std::uint8_t* blocks = active_.data() + index(0, y / block, blocks_across);
    for (std::int32_t bx = 0; bx < width_ / block; ++bx) {
      std::uint8_t moved = 0;
      for (std::size_t k = 0; k < block; ++k) {
        const std::size_t p = row + index(bx * block) + k;
        moved |= static_cast<std::uint8_t>(static_cast<int>(planes_.still[p] == 0) |
                                           static_cast<int>(planes_.codes[p] != planes_.reader[p]));
      }
      blocks[bx] |= moved;
    }
  }
}

// Bytes that the coder spends more when byte i becomes one that differs from the reader's (or
// saves when it stops differing): the byte itself, and two for a run of changed bytes that it
// starts, or two less when it joins two runs into one.
// Byte `other`, when given, counts as changed or not by `other_changed`.
std::int32_t search_levels::flip_bytes(std::int32_t i, std::size_t other,
                                       std::uint8_t other_changed) const {
  const auto changed = [&](std::int32_t k) -> std::int32_t {
    return index(k) == other ? other_changed : changed_[index(k)];
  };
  const std::int32_t left = i > 0 ? changed(i - 1) : 0;
  const std::int32_t right = i + 1 < n_ ? changed(i + 1) : 0;
  return 1 + 2 * (1 - left - right);
}

// The weighted bytes that byte j costs more (or less) when it becomes `to`, its neighbours as
// they are (byte `other` as flip_bytes takes it).
std::int32_t search_levels::byte_cost(std::size_t j, std::uint8_t to, const packed_bytes& previous,
                                      std::size_t other, std::uint8_t other_changed) const {
  const bool differs = to != previous[j];
  if (differs == (changed_[j] != 0)) return 0;
  const std::int32_t bytes =
      weight_ * flip_bytes(static_cast<std::int32_t>(j), other, other_changed);
  return differs ? bytes : -bytes;
}

void search_levels::change(std::int32_t x, std::int32_t y, std::uint8_t code) {
  const auto p = index(x, y, width_);
  const step_window& w = step_windows_[index(planes_.codes[p] * 4 + code)];
  planes_.codes[p] = code;
  planes_.shown[p] = static_cast<std::int16_t>(shade(code));
  std::int32_t* f = filtered_.data() + index(x + margin - reach, y + margin - reach, stride);
  for (std::size_t r = 0; r < side; ++r, f += stride)
    for (std::size_t c = 0; c < index(window_columns); ++c)
      f[c] -= w[r * index(window_columns) + c];
  const std::int32_t bx0 = std::max(x - reach, 0) / block;
  const std::int32_t bx1 = std::min(x + reach, width_ - 1) / block;
  const std::int32_t by0 = std::max(y - reach, 0) / block;
  const std::int32_t by1 = std::min(y + reach, height_ - 1) / block;
  for (std::int32_t by = by0; by <= by1; ++by)
    for (std::int32_t bx = bx0; bx <= bx1; ++bx) touched_[index(bx, by, blocks_across)] = 1;
}

// Packs pixel p's code into its byte and notes whether the byte now differs from the reader's.
void search_levels::set_code(std::size_t p, const packed_bytes& previous) {
  const std::size_t j = p / 4;
  bytes_[j] = with_code(bytes_[j], p % 4, planes_.codes[p]);
  note_changed(j, bytes_[j] != previous[j] ? 1 : 0);
}

search::screen_row search_levels::screen_row_at(std::int32_t y) const {
  const std::size_t row = index(0, y, width_);
  const std::size_t below = y + 1 < height_ ? row + index(width_) : row;
  const std::size_t f = index(margin, y + margin, stride);
  const std::size_t fb = y + 1 < height_ ? f + stride : f;
  return {filtered_.data() + f, filtered_.data() + fb, row, below, width_, flicker_charge_, weight_,
          least_gain,           shades_.least_step};
}

// Notes which pixels from..to-1 of the row, by their screen marks and their blocks, are to be
// tried, as bits in pending_.
void search_levels::note_pending(const std::uint8_t* blocks, std::int32_t from, std::int32_t to) {
  for (std::int32_t x = from; x < to; ++x) {
    const std::uint64_t bit = std::uint64_t{1} << (x % 64);
    const bool tried = (screen_[index(x)] != 0) & (blocks[x / block] != 0);
    std::uint64_t& word = pending_[index(x / 64)];
    word = tried ? word | bit : word & ~bit;
  }
}

// One pass over the frame's active blocks, row by row: each row is screened whole, then its
// marked pixels are tried in order; after a change the pixels whose screen it may have moved (up
// to the window's reach and one more, for a swap) are screened again.
std::int32_t search_levels::pixel_pass(const packed_bytes& previous) {
  std::int32_t changes = 0;
  const std::int32_t across = width_ / block;
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::uint8_t* blocks = active_.data() + index(0, y / block, blocks_across);
    if (std::all_of(blocks, blocks + across, [](std::uint8_t b) { return b == 0; })) continue;
    const search::screen_row row = screen_row_at(y);
    search::screen(planes_, row, 0, width_, screen_.data());
    note_pending(blocks, 0, width_);
    for (std::size_t w = 0; w < pending_.size(); ++w)
      while (pending_[w] != 0) {
        const auto x = static_cast<std::int32_t>(64 * w) + std::countr_zero(pending_[w]);
        pending_[w] &= pending_[w] - 1;
        const auto marks = static_cast<std::uint8_t>(screen_[index(x)]);
        const std::int32_t done = (marks & 1) != 0 && try_change(x, y, previous) != 0
                                      ? 1
                                      : try_swaps(x, y, marks, previous);
        if (done == 0) continue;
        ++changes;
        const std::int32_t end = std::min(width_, x + 2 + reach);
        search::screen(planes_, row, x + 1, end, screen_.data());
        note_pending(blocks, x + 1, end);
      }
  }
  return changes;
}

// Tries a change of pixel (x, y)'s level. Two levels are worth trying: the one whose shade is
// nearest to where the seen error alone would put the pixel, and the reader's. Every other
// level adds the same flicker and bytes as the first, and more seen error (which is convex in
// the step). Returns 1 when it changed the level.
std::int32_t search_levels::try_change(std::int32_t x, std::int32_t y,
                                       const packed_bytes& previous) {
  const auto p = index(x, y, width_);
  const std::uint8_t now = planes_.codes[p];
  const std::int32_t e = filtered_[index(x + margin, y + margin, stride)];
  // Twice where the seen error alone would put the pixel's shade, times the centre.
  const std::int32_t target = 2 * (shade(now) * centre + e);
  const auto nearest = static_cast<std::uint8_t>(3 - (target > shades_.between[0] * centre) -
                                                 (target > shades_.between[1] * centre) -
                                                 (target > shades_.between[2] * centre));
  const std::array<std::uint8_t, 2> tries{
      std::clamp(nearest, planes_.lightest[p], planes_.darkest[p]), planes_.reader[p]};
  const std::size_t j = p / 4;
  const std::uint8_t was = planes_.reader[p];
  std::int32_t best = -least_gain;
  std::uint8_t best_code = now;
  for (const std::uint8_t c : tries) {
    if (c == now || c < planes_.lightest[p] || c > planes_.darkest[p]) continue;
    const std::int32_t d = shade(c) - shade(now);
    std::int32_t gain = d * (d * centre - 2 * e);
    if (planes_.still[p] != 0) gain += flicker_charge_ * ((c != was) - (now != was));
    gain += byte_cost(j, with_code(bytes_[j], p % 4, c), previous);
    if (gain < best) {
      best = gain;
      best_code = c;
    }
  }
  if (best_code == now) return 0;
  change(x, y, best_code);
  set_code(p, previous);
  return 1;
}

// The gain of swapping the levels of pixel p with q (its right or lower neighbour), whose filtered
// errors are fp and fq: the pair's mean stays, and the seen error can fall where no single
// change lowers it.
std::int32_t search_levels::swap_gain(std::size_t p, std::size_t q, std::int32_t fp,
                                      std::int32_t fq, const packed_bytes& previous) const {
  const std::uint8_t cp = planes_.codes[p], cq = planes_.codes[q];
  // The shown grey rises by d at p and falls by d at q.
  const std::int32_t d = shade(cq) - shade(cp);
  std::int32_t gain = 2 * d * (fq - fp) + 2 * d * d * (centre - neighbour);
  const std::uint8_t was_p = planes_.reader[p], was_q = planes_.reader[q];
  if (planes_.still[p] != 0) gain += flicker_charge_ * ((cq != was_p) - (cp != was_p));
  if (planes_.still[q] != 0) gain += flicker_charge_ * ((cp != was_q) - (cq != was_q));
  const std::size_t jp = p / 4, jq = q / 4;
  if (jp == jq)
    return gain + byte_cost(jp, with_code(with_code(bytes_[jp], p % 4, cq), q % 4, cp), previous);
  const std::uint8_t to_p = with_code(bytes_[jp], p % 4, cq);
  const std::uint8_t to_q = with_code(bytes_[jq], q % 4, cp);
  // The second byte's runs as they will be once the first has changed.
  return gain + byte_cost(jp, to_p, previous) +
         byte_cost(jq, to_q, previous, jp, to_p != previous[jp] ? 1 : 0);
}

// Swaps the levels of pixel (x, y) with its right or lower neighbour (those `marks` name, bits 1
// and 2) where that lowers the cost most. Returns 1 when it swapped.
std::int32_t search_levels::try_swaps(std::int32_t x, std::int32_t y, std::uint8_t marks,
                                      const packed_bytes& previous) {
  const auto p = index(x, y, width_);
  const std::uint8_t cp = planes_.codes[p];
  const std::size_t fi = index(x + margin, y + margin, stride);
  std::int32_t best = -least_gain;
  std::int32_t best_side = -1;
  for (std::int32_t s = 0; s < 2; ++s) {
    if ((marks >> (s + 1) & 1) == 0) continue;
    const std::size_t q = s == 0 ? p + 1 : p + index(width_);
    const std::uint8_t cq = planes_.codes[q];
    // The screen found both codes allowed at both pixels (a pinned pixel allows its own only).
    const std::int32_t gain =
        swap_gain(p, q, filtered_[fi], filtered_[s == 0 ? fi + 1 : fi + stride], previous);
    if (cq != cp && gain < best) {
      best = gain;
      best_side = s;
    }
  }
  if (best_side < 0) return 0;
  const std::int32_t qx = best_side == 0 ? x + 1 : x;
  const std::int32_t qy = best_side == 0 ? y : y + 1;
  const auto q = index(qx, qy, width_);
  change(x, y, planes_.codes[q]);
  change(qx, qy, cp);
  set_code(p, previous);
  set_code(q, previous);
  return 1;
}

// The gain of putting byte i back to the reader's whole (int64: four pixels' terms).
std::int64_t search_levels::byte_back_gain(std::int32_t i, const packed_bytes& previous) const {
  const auto j = index(i);
  const std::int32_t row_bytes = width_ / 4;
  const std::int32_t y = i / row_bytes;
  const std::int32_t x0 = (i % row_bytes) * 4;
  const std::int32_t* f = filtered_.data() + index(margin + x0, y + margin, stride);
  std::array<std::int64_t, 4> u{};  // the change of the error at each pixel if the byte goes back
  std::int64_t gain = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t p = 4 * j + k;
    const std::uint8_t was = code_of(previous[j], k);
    if ((planes_.pinned[p] != 0 && was != planes_.codes[p]) || was < planes_.lightest[p] ||
        was > planes_.darkest[p])
      return 0;
    if (planes_.still[p] != 0 && was != planes_.codes[p]) gain -= flicker_charge_;
    u[k] = shade(planes_.codes[p]) - shade(was);
  }
  for (std::size_t k = 0; k < 4; ++k) {
    gain += u[k] * (u[k] * centre + 2 * std::int64_t{f[k]});
    for (std::size_t l = k + 1; l < 4; ++l)
      gain += 2 * u[k] * u[l] * window_at(static_cast<std::int32_t>(l - k), 0);
  }
  return gain - std::int64_t{weight_} * flip_bytes(i);
}

// After a pass, every byte that differs from the reader's tries going back to it whole, which
// pays where the bytes saved are worth more than the picture lost.
std::int32_t search_levels::byte_pass(const packed_bytes& previous) {
  std::int32_t changes = 0;
  const std::int32_t row_bytes = width_ / 4;
  for (std::int32_t i = 0; i < n_; ++i) {
    const auto j = static_cast<std::size_t>(i);
    if (changed_[j] == 0 || byte_back_gain(i, previous) >= -least_gain) continue;
    const std::int32_t y = i / row_bytes;
    const std::int32_t x0 = (i % row_bytes) * 4;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t was = code_of(previous[j], k);
      if (planes_.codes[4 * j + k] != was) change(x0 + static_cast<std::int32_t>(k), y, was);
    }
    bytes_[j] = previous[j];
    note_changed(j, 0);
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
