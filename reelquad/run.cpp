#include "reelquad/run.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "files/shown_name.h"
#include "reelquad/convert.h"
#include "reelquad/report.h"
#include "reelquad_version.h"
#include "rqv/format.h"

namespace reelquad {

namespace {

constexpr std::string_view banner =
    "Reelquad version " REELQUAD_VERSION ", released " REELQUAD_RELEASE_DATE;
constexpr std::string_view rule = "---------------------------------------------------------";
static_assert(rule.size() == 57);

// The RIFF file header: "RIFF", the file size, the form type "AVI ". Only checked, to tell the
// user when the file is not an AVI at all; the walk starts after it whatever it holds.
constexpr std::size_t riff_header_size = 12;

struct command_line {
  level_mapping mapping = level_mapping::ordered;
  std::string input;
  bool help = false;
  bool version = false;
  std::vector<std::string> ignored_options;
  std::vector<std::string> ignored_inputs;  // named before the last input
};

// Every argument from argument 0 on: an exact option sets the mode (the last one wins), any
// other argument starting with '-' is passed over with a warning, and any other argument that
// differs from argument 0 becomes the input name (the last one wins). After "--" every argument
// is a name. An empty argument has no first character to look at: it is passed over, being
// neither an option nor a name that could open.
command_line scan(std::span<const std::string> args) {
  command_line cl;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty()) continue;
    if (!options_ended && arg.front() == '-') {
      const auto table = options();
      const auto row = std::find_if(table.begin(), table.end(),
                                    [&](const option_row& o) { return o.name == arg; });
      if (row == table.end()) {
        if (i > 0) cl.ignored_options.push_back(arg);
        continue;
      }
      switch (row->what) {
        case option_row::kind::dither:
          cl.mapping = row->mapping;
          break;
        case option_row::kind::help:
          cl.help = true;
          break;
        case option_row::kind::version:
          cl.version = true;
          break;
        case option_row::kind::end_of_options:
          options_ended = true;
          break;
      }
    } else if (i > 0 && arg != args.front()) {
      if (!cl.input.empty()) cl.ignored_inputs.push_back(cl.input);
      cl.input = arg;
    }
  }
  return cl;
}

constexpr option_row option_table[] = {
    {"-nodither", option_row::kind::dither, level_mapping::none, "four equal bands"},
    {"-ordered", option_row::kind::dither, level_mapping::ordered, "ordered dithering (default)"},
    {"-diffuse", option_row::kind::dither, level_mapping::diffuse, "error diffusion"},
    {"--help", option_row::kind::help, {}, "the usage text"},
    {"-h", option_row::kind::help, {}, "the usage text"},
    {"--version", option_row::kind::version, {}, "the banner line"},
    {"--", option_row::kind::end_of_options, {}, "every argument after it is a file name"},
};

std::string size_text(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + "×" + std::to_string(height);
}

// A stream's coding tag in a message: in double quotes when it is printable, else as shown_name
// shows it ($'\000...'), which no terminal acts on.
std::string quoted_tag(const std::string& tag) {
  const std::string shown = shown_name(tag);
  return shown == tag ? "\"" + tag + "\"" : shown;
}

// What the clip is and what the tool needs, for every refusal: one line on the error stream.
std::string explain(verdict v, const stream_info& info) {
  switch (v) {
    case verdict::compression:
      if (info.compression.empty()) return "no video stream header was found";
      // The tag's four bytes are the file's: shown escaped where they are not printable.
      return "the video is coded as " + quoted_tag(info.compression) +
             "; only uncompressed (\"DIB \") and Microsoft Video 1 (\"MSVC\") are accepted";
    case verdict::resolution:
      if (info.width < 0 || info.height < 0)
        return "the video declares a size of " + size_text(info.width, info.height) +
               "; a negative size (a top-down picture) is not accepted";
      return "the video is " + size_text(info.width, info.height) + "; at most 160×100 is accepted";
    case verdict::width_alignment:
      return "the video is " + std::to_string(info.width) +
             " pixels wide; the width must be a multiple of 4";
    case verdict::unreadable:
      return "the header could not be read";
    case verdict::no_movie_list:
      return "no movie list found in the header";
    case verdict::empty_picture:
      if (!info.has_format) return "no video stream format was found; nothing to convert";
      return "the video is " + size_text(info.width, info.height) +
             "; a picture needs a width and a height of at least 1";
    case verdict::bit_count:
      if (info.compression == "msvc")
        return "Microsoft Video 1 at " + std::to_string(info.bit_count) +
               " bits per pixel; only the 16-bit form is accepted";
      return "uncompressed video at " + std::to_string(info.bit_count) +
             " bits per pixel; only 24 bits per pixel is accepted";
    case verdict::accepted:
      break;
  }
  return {};
}

}  // namespace

std::span<const option_row> options() {
  return option_table;
}

verdict validate(const stream_info& info) {
  if (info.compression != "dib " && info.compression != "msvc") return verdict::compression;
  if (info.width > max_width || info.height > max_height) return verdict::resolution;
  if (info.width < 0 || info.height < 0) return verdict::resolution;
  if (info.width % pixels_per_byte != 0) return verdict::width_alignment;
  if (info.end == walk_end::read_error) return verdict::unreadable;
  if (info.end != walk_end::movie_list) return verdict::no_movie_list;
  // Within the limits and a multiple of 4 by now: what is left to fail is a side of 0.
  if (!valid_frame_size(info.width, info.height)) return verdict::empty_picture;
  // The palettised and the 24-bit forms of Microsoft Video 1, and uncompressed pictures of other
  // depths, would be read with the wrong step: a skewed picture or noise.
  if (info.bit_count != (info.compression == "msvc" ? 16 : 24)) return verdict::bit_count;
  return verdict::accepted;
}

namespace {

// A diagnostic: one line on the error stream, after the report so far has left.
struct diagnostics {
  report& out;
  std::ostream& err;
  void operator()(const std::string& message) const {
    out.stream().flush();
    err << "reelquad: " << message << '\n';
  }
};

void usage(report& out) {
  out.line("Usage: reelquad [option] myfile.avi");
  out.line("Options: -nodither , -ordered (default), -diffuse");
  out.line("Avi should be 160x100 and either uncompressed or MSVC compressed.");
}

// The banner, then what the command line asks before any file is touched: the version, the
// usage, the warnings of what it passes over. Returns the exit status when the run ends there.
std::optional<int> answer_command_line(std::span<const std::string> args, const command_line& cl,
                                       report& out, const diagnostics& say, file_system& files) {
  out.line(banner);
  if (cl.version && !cl.help) return exit_ok;
  out.line(rule);
  if (args.size() <= 1 || cl.help) {
    usage(out);
    return cl.help ? exit_ok : exit_usage;
  }
  for (const std::string& option : cl.ignored_options)
    say("unknown option " + files.shown(option) +
        " ignored (the options are -nodither, -ordered, -diffuse)");
  for (const std::string& name : cl.ignored_inputs)
    say("only one clip is converted at a time: " + files.shown(name) + " ignored");
  if (cl.input.empty()) {
    say("no input file given");
    return exit_usage;
  }
  return std::nullopt;
}

// Whether the input starts with the RIFF file header of an AVI; the reader stands past it after.
bool riff_header_is_avi(byte_reader& in) {
  std::array<std::uint8_t, riff_header_size> riff{};
  const std::size_t got = in.read_exactly(riff);
  return got == riff.size() && std::equal(riff.begin(), riff.begin() + 4, "RIFF") &&
         std::equal(riff.begin() + 8, riff.end(), "AVI ");
}

// An AVI of another coding, size or depth is still a video that FFmpeg reads: rqv make turns it
// into a movie, scaled and mapped to four greys.
bool rqv_make_converts(verdict v, const stream_info& info) {
  return (v == verdict::compression && !info.compression.empty()) || v == verdict::resolution ||
         v == verdict::width_alignment || v == verdict::bit_count;
}
constexpr const char rqv_make_hint[] =
    "rqv make converts a video of any coding and size (see rqv make --help)";

// The report's own line for the refusals that have one.
void report_refusal(verdict v, const stream_info& info, report& out) {
  switch (v) {
    case verdict::compression:
      out.line("Unsupported compression [", info.compression, "], video must be uncompressed..");
      break;
    case verdict::resolution:
      out.line("Resolution must be 160x100 or lower.");
      break;
    case verdict::width_alignment:
      out.line("AVI width must be divisible by 4");
      break;
    default:
      break;
  }
}

}  // namespace

int run(std::span<const std::string> args, std::ostream& out_stream, std::ostream& err,
        file_system& files, bool out_is_terminal) {
  report out(out_stream, out_is_terminal);
  const diagnostics say{out, err};
  const command_line cl = scan(args);
  if (const auto status = answer_command_line(args, cl, out, say, files)) return *status;

  file_error error;
  const std::unique_ptr<byte_source> source = files.open_input(cl.input, error);
  if (!source) {
    say("cannot open " + files.shown(cl.input) + ": " + reason(error));
    return exit_failed;
  }

  byte_reader in(*source);
  const std::string output_name = cl.input + ".rqv";
  out.line("In: ", cl.input);
  out.line("Out: ", output_name);
  out.line("Dither: ", static_cast<std::int32_t>(cl.mapping));
  const bool is_avi = riff_header_is_avi(in);
  const stream_info info = walk_header(in, out);
  const verdict v = validate(info);
  report_refusal(v, info, out);
  if (in.failed()) {
    say("cannot read " + files.shown(cl.input) + ": " + reason(in.error()));
    return exit_failed;
  }
  if (v != verdict::accepted) {
    say(files.shown(cl.input) + ": " +
        (is_avi ? explain(v, info)
                : "not an AVI file (it does not start with \"RIFF\" and \"AVI \")"));
    if (is_avi && rqv_make_converts(v, info)) say(rqv_make_hint);
    return exit_failed;
  }

  const conversion_job job{cl.input, output_name, info, cl.mapping};
  return convert_movie(job, in, out, err, files) ? exit_ok : exit_failed;
}

}  // namespace reelquad
