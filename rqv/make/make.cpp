// rqv make: from any video to .rqv movies. The run: the request checked, the jobs planned
// (make_plan.h), run on as many threads as -j allows (make_runner.h) under one memory budget and
// one progress display (make_progress.h), and each one's outcome reported at the end in the
// order of the command line.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <ostream>
#include <thread>
#include <vector>

#include "rqv/command_line.h"
#include "rqv/file_failure.h"
#include "rqv/make/make_check.h"
#include "rqv/make/make_input.h"
#include "rqv/make/make_memory.h"
#include "rqv/make/make_options.h"
#include "rqv/make/make_plan.h"
#include "rqv/make/make_processors.h"
#include "rqv/make/make_progress.h"
#include "rqv/make/make_runner.h"
#include "rqv/make/make_stdout.h"

namespace rqv {

int make(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const bool terminal = &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;

  return make_showing_progress(args, out, err, terminal, std::chrono::milliseconds(100));
}

int make_showing_progress(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                          bool progress_shown, std::chrono::milliseconds redraw_interval) {
  make_request request;
  if (const auto problem = parse_make(args, request)) {
    err << "rqv: " << *problem << " (see \"rqv make --help\")\n";
    return exit_usage;
  }
  // A movie on standard output takes it: the summary goes to standard error. A movie is bytes,
  // not text: it goes to a terminal only by mistake.
  const bool movie_out = request.output && *request.output == standard_stream;
  if (movie_out && &out == &std::cout && ::isatty(STDOUT_FILENO) == 1) {
    err << "rqv: make: standard output is a terminal; -o - wants it sent to a file or a pipe\n";
    return exit_usage;
  }
  // What is set for the whole process, once, before any job's thread starts: FFmpeg's log and
  // its largest block. (The signal handlers that remove unfinished outputs are the program's,
  // installed by main before any verb runs.)
  set_ffmpeg_log(request.verbose, err);
  // No one block is larger than the budget, nor than 1 GiB under a smaller one, which the
  // budget refuses with its own message.
  limit_each_allocation(std::max(request.max_memory, default_max_memory));
  // One budget for the decoded pictures of every job.
  memory_budget memory(request.max_memory);
  make_request counted = request;
  counted.decode.memory = &memory;

  std::vector<job> jobs;
  const std::vector<bool> runnable = plan_jobs(request, jobs);

  standard_output_files to_standard_output(out);
  std::ostream& summary = movie_out ? err : out;
  progress_bar progress(err, progress_shown && !request.quiet, jobs.size(), redraw_interval);
  const unsigned processors = usable_processors();
  const std::size_t threads = std::min<std::size_t>(
      request.jobs > 0 ? static_cast<std::size_t>(request.jobs) : processors, jobs.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    job_runner runner(counted, progress, to_standard_output);
    for (std::size_t i = next++; i < jobs.size(); i = next++)
      if (runnable[i]) runner.run(jobs[i], i);
  };
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  }
  progress.clear();

  return report(jobs, summary, err);
}

}  // namespace rqv
