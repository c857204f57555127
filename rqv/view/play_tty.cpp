// rqv play on the process's own terminal: keys read from /dev/tty (standard input may be the
// movie), the picture written to standard output, the terminal set up (the alternate screen,
// no cursor, keys as they are typed, without echo) and put back as it was on every way out.
//
// Signals reach the player through a pipe that their handlers write the signal's number into,
// which the player's wait watches beside the keys, so that no signal is missed between two
// looks. SIGINT, SIGTERM and SIGHUP put the terminal back and end the process by the same
// signal; SIGTSTP (Ctrl-Z) puts it back and stops, and the player sets it up again and redraws
// when continued, as for SIGCONT after a stop from elsewhere; SIGWINCH redraws at the new size.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "rqv/file_failure.h"
#include "rqv/view/movie.h"
#include "rqv/view/play.h"
#include "rqv/view/verbs.h"

namespace rqv {

namespace {

int signal_pipe[2] = {-1, -1};

extern "C" void on_play_signal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  static_cast<void>(::write(signal_pipe[1], &byte, 1));
  errno = saved;
}

// How long a lone Escape waits for the rest of a key's sequence before it is the Escape key.
constexpr int escape_wait_ms = 50;

constexpr int play_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};

// The keys of a terminal as the bytes it sends for them.
struct key_bytes {
  std::string_view bytes;
  play_key key;
};
constexpr key_bytes keys[] = {
    {" ", play_key::play_pause},   {"q", play_key::quit},         {"Q", play_key::quit},
    {"\x1b[C", play_key::forward}, {"\x1bOC", play_key::forward}, {"\x1b[D", play_key::back},
    {"\x1bOD", play_key::back},    {"\x1b[H", play_key::first},   {"\x1bOH", play_key::first},
    {"\x1b[1~", play_key::first},  {"\x1b[7~", play_key::first},  {"\x1b[F", play_key::last},
    {"\x1bOF", play_key::last},    {"\x1b[4~", play_key::last},   {"\x1b[8~", play_key::last},
};

class tty final : public play_terminal {
 public:
  ~tty() override { close(); }

  // Opens the terminal and sets it up; what failed when it cannot.
  std::optional<file_failure> open() {
    keys_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    // errno is taken before anything else can change it.
    if (keys_ < 0 || ::tcgetattr(keys_, &saved_) != 0) {
      const int error = errno;
      return system_failure(file_failure::step::read_keys, "the terminal", error);
    }
    if (::pipe(signal_pipe) != 0) {
      const int error = errno;
      return system_failure(file_failure::step::start, {}, error);
    }
    for (int fd : signal_pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = on_play_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(play_signals); ++i)
      ::sigaction(play_signals[i], &action, &old_actions_[i]);
    set_up();
    return std::nullopt;
  }

  // Puts the terminal and the signals back as they were.
  void close() {
    if (keys_ < 0) return;
    put_back();
    if (signal_pipe[0] >= 0) {
      for (std::size_t i = 0; i < std::size(play_signals); ++i)
        ::sigaction(play_signals[i], &old_actions_[i], nullptr);
      ::close(signal_pipe[0]);
      ::close(signal_pipe[1]);
      signal_pipe[0] = signal_pipe[1] = -1;
    }
    ::close(keys_);
    keys_ = -1;
  }

  std::int64_t now() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::optional<play_key> wait(std::optional<std::int64_t> until) override {
    for (;;) {
      if (const auto key = take_key()) return key;
      // Escape alone quits; the same byte starts the sequences of the arrow keys, which a
      // terminal sends whole at once, so it is the key only when nothing follows it soon.
      if (typed_ == "\x1b") {
        pollfd more{keys_, POLLIN, 0};
        if (::poll(&more, 1, escape_wait_ms) == 0) {
          typed_.clear();
          return play_key::quit;
        }
      }
      const std::int64_t left = until ? std::max<std::int64_t>(0, *until - now()) : -1;
      pollfd watched[2] = {{keys_, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
      const int ready = ::poll(watched, 2, static_cast<int>(left));
      if (ready == 0) return std::nullopt;
      if (ready < 0) continue;  // EINTR: the signal's byte is in the pipe
      if ((watched[1].revents & POLLIN) != 0) {
        if (const auto key = take_signal()) return key;
      }
      if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char chunk[64];
        const ssize_t got = ::read(keys_, chunk, sizeof chunk);
        if (got <= 0) return play_key::quit;  // the terminal went away
        typed_.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }

  void write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::array<int, 2> size() override {
    winsize w{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0)
      return {80, 24};
    return {w.ws_col, w.ws_row};
  }

  bool true_colour() override {
    const char* c = std::getenv("COLORTERM");
    return c != nullptr && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
  }

 private:
  // The alternate screen, no cursor; keys as typed, not echoed; Ctrl-C and Ctrl-Z still signal.
  void set_up() {
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(keys_, TCSAFLUSH, &raw);
    write("\x1b[?1049h\x1b[?25l\x1b[2J");
  }
  void put_back() {
    write("\x1b[0m\x1b[?25h\x1b[?1049l");
    ::tcsetattr(keys_, TCSAFLUSH, &saved_);
  }

  // The first key in what was typed; bytes that make no key are dropped.
  std::optional<play_key> take_key() {
    while (!typed_.empty()) {
      for (const key_bytes& k : keys) {
        if (typed_.starts_with(k.bytes)) {
          typed_.erase(0, k.bytes.size());
          return k.key;
        }
      }
      // A sequence cut in two by the read waits for its end; anything else goes.
      if (typed_[0] == '\x1b' && typed_.size() < 4) {
        bool prefix = false;
        for (const key_bytes& k : keys) prefix = prefix || k.bytes.starts_with(typed_);
        if (prefix) return std::nullopt;
      }
      typed_.erase(0, 1);
    }
    return std::nullopt;
  }

  std::optional<play_key> take_signal() {
    unsigned char sig = 0;
    std::optional<play_key> key;
    while (::read(signal_pipe[0], &sig, 1) == 1) {
      if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
        close();
        static_cast<void>(std::signal(sig, SIG_DFL));
        static_cast<void>(std::raise(sig));
        std::_Exit(128 + sig);  // only if the signal is blocked
      }
      if (sig == SIGTSTP) {
        put_back();
        static_cast<void>(std::signal(SIGTSTP, SIG_DFL));
        static_cast<void>(std::raise(SIGTSTP));  // stops here until continued
        struct sigaction action {};
        action.sa_handler = on_play_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTSTP, &action, nullptr);
        set_up();
      } else if (sig == SIGCONT) {
        set_up();
      }
      key = play_key::redraw;
    }
    return key;
  }

  int keys_ = -1;
  termios saved_{};
  struct sigaction old_actions_[std::size(play_signals)]{};
  std::string typed_;
};

// Standard input copied to an unnamed temporary file, which is read again for every step back;
// its name under /dev/fd opens it anew from its start.
std::optional<std::string> spool_standard_input(std::FILE*& spool, std::ostream& err) {
  const auto cannot_keep = [&] {
    const int error = errno;
    fail(err, system_failure(file_failure::step::keep, standard_input_name, error));
    return std::nullopt;
  };
  spool = std::tmpfile();
  if (spool == nullptr) return cannot_keep();
  char chunk[65536];
  for (ssize_t got; (got = ::read(STDIN_FILENO, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || std::fwrite(chunk, 1, static_cast<std::size_t>(got), spool) !=
                       static_cast<std::size_t>(got))
      return cannot_keep();
  }
  if (std::fflush(spool) != 0) return cannot_keep();
  return "/dev/fd/" + std::to_string(::fileno(spool));
}

}  // namespace

int play_main(const std::string& file, const std::array<std::uint8_t, 4>& greys,
              std::ostream& err) {
  if (::isatty(STDOUT_FILENO) == 0)
    return fail(err,
                "play: standard output is not a terminal (rqv html FILE makes a page that plays "
                "the movie in a browser)");
  std::FILE* spool = nullptr;
  std::string name = file;
  if (file == standard_stream) {
    const auto spooled = spool_standard_input(spool, err);
    if (!spooled) {
      if (spool != nullptr)
        static_cast<void>(std::fclose(spool));  // a temporary file: nothing to keep
      return exit_failed;
    }
    name = *spooled;
  }
  // What the player says goes to standard error once the terminal is back as it was.
  std::ostringstream said;
  int status = exit_failed;
  {
    tty terminal;
    if (const auto failed = terminal.open())
      said << "rqv: play: " << describe(*failed) << '\n';
    else
      status = play(name, greys, terminal, said);
  }
  if (spool != nullptr) static_cast<void>(std::fclose(spool));  // read only: nothing to lose
  std::string text = said.str();
  // Standard input is named as such, not by its temporary file's name.
  if (file == standard_stream)
    for (std::size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), input_name(file));
  err << text;
  return status;
}

}  // namespace rqv
