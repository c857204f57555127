#include "files/pending_outputs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "files/shown_name.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace reelquad::pending_outputs {

namespace {

// The handler may only read what is here: a slot is filled before it is marked in use and
// cleared after, and the names are fixed arrays, so nothing it reads is ever freed under it. The
// name as the message shows it is made when the slot is filled, since the handler may not
// allocate.
constexpr std::size_t max_path = 4096;
constexpr std::size_t max_shown = 4 * max_path + 4;
struct slot {
  std::array<char, max_path> path{};
  std::array<char, max_shown> shown{};
  volatile std::sig_atomic_t in_use = 0;
};
std::array<slot, max_held> slots;
std::array<char, 64> program_name{};

// Outputs are made from several threads at once (rqv make -j); a spin lock guards the slots for a
// few instructions, and needs no thread library (the Windows build has none).
std::atomic_flag slots_lock = ATOMIC_FLAG_INIT;

class slots_guard {
 public:
  slots_guard() {
    while (slots_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~slots_guard() { slots_lock.clear(std::memory_order_release); }
  slots_guard(const slots_guard&) = delete;
  slots_guard& operator=(const slots_guard&) = delete;
};

void write_stderr(const char* text) {
#if defined(_WIN32)
  static_cast<void>(std::fputs(text, stderr));
#else
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
#endif
}

extern "C" void remove_held_and_die(int signal_number) {
  for (slot& s : slots) {
    if (s.in_use == 0) continue;
    s.in_use = 0;
#if defined(_WIN32)
    static_cast<void>(std::remove(s.path.data()));
#else
    static_cast<void>(::unlink(s.path.data()));
#endif
    write_stderr(program_name.data());
    write_stderr(": interrupted; removed the unfinished ");
    write_stderr(s.shown.data());
    write_stderr("\n");
  }
  // Blocked while its handler runs, the signal is raised again and delivered on the return, with
  // the default action this time.
  static_cast<void>(std::signal(signal_number, SIG_DFL));
  static_cast<void>(std::raise(signal_number));
}

// The signals whose default action ends the process and that a handler can catch.
constexpr int caught_signals[] = {
    SIGINT, SIGTERM, SIGABRT,
#if defined(SIGHUP)
    SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU,
#endif
};

// True when the signal was ignored when the program started: the one who started it meant that.
bool ignored_from_the_start(int signal_number) {
#if defined(_WIN32)
  static_cast<void>(signal_number);
  return false;
#else
  struct sigaction old {};
  return ::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
#endif
}

}  // namespace

int hold(const std::string& path) {
  if (path.size() >= max_path) return -1;
  const std::string shown = shown_name(path);
  if (shown.size() >= max_shown) return -1;
  const slots_guard guard;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slot& s = slots[i];
    if (s.in_use != 0) continue;
    std::copy(path.begin(), path.end(), s.path.begin());
    s.path[path.size()] = '\0';
    std::copy(shown.begin(), shown.end(), s.shown.begin());
    s.shown[shown.size()] = '\0';
    s.in_use = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void release(int slot_index) {
  if (slot_index < 0 || slot_index >= max_held) return;
  const slots_guard guard;
  slots[static_cast<std::size_t>(slot_index)].in_use = 0;
}

void remove_on_signal(std::string_view program) {
  const std::size_t n = std::min(program.size(), program_name.size() - 1);
  std::copy_n(program.begin(), n, program_name.begin());
  program_name[n] = '\0';
  for (const int signal_number : caught_signals)
    if (!ignored_from_the_start(signal_number))
      static_cast<void>(std::signal(signal_number, remove_held_and_die));
#if defined(SIGXFSZ)
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
}

}  // namespace reelquad::pending_outputs
