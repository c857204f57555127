// The process-wide state of the outputs, all of it in one place: the work files that stand under
// a name of their own while they are written, and the signal handlers that remove them.
//
// Why it is global: a signal ends the whole process, whichever thread is writing which output,
// and a handler can reach nothing but globals. Most work files need no entry at all: where the
// system can create a file with no name (O_TMPFILE on Linux), nothing is on the disk to remove
// until the whole file is linked under its final name. An entry is kept only for a temporary
// name: where unnamed files are refused (some file systems, Windows), and for the instant of a
// replacing commit between the link and the rename.
//
// Takes: temporary names to hold and release, from any thread.
// Gives: on SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1,
// SIGUSR2, SIGXCPU and SIGABRT (those the platform has), every held file removed, one line
// "PROGRAM: interrupted; removed the unfinished NAME" for each on standard error, and the process
// ended by the same signal as it would have been. A signal that was ignored when the program
// started (nohup, a shell's trap) stays ignored. SIGXFSZ is ignored, so that a write past a
// file-size limit (ulimit -f) fails with EFBIG and is reported like any other failed write.
// Never: allocates or locks in the handler; holds more than max_held names (a name past that is
// still removed on every path but a signal). SIGKILL and a power cut cannot be caught: only the
// unnamed work files are safe from them.
#pragma once

#include <string>
#include <string_view>

namespace reelquad::pending_outputs {

inline constexpr int max_held = 64;

// Notes a work file's name before the file is created; returns its slot, or -1 when it is not
// held (every slot taken, or a name too long).
int hold(const std::string& path);
// Forgets the slot once the file is gone or in place; -1 is ignored.
void release(int slot);

// Installs the handlers; PROGRAM begins their lines. Call once, before any thread.
void remove_on_signal(std::string_view program);

}  // namespace reelquad::pending_outputs
