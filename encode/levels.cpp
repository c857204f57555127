#include "encode/levels.h"

#include "encode/vector_clones.h"

#include <cstdlib>

namespace reelquad {

// The per-pixel loops of four_bands, ordered and pack_levels are element-wise work that the
// compiler vectorises for the x86-64 baseline (SSE2, 16 bytes a step) and, in their AVX2 copies, 32
// bytes a step.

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

// Error diffusion along a row is a chain: the value of a pixel is its grey plus the error carried
// from the pixel before, and the value alone decides the level code and the error carried on.
// The carried error stays within -43..42, so one small table holds every step. It keeps the
// error as a carry of error + 43 (0..85), so that grey + carry indexes the table directly, with
// no sign to handle. The table is built by trying the four levels in order, a strictly nearer one
// replacing the best, exactly as the per-pixel rule does.
constexpr std::int32_t min_error = -43;
constexpr std::int32_t max_error = 42;
constexpr std::size_t no_error = -min_error;  // the carry at the start of every row

struct diffusion_step {
  std::uint8_t code;
  std::uint8_t carry;  // the error carried to the next pixel, plus 43
};

constexpr diffusion_step nearest_level(std::int32_t value) {
  std::int32_t best = 999;
  diffusion_step step{0, 0};
  for (std::size_t k = 0; k < diffuse_levels.size(); ++k) {
    const std::int32_t d = value - diffuse_levels[k];
    const std::int32_t distance = d < 0 ? -d : d;
    if (distance < best) {
      best = distance;
      step = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(d - min_error)};
    }
  }
  return step;
}

// diffusion_steps[grey + carry] is the step for the value grey + carry - 43.
constexpr auto diffusion_steps = [] {
  std::array<diffusion_step, 256 + max_error - min_error> t{};
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = nearest_level(static_cast<std::int32_t>(i) + min_error);
  return t;
}();

// Every carry that the table gives leads back into the table.
static_assert([] {
  for (const diffusion_step step : diffusion_steps)
    if (step.carry > max_error - min_error) return false;
  return true;
}());

// Diffuses the rows from `first` on, `group` rows side by side for as long as whole groups
// remain, and returns the first row left over. Within a row every step waits for the table
// look-up of the step before; rows carry nothing to each other, so walking several at once lets
// their look-ups overlap.
template <std::size_t group>
std::size_t diffuse_rows(frame_bytes& work_frame, std::size_t width, std::size_t first,
                         std::size_t height) {
  for (; first + group <= height; first += group) {
    std::array<std::uint8_t*, group> rows;
    for (std::size_t k = 0; k < group; ++k) rows[k] = work_frame.data() + (first + k) * width;
    std::array<std::size_t, group> carry;
    carry.fill(no_error);  // nothing is carried from one row to the next
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t k = 0; k < group; ++k) {
        const diffusion_step step = diffusion_steps[rows[k][x] + carry[k]];
        rows[k][x] = step.code;
        carry[k] = step.carry;
      }
    }
  }
  return first;
}

}  // namespace

void unbiased_ordered(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                      frame_bytes& codes, const unbiased_pattern& pattern) {
  if (!valid_frame_size(width, height)) return;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (grey.size() < w * h) return;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = grey.data() + y * w;
    std::uint8_t* row = codes.data() + y * w;
    const auto& b = pattern[y % 8];
    for (std::size_t x = 0; x < w; ++x)
      row[x] =
          static_cast<std::uint8_t>(3 - (in[x] > b[0][x]) - (in[x] > b[1][x]) - (in[x] > b[2][x]));
  }
}

REELQUAD_VECTOR_CLONES
void four_bands(frame_bytes& work_frame) {
  for (auto& v : work_frame) v = band(v);
}

namespace {

// The rows of greys from `in` as codes into `out`, which may be the same place.
REELQUAD_VECTOR_CLONES
void ordered_rows(const std::uint8_t* in, std::uint8_t* out, std::int32_t width,
                  std::int32_t height) {
  const std::size_t w = static_cast<std::size_t>(width);
  std::size_t column_phase = 0;
  for (std::int32_t j = 0; j < height; ++j) {
    // The column phase runs on from the end of the row above.
    const std::uint8_t* t = row_thresholds[static_cast<std::size_t>(j) % 8].data() + column_phase;
    const std::uint8_t* from = in + static_cast<std::size_t>(j) * w;
    std::uint8_t* row = out + static_cast<std::size_t>(j) * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t v = from[x];
      row[x] = (v >> 2) < t[x] ? band(v) : level_white;
    }
    column_phase = (column_phase + w) % 8;
  }
}

}  // namespace

void ordered(frame_bytes& work_frame, std::int32_t width, std::int32_t height) {
  if (!inside_limits(width, height)) return;
  ordered_rows(work_frame.data(), work_frame.data(), width, height);
}

void ordered_into(std::span<const std::uint8_t> grey, frame_bytes& work_frame, std::int32_t width,
                  std::int32_t height) {
  if (!inside_limits(width, height)) return;
  if (grey.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
  ordered_rows(grey.data(), work_frame.data(), width, height);
}

void diffuse(frame_bytes& work_frame, std::int32_t width, std::int32_t height) {
  if (!inside_limits(width, height)) return;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  // Six rows side by side: their pointers and carries still fit the registers of x86-64.
  std::size_t row = diffuse_rows<6>(work_frame, w, 0, h);
  row = diffuse_rows<3>(work_frame, w, row, h);
  diffuse_rows<1>(work_frame, w, row, h);
}

void reduce(level_mapping mapping, frame_bytes& work_frame, std::int32_t width,
            std::int32_t height) {
  switch (mapping) {
    case level_mapping::none:
      four_bands(work_frame);
      break;
    case level_mapping::diffuse:
      diffuse(work_frame, width, height);
      break;
    default:
      ordered(work_frame, width, height);
      break;
  }
}

REELQUAD_VECTOR_CLONES
void pack_levels(const frame_bytes& work_frame, packed_bytes& packed_frame, std::int32_t width,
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
