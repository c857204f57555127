// Helpers shared by the fuzz targets: a check that stops the fuzzer with a message, and a stream
// that discards the report while remembering the few lines the targets check.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace reelquad::fuzzing {

// A broken property: say which, then abort so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void broken(const char* what, const std::string& detail = {}) {
  static_cast<void>(std::fprintf(stderr, "fuzz property broken: %s%s%s\n", what,
                                 detail.empty() ? "" : ": ", detail.c_str()));
  std::abort();
}

inline void require(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) broken(what, detail);
}

// The whole-number operand that follows `prefix` at the start of `line`, blanks skipped.
inline std::optional<std::int64_t> number_after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// The report of a run, thrown away as it is written except for what the target checks: the
// number of "Frame " lines, the last frames, size and rate lines of the header walk, and the
// last line. Nothing is kept per line, so a run of many frames costs no memory.
class report_tail final : public std::streambuf {
 public:
  report_tail() {
    line_.reserve(max_kept);
    last_line_.reserve(max_kept);
  }

  std::int64_t frame_lines() const { return frame_lines_; }
  const std::string& last_line() const { return last_line_; }
  // "  Frames: ", n of the last AVI main header; none when there was none.
  const std::optional<std::int64_t>& frames() const { return frames_; }
  // "  Size: ", width, " x ", height, ... of the last video stream format.
  const std::optional<std::int64_t>& width() const { return width_; }
  const std::optional<std::int64_t>& height() const { return height_; }
  // The frame rate in brackets at the end of the last "  Rate: " line.
  const std::optional<std::int64_t>& rate() const { return rate_; }

 protected:
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) put(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }

 private:
  static constexpr std::size_t max_kept = 200;

  void put(char c) {
    if (c != '\n') {
      if (line_.size() < max_kept) line_.push_back(c);
      return;
    }
    // The literals are matched with the blank that the report adds after them: ids and handlers
    // are printed as their bytes stand, so a newline among them starts a line of its own, and
    // the id of an unknown chunk ending in one leaves "  Size: " and its size on the next line.
    const std::string_view line = line_;
    if (line.starts_with("Frame ")) ++frame_lines_;
    if (auto n = number_after(line, "  Frames:  ")) frames_ = n;
    if (const auto x = line.find(" x "); line.starts_with("  Size:  ") && x != line.npos) {
      width_ = number_after(line, "  Size:  ");
      height_ = number_after(line.substr(x), " x ");
    }
    if (line.starts_with("  Rate:  ")) {
      const auto open = line.rfind(" [");
      rate_ = open == std::string_view::npos ? std::nullopt : number_after(line.substr(open), " [");
    }
    last_line_.assign(line);
    line_.clear();
  }

  std::string line_;
  std::string last_line_;
  std::int64_t frame_lines_ = 0;
  std::optional<std::int64_t> frames_;
  std::optional<std::int64_t> width_;
  std::optional<std::int64_t> height_;
  std::optional<std::int64_t> rate_;
};

}  // namespace reelquad::fuzzing
