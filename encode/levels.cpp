#include "encode/levels.h"

#include "encode/vector_clones.h"

#include <cstdlib>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define REELQUAD_LEVELS_AVX2 1
#endif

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

namespace {

// The ordered code of grey v against threshold t.
constexpr std::uint8_t ordered_code(std::uint8_t v, std::uint8_t t) {
  return (v >> 2) < t ? band(v) : level_white;
}

// `count` greys of a row (a multiple of 4) from `in` into count / 4 packed bytes at `out`,
// against the thresholds from `t` on.
void ordered_packed_row_plain(const std::uint8_t* in, const std::uint8_t* t, std::size_t count,
                              std::uint8_t* out) {
  for (std::size_t x = 0; x + 4 <= count; x += 4)
    out[x / 4] = static_cast<std::uint8_t>(
        ordered_code(in[x], t[x]) << 6 | ordered_code(in[x + 1], t[x + 1]) << 4 |
        ordered_code(in[x + 2], t[x + 2]) << 2 | ordered_code(in[x + 3], t[x + 3]));
}

#ifdef REELQUAD_LEVELS_AVX2
// 32 pixels a step, in bytes: v / 4 below the threshold (both under 64, so the signed compare
// serves) keeps the band 3 - v / 64, else white (0). Then four codes to a byte in two
// multiply-adds: byte pairs to words c0 × 4 + c1, word pairs to double words w0 × 16 + w1, the
// packed byte in the low byte of each; a byte shuffle gathers the four of each 16-byte lane and a
// lane permute puts the two lanes' four side by side. The rest of the row (under 32 pixels) goes
// pixel by pixel.
__attribute__((target("avx2"))) void ordered_packed_row_avx2(const std::uint8_t* in,
                                                             const std::uint8_t* t,
                                                             std::size_t count, std::uint8_t* out) {
  const __m256i low6 = _mm256_set1_epi8(0x3F);
  const __m256i low2 = _mm256_set1_epi8(3);
  const __m256i pairs = _mm256_set1_epi16(0x0104);      // c0 × 4 + c1
  const __m256i quads = _mm256_set1_epi32(0x00010010);  // w0 × 16 + w1
  const __m256i gather =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i lanes_side_by_side = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
  std::size_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i thresholds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
    const __m256i quarter = _mm256_and_si256(_mm256_srli_epi16(v, 2), low6);
    const __m256i dark = _mm256_cmpgt_epi8(thresholds, quarter);
    const __m256i bands = _mm256_sub_epi8(low2, _mm256_and_si256(_mm256_srli_epi16(v, 6), low2));
    const __m256i codes = _mm256_and_si256(dark, bands);
    const __m256i words = _mm256_maddubs_epi16(codes, pairs);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_madd_epi16(words, quads), gather);
    const __m256i packed = _mm256_permutevar8x32_epi32(bytes, lanes_side_by_side);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x / 4), _mm256_castsi256_si128(packed));
  }
  ordered_packed_row_plain(in + x, t + x, count - x, out + x / 4);
}

using packed_row_function = void (*)(const std::uint8_t*, const std::uint8_t*, std::size_t,
                                     std::uint8_t*);

// Chosen once, for the processor the program runs on.
packed_row_function pick_packed_row() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? ordered_packed_row_avx2 : ordered_packed_row_plain;
}

void ordered_packed_row(const std::uint8_t* in, const std::uint8_t* t, std::size_t count,
                        std::uint8_t* out) {
  static const packed_row_function chosen = pick_packed_row();
  chosen(in, t, count, out);
}
#else
void ordered_packed_row(const std::uint8_t* in, const std::uint8_t* t, std::size_t count,
                        std::uint8_t* out) {
  ordered_packed_row_plain(in, t, count, out);
}
#endif

using packed_row = void (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*);

// Row by row, the column phase running on across the ends of rows as in ordered_rows; a width
// that is a multiple of 4 starts every row at phase 0 or 4, and packs whole bytes.
void ordered_packed_rows(std::span<const std::uint8_t> grey, packed_bytes& packed_frame,
                         std::int32_t width, std::int32_t height, packed_row row) {
  if (!valid_frame_size(width, height)) return;
  const auto w = static_cast<std::size_t>(width);
  if (grey.size() < w * static_cast<std::size_t>(height)) return;
  std::size_t column_phase = 0;
  for (std::int32_t j = 0; j < height; ++j) {
    const auto y = static_cast<std::size_t>(j);
    row(grey.data() + y * w, row_thresholds[y % 8].data() + column_phase, w,
        packed_frame.data() + y * (w / 4));
    column_phase = (column_phase + w) % 8;
  }
}

}  // namespace

void ordered_packed(std::span<const std::uint8_t> grey, packed_bytes& packed_frame,
                    std::int32_t width, std::int32_t height) {
  ordered_packed_rows(grey, packed_frame, width, height, ordered_packed_row);
}

void ordered_packed_plain(std::span<const std::uint8_t> grey, packed_bytes& packed_frame,
                          std::int32_t width, std::int32_t height) {
  ordered_packed_rows(grey, packed_frame, width, height, ordered_packed_row_plain);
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
