#include "rqv/decode.h"

#include <algorithm>

namespace reelquad {

std::optional<rqv_fault> rebuild_frame(std::uint8_t coder_id, std::span<const std::uint8_t> payload,
                                       std::int32_t packed_length, packed_bytes& frame) {
  const auto length = static_cast<std::size_t>(
      std::clamp<std::int32_t>(packed_length, 0, static_cast<std::int32_t>(max_packed_length)));
  const std::size_t size = payload.size();
  std::size_t pos = 0;  // in the payload
  std::size_t j = 0;    // in the frame
  const auto fault = [](rqv_fault_kind kind, std::size_t at, std::int64_t value = 0,
                        std::int64_t limit = 0) {
    return std::optional<rqv_fault>(rqv_fault{kind, at, value, limit, {}});
  };
  const auto overrun = [&](std::size_t count) {
    return fault(rqv_fault_kind::run_overrun, pos, static_cast<std::int64_t>(count),
                 static_cast<std::int64_t>(length));
  };
  const auto fill = [&](std::size_t count, std::uint8_t value) {
    std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(j), count, value);
  };

  switch (coder_id) {
    case coder_stored:
      if (size != length)
        return fault(rqv_fault_kind::stored_length, std::min(size, length),
                     static_cast<std::int64_t>(size), static_cast<std::int64_t>(length));
      std::copy(payload.begin(), payload.end(), frame.begin());
      return std::nullopt;

    case coder_run_length:
      while (pos < size) {
        const std::uint8_t count = payload[pos];
        if (count == 0 || count > max_run) return fault(rqv_fault_kind::bad_run_count, pos, count);
        if (pos + 1 >= size) return fault(rqv_fault_kind::run_cut_short, pos);
        if (j + count > length) return overrun(count);
        fill(count, payload[pos + 1]);
        j += count;
        pos += 2;
      }
      break;

    case coder_delta_run:
    case coder_skip_literal: {
      const bool literal = coder_id == coder_skip_literal;
      const std::size_t longest_skip = static_cast<std::size_t>(literal ? max_skip : max_run);
      while (pos < size) {
        const std::uint8_t c = payload[pos];
        if ((c & skip_flag) != 0) {  // unchanged bytes
          const std::size_t unchanged = 256u - c;
          if (unchanged > longest_skip) return fault(rqv_fault_kind::bad_skip_byte, pos, c);
          if (j + unchanged > length) return overrun(unchanged);
          j += unchanged;
          pos += 1;
        } else if (literal) {  // c changed bytes, copied
          if (c == 0 || c > max_run) return fault(rqv_fault_kind::bad_literal_length, pos, c);
          if (pos + 1 + c > size) return fault(rqv_fault_kind::literal_cut_short, pos);
          if (j + c > length) return overrun(c);
          std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(pos + 1), c,
                      frame.begin() + static_cast<std::ptrdiff_t>(j));
          j += c;
          pos += 1 + c;
        } else {  // c changed bytes, all one value
          if (c == 0 || c > max_run) return fault(rqv_fault_kind::bad_run_count, pos, c);
          if (pos + 1 >= size) return fault(rqv_fault_kind::run_cut_short, pos);
          if (j + c > length) return overrun(c);
          fill(c, payload[pos + 1]);
          j += c;
          pos += 2;
        }
      }
      break;
    }

    default:
      return fault(rqv_fault_kind::unknown_coder, 0, coder_id);
  }
  if (j != length)
    return fault(rqv_fault_kind::rebuilds_short, size, static_cast<std::int64_t>(j),
                 static_cast<std::int64_t>(length));
  return std::nullopt;
}

}  // namespace reelquad
