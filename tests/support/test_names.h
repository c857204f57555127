// Names of parameterised test cases in GoogleTest's CamelCase, made from the readable names that
// tables and fixture files carry.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace reelquad::testing {

// Every run of letters and digits becomes a word with a capital first letter; everything else
// goes: "msvc_noise_8x8" gives "MsvcNoise8x8", "cvid 320x240" gives "Cvid320x240".
inline std::string camel_case(std::string_view text) {
  std::string out;
  bool word_start = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) == 0) {
      word_start = true;
      continue;
    }
    out += word_start ? static_cast<char>(std::toupper(c)) : ch;
    word_start = false;
  }
  return out;
}

}  // namespace reelquad::testing
