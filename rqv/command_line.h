// What every verb of rqv shares on the command line: the exit statuses, the reading of counts, the
// version line, and the options table from which each verb's parser and help are made.
//
// Takes: the arguments of one verb and its table of options (one row per option: its name, short
// name, argument, default, help and check).
// Gives: the request the options set and the operands left over, or the first usage problem as one
// phrase; the options' part of the help text, made from the same rows.
// Never: prints, or opens anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/exit_status.h"
#include "reelquad_version.h"

namespace rqv {

using reelquad::exit_failed;
using reelquad::exit_ok;
using reelquad::exit_usage;

// What "rqv --version" and "rqv make --version" print, as "reelquad --version" prints its banner.
inline constexpr std::string_view version_line =
    "rqv version " REELQUAD_VERSION ", released " REELQUAD_RELEASE_DATE;

// An argument as a message shows it: between double quotes ("clip.mp4"), or, when it holds a
// control character or bytes that are not UTF-8, as a file name is shown ($'a\033b').
std::string quoted_argument(std::string_view argument);

// A whole number in [low, high] written in decimal, or nothing: every count of the command line.
std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t low,
                                         std::int64_t high);

// What an option of ffmpeg's that people type out of habit ("-ss", "-t", "-to", "-r", "-s") is
// called here ("--start", ...); nothing for any other argument.
std::optional<std::string_view> ffmpeg_habit(std::string_view argument);

// The greys a screen shows for the four levels, from the lightest (level 0) to the darkest.
using shades = std::array<std::uint8_t, 4>;

// --shades W,L,D,B: four greys separated by commas, each a whole number from 0 to 255; nothing
// when the text is not that.
std::optional<shades> parse_shades(std::string_view text);

// One option of a verb. Options are declared once, in one table per verb, and everything else is
// made from that table: the parser, the help text, and the test that holds the manual page and
// the completion to it. A new option is one more row.
template <typename Request>
struct option {
  std::string_view section;       // heading printed above it in the help; empty: none
  std::string_view name;          // "--output"
  char short_name = 0;            // 'o' for -o; 0 when there is none
  std::string_view argument;      // "FILE"; empty for an option that takes no value
  std::string_view default_text;  // shown as "(default ...)" after the help; empty: none
  std::string_view help;          // one paragraph; the help's maker wraps it
  std::string_view takes;         // "takes a whole number from 1 to 64": said of a refused value
  // Sets the option in the request; false when it refuses the value.
  bool (*set)(Request& request, std::string_view value) = nullptr;
};

// The help lines of a table: each option as "  -o, --output FILE" in a column of its own, its
// help (and default) wrapped beside it, the sections' headings between them.
std::string options_help(std::span<const std::string_view> left_columns,
                         std::span<const std::string_view> sections,
                         std::span<const std::string> paragraphs);

template <typename Request>
std::string options_help(std::span<const option<Request>> table) {
  std::vector<std::string> lefts;
  std::vector<std::string_view> left_views;
  std::vector<std::string_view> sections;
  std::vector<std::string> paragraphs;
  for (const option<Request>& o : table) {
    std::string left = "  ";
    if (o.short_name != 0) left.append(1, '-').append(1, o.short_name).append(", ");
    left.append(o.name);
    if (!o.argument.empty()) left.append(" ").append(o.argument);
    lefts.push_back(std::move(left));
    sections.push_back(o.section);
    std::string paragraph(o.help);
    if (!o.default_text.empty()) paragraph.append(" (default ").append(o.default_text).append(")");
    paragraphs.push_back(std::move(paragraph));
  }
  for (const std::string& left : lefts) left_views.emplace_back(left);
  return options_help(left_views, sections, paragraphs);
}

namespace detail {

template <typename Request>
const option<Request>* find_option(std::span<const option<Request>> table, std::string_view name) {
  for (const option<Request>& o : table)
    if (o.name == name ||
        (o.short_name != 0 && name.size() == 2 && name[0] == '-' && name[1] == o.short_name))
      return &o;
  return nullptr;
}

template <typename Request>
std::optional<std::string> set_option(const option<Request>& o, std::string_view name,
                                      const std::string& value, Request& request) {
  if (o.set(request, value)) return std::nullopt;
  return std::string(name) + " " + std::string(o.takes) + ", not " + quoted_argument(value);
}

}  // namespace detail

// Parses the arguments of a verb against its table. An option is "--name value", "--name=value",
// "-x value" or "-xvalue"; short options without a value go together ("-qf"), the last of them
// may take one ("-fo NAME", "-foNAME"). "--" ends the options; "-" and anything not starting
// with '-' is an operand. Returns the first usage problem as one phrase ("--fps takes a whole
// number from 1 to 60, not \"x\""), or nothing.
template <typename Request>
std::optional<std::string> parse_options(std::span<const option<Request>> table,
                                         std::span<const std::string> args, Request& request,
                                         std::vector<std::string>& operands) {
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const bool long_form = arg.starts_with("--");
    const std::size_t equals = long_form ? arg.find('=') : std::string::npos;
    // A cluster of short options, each letter one until an option that takes a value.
    for (std::size_t at = 1; at < arg.size();) {
      const std::string name = long_form ? arg.substr(0, equals) : std::string{'-', arg[at]};
      const option<Request>* found = detail::find_option(table, name);
      if (found == nullptr) {
        // ffmpeg's habits are answered with the option meant rather than taken some other way.
        const auto meant = at == 1 ? ffmpeg_habit(arg) : std::nullopt;
        if (meant && detail::find_option(table, *meant) != nullptr)
          return arg + ": did you mean " + std::string(*meant) + "?";
        return "unknown option " + quoted_argument(long_form || at == 1 ? arg : name);
      }
      at = long_form ? arg.size() : at + 1;
      std::string value;
      if (!found->argument.empty()) {
        if (equals != std::string::npos)
          value = arg.substr(equals + 1);
        else if (at < arg.size())
          value = arg.substr(at);
        else if (i + 1 < args.size())
          value = args[++i];
        else
          return name + " needs a value";
        at = arg.size();
      } else if (equals != std::string::npos) {
        return name + " takes no value";
      }
      if (auto problem = detail::set_option(*found, name, value, request)) return problem;
    }
  }
  return std::nullopt;
}

// Whether the option `name` ("--help"), by its long or its short name, stands among the
// arguments where parse_options would read it as an option: alone ("--help", "-h"), or in a
// cluster of short options before any that takes a value ("-fh"); not as the value of the option
// before it ("-o --help", "-fo --help"), nor after "--". Whatever else is wrong with the line: an
// option that answers at once (--help, --version) is looked for before the line is parsed, and an
// unknown option is taken as taking no value.
template <typename Request>
bool option_stands(std::span<const option<Request>> table, std::span<const std::string> args,
                   std::string_view name) {
  const option<Request>* wanted = detail::find_option(table, name);
  const char letter = wanted != nullptr ? wanted->short_name : 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return false;
    if (arg == name) return true;
    if (arg.size() < 2 || arg.front() != '-') continue;
    if (arg.starts_with("--")) {
      const option<Request>* o = detail::find_option(table, arg);
      if (o != nullptr && !o->argument.empty()) ++i;  // its value, whatever it looks like
      continue;
    }
    for (std::size_t at = 1; at < arg.size(); ++at) {
      if (letter != 0 && arg[at] == letter) return true;
      const option<Request>* o = detail::find_option(table, std::string{'-', arg[at]});
      if (o == nullptr || o->argument.empty()) continue;
      if (at + 1 == arg.size()) ++i;  // "-o VALUE"; otherwise the rest of arg is the value
      break;
    }
  }
  return false;
}

// Every name of a table, long and short ("--output", "-o"): for the test of the manual page and
// the completion.
template <typename Request>
std::vector<std::string> option_names(std::span<const option<Request>> table) {
  std::vector<std::string> names;
  for (const option<Request>& o : table) {
    names.emplace_back(o.name);
    if (o.short_name != 0) names.push_back(std::string("-") + o.short_name);
  }
  return names;
}

}  // namespace rqv
