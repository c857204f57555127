// The exit status of both tools, reelquad and rqv, as their manual pages give it.
//
// Takes: nothing. Gives: the three statuses: done, failed, and a command line that names no input
// or cannot be understood.
// Never: depends on the platform's EXIT_SUCCESS and EXIT_FAILURE: the numbers are the tools'.
#pragma once

namespace reelquad {

inline constexpr int exit_ok = 0;      // converted, made, checked: everything asked was done
inline constexpr int exit_failed = 1;  // an input or an output failed
inline constexpr int exit_usage = 2;   // no input named, or a command line not understood

}  // namespace reelquad
