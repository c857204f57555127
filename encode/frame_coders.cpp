#include "encode/frame_coders.h"

#include <algorithm>
#include <bit>

#include "encode/vector_clones.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reelquad {

namespace {

// Frame lengths outside 0..4000 are clamped into the buffers; the run never passes one.
std::size_t clamped_length(std::int32_t n) {
  return static_cast<std::size_t>(std::clamp<std::int32_t>(n, 0, max_packed_length));
}

// Every coder cuts the frame into runs, maximal stretches of positions that belong together:
//   run-length      equal bytes
//   delta run       unchanged positions, or changed positions that all hold one value
//   skip/literal    unchanged positions, or changed positions
// and cuts each run again, front first, into pieces of at most its limit (126, or 127 for a
// skip). So a coder is fixed by where its runs break: a break at position i (0 < i < n) means
// that i starts a new run; position 0 always starts the first one. A run of L positions gives
// ceil(L / limit) pieces: one, plus one more for each cut, and only a run longer than its limit
// has cuts.
//
// The breaks are kept as bit masks, one bit per position (bit i % 64 of word i / 64), so that
// the counts are a few word operations per 64 positions, and a walk over the runs passes a word
// without breaks in one step. A run between two breaks of the same word is shorter than 64, far
// from any limit.
constexpr std::size_t mask_words = (max_packed_length + 63) / 64;
using position_mask = std::array<std::uint64_t, mask_words>;

// The runs of one frame, for all three coders. Bits at n and past it are zero.
struct frame_runs {
  std::size_t n = 0;
  position_mask rle{};      // byte i differs from byte i - 1
  position_mask changed{};  // byte i differs from byte i of the previous frame
  position_mask delta2{};   // `changed` differs from the position before
  position_mask delta1{};   // delta2's breaks, and a change of value between changed positions
};

#if defined(__SSE2__)
// Bit k is set when byte k of a differs from byte k of b: one compare of 16 bytes and the top
// bits of its lanes, which every x86-64 processor has.
std::uint64_t differing_bytes(__m128i a, __m128i b) {
  return static_cast<std::uint64_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & 0xFFFF);
}

__m128i sixteen_bytes(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#else
// The eight bytes from p as one word, the byte at p in the lowest place. Written out so as not to
// hang on the machine's byte order; the compiler makes it a single load.
std::uint64_t eight_bytes(const std::uint8_t* p) {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
         std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
         std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// Bit k is set when byte k of x is not zero.
std::uint64_t nonzero_bytes(std::uint64_t x) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
  // The top bit of each byte ends up set when the byte is non-zero: its own top bit, or the
  // carry out of its low seven bits, which never reaches the next byte.
  const std::uint64_t tops = (x | ((x & low7) + low7)) & ~low7;
  // One multiplication gathers the eight top bits, moved down to bits 0, 8, ..., 56, into the
  // highest byte in order: every product lands on a bit of its own, so nothing carries.
  return (tops >> 7) * 0x0102040810204080 >> 56;
}
#endif

// The positions of the 64 from `first` (inside the frame) whose byte differs from the byte one
// position earlier (`value_change`; position 0 is compared with itself: it starts the first run
// without a break) and from the byte at the same position of the previous frame (`changed`).
// Bits at n and past it are left for the caller to clear. The frame's 4000 bytes are a whole
// number of 16-byte groups, so every group that starts below n lies inside it.
struct word_changes {
  std::uint64_t value_change = 0;
  std::uint64_t changed = 0;
};
inline word_changes changes_in_word(const packed_bytes& frame, const packed_bytes& previous,
                                    std::size_t first, std::size_t n) {
  word_changes c;
#if defined(__SSE2__)
  static_assert(max_packed_length % 16 == 0);
  const auto group = [&](std::size_t g, __m128i before) {
    const std::size_t i = first + 16 * g;
    const __m128i here = sixteen_bytes(frame.data() + i);
    c.value_change |= differing_bytes(here, before) << 16 * g;
    c.changed |= differing_bytes(here, sixteen_bytes(previous.data() + i)) << 16 * g;
  };
  if (first > 0 && first + 64 <= n) {
    // A whole word past the first: four groups, each with the bytes one position earlier loaded
    // as they lie.
    for (std::size_t g = 0; g < 4; ++g) group(g, sixteen_bytes(frame.data() + first + 16 * g - 1));
    return c;
  }
  const std::size_t groups = std::min<std::size_t>(4, (n - first + 15) / 16);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t i = first + 16 * g;
    if (i > 0) {
      group(g, sixteen_bytes(frame.data() + i - 1));
    } else {
      const __m128i here = sixteen_bytes(frame.data());
      group(g, _mm_or_si128(_mm_slli_si128(here, 1), _mm_and_si128(here, _mm_cvtsi32_si128(0xFF))));
    }
  }
#else
  // Eight bytes at a time, as words (eight_bytes, nonzero_bytes above).
  const std::size_t groups = std::min<std::size_t>(8, (n - first + 7) / 8);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t i = first + 8 * g;
    const std::uint64_t here = eight_bytes(frame.data() + i);
    const std::uint64_t before =
        i == 0 ? (here << 8 | (here & 0xFF)) : eight_bytes(frame.data() + i - 1);
    c.value_change |= nonzero_bytes(here ^ before) << 8 * g;
    c.changed |= nonzero_bytes(here ^ eight_bytes(previous.data() + i)) << 8 * g;
  }
#endif
  return c;
}

// Positions of word w that lie below n.
std::uint64_t below(std::size_t n, std::size_t w) {
  const std::size_t end = n - std::min(n, 64 * w);
  return end >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
}

// Finds the runs of the frame for all three coders. (Given the frame itself as the previous
// frame, nothing has changed, and only the run-length breaks mean anything.)
REELQUAD_VECTOR_CLONES
frame_runs find_runs(const packed_bytes& frame, const packed_bytes& previous, std::size_t n) {
  frame_runs runs;
  runs.n = n;
  std::uint64_t changed_before = 0;  // whether the last position of the word before changed
  for (std::size_t w = 0; 64 * w < n; ++w) {
    const auto [value_change, changed_anywhere] = changes_in_word(frame, previous, 64 * w, n);
    const std::uint64_t inside = below(n, w);
    const std::uint64_t changed = changed_anywhere & inside;
    runs.rle[w] = value_change & inside;
    runs.changed[w] = changed;
    // Skip-and-literal breaks where `changed` differs from the position before; position 0 is
    // compared with itself.
    const std::uint64_t changed_one_later = changed << 1 | (w == 0 ? changed & 1 : changed_before);
    runs.delta2[w] = (changed ^ changed_one_later) & inside;
    runs.delta1[w] = runs.delta2[w] | (changed & runs.rle[w]);
    changed_before = changed >> 63;
  }
  return runs;
}

bool is_set(const position_mask& mask, std::size_t i) {
  return (mask[i / 64] >> i % 64 & 1) != 0;
}

// The bits set in a word, added up in ever wider fields. (std::popcount does the same, but on
// the x86-64 baseline, which has no instruction for it, as a library call per word.)
std::int32_t bits_set(std::uint64_t x) {
  x -= x >> 1 & 0x5555555555555555;
  x = (x & 0x3333333333333333) + (x >> 2 & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<std::int32_t>(x * 0x0101010101010101 >> 56);
}

REELQUAD_VECTOR_CLONES
std::int32_t count_set(const position_mask& mask) {
  std::int32_t count = 0;
  for (const std::uint64_t word : mask) count += bits_set(word);
  return count;
}

// Walks the runs of a break mask in order, straight from the mask (the positions of a word's
// breaks one after the other), with the output position threaded through: p = run(first, end, p)
// for each run, and the last p returned. Passed along by value, the position stays in a register
// rather than in memory that every byte written might alias.
template <class Run>
std::size_t for_each_run(const position_mask& breaks, std::size_t n, Run run) {
  std::size_t p = 0;
  if (n == 0) return p;
  std::size_t first = 0;  // the run still open
  for (std::size_t w = 0; 64 * w < n; ++w) {
    for (std::uint64_t word = breaks[w]; word != 0; word &= word - 1) {
      const std::size_t next = 64 * w + static_cast<std::size_t>(std::countr_zero(word));
      p = run(first, next, p);
      first = next;
    }
  }
  return run(first, n, p);
}

// Adds up cost(first, length) over the runs that can be longer than a limit: the run that the
// first break of each word closes, and the one that the last break of the frame opens. (A run
// between two breaks of one word is shorter than 64.)
template <class Cost>
std::int32_t cost_of_long_runs(const position_mask& breaks, std::size_t n, Cost cost) {
  if (n == 0) return 0;
  std::int32_t total = 0;
  std::size_t first = 0;  // the run still open
  for (std::size_t w = 0; 64 * w < n; ++w) {
    const std::uint64_t word = breaks[w];
    if (word == 0) continue;
    total += cost(first, 64 * w + static_cast<std::size_t>(std::countr_zero(word)) - first);
    first = 64 * w + static_cast<std::size_t>(63 - std::countl_zero(word));
  }
  return total + cost(first, n - first);
}

// The cuts in a run of `length` positions: one every `limit` positions past the first.
std::int32_t cuts(std::size_t length, std::int32_t limit) {
  const auto l = static_cast<std::size_t>(limit);
  return length > l ? static_cast<std::int32_t>((length - 1) / l) : 0;
}

// A count stored as its negative in one byte: 1 is 0xFF, 126 is 0x82, 127 is 0x81.
std::uint8_t negative(int count) {
  return static_cast<std::uint8_t>(256 - count);
}

// The size counts: every piece is one pair of bytes for run-length; for delta run one byte for
// an unchanged piece (its count) and two for a changed one (count and value); for skip-and-literal
// one byte for each piece, and every changed position copied into a literal.

std::int32_t run_length_size_of(const frame_runs& runs) {
  if (runs.n == 0) return 0;
  const std::int32_t pairs =
      1 + count_set(runs.rle) +
      cost_of_long_runs(runs.rle, runs.n,
                        [](std::size_t, std::size_t length) { return cuts(length, max_run); });
  return 2 * pairs;
}

// Cloned for the processors that count a word's bits in one instruction (compilers know the
// additions of bits_set for what they are).
REELQUAD_VECTOR_CLONES
std::int32_t delta_run_size_of(const frame_runs& runs) {
  if (runs.n == 0) return 0;
  const auto piece_bytes = [&](std::size_t first) { return is_set(runs.changed, first) ? 2 : 1; };
  std::int32_t size = piece_bytes(0);
  for (std::size_t w = 0; w < mask_words; ++w)
    size += bits_set(runs.delta1[w]) + bits_set(runs.delta1[w] & runs.changed[w]);
  return size + cost_of_long_runs(runs.delta1, runs.n, [&](std::size_t first, std::size_t length) {
           return cuts(length, max_run) * piece_bytes(first);
         });
}

std::int32_t skip_literal_size_of(const frame_runs& runs) {
  if (runs.n == 0) return 0;
  return 1 + count_set(runs.delta2) + count_set(runs.changed) +
         cost_of_long_runs(runs.delta2, runs.n, [&](std::size_t first, std::size_t length) {
           return cuts(length, is_set(runs.changed, first) ? max_run : max_skip);
         });
}

// The coders proper, each writing exactly the count above.

std::size_t write_run_length(const packed_bytes& frame, const frame_runs& runs,
                             std::span<std::uint8_t> out) {
  return for_each_run(runs.rle, runs.n, [&](std::size_t first, std::size_t end, std::size_t p) {
    const std::uint8_t value = frame[first];
    for (std::size_t length = end - first; length > 0;) {
      const std::size_t count = std::min<std::size_t>(length, max_run);
      out[p++] = static_cast<std::uint8_t>(count);
      out[p++] = value;
      length -= count;
    }
    return p;
  });
}

std::size_t write_delta_run(const packed_bytes& frame, const frame_runs& runs,
                            std::span<std::uint8_t> out) {
  return for_each_run(runs.delta1, runs.n, [&](std::size_t first, std::size_t end, std::size_t p) {
    const bool changed = is_set(runs.changed, first);
    for (std::size_t length = end - first; length > 0;) {
      const std::size_t count = std::min<std::size_t>(length, max_run);
      if (changed) {
        out[p++] = static_cast<std::uint8_t>(count);
        out[p++] = frame[first];
      } else {
        out[p++] = negative(static_cast<int>(count));
      }
      length -= count;
    }
    return p;
  });
}

std::size_t write_skip_literal(const packed_bytes& frame, const frame_runs& runs,
                               std::span<std::uint8_t> out) {
  return for_each_run(runs.delta2, runs.n, [&](std::size_t first, std::size_t end, std::size_t p) {
    if (!is_set(runs.changed, first)) {
      for (std::size_t length = end - first; length > 0;) {
        const std::size_t skipped = std::min<std::size_t>(length, max_skip);
        out[p++] = negative(static_cast<int>(skipped));
        length -= skipped;
      }
      return p;
    }
    for (std::size_t from = first; from < end;) {
      const std::size_t count = std::min<std::size_t>(end - from, max_run);
      out[p++] = static_cast<std::uint8_t>(count);
      // Literals are short, most of them one or two bytes. While the area has room, eight bytes
      // are copied at once, whatever the length, so that no branch hangs on it: the bytes past
      // the literal are written over by the items that follow, since the area ends where the
      // payload does.
      if (count <= 8 && p + 8 <= out.size() && from + 8 <= frame.size()) {
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(from), 8,
                    out.begin() + static_cast<std::ptrdiff_t>(p));
        p += count;
      } else {
        for (std::size_t k = 0; k < count; ++k) out[p++] = frame[from + k];
      }
      from += count;
    }
    return p;
  });
}

// Every coder ends by making the whole packed frame, all 4000 bytes, the previous frame.
void set_as_previous(const packed_bytes& frame, packed_bytes& previous_frame) {
  previous_frame = frame;
}

}  // namespace

std::int32_t run_length_size(const packed_bytes& frame, std::int32_t n) {
  return run_length_size_of(find_runs(frame, frame, clamped_length(n)));
}

std::int32_t encode_run_length(const packed_bytes& frame, packed_bytes& previous_frame,
                               std::int32_t n, std::span<std::uint8_t> out) {
  const std::size_t p = write_run_length(frame, find_runs(frame, frame, clamped_length(n)), out);
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(p);
}

std::int32_t delta_run_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                            std::int32_t n) {
  return delta_run_size_of(find_runs(frame, previous_frame, clamped_length(n)));
}

std::int32_t encode_delta_run(const packed_bytes& frame, packed_bytes& previous_frame,
                              std::int32_t n, std::span<std::uint8_t> out) {
  const std::size_t p =
      write_delta_run(frame, find_runs(frame, previous_frame, clamped_length(n)), out);
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(p);
}

std::int32_t skip_literal_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                               std::int32_t n) {
  return skip_literal_size_of(find_runs(frame, previous_frame, clamped_length(n)));
}

std::int32_t encode_skip_literal(const packed_bytes& frame, packed_bytes& previous_frame,
                                 std::int32_t n, std::span<std::uint8_t> out) {
  const frame_runs runs = find_runs(frame, previous_frame, clamped_length(n));
  // The literals may be written past their end, inside the area (see write_skip_literal): the area
  // is cut to the exact length first, so that no byte past the payload is touched.
  const auto length = static_cast<std::size_t>(skip_literal_size_of(runs));
  const std::size_t p = write_skip_literal(frame, runs, out.first(std::min(out.size(), length)));
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(p);
}

coder_choice choose_coder(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                          packed_bytes& out) {
  // The runs are found once and serve the three counts and the chosen coder.
  const frame_runs runs = find_runs(frame, previous_frame, clamped_length(n));
  const std::int32_t rle = run_length_size_of(runs);
  const std::int32_t delta1 = delta_run_size_of(runs);
  coder_choice best =
      rle <= delta1 ? coder_choice{coder_run_length, rle} : coder_choice{coder_delta_run, delta1};
  const std::int32_t delta2 = skip_literal_size_of(runs);
  if (delta2 < best.length) best = {coder_skip_literal, delta2};
  if (best.length >= n) best = {coder_stored, static_cast<std::int32_t>(clamped_length(n))};

  // Every coder writes exactly its count, so the area is taken to exactly that length.
  const auto area = std::span(out).first(static_cast<std::size_t>(best.length));
  switch (best.coder_id) {
    case coder_run_length:
      write_run_length(frame, runs, area);
      break;
    case coder_delta_run:
      write_delta_run(frame, runs, area);
      break;
    case coder_skip_literal:
      write_skip_literal(frame, runs, area);
      break;
    default:
      std::copy_n(frame.begin(), area.size(), area.begin());
      break;
  }
  set_as_previous(frame, previous_frame);
  return best;
}

}  // namespace reelquad
