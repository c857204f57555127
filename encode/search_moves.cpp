#include "encode/search_moves.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "encode/search_levels.h"

namespace reelquad {

using search::centre;
using search::code_of;
using search::index;
using search::least_gain;
using search::margin;
using search::neighbour;
using search::reach;
using search::side;
using search::stride;
using search::window_at;
using search::window_columns;
using search::with_code;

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
  if (from == 0 && to == width_) {
    // A whole row: each pixel's flag element-wise first (which compilers vectorise), then eight
    // flags at a time into their bits.
    std::array<std::uint8_t, 64 * std::tuple_size_v<decltype(pending_)>> tried{};
    for (std::size_t x = 0; x < index(width_); ++x)
      tried[x] = static_cast<std::uint8_t>(static_cast<int>(screen_[x] != 0) &
                                           static_cast<int>(blocks[x / block] != 0));
    for (std::size_t w = 0; w < pending_.size(); ++w) {
      std::uint64_t word = 0;
      for (std::size_t g = 0; g < 8; ++g) {
        // Eight flags (0 or 1) as the bytes of a word, the first lowest; one multiplication moves
        // flag k to bit 56 + k, every product on a bit of its own, so nothing carries.
        const std::uint8_t* f = tried.data() + 64 * w + 8 * g;
        std::uint64_t eight = 0;
        for (std::size_t k = 0; k < 8; ++k) eight |= std::uint64_t{f[k]} << (8 * k);
        word |= (eight * 0x0102040810204080) >> 56 << (8 * g);
      }
      pending_[w] = word;
    }
    return;
  }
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

}  // namespace reelquad
