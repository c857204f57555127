// The real files of the platform, behind the format library's file_system (rqv/byte_io.h).
//
// Takes: names of inputs to open and of outputs to create, and what an output does about a file
// that stands under its name when it is committed (if_exists).
// Gives: inputs read in binary; outputs that appear under their name only when whole. On Linux
// the work file is created with no name at all (O_TMPFILE) and linked under the final name at
// the commit, so no ending of the process, SIGKILL included, leaves anything behind. Where the
// file system refuses that (and on Windows) the work file has a hidden temporary name beside the
// final one, ".NAME.part-PID-N-M", shortened to fit the system's limit on a name, and the
// signal handlers of pending_outputs.h remove it. With if_exists::keep the commit never replaces
// a file, even one that appeared during the run: the link, or the rename with RENAME_NOREPLACE
// (a link then an unlink where the file system lacks it), fails on it, and the work is dropped
// with output_refusal::exists. Any final name the system accepts works.
// Never: writes through a name that is not a regular file, or replaces a file before the new one
// is whole.
#pragma once

#include <string_view>

#include "rqv/byte_io.h"

namespace reelquad {

// The files of every run.
file_system& native_files();

// The same files, but every work file under a temporary name, as where the system refuses a file
// with no name: for the tests of that path. Kept in the product because it is the product's own
// fallback, chosen here rather than by a file system that refuses, which no test can summon.
file_system& native_files_with_named_work_files();

// Whether standard output is a terminal, where a report shows names escaped (shown_name.h), as ls
// does, so that the bytes of a name cannot drive the terminal.
bool standard_output_is_terminal();

// Installs the signal handlers that remove the work files still under a temporary name
// (pending_outputs.h says which signals, and how). Call once, before any thread.
void remove_outputs_on_signal(std::string_view program);

}  // namespace reelquad
