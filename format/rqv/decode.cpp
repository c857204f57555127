#include "rqv/decode.h"

#include <algorithm>

namespace reelquad {

namespace {

std::optional<rqv_fault> fault(rqv_fault_kind kind, std::size_t at, std::int64_t value = 0,
                               std::int64_t limit = 0) {
  return rqv_fault{kind, at, value, limit, {}};
}

// One payload being rebuilt: `pos` runs through the payload, `j` through the frame. Each step
// reads one code at `pos` and gives the first fault it meets, or moves both on.
struct rebuild {
  std::span<const std::uint8_t> payload;
  packed_bytes& frame;
  std::size_t length;  // of the frame, clamped
  std::size_t pos = 0;
  std::size_t j = 0;

  std::optional<rqv_fault> overrun(std::size_t count) const {
    return fault(rqv_fault_kind::run_overrun, pos, static_cast<std::int64_t>(count),
                 static_cast<std::int64_t>(length));
  }

  // `count` copies of the byte after the count (its range checked by the caller).
  std::optional<rqv_fault> run(std::uint8_t count) {
    if (pos + 1 >= payload.size()) return fault(rqv_fault_kind::run_cut_short, pos);
    if (j + count > length) return overrun(count);
    std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(j), count, payload[pos + 1]);
    j += count;
    pos += 2;
    return std::nullopt;
  }

  // 256 - c bytes left as they are.
  std::optional<rqv_fault> skip(std::uint8_t c, std::size_t longest) {
    const std::size_t unchanged = 256u - c;
    if (unchanged > longest) return fault(rqv_fault_kind::bad_skip_byte, pos, c);
    if (j + unchanged > length) return overrun(unchanged);
    j += unchanged;
    pos += 1;
    return std::nullopt;
  }

  // c bytes copied from the payload.
  std::optional<rqv_fault> literal(std::uint8_t c) {
    if (c == 0 || c > max_run) return fault(rqv_fault_kind::bad_literal_length, pos, c);
    if (pos + 1 + c > payload.size()) return fault(rqv_fault_kind::literal_cut_short, pos);
    if (j + c > length) return overrun(c);
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(pos + 1), c,
                frame.begin() + static_cast<std::ptrdiff_t>(j));
    j += c;
    pos += 1 + c;
    return std::nullopt;
  }

  // Run-length: (count, value) pairs.
  std::optional<rqv_fault> run_length() {
    while (pos < payload.size()) {
      const std::uint8_t count = payload[pos];
      if (count == 0 || count > max_run) return fault(rqv_fault_kind::bad_run_count, pos, count);
      if (auto f = run(count)) return f;
    }
    return std::nullopt;
  }

  // Against the frame before: skips of unchanged bytes, between runs (delta-run) or literals
  // (skip-and-literal).
  std::optional<rqv_fault> delta(bool literals) {
    const std::size_t longest_skip = static_cast<std::size_t>(literals ? max_skip : max_run);
    while (pos < payload.size()) {
      const std::uint8_t c = payload[pos];
      if ((c & skip_flag) != 0) {
        if (auto f = skip(c, longest_skip)) return f;
      } else if (literals) {
        if (auto f = literal(c)) return f;
      } else {
        if (c == 0 || c > max_run) return fault(rqv_fault_kind::bad_run_count, pos, c);
        if (auto f = run(c)) return f;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<rqv_fault> rebuild_frame(std::uint8_t coder_id, std::span<const std::uint8_t> payload,
                                       std::int32_t packed_length, packed_bytes& frame) {
  const auto length = static_cast<std::size_t>(
      std::clamp<std::int32_t>(packed_length, 0, static_cast<std::int32_t>(max_packed_length)));
  const std::size_t size = payload.size();
  rebuild r{payload, frame, length};
  std::optional<rqv_fault> f;
  switch (coder_id) {
    case coder_stored:
      if (size != length)
        return fault(rqv_fault_kind::stored_length, std::min(size, length),
                     static_cast<std::int64_t>(size), static_cast<std::int64_t>(length));
      std::copy(payload.begin(), payload.end(), frame.begin());
      return std::nullopt;
    case coder_run_length:
      f = r.run_length();
      break;
    case coder_delta_run:
    case coder_skip_literal:
      f = r.delta(coder_id == coder_skip_literal);
      break;
    default:
      return fault(rqv_fault_kind::unknown_coder, 0, coder_id);
  }
  if (f) return f;
  if (r.j != length)
    return fault(rqv_fault_kind::rebuilds_short, size, static_cast<std::int64_t>(r.j),
                 static_cast<std::int64_t>(length));
  return std::nullopt;
}

}  // namespace reelquad
