// The command line of rqv make: what to convert and how, checked.
//
// Takes: the arguments after "make".
// Gives: the request (inputs, output, size, time, tone, mapping, jobs), or the first usage
// problem as one phrase; the help text.
// Never: opens a file: whether the inputs exist is the conversion's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/quality.h"
#include "rqv/command_line.h"
#include "rqv/make/make_check.h"
#include "rqv/make/make_decode.h"
#include "rqv/make/make_encode.h"
#include "rqv/make/make_tone.h"

namespace rqv {

// The help of rqv make, its options' part made from make_options().
std::string make_help();

inline constexpr int max_jobs = 64;

struct make_request {
  std::vector<std::string> inputs;
  std::optional<std::string> output;      // -o, for a single input
  std::optional<std::string> output_dir;  // --output-dir: the folder of every output
  bool force = false;
  bool quiet = false;
  bool verbose = false;                          // FFmpeg's warnings and errors on standard error
  int jobs = 0;                                  // 0: the number of processors
  std::int64_t max_memory = default_max_memory;  // of decoded pictures, all jobs together
  decode_options decode;
  tone_options tone;
  level_mapping mapping = level_mapping::search;
  double quality = reelquad::default_quality;  // for the search mapping
  std::optional<std::int64_t> max_size;        // bytes of the whole file: search the quality
  std::int32_t min_fps = 0;                    // the budget lowers the rate no further; 0: any
  std::optional<picture_size> min_size;        // nor the picture (a side 0: any)
  std::optional<std::int64_t> to_us;   // --to: the end, in the clip's time; becomes the duration
  std::string start_text, to_text;     // --start and --to as given, for messages
  std::optional<std::string> preview;  // --preview: the page of the source beside the movie
  std::optional<shades> screen_greys;  // --shades: the screen's greys, for the search and the page
  bool quality_given = false;
  bool help = false;
  bool version = false;
};

// The options of rqv make: one row each, from which its parser and help are made.
std::span<const option<make_request>> make_options();

// rqv make INPUT... [OPTIONS]: a .rqv movie from each video. Takes the arguments after "make";
// usage errors are its own to report (status exit_usage).
int make(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// make, with its progress bar drawn on `err` (or not) whatever `err` is, redrawn at most once per
// interval: make() draws it only on a terminal. For the tests of the bar.
int make_showing_progress(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                          bool progress_shown, std::chrono::milliseconds redraw_interval);

// rqv make as the command line calls it: --version prints the version line; anything else is
// make's.
int make_main(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The output of one input: the input's name with its extension replaced by ".rqv", in `dir`
// (--output-dir) when there is one.
std::string default_output_name(const std::string& input,
                                const std::optional<std::string>& dir = std::nullopt);

}  // namespace rqv
