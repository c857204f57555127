#include "make_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "command_line.h"
#include "rqv/format.h"
#include "stable_levels.h"

namespace rqv {

const std::string_view make_help =
    "Usage: rqv make INPUT... [OPTIONS]\n"
    "Makes a .rqv movie of each INPUT, any video that FFmpeg's libraries read (MP4, WebM,\n"
    "MKV, MOV, AVI, animated GIF, ...). The sound is left out. The output is INPUT with its\n"
    "extension replaced by .rqv (clip.mp4 gives clip.rqv), written to a temporary file in the\n"
    "same folder and renamed into place only when complete.\n"
    "Each INPUT is a local file or a pipe (- reads standard input, and needs -o), and only that\n"
    "file is read: names such as http://host/x or file:x are plain file names, and playlists,\n"
    "manifests and image sequences that name other files (HLS, DASH, concat, ...) are refused.\n"
    "Pictures larger than 8192 x 8192 pixels are refused; damaged pictures are skipped.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE   the output's name (one INPUT only)\n"
    "  -f, --force         replace an existing output (default: leave it, report the input as\n"
    "                      failed, and go on with the others)\n"
    "Size (default: the whole picture fitted inside 160 x 100, its displayed shape kept, the\n"
    "width rounded to a multiple of 4):\n"
    "  --size WxH          this size: W a multiple of 4 from 4 to 160, H from 1 to 100; the\n"
    "                      picture is stretched to it (or cropped to its shape with --fill)\n"
    "  --fill              fill the whole 160 x 100 (or --size), cropping the picture's excess\n"
    "                      evenly from both sides instead of fitting it\n"
    "Time:\n"
    "  --fps N             frames per second, 1 to 60 (default: the source's rate rounded,\n"
    "                      at most 30); each frame shows the picture of the source at its time\n"
    "  --start T           begin T into the source (default 0)\n"
    "  --duration T        make at most T of movie (default: to the end)\n"
    "                      T is seconds (12, 2.5) or [hh:]mm:ss[.fraction] (1:30, 0:01:02.5)\n"
    "Tone, applied to the picture's luma in this order (the defaults change nothing):\n"
    "  --levels auto|off   auto stretches the clip's darkest and lightest greys (0.5 % of the\n"
    "                      pixels of the whole clip beyond each) to black and white, decided\n"
    "                      once for the whole clip in a first pass (default off)\n"
    "  --gamma G           0.1 to 10; above 1 lightens the mid-greys (default 1)\n"
    "  --contrast C        0 to 10, about mid-grey (default 1)\n"
    "  --brightness B      -1 to 1, added; 1 is the whole range from black to white (default 0)\n"
    "Levels:\n"
    "  --dither stable|none|ordered|diffuse\n"
    "                      how grey becomes the four levels. stable (the default): an unbiased\n"
    "                      8x8 pattern that keeps the source's brightness, holds still where\n"
    "                      the picture is still, and keeps a byte of the frame before wherever\n"
    "                      changing it would buy little picture for its bytes. The others are\n"
    "                      reelquad's own: none, four equal bands; ordered, an 8x8 Bayer pattern\n"
    "                      (lighter than the source); diffuse, error diffusion along each row\n"
    "  --quality Q         0 (fewest bytes) to 100 (best picture), decimals allowed, for stable\n"
    "                      (default 55)\n"
    "  --max-size BYTES    the best picture whose whole file fits in BYTES (K and M suffixes\n"
    "                      for 1024 and 1048576): the clip is made several times over at\n"
    "                      different qualities, and the file is never over BYTES and at most\n"
    "                      2 % under it (unless even quality 100 fits); when even quality 0\n"
    "                      is over, the input fails and no file is made. Implies stable.\n"
    "Running:\n"
    "  -j, --jobs N        convert N inputs at once, 1 to 64 (default: the number of\n"
    "                      processors)\n"
    "  -q, --quiet         no progress bar (it is only drawn when standard error is a terminal)\n"
    "  -v, --verbose       show FFmpeg's own warnings and errors about each input (default:\n"
    "                      none; rqv's one line per failed input is always shown)\n"
    "\n"
    "At the end, one line per movie made on standard output: its name, size in bytes, frames,\n"
    "frame rate and picture size, and the damaged pictures that were skipped (the picture\n"
    "before them stays in their place). An input that fails gets one line \"rqv: INPUT: reason\"\n"
    "on standard error and leaves no output; the others go on. With --levels auto or\n"
    "--max-size the grey frames are kept in a temporary file in TMPDIR (default /tmp), at most\n"
    "16000 bytes a frame, which is gone when rqv ends however it ends.\n"
    "Exit status: 0 every movie made; 1 any input failed; 2 bad usage.\n";

namespace {

std::optional<double> number(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// A number of bytes, whole, with an optional K (1024) or M (1048576).
std::optional<std::int64_t> byte_count(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = std::int64_t{1024} * 1024;
  if (unit != 1) text.remove_suffix(1);
  const auto n = whole_number(text, 0, std::numeric_limits<std::int64_t>::max() / unit);
  if (!n) return std::nullopt;
  return *n * unit;
}

std::optional<std::int64_t> whole(std::string_view text, std::int64_t low, std::int64_t high) {
  return whole_number(text, low, high);
}

}  // namespace

std::optional<std::int64_t> parse_time(std::string_view text) {
  // Up to two whole fields before the seconds, each followed by ':'.
  double total = 0;
  int fields = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    const auto part = whole(text.substr(0, colon), 0, 1'000'000);
    if (!part || ++fields > 2) return std::nullopt;
    total = total * 60 + static_cast<double>(*part);
    text.remove_prefix(colon + 1);
  }
  const auto seconds = number(text);
  if (!seconds || *seconds < 0 || text.front() == '+' || (fields > 0 && *seconds >= 60))
    return std::nullopt;
  total = total * 60 + *seconds;
  if (total > 1e9) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(total * 1e6));
}

std::string default_output_name(const std::string& input) {
  return std::filesystem::path(input).replace_extension(".rqv").string();
}

make_request parse_make(std::span<const std::string> args, std::string& problem) {
  make_request request;
  const auto bad = [&](std::string text) {
    if (problem.empty()) problem = "make: " + std::move(text);
  };
  bool options_ended = false;
  bool quality_given = false;
  for (std::size_t i = 0; i < args.size() && problem.empty(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      request.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const auto value = [&]() -> std::optional<std::string> {
      if (equals != std::string::npos) return arg.substr(equals + 1);
      if (i + 1 < args.size()) return args[++i];
      bad(name + " needs a value");
      return std::nullopt;
    };
    const auto ranged = [&](const std::string& text, double low, double high, const char* limits) {
      const auto v = number(text);
      if (!v || *v < low || *v > high) {
        std::string message = name;
        message.append(" takes a number from ").append(limits).append(", not \"");
        bad(message.append(text).append("\""));
        return low;
      }
      return *v;
    };
    const auto time = [&](const std::string& text) -> std::optional<std::int64_t> {
      const auto t = parse_time(text);
      if (!t) {
        std::string message = name;
        bad(message.append(" takes seconds or [hh:]mm:ss, not \"").append(text).append("\""));
      }
      return t;
    };

    if (name == "-o" || name == "--output") {
      if (const auto v = value()) request.output = *v;
    } else if (name == "-f" || name == "--force") {
      request.force = true;
    } else if (name == "-q" || name == "--quiet") {
      request.quiet = true;
    } else if (name == "-v" || name == "--verbose") {
      request.verbose = true;
    } else if (name == "--fill") {
      request.decode.fill = box_fill::fill;
    } else if (name == "-j" || name == "--jobs") {
      if (const auto v = value()) {
        const auto n = whole(*v, 1, max_jobs);
        if (!n)
          bad(name + " takes a whole number from 1 to " + std::to_string(max_jobs) + ", not \"" +
              *v + "\"");
        else
          request.jobs = static_cast<int>(*n);
      }
    } else if (name == "--size") {
      if (const auto v = value()) {
        const std::size_t x = v->find('x');
        const auto w = x == std::string::npos ? std::nullopt : whole(v->substr(0, x), 0, 100000);
        const auto h = x == std::string::npos ? std::nullopt : whole(v->substr(x + 1), 0, 100000);
        const picture_size size{static_cast<std::int32_t>(w.value_or(0)),
                                static_cast<std::int32_t>(h.value_or(0))};
        if (!w || !h || !valid_movie_size(size))
          bad("--size takes WxH with W a multiple of 4 from 4 to 160 and H from 1 to 100, not \"" +
              *v + "\"");
        else
          request.decode.size = size;
      }
    } else if (name == "--fps") {
      if (const auto v = value()) {
        const auto n = whole(*v, 1, max_fps);
        if (!n)
          bad("--fps takes a whole number from 1 to " + std::to_string(max_fps) + ", not \"" + *v +
              "\"");
        else
          request.decode.fps = static_cast<std::int32_t>(*n);
      }
    } else if (name == "--start") {
      if (const auto v = value())
        if (const auto t = time(*v)) request.decode.start_us = *t;
    } else if (name == "--duration") {
      if (const auto v = value())
        if (const auto t = time(*v)) request.decode.duration_us = *t;
    } else if (name == "--brightness") {
      if (const auto v = value()) request.tone.brightness = ranged(*v, -1, 1, "-1 to 1");
    } else if (name == "--contrast") {
      if (const auto v = value()) request.tone.contrast = ranged(*v, 0, 10, "0 to 10");
    } else if (name == "--gamma") {
      if (const auto v = value()) request.tone.gamma = ranged(*v, 0.1, 10, "0.1 to 10");
    } else if (name == "--levels") {
      if (const auto v = value()) {
        if (*v == "auto" || *v == "off")
          request.tone.auto_levels = *v == "auto";
        else
          bad("--levels takes auto or off, not \"" + *v + "\"");
      }
    } else if (name == "--quality") {
      if (const auto v = value()) {
        request.quality = ranged(*v, reelquad::min_quality, reelquad::max_quality, "0 to 100");
        quality_given = true;
      }
    } else if (name == "--max-size") {
      if (const auto v = value()) {
        const auto bytes = byte_count(*v);
        if (!bytes || *bytes < static_cast<std::int64_t>(reelquad::headers_size))
          bad(name + " takes a number of bytes of at least 30 (K and M allowed), not \"" + *v +
              "\"");
        else
          request.max_size = *bytes;
      }
    } else if (name == "--dither") {
      if (const auto v = value()) {
        if (*v == "stable")
          request.mapping = level_mapping::stable;
        else if (*v == "none")
          request.mapping = level_mapping::none;
        else if (*v == "ordered")
          request.mapping = level_mapping::ordered;
        else if (*v == "diffuse")
          request.mapping = level_mapping::diffuse;
        else
          bad("--dither takes stable, none, ordered or diffuse, not \"" + *v + "\"");
      }
    } else {
      bad("unknown option \"" + arg + "\"");
    }
  }
  if (request.inputs.empty()) bad("no INPUT given");
  if (request.mapping != level_mapping::stable && (quality_given || request.max_size))
    bad(std::string(quality_given ? "--quality" : "--max-size") +
        " is for --dither stable, the default");
  if (request.output && request.inputs.size() > 1) bad("-o names the output of one INPUT only");
  if (!request.output &&
      std::find(request.inputs.begin(), request.inputs.end(), "-") != request.inputs.end())
    bad("- (standard input) needs -o");
  return request;
}

}  // namespace rqv
