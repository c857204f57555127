#include "rqv/command_line.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "files/shown_name.h"

namespace rqv {

namespace {

// The help is laid out for a terminal of 80 columns and more: the option in the first
// help_column columns, its help beside it up to help_width.
constexpr std::size_t help_column = 22;
constexpr std::size_t help_width = 92;

// The paragraph in lines of at most help_width - help_column characters, broken at blanks.
std::vector<std::string_view> wrapped(std::string_view paragraph) {
  constexpr std::size_t room = help_width - help_column;
  std::vector<std::string_view> lines;
  while (paragraph.size() > room) {
    std::size_t cut = paragraph.rfind(' ', room);
    if (cut == std::string_view::npos || cut == 0) cut = paragraph.find(' ');
    if (cut == std::string_view::npos) break;
    lines.push_back(paragraph.substr(0, cut));
    paragraph.remove_prefix(cut + 1);
  }
  if (!paragraph.empty()) lines.push_back(paragraph);
  return lines;
}

}  // namespace

std::string quoted_argument(std::string_view argument) {
  std::string shown = reelquad::shown_name(argument);
  if (shown.size() == argument.size()) return "\"" + shown + "\"";
  return shown;
}

std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t low,
                                         std::int64_t high) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars reads the range it is given; no terminator is looked for.
  const auto [stop, error] = std::from_chars(
      text.data(), end, value);  // NOLINT(bugprone-suspicious-stringview-data-usage)
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high)
    return std::nullopt;
  return value;
}

std::optional<std::string_view> ffmpeg_habit(std::string_view argument) {
  static constexpr std::pair<std::string_view, std::string_view> habits[] = {
      {"-ss", "--start"}, {"-t", "--duration"}, {"-to", "--to"}, {"-r", "--fps"}, {"-s", "--size"}};
  for (const auto& [said, meant] : habits)
    if (argument == said) return meant;
  return std::nullopt;
}

std::optional<shades> parse_shades(std::string_view text) {
  shades greys{};
  for (std::size_t i = 0; i < greys.size(); ++i) {
    const std::size_t comma = i + 1 < greys.size() ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const auto grey = whole_number(text.substr(0, comma), 0, 255);
    if (!grey) return std::nullopt;
    greys[i] = static_cast<std::uint8_t>(*grey);
    text.remove_prefix(std::min(text.size(), comma + 1));
  }
  return greys;
}

std::string options_help(std::span<const std::string_view> left_columns,
                         std::span<const std::string_view> sections,
                         std::span<const std::string> paragraphs) {
  std::string text;
  for (std::size_t i = 0; i < left_columns.size(); ++i) {
    if (!sections[i].empty()) text.append(sections[i]).append("\n");
    std::string line(left_columns[i]);
    // An option too long for its column has its help on the lines below.
    if (line.size() + 2 > help_column) {
      text.append(line).append("\n");
      line.clear();
    }
    for (const std::string_view part : wrapped(paragraphs[i])) {
      line.resize(help_column, ' ');
      text.append(line).append(part).append("\n");
      line.clear();
    }
    if (!line.empty()) text.append(line).append("\n");
  }
  return text;
}

}  // namespace rqv
