#include "run.h"

#include "convert.h"
#include "levels.h"
#include "report.h"

namespace reelquad {

namespace {

constexpr std::string_view banner = "Reelquad version 3.1, released 31/01/2026";
constexpr std::string_view rule = "---------------------------------------------------------";
static_assert(rule.size() == 57);

// The RIFF file header (tag, file size, form type) is never looked at.
constexpr std::uint64_t riff_header_size = 12;

struct command_line {
  dither_mode mode = dither_mode::ordered;
  std::string input;
};

// Every argument from argument 0 on: an exact option sets the mode (the last one wins), any
// other argument starting with '-' is passed over, and any other argument that differs from
// argument 0 becomes the input name (the last one wins). An empty argument has no first
// character to look at: it is passed over, being neither an option nor a name that could open.
command_line scan(std::span<const std::string> args) {
  command_line cl;
  for (const std::string& arg : args) {
    if (arg.empty()) continue;
    if (arg.front() == '-') {
      if (arg == "-nodither") cl.mode = dither_mode::none;
      if (arg == "-ordered") cl.mode = dither_mode::ordered;
      if (arg == "-diffuse") cl.mode = dither_mode::diffuse;
    } else if (arg != args.front()) {
      cl.input = arg;
    }
  }
  return cl;
}

}  // namespace

verdict validate(const stream_info& info) {
  if (info.compression != "dib " && info.compression != "msvc") return verdict::compression;
  if (info.width > max_width || info.height > max_height) return verdict::resolution;
  if (info.width < 0 || info.height < 0) return verdict::resolution;
  if (info.width % 4 != 0) return verdict::width_alignment;
  return verdict::accepted;
}

int run(std::span<const std::string> args, std::ostream& out_stream, std::ostream& err,
        file_system& files) {
  report out(out_stream);
  const auto fail = [&](const std::string& message, int status) {
    out_stream.flush();
    err << "reelquad: " << message << '\n';
    return status;
  };

  out.line(banner);
  out.line(rule);
  if (args.size() <= 1) {
    out.line("Usage: reelquad [option] myfile.avi");
    out.line("Options: -nodither , -ordered (default), -diffuse");
    out.line("Avi should be 160x100 and either uncompressed or MSVC compressed.");
    return exit_usage;
  }

  const command_line cl = scan(args);
  if (cl.input.empty()) return fail("no input file given", exit_usage);

  std::string reason;
  const std::unique_ptr<byte_source> source = files.open_input(cl.input, reason);
  if (!source) return fail("cannot open " + cl.input + ": " + reason, exit_failed);

  byte_reader in(*source);
  const std::string output_name = cl.input + ".rqv";
  out.line("In: ", cl.input);
  out.line("Out: ", output_name);
  out.line("Dither: ", static_cast<std::int32_t>(cl.mode));
  in.skip(riff_header_size);

  const stream_info info = walk_header(in, out);
  switch (validate(info)) {
    case verdict::compression:
      out.line("Unsupported compression [", info.compression, "], video must be uncompressed..");
      return exit_failed;
    case verdict::resolution:
      out.line("Resolution must be 160x100 or lower.");
      return exit_failed;
    case verdict::width_alignment:
      out.line("AVI width must be divisible by 4");
      return exit_failed;
    case verdict::accepted:
      break;
  }
  if (!info.movie_reached)
    return fail(cl.input + ": no movie list found in the header", exit_failed);
  // The palettised form of Microsoft Video 1 codes colours as palette indices, which the 16-bit
  // decoder would paint as noise; refuse it rather than write a meaningless movie.
  if (info.compression == "msvc" && info.bit_count == 8)
    return fail(cl.input + ": 8-bit Microsoft Video 1 is not supported", exit_failed);

  return convert_movie(in, info, cl.mode, cl.input, output_name, out, err, files) ? exit_converted
                                                                                  : exit_failed;
}

}  // namespace reelquad
