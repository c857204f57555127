// The words rqv make says about each movie: its summary line, what a budget changed, why a
// budget could not be met, why a clip gave no picture.
//
// Takes: the request, the clip's facts as the decoder found them, the movie's setting and quality
// and what the writer wrote.
// Gives: one line or one phrase each, without the "rqv: " and the input's name that the report
// puts before them.
// Never: prints: the report (make_plan.h) does, in the order of the command line.
#pragma once

#include <cstdint>
#include <string>

#include "rqv/make/make_decode.h"
#include "rqv/make/make_fit.h"
#include "rqv/make/make_options.h"

namespace rqv {

// What the summary line tells of a movie once it is written.
struct made_movie {
  std::string output;  // as given on the command line ("-" for standard output)
  std::uint64_t bytes = 0;
  std::int64_t frames = 0;
  movie_setting setting;     // the movie's, after a budget
  double quality = 0;        // shown when a budget chose it
  std::int64_t damaged = 0;  // pictures the decoder skipped
};

// "NAME: BYTES bytes, N frames at RATE, W x H" and what else was done to the clip.
std::string summary_line(const make_request& request, const clip_facts& facts,
                         const made_movie& movie);

// A budget that even the smallest movie is over: what was tried, and what would fit.
std::string over_budget(std::int64_t max_size, const fit_result& fit, const clip_facts& facts);

// What a budget changed: "to fit 30 KiB: 12 fps instead of 25, quality 31".
std::string fitted_text(std::int64_t max_size, const movie_setting& s, const clip_facts& facts,
                        double quality);

// Why a clip gave no picture, as far as can be told.
std::string no_pictures(const make_request& request, const clip_facts& facts);

}  // namespace rqv
