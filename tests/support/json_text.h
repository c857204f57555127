// JSON texts as the browser tests send and read them (for tests linked with rqv's page library): a
// string quoted for a command, and a string value found in a reply by its name. Enough for the
// replies of a browser's remote protocols, not a JSON parser: a field is the first of its name in
// the text, whatever object it is in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rqv/page/page_text.h"

namespace reelquad::testing {

// A JSON string for a command's parameters: the pages' own quoting, which escapes the characters
// of HTML too (JSON allows that).
inline std::string json_quote(std::string_view text) {
  return rqv::json_string(text);
}

// The JSON string that starts at text[at] (its opening quote), unescaped; nothing when it is not
// one. Escapes of code points past ASCII are not needed by the tests and come out as '?'.
inline std::optional<std::string> json_unquote(const std::string& text, std::size_t at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return value;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'u': {
        if (i + 4 >= text.size()) return std::nullopt;
        const unsigned code = std::stoul(text.substr(i + 1, 4), nullptr, 16);
        value += code < 0x80 ? static_cast<char>(code) : '?';
        i += 4;
        break;
      }
      default:
        value += text[i];
    }
  }
  return std::nullopt;
}

// The string value of "name": "..." in a reply, the first one found.
inline std::optional<std::string> json_field(const std::string& reply, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t at = reply.find(key);
  if (at == std::string::npos) return std::nullopt;
  return json_unquote(reply, at + key.size());
}

}  // namespace reelquad::testing
