// Runs rqv in-process, as its main() does, and keeps what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "rqv/rqv_main.h"

namespace reelquad::testing {

struct rqv_output {
  int status = -1;
  std::string out;
  std::string err;
};

// `args` without the program's name: {"check", "movie.rqv"}.
inline rqv_output run_rqv(std::vector<std::string> args) {
  args.insert(args.begin(), "rqv");
  std::ostringstream out;
  std::ostringstream err;
  rqv_output r;
  r.status = rqv::rqv_main(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace reelquad::testing
