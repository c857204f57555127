#include "frame_coders.h"

#include <algorithm>

namespace reelquad {

namespace {

// Frame lengths outside 0..4000 are clamped into the buffers; the run never passes one.
std::size_t frame_length(std::int32_t n) {
  return static_cast<std::size_t>(std::clamp<std::int32_t>(n, 0, packed_frame_size));
}

// The mark of a position for the delta run form: the byte's own value when it changed, or
// `unchanged`, which no byte value equals.
constexpr int unchanged = -1;

int mark(const packed_bytes& frame, const packed_bytes& previous, std::size_t i) {
  return frame[i] == previous[i] ? unchanged : frame[i];
}

// The run-length walk, shared by the coder and its size count: `emit(count, value)` is called
// once per pair, in order.
template <class Emit>
void rle_walk(const packed_bytes& frame, std::size_t n, Emit emit) {
  if (n == 0) return;
  std::uint8_t value = frame[0];
  int count = 1;
  for (std::size_t j = 1; j < n; ++j) {
    if (frame[j] == value && count < max_run) {
      ++count;
    } else {
      emit(count, value);
      value = frame[j];
      count = 1;
    }
  }
  emit(count, value);
}

// The delta run walk: `emit(mark, count, value)` once per run.
template <class Emit>
void delta1_walk(const packed_bytes& frame, const packed_bytes& previous, std::size_t n,
                 Emit emit) {
  if (n == 0) return;
  int pending = mark(frame, previous, 0);
  int count = 1;
  for (std::size_t i = 1; i < n; ++i) {
    const int m = mark(frame, previous, i);
    if (m == pending && count < max_run) {
      ++count;
    } else {
      emit(pending, count, frame[i - 1]);
      count = 1;
    }
    pending = m;
  }
  emit(pending, count, frame[n - 1]);
}

// The skip-and-literal walk: `skip(s)` once per skip, `literal(first, length)` once per literal
// of the frame bytes first..first+length-1. A run that reaches its limit is emitted at once.
template <class Skip, class Literal>
void delta2_walk(const packed_bytes& frame, const packed_bytes& previous, std::size_t n, Skip skip,
                 Literal literal) {
  int skipped = 0;
  int changed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (frame[i] == previous[i]) {
      if (changed > 0) {
        literal(i - static_cast<std::size_t>(changed), changed);
        changed = 0;
      }
      if (++skipped == max_skip) {
        skip(skipped);
        skipped = 0;
      }
    } else {
      if (skipped > 0) {
        skip(skipped);
        skipped = 0;
      }
      if (++changed == max_run) {
        literal(i + 1 - static_cast<std::size_t>(changed), changed);
        changed = 0;
      }
    }
  }
  if (skipped > 0) skip(skipped);
  if (changed > 0) literal(n - static_cast<std::size_t>(changed), changed);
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
  std::int32_t size = 0;
  rle_walk(frame, frame_length(n), [&](int, std::uint8_t) { size += 2; });
  return size;
}

std::int32_t encode_rle(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                        std::span<std::uint8_t> out) {
  std::size_t p = 0;
  rle_walk(frame, frame_length(n), [&](int count, std::uint8_t value) {
    out[p] = static_cast<std::uint8_t>(count);
    out[p + 1] = value;
    p += 2;
  });
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(p);
}

std::int32_t encode_delta1_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                                std::int32_t n) {
  std::int32_t size = 0;
  delta1_walk(frame, previous_frame, frame_length(n),
              [&](int m, int, std::uint8_t) { size += m == unchanged ? 1 : 2; });
  return size;
}

std::int32_t encode_delta1(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                           std::span<std::uint8_t> out) {
  std::size_t p = 0;
  delta1_walk(frame, previous_frame, frame_length(n), [&](int m, int count, std::uint8_t value) {
    if (m == unchanged) {
      out[p++] = negative(count);
    } else {
      out[p++] = static_cast<std::uint8_t>(count);
      out[p++] = value;
    }
  });
  set_as_previous(frame, previous_frame);
  return static_cast<std::int32_t>(p);
}

std::int32_t encode_delta2_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                                std::int32_t n) {
  std::int32_t size = 0;
  delta2_walk(
      frame, previous_frame, frame_length(n), [&](int) { size += 1; },
      [&](std::size_t, int length) { size += 1 + length; });
  return size;
}

std::int32_t encode_delta2(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                           std::span<std::uint8_t> out) {
  std::size_t p = 0;
  delta2_walk(
      frame, previous_frame, frame_length(n), [&](int skipped) { out[p++] = negative(skipped); },
      [&](std::size_t first, int length) {
        out[p++] = static_cast<std::uint8_t>(length);
        // Literal bytes are read back from the frame when the literal is written.
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(first), length,
                    out.begin() + static_cast<std::ptrdiff_t>(p));
        p += static_cast<std::size_t>(length);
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
