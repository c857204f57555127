// One whole run of the tool: the command line, the header walk, the validation and the
// conversion.
//
// Takes: the argument list (argument 0 is the program as invoked), the report stream, the error
// stream and the files of the platform.
// Gives: the report on `out`, our own diagnostics on `err`, and the exit status: 0 for a completed
// conversion, 1 for a failure, 2 when the command line names no input file.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "avi_header.h"
#include "byte_io.h"

namespace reelquad {

inline constexpr int exit_converted = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

enum class verdict { accepted, compression, resolution, width_alignment };

// The checks a stream must pass before it is converted, in the order they run.
verdict validate(const stream_info& info);

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        file_system& files = native_files());

}  // namespace reelquad
