// The report line: the only way a line reaches standard output.
//
// Takes: operands, each a text (printed as its bytes stand) or an integer (printed in decimal).
// Gives: one line, the operands joined by a single blank and ended by a newline. Literals that
// carry blanks of their own therefore show doubled blanks on the console ("Frame ", 3, ": "
// prints "Frame  3 :  "). A literal with a text appended is one operand: join them with
// appended() first.
// A report to a terminal shows every text operand as shown_name does: a name or a code read from
// the file that holds a control character or bytes that are not UTF-8 is escaped, and every other
// text, the report's own literals among them, stands as it is. To a file or a pipe the bytes are
// the operands' own.
// Never: flushes; the stream's own buffering decides when bytes leave.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "files/shown_name.h"

namespace reelquad {

// One operand made of a literal with a text appended, no blank between them.
inline std::string appended(std::string_view literal, std::string_view text) {
  std::string joined;
  joined.reserve(literal.size() + text.size());
  joined.append(literal).append(text);
  return joined;
}

class report {
 public:
  // to_terminal: the stream is a terminal, where text operands are shown escaped.
  explicit report(std::ostream& out, bool to_terminal = false)
      : out_(out), to_terminal_(to_terminal) {}

  // The line is put together first and handed to the stream in one write: a movie's report is a
  // line a frame, and each call into the stream costs more than the bytes it carries.
  template <class... Operands>
  void line(const Operands&... operands) {
    line_.clear();
    bool first = true;
    (put(operands, first), ...);
    line_.push_back('\n');
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  }

  std::ostream& stream() { return out_; }

 private:
  template <class T>
  void put(const T& operand, bool& first) {
    if (!first) line_.push_back(' ');
    first = false;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, operand).ptr;
      line_.append(digits, end);
    } else {
      const std::string_view text(operand);
      if (to_terminal_) {
        line_.append(shown_name(text));
      } else {
        line_.append(text);
      }
    }
  }

  std::ostream& out_;
  bool to_terminal_;
  std::string line_;  // the line being put together, its room kept from line to line
};

}  // namespace reelquad
