// rqv: makes, inspects, checks and previews .rqv movies (rqv --help).
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "files/native_files.h"
#include "rqv/file_failure.h"
#include "rqv/rqv_main.h"

int main(int argc, char** argv) {
  // Every verb that writes a file (make, gif, png, html) writes it with no name until it is whole,
  // or, where the system cannot, under a temporary name that a signal removes; a file-size limit
  // is a failed write rather than a kill.
  reelquad::remove_outputs_on_signal("rqv");
  const std::vector<std::string> args(argv, argv + argc);
  int status = rqv::rqv_main(args, std::cout, std::cerr);
  // What was printed must have reached standard output (a full disk, a closed pipe): checked
  // once it is all flushed, since a buffered write fails only then. A verb that failed has said
  // why in its one line already (a picture written to standard output says this same failure).
  errno = 0;
  const bool flushed = std::cout.flush().good();
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !flushed) && status == 0) {
    const int error = errno;
    std::cerr << "rqv: "
              << rqv::describe(rqv::system_failure(rqv::file_failure::step::write,
                                                   rqv::standard_output_name, error))
              << '\n';
    status = 1;
  }
  return status;
}
