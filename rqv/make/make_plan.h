// The jobs of a run of rqv make, and its report.
//
// Takes: the request (its inputs, -o, -f); later, the jobs as they ran.
// Gives: one job per input with its output, each input that cannot run refused before any
// decoding (its output would replace it, is that of an earlier input, is a folder, or exists
// without -f); at the end, each input's notes and failure on standard error and each movie's
// summary line, in the order of the command line, and the run's exit status.
// Never: opens an input or writes an output.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/shown_name.h"
#include "rqv/file_failure.h"
#include "rqv/make/make_failure.h"
#include "rqv/make/make_options.h"

namespace rqv {

// Why an input made no movie. Decided by `what` (and the typed failure it holds); worded by
// describe() alone, when the run is reported.
struct job_failure {
  enum class kind {
    opening,         // the input could not be opened: `file` ("cannot open INPUT: reason")
    decoding,        // INPUT: `decoding`, what the decoder could not do
    other_file,      // INPUT: `file`, another file that failed while the movie was made
    movie,           // INPUT: the movie file's failure, `movie` typed and `words` as the format
                     // library words it for both tools
    replaces_input,  // INPUT: the output would replace the input
    output_taken,    // INPUT: the output is also that of an earlier input
    output_folder,   // INPUT: the output is a folder
    over_budget,     // INPUT: `words`, no setting fits --max-size (make_summary.h words it)
    no_pictures,     // INPUT: `words`, why the clip gave no picture (make_summary.h)
  };
  kind what = kind::opening;
  std::string input;   // as messages show it
  std::string output;  // replaces_input, output_taken, output_folder: as messages show it
  file_failure file;
  decode_failure decoding;
  reelquad::file_error movie;
  std::string words;
};

// The failure in words, without "rqv: ".
std::string describe(const job_failure& failure);

struct job {
  std::string input;
  std::string output;
  // Why the input failed, when it did.
  std::optional<job_failure> failure;
  std::vector<std::string> notes;  // printed as "rqv: INPUT: note" whether it failed or not
  std::string summary;

  // The input itself could not be opened.
  void fail_opening(file_failure opening);
  // Another file failed while the movie was made.
  void fail(file_failure other_file);
  void fail(const decode_failure& decoding);
  // The movie file failed: its failure typed, and its own words.
  void fail_movie(const reelquad::file_error& movie, std::string words);
  // The output may not be written (replaces_input, output_taken, output_folder).
  void refuse_output(job_failure::kind why);
  // over_budget or no_pictures, in make_summary.h's words.
  void fail(job_failure::kind why, std::string words);

 private:
  job_failure& failed(job_failure::kind why);
};

// The jobs of a request, each input with its output; false for an input that fails before any
// decoding, with its reason.
std::vector<bool> plan_jobs(const make_request& request, std::vector<job>& jobs);

// Each input's notes and error on `err`, each movie's summary on `summary`, in the order of the
// command line; the run's status.
int report(const std::vector<job>& jobs, std::ostream& summary, std::ostream& err);

}  // namespace rqv
