// The rqv command line: one verb and its arguments, dispatched to the verbs of verbs.h.
//
// Takes: the whole command line (argument 0 is the program as invoked), the output stream and
// the error stream.
// Gives: the verb's output, one line on `err` starting with "rqv: " for every error or warning,
// and the exit status: 0 done, 1 failed (a missing or faulty file, an output that cannot be
// written), 2 bad usage. `--help`, alone or after a verb, prints help on `out` with status 0.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace rqv {

int rqv_main(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace rqv
