// reelquad: turns a small AVI clip into a four-grey-level .rqv movie, with a report on
// standard output.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "files/native_files.h"
#include "reelquad/run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  reelquad::remove_outputs_on_signal("reelquad");
  const std::vector<std::string> args(argv, argv + argc);
  int status = reelquad::run(args, std::cout, std::cerr, reelquad::native_files(),
                             reelquad::standard_output_is_terminal());
  // The report must have reached standard output (a full disk, a closed pipe): checked once it
  // is all flushed, since a buffered write fails only then.
  errno = 0;
  if (!std::cout.flush()) {
    const int error = errno;
    std::cerr << "reelquad: cannot write standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
    status = 1;
  }
  return status;
}
