#include "frame_coders.h"

#include <algorithm>
#include <bit>

namespace reelquad {

namespace {

// Frame lengths outside 0..4000 are clamped into the buffers; the run never passes one.
std::size_t frame_length(std::int32_t n) {
  return static_cast<std::size_t>(std::clamp<std::int32_t>(n, 0, packed_frame_size));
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
// The breaks are kept as one flag byte per position, 1 at a break and 0 elsewhere: the loops that
// set them are plain element-wise comparisons, which the compiler vectorises, and the walks over
// them read eight flags at a time, passing over the inside of long runs a word at a time. Past n
// the flags are zero to the end of the last 8-byte word.
using break_flags = std::array<std::uint8_t, packed_frame_size>;
static_assert(packed_frame_size % 8 == 0);

// Sets the flags that the loops below do not: position 0, and the padding past n.
void finish_flags(break_flags& breaks, std::size_t n) {
  breaks[0] = 0;
  std::fill(breaks.begin() + static_cast<std::ptrdiff_t>(n),
            breaks.begin() + static_cast<std::ptrdiff_t>((n + 7) / 8 * 8), std::uint8_t{0});
}

bool changed(const packed_bytes& frame, const packed_bytes& previous, std::size_t i) {
  return frame[i] != previous[i];
}

// Run-length: a run breaks where the byte differs from the one before. Returns the breaks.
std::int32_t rle_breaks(const packed_bytes& frame, std::size_t n, break_flags& breaks) {
  std::int32_t count = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t b = frame[i] != frame[i - 1];
    breaks[i] = b;
    count += b;
  }
  finish_flags(breaks, n);
  return count;
}

// Delta run: a run breaks where the position turns changed or unchanged, and between two changed
// positions of different values. Returns the bytes that the runs' first pieces take: 2 for a run
// of changed positions (count and value), 1 for an unchanged one (the count).
std::int32_t delta1_breaks(const packed_bytes& frame, const packed_bytes& previous, std::size_t n,
                           break_flags& breaks) {
  std::int32_t bytes = n > 0 ? 1 + changed(frame, previous, 0) : 0;
  for (std::size_t i = 1; i < n; ++i) {
    const bool was = frame[i - 1] != previous[i - 1];
    const bool is = frame[i] != previous[i];
    const std::uint8_t b = was != is || (is && frame[i] != frame[i - 1]);
    breaks[i] = b;
    bytes += b + (b & is);
  }
  finish_flags(breaks, n);
  return bytes;
}

// Skip-and-literal: a run breaks where the position turns changed or unchanged. Returns the
// breaks plus the changed positions (each copied into a literal).
std::int32_t delta2_breaks(const packed_bytes& frame, const packed_bytes& previous, std::size_t n,
                           break_flags& breaks) {
  std::int32_t count = n > 0 ? changed(frame, previous, 0) : 0;
  for (std::size_t i = 1; i < n; ++i) {
    const bool was = frame[i - 1] != previous[i - 1];
    const bool is = frame[i] != previous[i];
    const std::uint8_t b = was != is;
    breaks[i] = b;
    count += b + is;
  }
  finish_flags(breaks, n);
  return count;
}

// Eight flags as one word, the flag of the lowest position in the lowest byte. Written out byte
// by byte so as not to hang on the machine's byte order; the compiler makes it a single load.
std::uint64_t flag_word(const break_flags& breaks, std::size_t at) {
  const std::uint8_t* f = breaks.data() + at;
  return std::uint64_t{f[0]} | std::uint64_t{f[1]} << 8 | std::uint64_t{f[2]} << 16 |
         std::uint64_t{f[3]} << 24 | std::uint64_t{f[4]} << 32 | std::uint64_t{f[5]} << 40 |
         std::uint64_t{f[6]} << 48 | std::uint64_t{f[7]} << 56;
}

// Offsets in its word of the first and the last break of a word that holds any.
std::size_t first_break(std::uint64_t word) {
  return static_cast<std::size_t>(std::countr_zero(word)) / 8;
}
std::size_t last_break(std::uint64_t word) {
  return static_cast<std::size_t>(63 - std::countl_zero(word)) / 8;
}

// Calls visit(first, length) for every run, in order.
template <class Visit>
void for_each_run(const break_flags& breaks, std::size_t n, Visit visit) {
  if (n == 0) return;
  std::size_t first = 0;
  for (std::size_t w = 0; w < n; w += 8) {
    for (std::uint64_t word = flag_word(breaks, w); word != 0; word &= word - 1) {
      const std::size_t next = w + first_break(word);
      visit(first, next - first);
      first = next;
    }
  }
  visit(first, n - first);
}

// Adds up cost(first, length) over the runs that can be longer than a limit. A run between two
// breaks of the same word is shorter than 8, so the walk looks only at the run that each word's
// first break closes and at the one its last break opens: a word at a time, whatever the runs.
template <class Cost>
std::int32_t cost_of_long_runs(const break_flags& breaks, std::size_t n, Cost cost) {
  if (n == 0) return 0;
  std::int32_t total = 0;
  std::size_t first = 0;  // the run still open
  for (std::size_t w = 0; w < n; w += 8) {
    const std::uint64_t word = flag_word(breaks, w);
    if (word == 0) continue;
    total += cost(first, w + first_break(word) - first);
    first = w + last_break(word);
  }
  return total + cost(first, n - first);
}

// The cuts in a run of `length` positions: one every `limit` positions past the first.
std::int32_t cuts(std::size_t length, std::int32_t limit) {
  const auto l = static_cast<std::size_t>(limit);
  return length > l ? static_cast<std::int32_t>((length - 1) / l) : 0;
}

// Calls piece(first, length) for the pieces of at most `limit` positions of a run, front first.
template <class Piece>
void in_pieces(std::size_t first, std::size_t length, std::int32_t limit, Piece piece) {
  const auto l = static_cast<std::size_t>(limit);
  for (; length > l; first += l, length -= l) piece(first, l);
  piece(first, length);
}

// A count stored as its negative in one byte: 1 is 0xFF, 126 is 0x82, 127 is 0x81.
std::uint8_t negative(int count) {
  return static_cast<std::uint8_t>(256 - count);
}

}  // namespace

void set_as_previous(const packed_bytes& frame, packed_bytes& previous_frame) {
  previous_frame = frame;
}

std::int32_t encode_none(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                         std::span<std::uint8_t> out) {
  const std::size_t len = frame_length(n);
  std::copy_n(frame.begin(), len, out.begin());
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(len);
}

std::int32_t encode_rle_size(const packed_bytes& frame, std::int32_t n) {
  const std::size_t len = frame_length(n);
  break_flags breaks;
  const std::int32_t pairs = (len > 0 ? 1 : 0) + rle_breaks(frame, len, breaks) +
                             cost_of_long_runs(breaks, len, [](std::size_t, std::size_t length) {
                               return cuts(length, max_run);
                             });
  return 2 * pairs;
}

std::int32_t encode_rle(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                        std::span<std::uint8_t> out) {
  const std::size_t len = frame_length(n);
  break_flags breaks;
  rle_breaks(frame, len, breaks);
  std::size_t p = 0;
  for_each_run(breaks, len, [&](std::size_t first, std::size_t length) {
    in_pieces(first, length, max_run, [&](std::size_t, std::size_t count) {
      out[p] = static_cast<std::uint8_t>(count);
      out[p + 1] = frame[first];
      p += 2;
    });
  });
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(p);
}

std::int32_t encode_delta1_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                                std::int32_t n) {
  const std::size_t len = frame_length(n);
  break_flags breaks;
  return delta1_breaks(frame, previous_frame, len, breaks) +
         cost_of_long_runs(breaks, len, [&](std::size_t first, std::size_t length) {
           return cuts(length, max_run) * (changed(frame, previous_frame, first) ? 2 : 1);
         });
}

std::int32_t encode_delta1(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                           std::span<std::uint8_t> out) {
  const std::size_t len = frame_length(n);
  break_flags breaks;
  delta1_breaks(frame, previous_frame, len, breaks);
  std::size_t p = 0;
  for_each_run(breaks, len, [&](std::size_t first, std::size_t length) {
    const bool run_changed = changed(frame, previous_frame, first);
    in_pieces(first, length, max_run, [&](std::size_t, std::size_t count) {
      if (run_changed) {
        out[p++] = static_cast<std::uint8_t>(count);
        out[p++] = frame[first];
      } else {
        out[p++] = negative(static_cast<int>(count));
      }
    });
  });
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(p);
}

std::int32_t encode_delta2_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                                std::int32_t n) {
  const std::size_t len = frame_length(n);
  break_flags breaks;
  return (len > 0 ? 1 : 0) + delta2_breaks(frame, previous_frame, len, breaks) +
         cost_of_long_runs(breaks, len, [&](std::size_t first, std::size_t length) {
           return cuts(length, changed(frame, previous_frame, first) ? max_run : max_skip);
         });
}

std::int32_t encode_delta2(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                           std::span<std::uint8_t> out) {
  const std::size_t len = frame_length(n);
  break_flags breaks;
  delta2_breaks(frame, previous_frame, len, breaks);
  std::size_t p = 0;
  for_each_run(breaks, len, [&](std::size_t first, std::size_t length) {
    if (!changed(frame, previous_frame, first)) {
      in_pieces(first, length, max_skip, [&](std::size_t, std::size_t skipped) {
        out[p++] = negative(static_cast<int>(skipped));
      });
      return;
    }
    in_pieces(first, length, max_run, [&](std::size_t from, std::size_t count) {
      out[p++] = static_cast<std::uint8_t>(count);
      std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(from), count,
                  out.begin() + static_cast<std::ptrdiff_t>(p));
      p += count;
    });
  });
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(p);
}

coder_choice choose_coder(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                          packed_bytes& out) {
  const std::int32_t rle = encode_rle_size(frame, n);
  const std::int32_t delta1 = encode_delta1_size(frame, previous_frame, n);
  coder_choice best =
      rle <= delta1 ? coder_choice{coder_rle, rle} : coder_choice{coder_delta1, delta1};
  const std::int32_t delta2 = encode_delta2_size(frame, previous_frame, n);
  if (delta2 < best.length) best = {coder_delta2, delta2};
  if (best.length >= n) best = {coder_stored, static_cast<std::int32_t>(frame_length(n))};

  // Every coder writes exactly its count, so the area is taken to exactly that length.
  const auto area = std::span(out).first(static_cast<std::size_t>(best.length));
  switch (best.coder_id) {
    case coder_rle:
      encode_rle(frame, previous_frame, n, area);
      break;
    case coder_delta1:
      encode_delta1(frame, previous_frame, n, area);
      break;
    case coder_delta2:
      encode_delta2(frame, previous_frame, n, area);
      break;
    default:
      encode_none(frame, previous_frame, n, area);
      break;
  }
  return best;
}

}  // namespace reelquad
