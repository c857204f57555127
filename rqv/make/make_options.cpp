/*
 * One table drives the options of rqv make: a row carries its help words and a check that reads
 * the option's text, stores the value in a make_request and tells whether the text was accepted.
 * The same rows are handed out by make_options() and feed the printed help, so an option and its
 * description stay together. The setters above the table hold the checks that several rows share,
 * with the limits given row by row. Beside the table stand the naming of an output after its input
 * and the entry that answers --version before make() runs.
 */
#include "rqv/make/make_options.h"

#include "encode/search_kernels.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <ostream>
#include <span>
#include <utility>

#include "encode/quality.h"
#include "rqv/command_line.h"
#include "rqv/file_failure.h"
#include "rqv/format.h"

namespace rqv {

namespace {

// Callers pass ranges that fit their own fields (1 to max_fps, 1 to max_jobs), so the 64-bit
// result can be narrowed without loss.
std::optional<std::int64_t> whole(std::string_view text, std::int64_t low, std::int64_t high) {
  return whole_number(text, low, high);
}

}  // namespace

// The last extension alone is replaced and the folder kept: clips/a.b.mp4 gives clips/a.b.rqv, and
// a name without an extension gains one. Different inputs can give the same name (clip.mp4 and
// clip.mov both give clip.rqv); that is for the planning of the jobs to notice, not for this
// function.
std::string default_output_name(const std::string& input, const std::optional<std::string>& dir) {
  std::filesystem::path name = std::filesystem::path(input).replace_extension(".rqv");
  // filename() drops the input's own folder: in/clip.mp4 with DIR out gives out/clip.rqv. Joined
  // whole, an absolute input path would replace DIR altogether.
  if (dir) name = std::filesystem::path(*dir) / name.filename();
  return name.string();
}

namespace {

using make_option = option<make_request>;

// The options of a time and of a number of bytes each set one field, and differ only in the
// field and the least value they take.

// A time option: sets the decode option that `field` names; with `above_zero`, 0 is refused.
template <auto field, bool above_zero = false>
bool set_time(make_request& r, std::string_view text) {
  const auto t = parse_time(text);
  // The empty result is ruled out before *t is read. A refused time leaves the field as it was; 0
  // is accepted for --start, whose row leaves above_zero off, and refused for --max-gap.
  if (!t || (above_zero && *t <= 0)) return false;
  // Some of the fields are optional, some plain numbers: the value itself is set.
  r.decode.*field = *t;  // NOLINT(bugprone-optional-value-conversion)
  return true;
}

// A size option: sets the request's `field` to a number of bytes of at least `least`, K and M
// allowed (and G where `giga`).
template <auto field, std::int64_t least, bool giga>
bool set_bytes(make_request& r, std::string_view text) {
  const auto bytes = byte_count(text, giga);
  // The least value itself is accepted. For --max-memory it is 1 << 20, 1048576 bytes: 1M passes,
  // while 512K, 524288 bytes, is refused and the field keeps its value.
  if (!bytes || *bytes < least) return false;
  // Some of the fields are optional, some plain numbers: the value itself is set.
  r.*field = *bytes;  // NOLINT(bugprone-optional-value-conversion)
  return true;
}

// Takes the field by reference, not as a member pointer, so that one function serves the tone
// fields and the quality, which lie in different structs. Both bounds are accepted: a gamma of 10
// passes and 10.5 does not. `to` is written after the checks, so a number out of range leaves the
// earlier value.
bool set_number(double& to, std::string_view text, double low, double high) {
  const auto v = option_number(text);
  if (!v || *v < low || *v > high) return false;
  to = *v;
  return true;
}

// A frame rate: a whole number of frames a second, 1 to max_fps.
bool set_rate(std::int32_t& to, std::string_view text) {
  const auto n = whole(text, 1, max_fps);
  // In min_fps the value 0 stands for no limit; it cannot be typed, as the range begins at 1. A
  // refused rate leaves the field at what it held.
  if (n) to = static_cast<std::int32_t>(*n);
  return n.has_value();
}

// The accepted names come from reelquad::mapping_names, so a name added there is taken here at
// once. The --dither row spells the names out in its argument, help and refusal texts, which have
// to be changed by hand.
bool set_mapping(make_request& r, std::string_view v) {
  for (const auto& [name, mapping] : reelquad::mapping_names)
    if (v == name) r.mapping = mapping;
  // The loop does not record whether a name matched, so the names are searched again for the
  // answer; an unknown one leaves the mapping unchanged and is refused.
  return std::any_of(reelquad::mapping_names.begin(), reelquad::mapping_names.end(),
                     [&](const auto& n) { return v == n.name; });
}

// Has the signature of a row's check, so the --size row names it directly. A refused text leaves
// decode.size as it was.
bool set_size(make_request& r, std::string_view v) {
  const auto size = size_text(v);
  if (size) r.decode.size = *size;
  return size.has_value();
}

// rqv make's options, in the order of its help. A row: section, name, short name, argument,
// default, help, what a refused value is told, and the check that sets it.
const make_option make_table[] = {
    {"Output:", "--output", 'o', "FILE", "",
     "the output's name (one INPUT only); - writes the movie to standard output, once it is "
     "whole (a failed input writes nothing there), and the summary to standard error",
     "takes a file name",
     [](make_request& r, std::string_view v) {
       r.output = std::string(v);
       return true;
     }},
    {"", "--output-dir", 0, "DIR", "",
     "write each movie into the folder DIR, named after its INPUT (DIR/clip.rqv for "
     "clip.mp4), for a batch of inputs; not with -o",
     "takes a folder's name",
     [](make_request& r, std::string_view v) {
       r.output_dir = std::string(v);
       // An empty DIR is refused because default_output_name would join it to nothing and give the
       // bare file name, so the movies would land in the current folder.
       return !v.empty();
     }},
    {"", "--preview", 0, "PAGE", "",
     "also write PAGE, a web page that plays the source as the encoder saw it (its greys at the "
     "movie's size, after the tone options) beside the movie, in step, to judge --quality, "
     "--levels and --dither (one INPUT only)",
     "takes a file name",
     [](make_request& r, std::string_view v) {
       r.preview = std::string(v);
       return !v.empty();
     }},
    {"", "--shades", 0, "W,L,D,B", "255,171,85,0",
     "the greys the target screen shows for the four levels, from the lightest (level 0) to the "
     "darkest (level 3), each from 0 (black) to 255 (white): the default mapping chooses the "
     "levels that look right in them, and PAGE draws the movie in them",
     "takes four greys from 0 to 255 separated by commas, from the lightest to the darkest, each "
     "darker than the one before",
     [](make_request& r, std::string_view v) {
       const auto greys = parse_shades(v);
       if (greys && reelquad::search::valid_shades(*greys)) r.screen_greys = *greys;
       return r.screen_greys.has_value();
     }},
    {"", "--force", 'f', "", "",
     "replace an existing output (default: leave it, report the input as failed, and go on with "
     "the others)",
     "", [](make_request& r, std::string_view) { return r.force = true; }},
    {"Size (default: the whole picture fitted inside 160 x 100, its displayed shape kept, the\n"
     "width rounded to a multiple of 4):",
     "--size", 0, "WxH", "",
     "this size: W a multiple of 4 from 4 to 160, H from 1 to 100; the picture is stretched to it "
     "(or cropped to its shape with --fill). W alone (80 or 80x) or xH alone (x50) gives the "
     "other side from the picture's shape",
     "takes WxH, W or xH with W a multiple of 4 from 4 to 160 and H from 1 to 100", set_size},
    {"", "--fill", 0, "", "",
     "fill the whole 160 x 100 (or --size), cropping the picture's excess evenly from both sides "
     "instead of fitting it",
     "",
     [](make_request& r, std::string_view) {
       // A flag has no text to judge, so its check leaves that parameter unnamed and returns true,
       // and the row's refusal words are empty. Rows such as --force return the assignment itself,
       // whose value is true.
       r.decode.fill = box_fill::fill;
       return true;
     }},
    {"", "--no-rotate", 0, "", "",
     "keep the picture as coded (default: turned upright as the stream's display matrix says, as "
     "players show it, before the size is chosen)",
     "",
     [](make_request& r, std::string_view) {
       r.decode.rotate = false;
       return true;
     }},
    {"Time:", "--fps", 0, "N", "the stream's base rate rounded, at most 30",
     "frames per second, 1 to 60; frame k shows the picture that ffmpeg -vf fps=N gives as its "
     "frame k (with --start S and --duration D, that of -vf trim=start=S:duration=D,"
     "setpts=PTS-STARTPTS,fps=N). The base rate is the one every picture's time falls on "
     "(r_frame_rate), not the mean: a clip of variable rate keeps its motion whole",
     "takes a whole number from 1 to 60",
     [](make_request& r, std::string_view v) { return set_rate(r.decode.fps, v); }},
    {"", "--start", 0, "T", "0",
     "begin T into the source; T is seconds (12, 2.5) or [hh:]mm:ss[.fraction] (1:30, "
     "0:01:02.5)",
     "takes seconds or [hh:]mm:ss",
     [](make_request& r, std::string_view v) {
       // The text is kept as typed because the parsed time can no longer show how it was written
       // (1:30 or 90); set_time then decides whether it is accepted.
       r.start_text = v;
       return set_time<&decode_options::start_us>(r, v);
     }},
    {"", "--duration", 0, "T", "to the end", "make at most T of movie",
     "takes seconds or [hh:]mm:ss", set_time<&decode_options::duration_us>},
    {"", "--to", 0, "T", "to the end",
     "end at T into the source, as ffmpeg's -to does (--start 1:00 --to 1:30 is --start 1:00 "
     "--duration 30); not with --duration",
     "takes seconds or [hh:]mm:ss",
     [](make_request& r, std::string_view v) {
       // The end alone is stored. The duration is the end less the start, and --start may come
       // later on the command line, so it cannot be worked out in this check: --start 1:00 with
       // --to 1:30 has to give 30 seconds in either order.
       const auto t = parse_time(v);
       if (t) r.to_us = t;
       r.to_text = v;
       return t.has_value();
     }},
    {"", "--max-gap", 0, "T", "60",
     "a jump forwards in the source's time longer than T, from one picture to the next (a "
     "timestamp's jump, a missing stretch or a GIF's delay alike), is closed up: the picture "
     "before it is shown for its own duration, or for one frame when that lasts the whole jump, "
     "and the next follows at once; standard error says where and how long the first jump was, "
     "and how many there were. Shorter jumps are held as they are; the last picture is held at "
     "most T. A jump backwards (joined files, a clock that starts again) continues the clock, "
     "none dropped",
     "takes seconds or [hh:]mm:ss above 0", set_time<&decode_options::max_gap_us, true>},
    {"", "--max-length", 0, "T", "1:00:00",
     "the longest movie made: the frames past T are left out, and standard error says so",
     "takes seconds or [hh:]mm:ss above 0", set_time<&decode_options::max_length_us, true>},
    {"Tone, applied to the picture's luma in this order (the defaults change nothing):", "--levels",
     0, "auto|off", "off",
     "auto stretches the clip's darkest and lightest greys (0.5 % of the pixels of the whole clip "
     "beyond each) to black and white, decided once for the whole clip in a first pass",
     "takes auto or off",
     [](make_request& r, std::string_view v) {
       // Any word but auto sets false, so off clears an auto stored before it; the next line
       // refuses words that are neither, such as on.
       r.tone.auto_levels = v == "auto";
       return v == "auto" || v == "off";
     }},
    {"", "--gamma", 0, "G", "1", "0.1 to 10; above 1 lightens the mid-greys",
     "takes a number from 0.1 to 10",
     [](make_request& r, std::string_view v) { return set_number(r.tone.gamma, v, 0.1, 10); }},
    {"", "--contrast", 0, "C", "1", "0 to 10, about mid-grey", "takes a number from 0 to 10",
     [](make_request& r, std::string_view v) { return set_number(r.tone.contrast, v, 0, 10); }},
    {"", "--brightness", 0, "B", "0", "-1 to 1, added; 1 is the whole range from black to white",
     "takes a number from -1 to 1",
     [](make_request& r, std::string_view v) { return set_number(r.tone.brightness, v, -1, 1); }},
    {"Levels:", "--dither", 0, "search|none|ordered|diffuse", "search",
     "how grey becomes the four levels. search: the levels whose picture, as the eye sees it on "
     "a small screen, is closest to the source, searched from the frame before so that still "
     "parts stay still, and the frame before kept wherever changing it would buy little picture "
     "for its bytes; a cut starts afresh. none, four equal bands, and diffuse, error diffusion "
     "along each row, are reelquad's own; ordered, an 8x8 Bayer pattern around each pixel's "
     "grey (reelquad's own is lighter than the source)",
     "takes search, none, ordered or diffuse", set_mapping},
    {"", "--quality", 0, "Q", reelquad::default_quality_text,
     "0 (fewest bytes) to 100 (best picture), decimals allowed, for search",
     "takes a number from 0 to 100",
     [](make_request& r, std::string_view v) {
       // The quality has a default, so its value cannot show whether it was asked for: --quality
       // with the default number would look like no option at all. The flag keeps the two apart,
       // which the rule against --quality beside --max-size needs.
       r.quality_given = true;
       return set_number(r.quality, v, reelquad::min_quality, reelquad::max_quality);
     }},
    {"", "--max-size", 0, "BYTES", "",
     "the best picture whose whole file fits in BYTES (K and M suffixes for 1024 and 1048576): "
     "the clip is made several times over at qualities in tenths, and the file is never over "
     "BYTES and at most 2 % under it (unless even quality 100 fits, or a tenth more would be "
     "over). When even quality 0 is "
     "over, fewer frames a second (30, 24, 15, 12, 10, 8, 6), then a smaller picture of the same "
     "shape, made from the frames of the first pass, until the lowest quality fits; standard "
     "error says what was chosen (\"to fit 30 KiB: 12 fps instead of 25, quality 31\"). A --fps "
     "or --size given is kept: then, or when nothing fits, the input fails, names what would "
     "fit, and no file is made. Implies search; not with --quality, which it chooses.",
     "takes a number of bytes of at least 30 (K and M allowed)",
     set_bytes<&make_request::max_size, static_cast<std::int64_t>(reelquad::headers_size), false>},
    {"", "--min-fps", 0, "N", "",
     "the fewest frames a second --max-size may lower the rate to; below it, the input fails as "
     "over the budget instead, names what would fit, and no file is made",
     "takes a whole number from 1 to 60",
     [](make_request& r, std::string_view v) { return set_rate(r.min_fps, v); }},
    {"", "--min-size", 0, "WxH", "",
     "the smallest picture --max-size may make (W, xH or WxH, as --size takes them); below it, "
     "the input fails as over the budget instead",
     "takes WxH, W or xH with W a multiple of 4 from 4 to 160 and H from 1 to 100",
     [](make_request& r, std::string_view v) {
       // Both sides are optional, so the result is stored as it comes: unlike with --size, a
       // refused text empties the field.
       r.min_size = size_text(v);
       return r.min_size.has_value();
     }},
    {"Running:", "--jobs", 'j', "N", "the number of processors",
     "convert N inputs at once, 1 to 64", "takes a whole number from 1 to 64",
     [](make_request& r, std::string_view v) {
       const auto n = whole(v, 1, max_jobs);
       // jobs keeps its 0, the number of processors, until a valid number is given. The row's
       // texts write 64 out by hand, so a change of max_jobs has to be made there too.
       if (n) r.jobs = static_cast<int>(*n);
       return n.has_value();
     }},
    {"", "--max-memory", 0, "BYTES", "1G",
     "the most memory the decoded pictures of all the inputs may take at once (K, M and G "
     "suffixes): jobs wait for each other's memory, and an input whose pictures need more fails",
     "takes a number of bytes of at least 1M (K, M and G allowed)",
     set_bytes<&make_request::max_memory, std::int64_t{1} << 20, true>},
    {"", "--quiet", 'q', "", "",
     "no progress bar (it is only drawn when standard error is a terminal)", "",
     [](make_request& r, std::string_view) { return r.quiet = true; }},
    {"", "--verbose", 'v', "", "none",
     "show FFmpeg's own warnings and errors about each input, and the pictures decoded, passed "
     "over (no frame shows them) and shown; rqv's one line per failed input is always shown",
     "", [](make_request& r, std::string_view) { return r.verbose = true; }},
    {"", "--help", 'h', "", "", "this help", "",
     [](make_request& r, std::string_view) { return r.help = true; }},
    {"", "--version", 0, "", "", "the version of rqv", "",
     [](make_request& r, std::string_view) { return r.version = true; }},
};

}  // namespace

// The table is private to this file and lives as long as the program, so the span stays valid and
// no row is copied. A section's name stands in its first row alone: a row moved to the head of a
// section has to take the name over.
std::span<const option<make_request>> make_options() {
  return make_table;
}

// The options' part follows the table by itself; the text around it is fixed. Its figures, such as
// 8192 x 8192 pixels or 16000 bytes a frame (160 x 100 at a byte a pixel), have to be kept in step
// by hand with the code that sets them.
std::string make_help() {
  return "Usage: rqv make INPUT... [OPTIONS]\n"
         "Makes a .rqv movie of each INPUT, any video that FFmpeg's libraries read (MP4, WebM,\n"
         "MKV, MOV, AVI, animated GIF, ...). The sound is left out. The output is INPUT with its\n"
         "extension replaced by .rqv (clip.mp4 gives clip.rqv), written to a temporary file in\n"
         "the same folder and renamed into place only when complete.\n"
         "Each INPUT is a local file or a pipe (- reads standard input, and needs -o), and only\n"
         "that file is read: names such as http://host/x or file:x are plain file names, and\n"
         "playlists, manifests and image sequences that name other files (HLS, DASH, concat,\n"
         "...) are refused. Pictures larger than 8192 x 8192 pixels are refused; damaged\n"
         "pictures are skipped.\n"
         "\n" +
         options_help(make_options()) +
         "\n"
         "At the end, one line per movie made on standard output: its name, size in bytes,\n"
         "frames, frame rate (\"29.97 → 15 fps\" when the source's was changed), picture size,\n"
         "how the picture was turned upright (\"turned 90° clockwise\"), and the damaged\n"
         "pictures that were skipped (the picture before them stays in their place). An\n"
         "input that fails gets one line \"rqv: INPUT: reason\" (\"rqv: cannot open INPUT:\n"
         "reason\" when it cannot be opened) on standard error and leaves no output; the\n"
         "others go on.\n"
         "With --levels auto or --max-size the grey frames are kept in a temporary file in\n"
         "TMPDIR (default /tmp), at most 16000 bytes a frame, which is gone when rqv ends\n"
         "however it ends.\n"
         "Exit status: 0 every movie made; 1 any input failed; 2 bad usage.\n";
}

// --version is looked for before make() is given the arguments, so it needs no input, converts
// none and ends with exit_ok. Its row still has to stand in the table, which option_stands()
// searches by and the help lists. Other arguments pass on unchanged, and make()'s status is
// returned.
int make_main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (option_stands(make_options(), args, "--version")) {
    out << version_line << '\n';
    return exit_ok;
  }
  return make(args, out, err);
}

}  // namespace rqv
