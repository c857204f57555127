// rqv: inspects, checks and previews .rqv movies (rqv --help).
#include <iostream>
#include <string>
#include <vector>

#include "rqv_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const int status = rqv::rqv_main(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
