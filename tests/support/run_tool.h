// Runs the whole tool in-process, as main() does, and keeps what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "reelquad/run.h"

namespace reelquad::testing {

struct run_output {
  int status = -1;
  std::string out;  // the report
  std::string err;  // our own diagnostics
};

inline run_output run_tool(const std::vector<std::string>& args,
                           file_system& files = native_files()) {
  std::ostringstream out;
  std::ostringstream err;
  run_output r;
  r.status = run(args, out, err, files);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace reelquad::testing
