#include "files/shown_name.h"

#include <cstddef>
#include <cstdint>

namespace reelquad {

namespace {

// The length of the UTF-8 sequence that starts at `at`: 1 to 4 for a whole character that is no
// control character, 0 for a control character or a byte that starts no valid sequence
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t printable_length(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return i < s.size() ? static_cast<std::uint8_t>(s[i]) : std::uint8_t{0};
  };
  const auto in = [](std::uint8_t b, std::uint8_t low, std::uint8_t high) {
    return b >= low && b <= high;
  };
  const std::uint8_t b0 = byte(at);
  const std::uint8_t b1 = byte(at + 1);
  if (b0 < 0x20 || b0 == 0x7f) return 0;
  if (b0 < 0x80) return 1;
  if (in(b0, 0xc2, 0xdf)) {
    // U+0080 .. U+009F are the C1 controls (0x9b starts a terminal command, as ESC [ does).
    if (b0 == 0xc2 && in(b1, 0x80, 0x9f)) return 0;
    return in(b1, 0x80, 0xbf) ? 2 : 0;
  }
  const std::uint8_t low1 = b0 == 0xe0 ? 0xa0 : b0 == 0xf0 ? 0x90 : 0x80;
  const std::uint8_t high1 = b0 == 0xed ? 0x9f : b0 == 0xf4 ? 0x8f : 0xbf;
  if (in(b0, 0xe0, 0xef)) return in(b1, low1, high1) && in(byte(at + 2), 0x80, 0xbf) ? 3 : 0;
  if (in(b0, 0xf0, 0xf4))
    return in(b1, low1, high1) && in(byte(at + 2), 0x80, 0xbf) && in(byte(at + 3), 0x80, 0xbf) ? 4
                                                                                               : 0;
  return 0;
}

bool printable(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t n = printable_length(name, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

void append_escape(std::string& out, std::uint8_t b) {
  switch (b) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  out += '\\';
  out += static_cast<char>('0' + ((b >> 6) & 7));
  out += static_cast<char>('0' + ((b >> 3) & 7));
  out += static_cast<char>('0' + (b & 7));
}

}  // namespace

std::string shown_name(std::string_view name) {
  if (printable(name)) return std::string(name);
  std::string out = "$'";
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t n = printable_length(name, at);
    if (n == 0) {
      append_escape(out, static_cast<std::uint8_t>(name[at]));
      ++at;
      continue;
    }
    if (name[at] == '\\' || name[at] == '\'') out += '\\';
    out.append(name.substr(at, n));
    at += n;
  }
  return out + "'";
}

}  // namespace reelquad
