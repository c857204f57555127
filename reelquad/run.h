// One whole run of the tool: the command line, the header walk, the validation and the
// conversion.
//
// Takes: the argument list (argument 0 is the program as invoked), the report stream, the error
// stream and the files of the platform.
// Gives: the report on `out`, our own diagnostics on `err`, and the exit status: 0 for a completed
// conversion (and for --help and --version), 1 for a failure, 2 when the command line names no
// input file.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "encode/quality.h"
#include "files/exit_status.h"
#include "files/native_files.h"
#include "reelquad/avi_header.h"
#include "rqv/byte_io.h"

namespace reelquad {

// What the validation makes of a stream, in the order the checks run. The first three are
// refused by a line of the report; the rest only on the error stream.
enum class verdict {
  accepted,
  compression,      // neither "dib " nor "msvc"
  resolution,       // over 160 x 100, or negative
  width_alignment,  // width not a multiple of 4
  unreadable,       // the header could not be read
  no_movie_list,    // the walk ended before the movie list
  empty_picture,    // width or height 0, or no stream format at all
  bit_count,        // not 24 bits for "dib ", not 16 for "msvc"
};

// The options of the command line, declared once: the scan reads them from this table, and a
// test holds the manual page to it. The usage lines are the program's own fixed text.
struct option_row {
  std::string_view name;  // matched exactly
  enum class kind { dither, help, version, end_of_options } what;
  level_mapping mapping = level_mapping::ordered;  // for a dither option
  std::string_view help;
};
std::span<const option_row> options();

// Every check a stream must pass before it is converted, with one outcome each.
verdict validate(const stream_info& info);

// out_is_terminal: `out` is a terminal, where the report shows names escaped (report.h).
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        file_system& files = native_files(), bool out_is_terminal = false);

}  // namespace reelquad
