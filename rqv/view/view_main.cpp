/*
 * Turns the command line of one viewer verb into a call of that verb. A table row per verb holds
 * its help text, its option table and how many operands it takes; the help, option-name and
 * option-position queries read the same rows, so they agree with what is parsed. view_main looks
 * up the row, lets the parser fill a view_request and a list of operands, then settles -o, surplus
 * operands, clashing options and a default OUT in that order. The first problem found is the one
 * reported, and a verb runs only when there is none.
 */
#include "rqv/view/view_main.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "rqv/command_line.h"
#include "rqv/file_failure.h"
#include "rqv/view/html.h"
#include "rqv/view/play.h"
#include "rqv/view/verbs.h"

namespace rqv {

namespace {

// What the options of the viewer verbs set.
struct view_request {
  // Shared by several verbs: gif and png receive it whole, while html and play are handed just its
  // greys.
  picture_request png;
  std::optional<std::string> output;  // -o OUT, where OUT is not given as an operand
  // Set by --frame itself, because the default frame 0 cannot tell "--frame 0" from no --frame at
  // all.
  bool frame_given = false;
  // Kept apart from png.force, which view_main fills from it before the verbs run; html is passed
  // this one directly.
  bool force = false;
  bool help = false;
};

// The setter returns whether the value was accepted. A refused one leaves the request as it was:
// "--scale 17" gives no number, so the scale stays at its default of 2.
constexpr option<view_request> scale_option{"",
                                            "--scale",
                                            0,
                                            "N",
                                            "2",
                                            "every pixel becomes N x N pixels, N from 1 to 16",
                                            "takes a whole number from 1 to 16",
                                            [](view_request& r, std::string_view v) {
                                              // The range comes from verbs.h, but the default and
                                              // the limits in the texts above are literals: change
                                              // them together.
                                              const auto n = whole_number(v, min_scale, max_scale);
                                              if (n) r.png.scale = static_cast<int>(*n);
                                              return n.has_value();
                                            }};
constexpr option<view_request> output_option{
    "",
    "--output",
    'o',
    "OUT",
    "",
    "the file to write, as the operand OUT does; - writes to standard output",
    "",
    [](view_request& r, std::string_view v) {
      r.output = std::string(v);
      return true;
    }};

constexpr option<view_request> shades_option{
    "",
    "--shades",
    0,
    "W,L,D,B",
    "255,171,85,0",
    "the greys the target screen shows for the four levels, from the lightest (level 0) to the "
    "darkest (level 3), each from 0 (black) to 255 (white), so that the picture looks as it "
    "will there",
    "takes four greys from 0 to 255 separated by commas",
    [](view_request& r, std::string_view v) {
      // Greys are replaced as a set of four or not at all, so a refused list leaves the defaults
      // in place.
      const auto greys = parse_shades(v);
      if (greys) r.png.greys = *greys;
      return greys.has_value();
    }};

constexpr option<view_request> help_option{
    "", "--help",    'h', "",
    "", "this help", "",  [](view_request& r, std::string_view) {
                                             // The assignment yields true, so this one expression
                                             // both sets the flag and accepts the option. --force
                                             // and --sheet use the same form.
                                             return r.help = true; }};

// Every verb that writes a file keeps one that is there unless told otherwise.
constexpr option<view_request> force_option(std::string_view help) {
  return {"", "--force", 'f', "",
          "", help,      "",  [](view_request& r, std::string_view) {
            return r.force = true; }};
}

// For info and check, which have nothing to set but still answer --help.
const option<view_request> no_options[] = {help_option};
const option<view_request> gif_options[] = {
    output_option, scale_option, shades_option,
    force_option("replace an existing OUT.gif (default: leave it and fail)"), help_option};
const option<view_request> png_options[] = {
    {"", "--frame", 0, "K", "0",
     "the frame to draw, counted from 0; a K past the last frame fails with status 1",
     "takes a frame number from 0 up",
     [](view_request& r, std::string_view v) {
       // The movie's length is not known yet, so any K from 0 up passes here; one past the last
       // frame is left for the verb to refuse.
       const auto k = whole_number(v, 0, INT64_MAX);
       if (k) r.png.frame = *k;
       // Set even for a refused value, which does no harm: the clash with --sheet is looked at
       // only when parsing found no problem.
       r.frame_given = true;
       return k.has_value();
     }},
    {"", "--sheet", 0, "", "",
     "a contact sheet instead: the frames side by side in rows of up to 10, with 2 pixels of "
     "grey 128 between them, each labelled with its frame number in white below it. A movie of up "
     "to 100 frames shows them all; a longer one shows "
     "frames 0, S, 2S, ... for the smallest power of two S that leaves at most 100, and its "
     "last frame (51 to 100 frames in all)",
     "", [](view_request& r, std::string_view) { return r.png.sheet = true; }},
    output_option,
    scale_option,
    shades_option,
    force_option("replace an existing OUT.png (default: leave it and fail)"),
    help_option,
};
// No -o and no --force, as play writes no output file.
const option<view_request> play_options[] = {shades_option, help_option};
// No --scale here, because the page offers its own choice of scale.
const option<view_request> html_options[] = {
    output_option,
    shades_option,
    force_option("replace an existing OUT.html (default: leave it and fail)"),
    help_option,
};

// One row of the verb table. The options are a span, not a copy, so the array behind them has to
// outlive the row; the static arrays above do.
struct view_verb {
  std::string_view name;
  std::string_view usage;  // the help's text before its options
  std::span<const option<view_request>> options;
  // The upper limit on operands. With 2, FILE is files[0] and OUT is files[1].
  std::size_t files;          // FILE, and OUT where there is one
  bool out_optional = false;  // OUT may be left out: the verb names it after FILE
};

// The names must match the strings that view_main compares. A new row also needs its own branch
// there: a verb that matches none of them falls through to png.
const view_verb view_verbs[] = {
    {"info",
     "Usage: rqv info FILE\n"
     "Prints what FILE holds: the stream block (width, height, frame count, frame rate), the\n"
     "number of records actually present, the total size in bytes, and a table of how many\n"
     "frames each coder_id took and their payload bytes (0 stored, 1 run-length, 2 delta run, 3\n"
     "delta skip-and-literal), with the mean payload bytes per frame and the ratio of all\n"
     "payload bytes to the same frames stored uncoded (width x height / 4 bytes each).\n"
     "Every record is read and rebuilt on the way; a fault stops it with status 1.\n",
     no_options, 1},
    {"check",
     "Usage: rqv check FILE\n"
     "Reads every record of FILE and rebuilds every frame.\n"
     "Status 0 when the file is sound. Status 1 at the first fault, with the offset of the byte\n"
     "that shows it: a bad tag or header byte, a record cut short by the end of the file, an\n"
     "unknown coder_id, a payload that does not rebuild exactly width x height / 4 bytes.\n"
     "A number of records other than the frame count of the stream block is a warning on\n"
     "standard error; the frames present are all sound, so the status stays 0.\n",
     no_options, 1},
    {"gif",
     "Usage: rqv gif FILE [OUT.gif] [--scale N] [-f]\n"
     "Writes the movie as an animated GIF that loops forever, at the frame rate of the stream\n"
     "block (10 frames per second when it gives 0), in four greys: level 0 white (255), 1 grey\n"
     "171, 2 grey 85, 3 black (0). GIF delays count in 1/100 s, so they alternate where the\n"
     "rate does not divide 100 (3, 4, 3, ... at 30 frames per second) and every second of the\n"
     "movie lasts one second. The shortest delay is 2/100 s: a movie faster than 50 frames per\n"
     "second plays at 50. A movie with a fault part-way gives the GIF of the frames before it,\n"
     "with status 1 and one line that names the fault. OUT.gif is FILE with its extension\n"
     "replaced by .gif (clip.rqv gives clip.gif) unless named; FILE - needs OUT. An existing\n"
     "OUT.gif is replaced only with -f.\n",
     gif_options, 2, true},
    {"png",
     "Usage: rqv png FILE [OUT.png] [--frame K | --sheet] [--scale N] [-f]\n"
     "Writes a frame of the movie as an 8-bit grey PNG, in the four greys of rqv gif. OUT.png\n"
     "is FILE with its extension replaced by .png (clip.rqv gives clip.png) unless named;\n"
     "FILE - needs OUT. An existing OUT.png is replaced only with -f.\n"
     "FILE is read once, from start to end, so it may be a pipe.\n",
     png_options, 2, true},
    {"html",
     "Usage: rqv html FILE [OUT.html] [-f] [--shades W,L,D,B]\n"
     "Writes one web page that plays the movie in any browser, from the file itself with no\n"
     "network: the movie and its decoder (WebAssembly) are inside it. OUT.html is FILE with its\n"
     "extension replaced by .html (clip.rqv gives clip.html) unless named; for FILE -, the\n"
     "page goes to standard output.\n"
     "The page plays at the movie's frame rate (10 frames per second when it gives 0) times\n"
     "the speed chosen (1/4x to 2x) and loops, with no smoothing, at a whole-number scale up\n"
     "to 8x: at first the largest at which the movie fits the window, and 1x (one movie pixel\n"
     "to one screen pixel) with its button. A scrub bar and a frame box go to any frame at\n"
     "the cost of a few frames; space plays and pauses, the arrow keys step one frame, Home\n"
     "and End go to the first and the last, and the address ending #frame=K shows frame K,\n"
     "paused. The frame box, the counter and the address count frames from 0. A fault\n"
     "part-way through the movie is a warning here and a message on the page, which plays the\n"
     "frames before it; a movie with no frame to show fails with status 1. The page is put in\n"
     "place only when whole, and an existing OUT.html is replaced only with -f.\n",
     html_options, 2, true},
    {"play",
     "Usage: rqv play FILE [--shades W,L,D,B]\n"
     "Plays the movie in this terminal, for a remote shell where no page can be opened: at the\n"
     "movie's frame rate (10 frames per second when it gives 0), looping, two movie rows to a\n"
     "character cell (upper half blocks, in 24-bit colour when COLORTERM is truecolor or 24bit,\n"
     "else in the 256-colour greys), every second or third pixel when the terminal is smaller\n"
     "than the movie. Space plays and pauses, the arrow keys step one frame, Home and End go\n"
     "to the first and the last, q or Esc quits; the status line below keeps what fits the\n"
     "terminal's width. The terminal is put back as it was on every way out, Ctrl-C and\n"
     "Ctrl-Z included. Standard output must be a terminal; FILE - (standard input) is copied\n"
     "to a temporary file first, and the keys are read from /dev/tty.\n",
     play_options, 1},
};

// Exact, case-sensitive match. The pointer leads into the static table, so it stays valid and is
// not to be freed; an unknown name gives nullptr, which each caller checks.
const view_verb* find(std::string_view name) {
  // By reference, since the address of a copy would dangle once the loop ends.
  for (const view_verb& v : view_verbs)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace

// The row's usage text followed by the help made from its options; empty for an unknown verb.
std::string view_help(std::string_view verb) {
  const view_verb* v = find(verb);
  if (v == nullptr) return {};
  return std::string(v->usage) + options_help(v->options);
}

// An unknown verb gives an empty list.
std::vector<std::string> view_option_names(std::string_view verb) {
  const view_verb* v = find(verb);
  return v != nullptr ? option_names(v->options) : std::vector<std::string>{};
}

// False for an unknown verb; the null test has to come first, as the right-hand side reads the
// row.
bool view_option_stands(std::string_view verb, std::span<const std::string> args,
                        std::string_view option) {
  const view_verb* v = find(verb);
  return v != nullptr && option_stands(v->options, args, option);
}

int view_main(std::string_view verb, std::span<const std::string> args, std::ostream& out,
              std::ostream& err) {
  const view_verb* v = find(verb);
  // An unknown verb gets the usage status with nothing printed on `err`.
  if (v == nullptr) return exit_usage;
  const std::string name(v->name);
  view_request request;
  std::vector<std::string> files;
  std::optional<std::string> problem = parse_options(v->options, args, request, files);
  // Looked at before any problem, so "rqv gif --help" prints the help with exit_ok although FILE
  // is missing.
  if (request.help) {
    out << view_help(verb);
    return exit_ok;
  }
  // Turns -o OUT into the second operand, so that the later steps see one form: "gif clip.rqv -o
  // x.gif" becomes clip.rqv, x.gif.
  if (!problem && request.output) {
    // Has to be ruled out first: with no operand, the pushed OUT would land in files[0] and be
    // read as FILE. When OUT already stands as an operand, the message quotes both names.
    if (files.empty())
      problem = "no FILE given";
    else if (files.size() >= v->files)
      problem = "OUT given twice: " + quoted_argument(files[v->files - 1]) + " and -o " +
                quoted_argument(*request.output);
    else
      files.push_back(*request.output);
  }
  // Names the first operand too many: "info a b" complains of b, "gif a b c" of c.
  if (!problem && files.size() > v->files)
    problem = "unexpected argument " + quoted_argument(files[v->files]);
  if (!problem && request.frame_given && request.png.sheet)
    problem = "--frame and --sheet do not go together";
  // From here on files[0] exists whenever there is no problem, which the default name below relies
  // on.
  if (!problem && files.empty()) problem = "no FILE given";
  // gif and png name their picture after the movie, as html names its page; a movie read from
  // standard input has no name to give.
  if (!problem && files.size() < v->files && (verb == "gif" || verb == "png")) {
    // Otherwise the verb's name serves as the extension and the folder is kept: for gif,
    // dir/clip.rqv gives dir/clip.gif, and a plain clip gives clip.gif.
    if (files[0] == standard_stream)
      problem = "no OUT." + name + " given (FILE - has no name to give it)";
    else
      files.push_back(std::filesystem::path(files[0]).replace_extension("." + name).string());
  }
  if (!problem && files.size() < v->files && !v->out_optional)
    problem = "no OUT." + name + " given";
  // One line such as: rqv: gif: no FILE given (see "rqv gif --help").
  if (problem) {
    err << "rqv: " << name << ": " << *problem << " (see \"rqv " << name << " --help\")\n";
    return exit_usage;
  }
  // The operand counts are settled by now: files[0] is there for all verbs, and files[1] for gif
  // and png, whose missing OUT was filled in above.
  if (verb == "info") return info(files[0], out, err);
  if (verb == "check") return check(files[0], out, err);
  request.png.force = request.force;
  // play is not handed `out`: it draws on the terminal.
  if (verb == "play") return play_main(files[0], request.png.greys, err);
  if (verb == "gif") return gif(files[0], files[1], request.png, out, err);
  // html may still lack an OUT here. It is told so with nullopt and picks the destination itself,
  // since for FILE - the page goes to standard output instead of being refused as with gif and
  // png.
  if (verb == "html")
    return html(files[0], files.size() > 1 ? std::optional(files[1]) : std::nullopt, request.force,
                request.png.greys, out, err);
  // What remains is png, the one verb in the table not tested for by name above.
  return png(files[0], files[1], request.png, out, err);
}

}  // namespace rqv
