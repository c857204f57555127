/*
 * Decides which inputs may run, and turns what became of them into messages and an exit status.
 * plan_jobs() names the outputs and records a failure in a job whose output must not be written;
 * the job's fail functions go through failed(), which sets the kind and the input. report() then
 * walks the jobs in input order, with notes and failures on one stream and summaries on the other.
 */
#include "rqv/make/make_plan.h"

#include <algorithm>
#include <filesystem>

#include "rqv/command_line.h"

namespace rqv {

namespace {

namespace fs = std::filesystem;
using reelquad::shown_name;

// equivalent() sees through links but needs files that exist, and an output often does not yet.
// The resolved paths are compared next: d/./a.rqv and d/a.rqv match when the folder d exists.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

std::string describe(const job_failure& failure) {
  using kind = job_failure::kind;
  const std::string& output = failure.output;
  std::string reason;
  switch (failure.what) {
    case kind::opening:
      // Returned unwrapped: it reads "cannot open INPUT: reason", where the others read "INPUT:
      // reason".
      return describe(failure.file);
    case kind::decoding:
      reason = describe(failure.decoding);
      break;
    case kind::other_file:
      reason = describe(failure.file);
      break;
    case kind::replaces_input:
      reason = "the output " + output + " would replace the input (name another with -o)";
      break;
    case kind::output_taken:
      reason = "the output " + output + " is also that of an earlier input";
      break;
    case kind::output_folder:
      reason = output + " is a folder";
      break;
    case kind::movie:
    case kind::over_budget:
    case kind::no_pictures:
      reason = failure.words;
      break;
  }
  return describe(file_failure{file_failure::step::fault, failure.input, reason});
}

job_failure& job::failed(job_failure::kind why) {
  // Starts from an empty failure, so nothing of an earlier one remains.
  failure.emplace();
  failure->what = why;
  failure->input = shown_name(input);
  return *failure;
}

void job::fail_opening(file_failure opening) {
  failed(job_failure::kind::opening).file = std::move(opening);
}

void job::fail(file_failure other_file) {
  failed(job_failure::kind::other_file).file = std::move(other_file);
}

void job::fail(const decode_failure& decoding) {
  failed(job_failure::kind::decoding).decoding = decoding;
}

void job::fail_movie(const reelquad::file_error& movie, std::string words) {
  job_failure& f = failed(job_failure::kind::movie);
  f.movie = movie;
  f.words = std::move(words);
}

void job::refuse_output(job_failure::kind why) {
  failed(why).output = shown_name(output);
}

void job::fail(job_failure::kind why, std::string words) {
  failed(why).words = std::move(words);
}

std::vector<bool> plan_jobs(const make_request& request, std::vector<job>& jobs) {
  jobs.assign(request.inputs.size(), job{});
  std::vector<bool> runnable(jobs.size(), false);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    job& j = jobs[i];
    j.input = request.inputs[i];
    j.output = request.output ? *request.output : default_output_name(j.input, request.output_dir);
    std::error_code ec;
    if (j.output == standard_stream) {  // standard output: no file to compare or keep
      runnable[i] = true;
      continue;
    }
    // Earlier jobs count even when refused themselves. With --output-dir out, a/clip.mp4 and
    // b/clip.mp4 both give out/clip.rqv, and the second is refused.
    const bool taken_before =
        std::any_of(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const job& o) { return same_file(o.output, j.output); });
    // --force is consulted last, so it lets an existing file be replaced but not the input, an
    // earlier output or a folder. symlink_status() makes a link that leads nowhere count as
    // existing.
    if (same_file(j.input, j.output))
      j.refuse_output(job_failure::kind::replaces_input);
    else if (taken_before)
      j.refuse_output(job_failure::kind::output_taken);
    else if (fs::is_directory(j.output, ec))
      j.refuse_output(job_failure::kind::output_folder);
    else if (!request.force && fs::exists(fs::symlink_status(j.output, ec)))
      j.fail({file_failure::step::exists, shown_name(j.output), {}});
    else
      runnable[i] = true;
  }
  return runnable;
}

// Notes are written for jobs that succeeded too. One failure is enough for exit_failed, and the
// remaining jobs are still reported.
int report(const std::vector<job>& jobs, std::ostream& summary, std::ostream& err) {
  int status = exit_ok;
  for (const job& j : jobs) {
    const std::string input = shown_name(j.input);
    for (const std::string& note : j.notes) err << "rqv: " << input << ": " << note << '\n';
    if (j.failure) {
      err << "rqv: " << describe(*j.failure) << '\n';
      status = exit_failed;
    } else {
      summary << j.summary << '\n';
    }
  }
  return status;
}

}  // namespace rqv
