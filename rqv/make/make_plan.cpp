#include "rqv/make/make_plan.h"

#include <algorithm>
#include <filesystem>

#include "rqv/command_line.h"

namespace rqv {

namespace {

namespace fs = std::filesystem;
using reelquad::shown_name;

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

std::string replaces_input(const std::string& output) {
  return "the output " + shown_name(output) + " would replace the input (name another with -o)";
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
    const bool taken_before =
        std::any_of(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const job& o) { return same_file(o.output, j.output); });
    if (same_file(j.input, j.output))
      j.fail(replaces_input(j.output));
    else if (taken_before)
      j.fail("the output " + shown_name(j.output) + " is also that of an earlier input");
    else if (fs::is_directory(j.output, ec))
      j.fail(shown_name(j.output) + " is a folder");
    else if (!request.force && fs::exists(fs::symlink_status(j.output, ec)))
      j.fail({file_failure::step::exists, shown_name(j.output), {}});
    else
      runnable[i] = true;
  }
  return runnable;
}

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
