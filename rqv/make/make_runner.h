// The job runner of rqv make: one input from its opening to its movie, on one thread.
//
// Takes: the request, the run's progress display, where a movie named "-" goes; then the jobs,
// one at a time, each with its place on the command line.
// Gives: each job's failure or notes and summary line. Each input runs through three stages, one
// frame at a time: the decoder (make_decode.h) gives grey frames of the movie's size and rate;
// the tone table (make_tone.h) is applied to them; the movie writer (make_encode.h) maps, codes
// and writes them. With --levels auto or --max-size the clip is decoded once into the spool
// (make_spool.h) first: its histogram makes the tone table, the search of --max-size plays it
// over, and the pass that writes the movie reads it back.
// Never: prints (the report does, make_plan.h); holds more than the decoder's pictures and a
// frame or two, whatever the clip's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/native_files.h"
#include "rqv/make/make_decode.h"
#include "rqv/make/make_encode.h"
#include "rqv/make/make_fit.h"
#include "rqv/make/make_options.h"
#include "rqv/make/make_plan.h"
#include "rqv/make/make_preview.h"
#include "rqv/make/make_progress.h"
#include "rqv/make/make_spool.h"

namespace rqv {

class job_runner {
 public:
  // `to_standard_output` is where a movie named "-" goes.
  job_runner(const make_request& request, progress_bar& progress,
             reelquad::file_system& to_standard_output)
      : request_(request), progress_(progress), to_standard_output_(to_standard_output) {}

  // Runs the job at `index` of the command line.
  void run(job& j, std::size_t index);

 private:
  // A search of --max-size plays the clip about ten times; the bar plans for that many passes
  // until the search is over.
  static constexpr int planned_search_passes = 10;

  // What the passes over one input share: the clip's frames, spooled or not, and the movie's
  // setting and quality once a budget chose them.
  struct passes_state {
    std::vector<std::uint8_t> frame;   // one grey frame of the clip's size
    std::optional<spooled_clip> clip;  // the spooled frames, with --levels auto or --max-size
    int passes = 1;                    // over the frames; 0 while not known
    int planned = 1;                   // the passes the bar plans for meanwhile
    std::int64_t trial_bytes = 0;      // of the trial of a budget running, for the bar
    double quality = 0;
    movie_setting setting;  // the movie's, after a budget
    std::string fit_note;
  };

  void run_one(job& j);
  // The first pass with a spool: the clip decoded into it, its tone table, and the search of
  // --max-size over it; then rewound for the pass that writes the movie.
  bool spool_clip(job& j, grey_decoder& decoder, std::FILE* spool, passes_state& state);
  // The search of --max-size: the setting and quality whose movie fits.
  bool fit_budget(job& j, const clip_facts& facts, passes_state& state);
  // The last pass: the movie written from the decoder or the spool, its preview, its summary.
  void write_movie(job& j, grey_decoder& decoder, passes_state& state);
  // The frame just written, into the preview page when there is one.
  bool record(const movie_writer& writer, std::span<const std::uint8_t> frame);
  bool one_pass(grey_decoder& decoder, movie_writer& writer, std::vector<std::uint8_t>& frame);
  // How many frames a clip of a single picture makes: --duration of it, or one.
  std::int64_t still_frames(const clip_facts& facts) const;
  // The second pass over the spooled frames, through the tone table.
  bool replay(resampled_clip& clip, const spooled_clip& spool, movie_writer& writer,
              std::vector<std::uint8_t>& frame, job& j);

  const make_request& request_;
  progress_bar& progress_;
  reelquad::file_system& to_standard_output_;
  preview_recorder* preview_ = nullptr;  // of the input running, when --preview asks for one
  bool preview_failed_ = false;
  std::size_t index_ = 0;
  std::int64_t expected_ = 0;
  std::uint64_t bytes_ = 0;     // of the movie being written
  bool crowded_out_ = false;    // the input failed only for the memory the other inputs held
  bool fewer_threads_ = false;  // the input failed for memory that one thread may not need
  decode_options decode_;       // the request's, with the threads of a run again
};

}  // namespace rqv
