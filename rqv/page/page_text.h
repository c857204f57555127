// The text of rqv's web pages (rqv html's and rqv make --preview's): a template filled in, and
// what goes into its places.
//
// Takes: a template with places marked {{name}}; for each place, what it holds: text for an
// element or an attribute, a JSON value, or bytes to carry in base64.
// Gives: the page's text in pieces as they come, through the writer the caller gives (a file, a
// test's string); text escaped for HTML (for elements and attributes alike); a JSON string safe
// inside a <script> element; base64 (RFC 4648) streamed in lines of 100 digits, which the page's
// atob() reads, line breaks skipped.
// Never: holds the page: a piece at a time, and one line of base64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace rqv {

// Where a page's text goes: false when it could not be written.
using page_out = std::function<bool(std::string_view)>;

// Writes `page_template` through `text`, each place {{name}} through `fill(name)`, in the order
// they come; stops at the first false of either, and gives false then.
bool fill_template(std::string_view page_template, const page_out& text,
                   const std::function<bool(std::string_view place)>& fill);

// Text for an HTML element or attribute: & < > " and ' as character references.
std::string html_text(std::string_view text);

// A JSON string that is safe inside a <script> element: no "</script>", no "<!--".
std::string json_string(std::string_view text);

// Base64 of a stream of bytes, written as the bytes come, in lines of line_digits digits.
class base64_writer {
 public:
  static constexpr std::size_t line_digits = 100;  // a multiple of 4

  explicit base64_writer(page_out out) : out_(std::move(out)) {}
  // False once a line could not be written.
  bool write(std::span<const std::uint8_t> bytes);
  // Writes what is held, padded with '='.
  bool finish();

 private:
  void put_group();

  page_out out_;
  std::array<std::uint8_t, 3> group_{};
  std::size_t held_ = 0;
  std::string line_;
  bool ok_ = true;
};

}  // namespace rqv
