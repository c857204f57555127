/*
 * Turns a clip's histogram into its two end greys, those ends and the tone options into a
 * 256-entry table, and rewrites pixels in place through that table.
 */
#include "rqv/make/make_tone.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rqv {

grey_ends clip_ends(const grey_histogram& histogram) {
  const std::uint64_t total = std::accumulate(histogram.begin(), histogram.end(), std::uint64_t{0});
  if (total == 0) return {};
  const std::uint64_t tail = total / 200;  // 0.5 %
  grey_ends ends;
  std::uint64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[static_cast<std::size_t>(v)];
    // Strictly more than the tail: of 1000 pixels the tail is 5, so the sixth darkest sets the
    // end; below 200 pixels the tail is 0 and the darkest grey present does.
    if (seen > tail) {
      ends.dark = v;
      break;
    }
  }
  seen = 0;
  for (int v = 255; v >= 0; --v) {
    seen += histogram[static_cast<std::size_t>(v)];
    if (seen > tail) {
      ends.light = v;
      break;
    }
  }
  if (ends.light - ends.dark < 16) return {};
  return ends;
}

std::uint8_t expand_limited(std::uint8_t y) {
  const int v = (static_cast<int>(y) - 16) * 255;
  // Adding 109, half the divisor, rounds to nearest: y = 20 gives (1020 + 109) / 219 = 5, where
  // plain division gives 4.
  return static_cast<std::uint8_t>(std::clamp((v + (v >= 0 ? 109 : -109)) / 219, 0, 255));
}

tone_table make_tone_table(const tone_options& options, grey_ends ends) {
  tone_table table{};
  const double dark = ends.dark / 255.0;
  // At least 1, so that equal ends cannot divide by zero.
  const double span = std::max(ends.light - ends.dark, 1) / 255.0;
  for (int y = 0; y < 256; ++y) {
    double v = std::clamp((y / 255.0 - dark) / span, 0.0, 1.0);
    if (options.gamma != 1.0) v = std::pow(v, 1.0 / options.gamma);
    v = (v - 0.5) * options.contrast + 0.5 + options.brightness;
    table[static_cast<std::size_t>(y)] =
        static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  }
  return table;
}

bool is_identity(const tone_table& table) {
  for (std::size_t v = 0; v < table.size(); ++v)
    if (table[v] != v) return false;
  return true;
}

void apply_tone(const tone_table& table, std::span<std::uint8_t> pixels) {
  for (std::uint8_t& p : pixels) p = table[p];
}

}  // namespace rqv
