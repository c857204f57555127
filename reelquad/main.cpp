// reelquad: turns a small AVI clip into a four-grey-level .rqv movie, with a report on
// standard output.
#include <iostream>
#include <string>
#include <vector>

#include "run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  reelquad::remove_outputs_on_signal("reelquad");
  const std::vector<std::string> args(argv, argv + argc);
  const int status = reelquad::run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
