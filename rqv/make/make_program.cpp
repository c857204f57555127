// rqv make in the rqv program that carries no FFmpeg: the verb runs rqv-make, the whole tool with
// FFmpeg's libraries in it, in this same process (exec), so that info, check, png, gif, html,
// play, --help and --version start without loading the hundred-odd libraries FFmpeg brings.
// Options, help and usage errors are still this program's (make_options.cpp): only a make that
// will read videos execs.
//
// Takes: make's arguments (after the verb).
// Gives: nothing back when rqv-make starts (its exit status is the run's); a line on `err` and
// exit_failed when it cannot be found or run.
// Never: runs a program found on PATH or in the working folder: only the one installed with this
// rqv (beside it in the build tree, or in its libexec folder once installed).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <vector>

#include "rqv/command_line.h"
#include "rqv/make/make_options.h"

namespace rqv {

namespace {

namespace fs = std::filesystem;

// Beside this program first, which is where the build puts both; then where install puts it.
fs::path make_program_path() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path folder = self.parent_path();
  for (const fs::path& candidate : {folder / "rqv-make", folder / RQV_MAKE_PROGRAM_FROM_BINDIR}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
  }
  return {};
}

}  // namespace

int make(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const fs::path program = make_program_path();
  if (program.empty()) {
    err << "rqv: make: rqv-make, which reads videos with FFmpeg, is not installed beside rqv\n";
    return exit_failed;
  }
  std::vector<std::string> line{program.string(), "make"};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(line.size() + 1);
  for (std::string& arg : line) argv.push_back(arg.data());
  argv.push_back(nullptr);
  out.flush();
  err.flush();
  ::execv(argv[0], argv.data());
  const int error = errno;
  err << "rqv: make: cannot run " << quoted_argument(program.string()) << ": "
      << std::strerror(error) << '\n';
  return exit_failed;
}

int make_showing_progress(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                          bool /*progress_shown*/, std::chrono::milliseconds /*redraw_interval*/) {
  return make(args, out, err);
}

}  // namespace rqv
