/*
 * Turns option text into numbers, times and sizes, and the whole argument list into one request or
 * one problem. The value readers keep no state and answer nothing for text they refuse; parse_time
 * leaves its seconds to option_number. parse_make fills the request through the option table
 * first, since its later checks compare options with each other and with the inputs, and it
 * rewrites an end time as a duration. foreign_output judges the -o name by its extension alone.
 */
#include "rqv/make/make_check.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <span>
#include <string_view>

#include "rqv/command_line.h"
#include "rqv/file_failure.h"
#include "rqv/make/make_options.h"

namespace rqv {

std::optional<double> option_number(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // from_chars reads the range it is given; no terminator is looked for.
  const auto [stop, error] = std::from_chars(
      text.data(), end, value);  // NOLINT(bugprone-suspicious-stringview-data-usage)
  // from_chars stops at the first character it cannot use, so "2.5s" is caught by stop != end; it
  // also reads "inf" and "nan", which isfinite refuses.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<std::int64_t> byte_count(std::string_view text, bool giga) {
  std::int64_t unit = 1;
  const char suffix = text.empty() ? '\0' : text.back();
  if (suffix == 'K' || suffix == 'k') unit = std::int64_t{1} << 10;
  if (suffix == 'M' || suffix == 'm') unit = std::int64_t{1} << 20;
  if (giga && (suffix == 'G' || suffix == 'g')) unit = std::int64_t{1} << 30;
  // Without giga a G stays in the text, so whole_number is handed "1G" and not "1".
  if (unit != 1) text.remove_suffix(1);
  // The upper limit is divided by the unit so that the product below cannot overflow; "2M" gives 2
  // * 1048576 = 2097152.
  const auto n = whole_number(text, 0, std::numeric_limits<std::int64_t>::max() / unit);
  if (!n) return std::nullopt;
  return *n * unit;
}

std::optional<std::int64_t> parse_time(std::string_view text) {
  // Up to two whole fields before the seconds, each followed by ':'.
  double total = 0;
  int fields = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    const auto part = whole_number(text.substr(0, colon), 0, 1'000'000);
    // A third colon is refused here, before its field is added.
    if (!part || ++fields > 2) return std::nullopt;
    total = total * 60 + static_cast<double>(*part);
    text.remove_prefix(colon + 1);
  }
  const auto seconds = option_number(text);
  // option_number has refused an empty text by now, so front() has a character to read. Seconds
  // stay below 60 only after a colon: "75" is a time, "1:75" is not.
  if (!seconds || *seconds < 0 || text.front() == '+' || (fields > 0 && *seconds >= 60))
    return std::nullopt;
  // "1:02:02.5" makes total 1, then 62, then 62 * 60 + 2.5 = 3722.5 seconds.
  total = total * 60 + *seconds;
  // Keeps the microseconds at or below 1e15, which both a double and 64 bits hold exactly.
  if (total > 1e9) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(total * 1e6));
}

std::string time_text(std::int64_t us) {
  // Rounded before it is split, so that a carry reaches the minutes: 59960000 gives 600 tenths and
  // "1:00.0", not "0:60.0".
  const std::int64_t tenths = (us + 50'000) / 100'000;
  const std::int64_t seconds = tenths / 10;
  std::string text = std::to_string(seconds / 60) + ':' + (seconds % 60 < 10 ? "0" : "") +
                     std::to_string(seconds % 60);
  if (seconds >= 3600)
    text = std::to_string(seconds / 3600) + ':' + (seconds / 60 % 60 < 10 ? "0" : "") +
           std::to_string(seconds / 60 % 60) + ':' + (seconds % 60 < 10 ? "0" : "") +
           std::to_string(seconds % 60);
  return text + '.' + std::to_string(tenths % 10);
}

std::optional<picture_size> size_text(std::string_view v) {
  const std::size_t x = v.find('x');
  const std::string_view w_text = v.substr(0, x);
  const std::string_view h_text = x == std::string_view::npos ? "" : v.substr(x + 1);
  if (w_text.empty() && h_text.empty()) return std::nullopt;
  // A side left out skips the range check and becomes 0, which also passes the test for a multiple
  // of 4: "x45" gives 0 and 45, while "82x45" is refused.
  const auto w = w_text.empty() ? std::optional<std::int64_t>(0) : whole_number(w_text, 4, 160);
  const auto h = h_text.empty() ? std::optional<std::int64_t>(0) : whole_number(h_text, 1, 100);
  if (!w || !h || *w % 4 != 0) return std::nullopt;
  return picture_size{static_cast<std::int32_t>(*w), static_cast<std::int32_t>(*h)};
}

namespace {

// What -o may not be: a picture, a video of another kind or a page, which other verbs make of a
// movie.
std::optional<std::string> foreign_output(const std::string& output) {
  std::string type = std::filesystem::path(output).extension().string();
  // Lower case lets "A.GIF" match; the unsigned char matters because tolower is undefined for
  // negative values.
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::string_view pictures[] = {".gif",  ".png", ".apng", ".jpg", ".jpeg",
                                           ".webp", ".bmp", ".tif",  ".tiff"};
  constexpr std::string_view videos[] = {".mp4", ".m4v",  ".mov", ".mkv", ".webm", ".avi",
                                         ".mpg", ".mpeg", ".ts",  ".flv", ".wmv",  ".ogv"};
  const auto among = [&](std::span<const std::string_view> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  const std::string said = "-o " + quoted_argument(output) + ": rqv make writes .rqv movies";
  // The types with advice of their own come before the general lists, which also hold .gif and
  // .png.
  if (type == ".gif") return said + "; rqv gif MOVIE makes a GIF of one";
  if (type == ".png") return said + "; rqv png MOVIE makes a PNG of one";
  if (type == ".html" || type == ".htm")
    return said + "; --preview PAGE writes a page beside it, rqv html MOVIE a page of one";
  if (among(pictures) || among(videos))
    return said + "; rqv gif and rqv png make GIFs and PNGs of one";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_make(std::span<const std::string> args, make_request& request) {
  request = make_request{};
  std::optional<std::string> problem;
  // Keeps the first problem only; the checks after it still run, so their order decides which one
  // is told.
  const auto bad = [&](const std::string& text) {
    if (!problem) problem = "make: " + text;
  };
  if (const auto p = parse_options(make_options(), args, request, request.inputs)) bad(*p);
  // Help and version need no INPUT, so they leave before the checks below.
  if (request.help || request.version) return problem;
  if (request.inputs.empty()) bad("no INPUT given");
  if (request.mapping != level_mapping::search && (request.quality_given || request.max_size))
    bad(std::string(request.quality_given ? "--quality" : "--max-size") +
        " is for --dither search, the default");
  if (request.quality_given && request.max_size)
    bad("--quality and --max-size both choose the quality; give one");
  if ((request.min_fps > 0 || request.min_size) && !request.max_size)
    bad(std::string(request.min_fps > 0 ? "--min-fps" : "--min-size") + " is for --max-size");
  // Done after all options are read, so --start may follow --to: from 10 s to 30 s becomes a
  // duration of 20 s.
  if (request.to_us) {
    if (request.decode.duration_us)
      bad("--to and --duration both give the end; give one");
    else if (*request.to_us <= request.decode.start_us)
      bad("--to " + request.to_text + " is not after --start " +
          (request.start_text.empty() ? "0" : request.start_text));
    else
      request.decode.duration_us = *request.to_us - request.decode.start_us;
  }
  if (request.preview && request.inputs.size() > 1) bad("--preview is for one INPUT only");
  if (request.output && request.inputs.size() > 1) bad("-o names the output of one INPUT only");
  if (request.output && request.output_dir)
    bad("-o and --output-dir both name the output; give one");
  if (request.output)
    if (const auto foreign = foreign_output(*request.output)) bad(*foreign);
  // One "-" among several inputs is enough, and --output-dir does not lift the need for -o.
  if (!request.output && std::find(request.inputs.begin(), request.inputs.end(), standard_stream) !=
                             request.inputs.end())
    bad("- (standard input) needs -o");
  return problem;
}

}  // namespace rqv
