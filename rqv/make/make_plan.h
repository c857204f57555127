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
#include "rqv/make/make_options.h"

namespace rqv {

struct job {
  std::string input;
  std::string output;
  // Why the input failed, when it did, printed as "rqv: " and its words: its opening ("cannot
  // open INPUT: reason"), a fault of the input ("INPUT: reason"), or the failure of another file
  // while it was made, after the input's name ("INPUT: cannot write the temporary file of the
  // frames: reason").
  std::optional<file_failure> failure;
  std::vector<std::string> notes;  // printed as "rqv: INPUT: note" whether it failed or not
  std::string summary;

  void fail(std::string reason) {
    failure =
        file_failure{file_failure::step::fault, reelquad::shown_name(input), std::move(reason)};
  }
  void fail(const file_failure& other_file) { fail(describe(other_file)); }
};

// Why an output may not be written: it is the input itself.
std::string replaces_input(const std::string& output);

// The jobs of a request, each input with its output; false for an input that fails before any
// decoding, with its reason.
std::vector<bool> plan_jobs(const make_request& request, std::vector<job>& jobs);

// Each input's notes and error on `err`, each movie's summary on `summary`, in the order of the
// command line; the run's status.
int report(const std::vector<job>& jobs, std::ostream& summary, std::ostream& err);

}  // namespace rqv
