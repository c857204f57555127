// The processors that rqv make may use.
//
// Takes: nothing (the process's own CPU affinity, where the system has one).
// Gives: how many processors this process may run on: the processors of its affinity mask on
// Linux (so that `taskset -c 0 rqv make` counts one, as FFmpeg's own thread choice does), the
// processors of the machine elsewhere; at least 1.
#pragma once

namespace rqv {

unsigned usable_processors();

}  // namespace rqv
