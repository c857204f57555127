// How rqv says that something failed on a file: one named outcome that carries what was being
// done, the file as messages show it, and the system's (or a library's) reason, and the one place
// where it becomes words, as the reader's faults have describe().
//
// Takes: the step that failed, the file's name as messages show it (input_name, output_name),
// and the reason.
// Gives: the line that says it, without "rqv: " ("cannot open a.rqv: No such file or directory").
// Never: prints, or looks at the file.
//
// An object that keeps a file open (a movie, a picture being written) answers false and keeps
// the failure for its error(), as the reader keeps its fault; a step that only runs returns
// std::optional<file_failure>, nothing when it went well.
#pragma once

#include <string>
#include <string_view>

#include "rqv/byte_io.h"

namespace rqv {

// The name that stands for standard input as an input, and for standard output as an output.
inline constexpr std::string_view standard_stream = "-";
// Their names in messages ("cannot write standard output: Broken pipe").
inline constexpr const char* standard_input_name = "standard input";
inline constexpr const char* standard_output_name = "standard output";

// How an input or an output is named in messages: "standard input" or "standard output" for
// "-", any other name as shown_name() shows it.
std::string input_name(const std::string& file);
std::string output_name(const std::string& file);

struct file_failure {
  enum class step {
    open,         // cannot open FILE: reason
    create,       // cannot create FILE: reason
    write,        // cannot write FILE: reason
    read,         // cannot read FILE: reason
    keep,         // cannot keep FILE: reason (a copy of it could not be made)
    read_keys,    // cannot read keys from FILE: reason
    start,        // cannot start: reason (FILE empty: nothing of the system could be had)
    exists,       // FILE exists; not overwritten (-f replaces it)
    not_regular,  // FILE: not a regular file; not replaced
    is_input,     // FILE: it is the input file itself; not replaced
    fault,        // FILE: reason, where the reason is a fault of the movie and its place
    no_frames,    // FILE: no frames to draw
  };
  step what = step::open;
  std::string file;
  std::string reason;  // empty when the system gave none
};

// The failure in words.
std::string describe(const file_failure& failure);

// The file layer's failure as rqv says it, `file` the name as messages show it: its refusals as
// such (exists, not_regular), anything else as its step and the system's words.
file_failure failure_of(const reelquad::file_error& error, std::string file);

// The failure of `what` on `file` for the system's error number `error` (errno): its reason is
// the system's words for it, none for 0.
file_failure system_failure(file_failure::step what, std::string file, int error);

}  // namespace rqv
