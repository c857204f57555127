/*
 * Builds web page text in pieces: a template copied out with its places filled by a callback,
 * strings escaped for HTML and JSON, and bytes turned into base64. base64_writer gathers three
 * bytes in group_, put_group() turns them into four digits in line_, and a full line goes to out_.
 * finish() must come last, or the final group and line stay unwritten.
 */
#include "rqv/page/page_text.h"

namespace rqv {

bool fill_template(std::string_view page_template, const page_out& text,
                   const std::function<bool(std::string_view place)>& fill) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = page_template.find("{{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = page_template.find("}}", open);
    // A {{ with no }} after it is no place: it is written as it stands, with the rest of the
    // template.
    if (close == std::string_view::npos) break;
    if (!text(page_template.substr(at, open - at))) return false;
    const std::string_view place = page_template.substr(open + 2, close - open - 2);
    at = close + 2;
    if (!fill(place)) return false;
  }
  return text(page_template.substr(at));
}

std::string html_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string json_string(std::string_view text) {
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not count as negative and get escaped as
    // control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
      quoted += "\\u00";
      quoted += hex[u >> 4];
      quoted += hex[u & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

bool base64_writer::write(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    group_[held_++] = b;
    if (held_ == 3) put_group();
  }
  return ok_;
}

bool base64_writer::finish() {
  if (held_ != 0) put_group();
  if (!line_.empty()) ok_ = out_(line_) && ok_;
  line_.clear();
  return ok_;
}

void base64_writer::put_group() {
  static constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::uint32_t bits = std::uint32_t{group_[0]} << 16 |
                             std::uint32_t{held_ > 1 ? group_[1] : 0u} << 8 |
                             std::uint32_t{held_ > 2 ? group_[2] : 0u};
  // held_ bytes give held_ + 1 digits, and '=' fills the rest: the single byte 0x4d gives "TQ==".
  for (std::size_t i = 0; i < 4; ++i) line_ += i <= held_ ? digits[bits >> (18 - 6 * i) & 63] : '=';
  held_ = 0;
  // Each group adds four digits and line_digits is a multiple of 4, so the length meets it
  // exactly.
  if (line_.size() == line_digits) {
    line_ += '\n';
    // Once false, ok_ stays false, though later lines are still offered to out_.
    ok_ = out_(line_) && ok_;
    line_.clear();
  }
}

}  // namespace rqv
