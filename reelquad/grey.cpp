#include "reelquad/grey.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define REELQUAD_GREY_AVX2 1
#endif

namespace reelquad {

namespace {

// One stored row of `count` whole pixels to greys, one pixel at a time.
void grey_row_plain(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  for (std::size_t x = 0; x < count; ++x) {
    const unsigned sum = in[3 * x] + in[3 * x + 1] + in[3 * x + 2];
    out[x] = static_cast<std::uint8_t>(sum / 3);
  }
}

#ifdef REELQUAD_GREY_AVX2
// Two 16-byte loads as the lower and the upper lane.
__attribute__((target("avx2"))) inline __m256i lanes(const std::uint8_t* lo,
                                                     const std::uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// The greys of the 16 pixels whose 48 bytes start at p, as words in the order of the groups of
// four pixels 0, 2 | 1, 3.
__attribute__((target("avx2"))) inline __m256i greys16(const std::uint8_t* p, __m256i from_0,
                                                       __m256i from_0_and_4) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i third = _mm256_set1_epi16(0x5556);
  const __m256i a = _mm256_shuffle_epi8(lanes(p, p + 12), from_0);             // 0-3 | 4-7
  const __m256i b = _mm256_shuffle_epi8(lanes(p + 24, p + 32), from_0_and_4);  // 8-11 | 12-15
  const __m256i sums =
      _mm256_hadd_epi16(_mm256_maddubs_epi16(a, ones), _mm256_maddubs_epi16(b, ones));
  return _mm256_mulhi_epu16(sums, third);
}

// 32 pixels (96 bytes) a step. The three colour bytes of a pixel lie three bytes apart, so each
// 16-byte lane is loaded where four whole pixels start (bytes 0, 12, 24 and 36 of each 48) and a
// byte shuffle lays every pixel out as (c0, c1, c2, 0); one multiply-add of byte pairs gives the
// words c0 + c1 and c2, and a horizontal add of word pairs the pixel's sum. The division by 3 is
// one high multiply, (sum × 0x5556) >> 16: 0x5556 / 65536 exceeds a third by 1 / 98304, too little
// to lift any sum under 32768 (a pixel's is at most 765) past the next multiple of 3. Reads only
// the 3 × count bytes of the row, whatever count is.
__attribute__((target("avx2"))) void grey_row_avx2(const std::uint8_t* in, std::size_t count,
                                                   std::uint8_t* out) {
  // Four pixels from the lane's byte 0 on, each as (c0, c1, c2, 0) (-1 writes a zero).
  const __m256i from_0 = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The last four pixels of 16 are loaded from byte 32 (byte 36 would read past the 48), so in
  // the upper lane they start at byte 4.
  const __m256i from_0_and_4 =
      _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                       4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  // After the packing below, lane 0 holds the groups of four pixels 0, 2, 4, 6 and lane 1 the
  // groups 1, 3, 5, 7: put back in order.
  const __m256i group_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);

  std::size_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i lo = greys16(in + 3 * x, from_0, from_0_and_4);       // groups 0, 2 | 1, 3
    const __m256i hi = greys16(in + 3 * x + 48, from_0, from_0_and_4);  // groups 4, 6 | 5, 7
    // Bytes per lane: groups 0, 2, 4, 6 | 1, 3, 5, 7.
    const __m256i packed = _mm256_packus_epi16(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permutevar8x32_epi32(packed, group_order));
  }
  grey_row_plain(in + 3 * x, count - x, out + x);
}

using row_function = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);

// Chosen once, for the processor the program runs on.
row_function pick_row_function() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? grey_row_avx2 : grey_row_plain;
}

void grey_row(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  static const row_function chosen = pick_row_function();
  chosen(in, count, out);
}
#else
void grey_row(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  grey_row_plain(in, count, out);
}
#endif

}  // namespace

void grey(std::span<const std::uint8_t> payload, std::int32_t width, std::int32_t height,
          frame_bytes& work_frame) {
  if (width <= 0 || height <= 0 || width > max_width || height > max_height) return;
  const std::size_t row_bytes = 3 * static_cast<std::size_t>(width);
  const std::size_t w = static_cast<std::size_t>(width);

  for (std::int32_t j = 0; j < height; ++j) {
    // Rows are stored bottom row first: picture row j is stored row height - 1 - j.
    const std::size_t start = static_cast<std::size_t>(height - 1 - j) * row_bytes;
    std::uint8_t* out = work_frame.data() + static_cast<std::size_t>(j) * w;
    if (start >= payload.size()) continue;
    // A payload shorter than the picture: only the pixels whose three bytes it holds are
    // written; the others keep the sample they had.
    const std::size_t whole = std::min(w, (payload.size() - start) / 3);
    grey_row(payload.data() + start, whole, out);
  }
}

}  // namespace reelquad
