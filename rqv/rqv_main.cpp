#include "rqv_main.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "make_options.h"
#include "verbs.h"

namespace rqv {

namespace {

constexpr std::string_view main_help =
    "Usage: rqv COMMAND FILE [ARGUMENTS]\n"
    "Makes, inspects, checks and previews .rqv movies.\n"
    "\n"
    "Commands:\n"
    "  make INPUT...      a .rqv movie from each video (MP4, WebM, GIF, ...) [options: see\n"
    "                     \"rqv make --help\"]\n"
    "  info FILE          the stream block, the records present, the total size, and what\n"
    "                     each coder_id took\n"
    "  check FILE         reads every record and rebuilds every frame; status 1 at a fault\n"
    "  gif FILE OUT.gif   the movie as a looping animated GIF [--scale N]\n"
    "  png FILE OUT.png   one frame, or a contact sheet of frames, as a PNG\n"
    "                     [--frame K | --sheet] [--scale N]\n"
    "\n"
    "Every command reads FILE once, from start to end, so it may be a pipe.\n"
    "\"rqv COMMAND --help\" tells more about a command.\n"
    "Exit status: 0 done; 1 failed (a file that cannot be read, a fault in the movie, an output\n"
    "that cannot be written); 2 bad usage. Errors are one line on standard error.\n";

constexpr std::string_view info_help =
    "Usage: rqv info FILE\n"
    "Prints what FILE holds: the stream block (width, height, frame count, frame rate), the\n"
    "number of records actually present, the total size in bytes, and a table of how many frames\n"
    "each coder_id took and their payload bytes (0 stored, 1 run-length, 2 delta run, 3 delta\n"
    "skip-and-literal), with the mean payload bytes per frame and the ratio of all payload bytes\n"
    "to the same frames stored uncoded (width x height / 4 bytes each).\n"
    "Every record is read and rebuilt on the way; a fault stops it with status 1.\n";

constexpr std::string_view check_help =
    "Usage: rqv check FILE\n"
    "Reads every record of FILE and rebuilds every frame.\n"
    "Status 0 when the file is sound. Status 1 at the first fault, with the offset of the byte\n"
    "that shows it: a bad tag or header byte, a record cut short by the end of the file, an\n"
    "unknown coder_id, a payload that does not rebuild exactly width x height / 4 bytes.\n"
    "A number of records other than the frame count of the stream block is a warning on\n"
    "standard error; the frames present are all sound, so the status stays 0.\n";

constexpr std::string_view gif_help =
    "Usage: rqv gif FILE OUT.gif [--scale N]\n"
    "Writes the movie as an animated GIF that loops forever, at the frame rate of the stream\n"
    "block (10 frames per second when it gives 0), in four greys: level 0 white (255), 1 grey\n"
    "171, 2 grey 85, 3 black (0). GIF delays count in 1/100 s, so they alternate where the rate\n"
    "does not divide 100 (3, 4, 3, ... at 30 frames per second) and every second of the movie\n"
    "lasts one second. The shortest delay is 2/100 s: a movie faster than 50 frames per second\n"
    "plays at 50.\n"
    "  --scale N   every pixel becomes N x N pixels, N from 1 to 16 (default 2)\n"
    "Nothing is left at OUT.gif when the movie has a fault.\n";

constexpr std::string_view png_help =
    "Usage: rqv png FILE OUT.png [--frame K | --sheet] [--scale N]\n"
    "Writes a frame of the movie as an 8-bit grey PNG, in the four greys of rqv gif.\n"
    "  --frame K   the frame to draw, counted from 0 (default 0); a K past the last frame\n"
    "              fails with status 1\n"
    "  --sheet     a contact sheet instead: the frames side by side in rows of up to 10, with\n"
    "              2 pixels of grey 128 between them. A movie of up to 100 frames shows them\n"
    "              all; a longer one shows frames 0, S, 2S, ... for the smallest power of two S\n"
    "              that leaves at most 100, and its last frame (51 to 100 frames in all)\n"
    "  --scale N   every pixel becomes N x N pixels, N from 1 to 16 (default 2)\n"
    "FILE is read once, from start to end, so it may be a pipe.\n";

struct verb {
  std::string_view name;
  std::string_view help;
  std::size_t files;  // FILE, and OUT where there is one
  bool takes_scale;
  bool takes_frame;
};

constexpr verb verbs[] = {
    {"info", info_help, 1, false, false},
    {"check", check_help, 1, false, false},
    {"gif", gif_help, 2, true, false},
    {"png", png_help, 2, true, true},
};

const verb* find_verb(std::string_view name) {
  for (const verb& v : verbs)
    if (v.name == name) return &v;
  return nullptr;
}

bool is_help(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

// The arguments of one verb, checked; `problem` is set to the usage error.
struct parsed {
  std::vector<std::string> files;
  png_request png;
  bool frame_given = false;
  std::string problem;
};

parsed parse(const verb& v, std::span<const std::string> args) {
  parsed p;
  const std::string verb_name(v.name);
  const auto problem = [&](std::string text) {
    if (p.problem.empty()) p.problem = verb_name + ": " + std::move(text);
  };
  for (std::size_t i = 0; i < args.size() && p.problem.empty(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg.front() != '-') {
      if (p.files.size() == v.files)
        problem("unexpected argument \"" + arg + "\"");
      else
        p.files.push_back(arg);
      continue;
    }
    // An option, as "--name value" or "--name=value".
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const auto value = [&]() -> std::optional<std::string> {
      if (equals != std::string::npos) return arg.substr(equals + 1);
      if (i + 1 < args.size()) return args[++i];
      problem(name + " needs a value");
      return std::nullopt;
    };
    if (name == "--scale" && v.takes_scale) {
      if (const auto text = value()) {
        const auto n = whole_number(*text, min_scale, max_scale);
        if (!n)
          problem("--scale takes a whole number from " + std::to_string(min_scale) + " to " +
                  std::to_string(max_scale) + ", not \"" + *text + "\"");
        else
          p.png.scale = static_cast<int>(*n);
      }
    } else if (name == "--frame" && v.takes_frame) {
      if (const auto text = value()) {
        const auto k = whole_number(*text, 0, INT64_MAX);
        if (!k)
          problem("--frame takes a frame number from 0 up, not \"" + *text + "\"");
        else
          p.png.frame = *k;
        p.frame_given = true;
      }
    } else if (arg == "--sheet" && v.takes_frame) {
      p.png.sheet = true;
    } else {
      problem("unknown option \"" + arg + "\"");
    }
  }
  if (p.frame_given && p.png.sheet) problem("--frame and --sheet do not go together");
  if (p.files.empty()) problem("no FILE given");
  if (p.files.size() == 1 && v.files == 2) problem(std::string("no OUT.") + verb_name + " given");
  return p;
}

int usage_error(std::ostream& err, const std::string& message, std::string_view see) {
  err << "rqv: " << message << " (see \"" << see << "\")\n";
  return exit_usage;
}

}  // namespace

int rqv_main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return usage_error(err, "no command given", "rqv --help");
  const std::string& command = args[1];
  if (is_help(command) || command == "help") {
    const verb* v = args.size() > 2 ? find_verb(args[2]) : nullptr;
    if (args.size() > 2 && args[2] == "make")
      out << make_help;
    else
      out << (v != nullptr ? v->help : main_help);
    return exit_ok;
  }
  if (command == "make") {
    const auto rest = args.subspan(2);
    if (std::any_of(rest.begin(), rest.end(), [](const std::string& a) { return is_help(a); })) {
      out << make_help;
      return exit_ok;
    }
    return make(rest, out, err);
  }
  const verb* v = find_verb(command);
  if (v == nullptr) return usage_error(err, "unknown command \"" + command + "\"", "rqv --help");

  const auto rest = args.subspan(2);
  if (std::any_of(rest.begin(), rest.end(), [](const std::string& a) { return is_help(a); })) {
    out << v->help;
    return exit_ok;
  }
  const parsed p = parse(*v, rest);
  if (!p.problem.empty())
    return usage_error(err, p.problem, "rqv " + std::string(v->name) + " --help");

  const std::string& file = p.files[0];
  if (v->name == "info") return info(file, out, err);
  if (v->name == "check") return check(file, out, err);
  if (v->name == "gif") return gif(file, p.files[1], p.png.scale, out, err);
  return png(file, p.files[1], p.png, out, err);
}

}  // namespace rqv
