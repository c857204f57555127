#include "levels.h"

#include <cstdlib>

namespace reelquad {

namespace {

bool inside_limits(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 && width <= max_width && height <= max_height;
}

constexpr std::uint8_t band(unsigned v) {
  return static_cast<std::uint8_t>(3 - (v >> 6));
}

// The thresholds of one row of the ordered dither, laid out so that a row starting at column
// phase c reads them from index c on: row_thresholds[r][i] = dither_matrix[i % 8][r].
constexpr auto row_thresholds = [] {
  std::array<std::array<std::uint8_t, 8 + max_width>, 8> t{};
  for (std::size_t r = 0; r < 8; ++r)
    for (std::size_t i = 0; i < t[r].size(); ++i) t[r][i] = dither_matrix[i % 8][r];
  return t;
}();

// Error diffusion along a row is a walk through a small state machine: the carried error stays
// within -43..42, so each (error, grey) pair has one answer, the level code and the next error.
// The table is built by trying the four levels in order, a strictly nearer one replacing the
// best, exactly as the per-pixel rule does.
constexpr std::int32_t min_error = -43;
constexpr std::int32_t max_error = 42;
constexpr std::size_t error_states = max_error - min_error + 1;

struct diffusion_step {
  std::uint8_t code;
  std::int8_t error;
};

constexpr diffusion_step nearest_level(std::int32_t value) {
  std::int32_t best = 999;
  diffusion_step step{0, 0};
  for (std::uint8_t k = 0; k < diffuse_levels.size(); ++k) {
    const std::int32_t d = value - diffuse_levels[k];
    const std::int32_t distance = d < 0 ? -d : d;
    if (distance < best) {
      best = distance;
      step = {k, static_cast<std::int8_t>(d)};
    }
  }
  return step;
}

constexpr auto diffusion_table = [] {
  std::array<std::array<diffusion_step, 256>, error_states> t{};
  for (std::size_t e = 0; e < error_states; ++e)
    for (std::size_t v = 0; v < 256; ++v)
      t[e][v] =
          nearest_level(static_cast<std::int32_t>(v) + static_cast<std::int32_t>(e) + min_error);
  return t;
}();

}  // namespace

void twobit(frame_bytes& work_frame) {
  for (auto& v : work_frame) v = band(v);
}

void ordered(frame_bytes& work_frame, std::int32_t width, std::int32_t height) {
  if (!inside_limits(width, height)) return;
  const std::size_t w = static_cast<std::size_t>(width);
  std::size_t column_phase = 0;
  for (std::int32_t j = 0; j < height; ++j) {
    // The column phase runs on from the end of the row above.
    const std::uint8_t* t = row_thresholds[static_cast<std::size_t>(j) % 8].data() + column_phase;
    std::uint8_t* row = work_frame.data() + static_cast<std::size_t>(j) * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t v = row[x];
      row[x] = (v >> 2) < t[x] ? band(v) : level_white;
    }
    column_phase = (column_phase + w) % 8;
  }
}

void diffuse(frame_bytes& work_frame, std::int32_t width, std::int32_t height) {
  if (!inside_limits(width, height)) return;
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::int32_t j = 0; j < height; ++j) {
    std::uint8_t* row = work_frame.data() + static_cast<std::size_t>(j) * w;
    std::int32_t error = 0;  // nothing is carried from one row to the next
    for (std::size_t x = 0; x < w; ++x) {
      const diffusion_step step =
          diffusion_table[static_cast<std::size_t>(error - min_error)][row[x]];
      row[x] = step.code;
      error = step.error;
    }
  }
}

void reduce(dither_mode mode, frame_bytes& work_frame, std::int32_t width, std::int32_t height) {
  switch (mode) {
    case dither_mode::none:
      twobit(work_frame);
      break;
    case dither_mode::diffuse:
      diffuse(work_frame, width, height);
      break;
    default:
      ordered(work_frame, width, height);
      break;
  }
}

void topic(const frame_bytes& work_frame, packed_bytes& packed_frame, std::int32_t width,
           std::int32_t height) {
  if (!inside_limits(width, height)) return;
  const std::size_t bytes = static_cast<std::size_t>(height) * static_cast<std::size_t>(width / 4);
  const std::uint8_t* s = work_frame.data();
  for (std::size_t j = 0; j < bytes; ++j, s += 4) {
    packed_frame[j] = static_cast<std::uint8_t>((s[0] & 3u) << 6 | (s[1] & 3u) << 4 |
                                                (s[2] & 3u) << 2 | (s[3] & 3u));
  }
}

}  // namespace reelquad
