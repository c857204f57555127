// rqv play: its pace and keys on a clock the test moves, the half blocks it sends, and the player
// in a real terminal (tmux).
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "encode/frame_buffers.h"
#include "files/shown_name.h"
#include "reelquad/run.h"
#include "rqv/reader.h"
#include "rqv/view/play.h"
#include "rqv/writer.h"
#include "tests/support/avi_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/movies.h"
#include "tests/support/png_pictures.h"
#include "tests/support/rqv_tool.h"
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::packed_bytes;
// The helpers of tests/support/rqv_tool.h and those of movies.h, png_pictures.h and temp_dir.h.
using namespace reelquad::testing;
using reelquad::testing::rqv;  // before the namespace rqv, which the directive alone would meet

// ---- play ---------------------------------------------------------------------------------------

// A terminal whose clock moves only to the time of its next key, or to the time the player waits
// for: the frames shown at each time depend on nothing but the movie and the keys.
class scripted_terminal final : public rqv::play_terminal {
 public:
  explicit scripted_terminal(std::vector<std::pair<std::int64_t, rqv::play_key>> keys)
      : keys_(std::move(keys)) {}
  std::int64_t now() override { return now_; }
  std::optional<rqv::play_key> wait(std::optional<std::int64_t> until) override {
    if (next_ < keys_.size() && (!until || keys_[next_].first <= *until)) {
      now_ = std::max(now_, keys_[next_].first);
      return keys_[next_++].second;
    }
    if (until) now_ = std::max(now_, *until);
    return std::nullopt;
  }
  void write(std::string_view text) override {
    // The status line starts after the picture's last reset of colours.
    const std::size_t at = text.rfind("\x1b[0m");
    const std::string status(
        text.substr(at + 4, text.find(' ', text.find(" / ", at) + 3) - at - 4));
    shown.push_back(std::to_string(now_) + ": " + status);
    screens.emplace_back(text);
  }
  std::array<int, 2> size() override { return cells; }
  bool true_colour() override { return true; }

  std::array<int, 2> cells{170, 60};

  std::vector<std::string> shown;  // "time: K / N" for every frame drawn
  std::vector<std::string> screens;

 private:
  std::vector<std::pair<std::int64_t, rqv::play_key>> keys_;
  std::size_t next_ = 0;
  std::int64_t now_ = 0;
};

// The player's pace and keys, on a clock the test moves: frame k of a lap is due k / rate
// seconds after it began (10 frames per second for rate 0), the movie loops, space pauses and
// plays on from the frame shown, the arrows step and wrap, Home and End go to the ends.
TEST(RqvPlay, PaceAndKeysOnTheTerminalsClock) {
  using k = rqv::play_key;
  temp_dir dir;
  std::vector<std::pair<std::uint8_t, bytes>> records;
  for (int i = 0; i < 4; ++i) records.emplace_back(0, bytes(8, static_cast<std::uint8_t>(i)));
  const struct {
    const char* name;
    std::int32_t rate;
    std::vector<std::pair<std::int64_t, k>> keys;
    std::vector<std::string> shown;
  } cases[] = {
      {"playing and looping at 4 per second",
       4,
       {{1100, k::quit}},
       {"0: 1 / 4", "250: 2 / 4", "500: 3 / 4", "750: 4 / 4", "1000: 1 / 4"}},
      {"rate 0 plays at 10", 0, {{250, k::quit}}, {"0: 1 / 4", "100: 2 / 4", "200: 3 / 4"}},
      {"keys",
       4,
       {{300, k::play_pause},
        {310, k::forward},
        {320, k::back},
        {330, k::back},
        {340, k::back},
        {350, k::last},
        {360, k::first},
        {370, k::play_pause},
        {700, k::quit}},
       {"0: 1 / 4", "250: 2 / 4", "300: 2 / 4", "310: 3 / 4", "320: 2 / 4", "330: 1 / 4",
        "340: 4 / 4", "350: 4 / 4", "360: 1 / 4", "370: 1 / 4", "620: 2 / 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = dir.write("m.rqv", rqv_file(8, 4, 4, c.rate, records));
    scripted_terminal terminal(c.keys);
    std::ostringstream err;
    EXPECT_EQ(rqv::play(movie, {255, 171, 85, 0}, terminal, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(terminal.shown, c.shown);
  }
}

// The status line never wraps, which would scroll the picture: on a narrow terminal it keeps the
// parts that fit, the frame counter first.
TEST(RqvPlay, TheStatusLineFitsTheTerminal) {
  temp_dir dir;
  std::vector<std::pair<std::uint8_t, bytes>> records(270, {0, bytes(8, 0x1B)});
  const std::string movie = dir.write("m.rqv", rqv_file(8, 4, 270, 15, records));
  const struct {
    int columns;
    std::string status;
  } cases[] = {
      {5, ""},
      {7, "1 / 270"},
      {30, "1 / 270  0:00.00 / 0:18.00"},
      {40, "1 / 270  0:00.00 / 0:18.00  paused "},
      {100,
       "1 / 270  0:00.00 / 0:18.00  paused   space play/pause, \u2190 \u2192 step, Home End, "
       "q quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    scripted_terminal terminal({{0, rqv::play_key::play_pause}, {1, rqv::play_key::quit}});
    terminal.cells = {c.columns, 12};
    std::ostringstream err;
    ASSERT_EQ(rqv::play(movie, {255, 171, 85, 0}, terminal, err), 0);
    ASSERT_FALSE(terminal.screens.empty());
    const std::string& screen = terminal.screens.back();
    const std::size_t at = screen.rfind("\x1b[0m") + 4;
    EXPECT_EQ(screen.substr(at, screen.size() - at - 3), c.status);
  }
}

// What the terminal is sent for a frame: rows of upper half blocks, each with its foreground
// the upper pixel's grey and its background the lower one's, in the shades given.
TEST(RqvPlay, HalfBlocksOfTheFrame) {
  temp_dir dir;
  // 4 x 2: levels 0 1 2 3 over 3 2 1 0.
  const std::string movie = dir.write("m.rqv", rqv_file(4, 2, 1, 15, {{0, {0x1B, 0xE4}}}));
  scripted_terminal terminal({{0, rqv::play_key::quit}});
  std::ostringstream err;
  ASSERT_EQ(rqv::play(movie, {230, 160, 90, 20}, terminal, err), 0);
  ASSERT_FALSE(terminal.screens.empty());
  const std::string& screen = terminal.screens.front();
  const auto cell = [](int top, int bottom) {
    return "\x1b[38;2;" + std::to_string(top) + ";" + std::to_string(top) + ";" +
           std::to_string(top) + "m\x1b[48;2;" + std::to_string(bottom) + ";" +
           std::to_string(bottom) + ";" + std::to_string(bottom) + "m\u2580";
  };
  EXPECT_NE(screen.find(cell(230, 20) + cell(160, 90) + cell(90, 160) + cell(20, 230)),
            std::string::npos)
      << screen;
}

// rqv play in a real terminal (tmux): the first frame's half blocks in the movie's greys, a key,
// and the terminal put back (the main screen, the cursor, the line settings) after q and after
// SIGTERM, and while stopped by SIGTSTP until SIGCONT. Skipped, and only then, when tmux is not
// installed.
class tmux_server {
 public:
  // Each on a socket of its own, so that one still ending does not stand in a new one's way.
  explicit tmux_server(const temp_dir& dir) {
    static int servers = 0;
    socket_ = dir.file("tmux-" + std::to_string(++servers) + ".socket");
  }
  ~tmux_server() { run("kill-server"); }
  tmux_server(const tmux_server&) = delete;
  tmux_server& operator=(const tmux_server&) = delete;
  // Runs tmux with these arguments; its standard output.
  std::string run(const std::string& args) const {
    const std::string command = "tmux -S '" + socket_ + "' " + args + " 2>/dev/null";
    std::string text;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) text.append(chunk, n);
      ::pclose(p);
    }
    return text;
  }
  // Waits until the pane shows `text` (up to a minute: tmux and the program start under any
  // load); true when it does.
  bool shows(const std::string& text) const { return gives("capture-pane -p", text); }
  // Waits until tmux with these arguments prints `text`, as shows() does.
  bool gives(const std::string& args, const std::string& text) const {
    for (int i = 0; i < 600; ++i) {
      if (run(args).find(text) != std::string::npos) return true;
      ::usleep(100000);
    }
    return false;
  }

 private:
  std::string socket_;
};

// The process under `pid` (itself, its children, theirs, ...) whose name is `name`; 0 for none.
pid_t descendant_named(pid_t pid, const std::string& name) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const bytes comm = read_file(proc + "/comm");
  if (std::string(comm.begin(), comm.end()) == name + "\n") return pid;
  const bytes children = read_file(proc + "/task/" + std::to_string(pid) + "/children");
  std::istringstream list(std::string(children.begin(), children.end()));
  for (pid_t child; list >> child;)
    if (const pid_t found = descendant_named(child, name)) return found;
  return 0;
}

TEST(RqvPlay, InARealTerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed (Debian's tmux package)";
  temp_dir dir;
  const std::string movie = convert(copy_in(dir, fs::path(REELQUAD_SAMPLES) / "sample.avi"));
  const std::string frame = dir.file("frame.png");
  ASSERT_EQ(rqv({"png", movie, frame, "--scale", "1"}).status, 0);
  const auto expected = read_png(frame);
  ASSERT_TRUE(expected);
  const std::string modes = "display -p '#{alternate_on} #{cursor_flag}'";

  for (const std::string quit : {"q", "Escape", "SIGTERM"}) {
    SCOPED_TRACE(quit);
    const bool by_signal = quit == "SIGTERM";
    // An interactive shell, as a user has: the player is a job of its own, which Ctrl-Z stops.
    tmux_server tmux(dir);
    tmux.run("new-session -d -x 170 -y 60 -e COLORTERM=truecolor -e PS1='$ ' 'bash --norc -i'");
    tmux.run("send-keys \"stty -g > '" + dir.file("before") + "'\" Enter");
    tmux.run("send-keys \"" + std::string(RQV_BINARY) + " play '" + movie + "'\" Enter");
    ASSERT_TRUE(tmux.shows(" / 45 ")) << tmux.run("capture-pane -p");
    EXPECT_EQ(tmux.run(modes), "1 0\n");
    // Paused at the first frame: the screen is that frame, two rows to a cell.
    tmux.run("send-keys ' ' Home");
    ASSERT_TRUE(tmux.shows("1 / 45  0:00.00 / 0:03.00  paused"));
    const std::string screen = tmux.run("capture-pane -p -e");
    std::size_t blocks = 0, right = 0;
    int fg = -1, bg = -1;
    std::size_t x = 0, y = 0;
    for (std::size_t at = 0; at < screen.size() && y < 50;) {
      if (screen.compare(at, 2, "\x1b[") == 0) {
        const std::size_t end = screen.find('m', at);
        std::istringstream codes(screen.substr(at + 2, end - at - 2));
        std::vector<int> n;
        for (std::string part; std::getline(codes, part, ';');)
          n.push_back(static_cast<int>(std::strtol(part.c_str(), nullptr, 10)));
        if (n.size() == 5 && n[0] == 38) fg = n[2];
        if (n.size() == 5 && n[0] == 48) bg = n[2];
        at = end + 1;
      } else if (screen.compare(at, 3, "\u2580") == 0) {
        ++blocks;
        if (x < 160 && fg == expected->pixels[2 * y * 160 + x] &&
            bg == expected->pixels[(2 * y + 1) * 160 + x])
          ++right;
        ++x;
        at += 3;
      } else if (screen[at] == '\n') {
        ++y;
        x = 0;
        ++at;
      } else {
        ++at;
      }
    }
    EXPECT_EQ(blocks, 160u * 50u);
    EXPECT_EQ(right, 160u * 50u) << "cells in the greys of rqv png's frame 0";
    tmux.run("send-keys Right");
    EXPECT_TRUE(tmux.shows("2 / 45  0:00.06 / 0:03.00  paused"));

    // Ctrl-Z: stopped, it leaves the terminal to the shell as it was; fg: it takes it again.
    tmux.run("send-keys C-z");
    EXPECT_TRUE(tmux.gives(modes, "0 1\n"));
    EXPECT_TRUE(tmux.shows("Stopped"));
    tmux.run("send-keys fg Enter");
    EXPECT_TRUE(tmux.gives(modes, "1 0\n"));
    EXPECT_TRUE(tmux.shows("2 / 45  0:00.06 / 0:03.00  paused"));

    if (by_signal) {
      const std::string shell = tmux.run("display -p '#{pane_pid}'");
      const pid_t player =
          descendant_named(static_cast<pid_t>(std::strtol(shell.c_str(), nullptr, 10)), "rqv");
      ASSERT_GT(player, 0);
      ASSERT_EQ(::kill(player, SIGTERM), 0);
    } else {
      tmux.run("send-keys " + quit);
    }
    EXPECT_TRUE(tmux.gives(modes, "0 1\n"));
    // The marker is typed split ("fini''shed"), so that the command line echoed on the screen
    // never matches it: only its output, after stty has written the file, does.
    tmux.run("send-keys \"echo status \\$?; stty -g > '" + dir.file("after") +
             "'; echo fini''shed\" Enter");
    ASSERT_TRUE(tmux.shows("finished"));
    EXPECT_TRUE(tmux.shows(by_signal ? "status 143" : "status 0"));
    EXPECT_EQ(read_file(dir.file("after")), read_file(dir.file("before")));
  }
}

// Refused, with one line, when standard output is not a terminal.
TEST(RqvPlay, RefusedWithoutATerminal) {
  temp_dir dir;
  const std::string movie = dir.write("m.rqv", rqv_file(8, 4, 1, 15, {{0, bytes(8, 0x1B)}}));
  const auto r = reelquad::testing::run_child({RQV_BINARY, "play", movie}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "rqv: play: standard output is not a terminal (rqv html FILE makes a page that plays "
            "the movie in a browser)\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
