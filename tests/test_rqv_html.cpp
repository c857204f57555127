// rqv html: the page it writes, checked in two ways.
//
// In a real browser: headless Chromium, driven through its DevTools protocol, opens the page,
// goes to frame K (by the address, the scrub bar, the keys or the frame box) and its canvas' own
// pixels must be exactly those of rqv png --frame K --scale 1 of the same movie, read back here
// with libpng. The page's clock is one the test moves, so nothing depends on the machine's speed.
// The movies: the sample clip after reelquad (160 x 100, the delta coders), a movie whose frames
// take each of the four coders in turn, the smallest movie (one frame of 4 x 1), and the coders'
// movie with a fault part-way, whose page must play the frames before the fault and show rqv's own
// words for it. The same pages open in Firefox ESR as well, driven through WebDriver BiDi with the
// same clock (tests/support/firefox.h). Skipped, and only then, when the browser is not installed.
//
// As a command: the page's name, the files it will not replace, the movies it refuses, the
// warning for a fault, and what the page holds (the movie byte for byte, the decoder, a title and
// facts that no file name can break out of).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "encode/frame_coders.h"
#include "reelquad/run.h"
#include "rqv/command_line.h"
#include "rqv/writer.h"
#include "tests/support/bytes.h"
#include "tests/support/firefox.h"
#include "tests/support/json_text.h"
#include "tests/support/png_pictures.h"
#include "tests/support/rqv_tool.h"
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::packed_bytes;
using reelquad::testing::bytes;
using reelquad::testing::json_field;
using reelquad::testing::json_quote;
using reelquad::testing::read_file;
using reelquad::testing::read_png;
using reelquad::testing::temp_dir;

using reelquad::testing::outcome;
using reelquad::testing::rqv;
using reelquad::testing::rqv_file;
using record = reelquad::testing::movie_record;

// ---- movies ------------------------------------------------------------------------------------

// Eight frames of 44 x 30 (rows of 11 bytes, so runs and literals cross the ends of rows), each
// coded by the project's own coders with coder_id 0, 1, 2, 3, 0, 1, 2, 3: noise stored; bands
// in runs; rectangles changed over the frame before in delta runs; scattered bytes changed in
// skip-and-literal form.
std::vector<record> every_coder_records() {
  constexpr std::int32_t width = 44, height = 30, n = width * height / 4;
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> byte(0, 255);
  packed_bytes previous{};
  packed_bytes frame{};
  std::vector<record> records;
  for (int k = 0; k < 8; ++k) {
    const auto coder = static_cast<std::uint8_t>(k % 4);
    switch (coder) {
      case 0:
        for (std::int32_t i = 0; i < n; ++i) frame[i] = static_cast<std::uint8_t>(byte(rng));
        break;
      case 1:
        for (std::int32_t i = 0; i < n; ++i)
          frame[i] = static_cast<std::uint8_t>(0x55 * ((i / 37 + k) % 4));
        break;
      case 2:
        for (std::int32_t y = 5 + k; y < 20 + k; ++y)
          for (std::int32_t x = 2; x < 7; ++x)
            frame[y * 11 + x] = static_cast<std::uint8_t>(0x1B * k);
        break;
      default:
        for (int i = 0; i < 40; ++i) frame[static_cast<std::size_t>(byte(rng)) % n] = 0xE4;
    }
    bytes payload(reelquad::max_packed_length);
    std::int32_t length = n;
    if (coder == reelquad::coder_stored) {
      std::copy_n(frame.begin(), n, payload.begin());
      previous = frame;
    } else if (coder == reelquad::coder_run_length) {
      length = reelquad::encode_run_length(frame, previous, n, payload);
    } else if (coder == reelquad::coder_delta_run) {
      length = reelquad::encode_delta_run(frame, previous, n, payload);
    } else {
      length = reelquad::encode_skip_literal(frame, previous, n, payload);
    }
    payload.resize(static_cast<std::size_t>(length));
    records.push_back({coder, payload});
  }
  return records;
}

// The sample clip after reelquad: 45 frames of 160 x 100.
std::string converted_clip(const temp_dir& dir) {
  const fs::path clip = fs::path(REELQUAD_SAMPLES) / "sample.avi";
  const std::string copy = dir.file("clip.avi");
  fs::copy_file(clip, copy, fs::copy_options::overwrite_existing);
  std::ostringstream out, err;
  const std::vector<std::string> args{"reelquad", copy};
  EXPECT_EQ(reelquad::run(args, out, err), 0) << err.str();
  return copy + ".rqv";
}

// ---- pictures ----------------------------------------------------------------------------------

// ---- the browser -------------------------------------------------------------------------------

// Headless Chromium driven through its DevTools protocol over a pipe (--remote-debugging-pipe:
// it reads commands on descriptor 3 and writes replies and events on descriptor 4, each a JSON
// text ended by a NUL byte). The test opens the page in a tab, runs expressions in it, presses
// keys and takes screenshots, as a user's browser would be driven; the page itself has nothing
// for the test.
//
// Before the page's own script, the test adds one of its own to the tab (test_script below):
// - the page's clock, performance.now() and setTimeout(), becomes one that the test moves
//   (advance(ms) runs the timers due on the way, in order), so that what the page shows after
//   a given time depends on nothing but that time;
// - the decoder's exports are wrapped so that every frame it gives is counted (frames_decoded).
//
// The browser runs in a process group of its own, which is killed whole afterwards, so that no
// renderer or helper outlives the test. Its crash handlers leave the group (they start sessions
// of their own) and end by themselves soon after the browser: with HOME in the test's directory,
// their command lines name that directory, which is how the test waits for them, and ends any
// that stay, by their process ids.
constexpr auto browser_time_limit = std::chrono::seconds(60);
constexpr auto helpers_time_limit = std::chrono::seconds(10);

constexpr std::string_view test_script = R"js(
(() => {
  const realNow = performance.now.bind(performance);
  let now = 0, serial = 0;
  const timers = new Map();
  Object.defineProperty(performance, "now", { value: () => now });
  window.setTimeout = (f, ms, ...args) => {
    // Browsers count timers' delays in whole milliseconds.
    timers.set(++serial, { at: now + Math.max(0, Math.trunc(Number(ms) || 0)), f, args });
    return serial;
  };
  window.clearTimeout = (id) => timers.delete(id);
  const test = { frames_decoded: 0, realNow };
  // Runs the timers due up to `ms` from now, in order; a page that keeps setting timers for the
  // time it is at would never let the clock move on, and fails here instead.
  test.advance = (ms) => {
    const end = now + ms;
    for (let runs = 0;; runs++) {
      if (runs === 100000) throw new Error("timers that never let the clock move on");
      let first = null;
      for (const [id, t] of timers)
        if (t.at <= end && (first === null || t.at < timers.get(first).at)) first = id;
      if (first === null) break;
      const t = timers.get(first);
      timers.delete(first);
      now = Math.max(now, t.at);
      t.f(...t.args);
    }
    now = end;
  };
  const counted = (exports) => {
    const wrapped = { ...exports };
    wrapped.rqv_step = () => {
      const event = exports.rqv_step();
      if (event === 2) test.frames_decoded++;
      return event;
    };
    return wrapped;
  };
  const Instance = WebAssembly.Instance;
  WebAssembly.Instance = function (module, imports) {
    return { exports: counted(new Instance(module, imports).exports) };
  };
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async (code, imports) => {
    const made = await instantiate(code, imports);
    return { module: made.module, instance: { exports: counted(made.instance.exports) } };
  };
  window.__test = test;
})();
)js";

// The command line of the process /proc/PID, or as much of it as could be read: the process may
// end while it is read, which is no error here.
std::string command_line(const std::string& process) {
  const int fd = ::open((process + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  std::array<char, 4096> chunk{};
  for (ssize_t got; (got = ::read(fd, chunk.data(), chunk.size())) > 0;)
    text.append(chunk.data(), static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// The processes whose command line mentions `text`.
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (command_line(entry.path().string()).find(text) != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

void wait_for_helpers(const std::string& dir) {
  const auto deadline = std::chrono::steady_clock::now() + helpers_time_limit;
  while (!processes_naming(dir).empty() && std::chrono::steady_clock::now() < deadline)
    ::usleep(50000);
  for (const pid_t pid : processes_naming(dir)) ::kill(pid, SIGKILL);
}

// Waits until the page in the browser has drawn its first frame or said why not.
template <class driven>
bool page_shown(driven& b) {
  const auto deadline = std::chrono::steady_clock::now() + browser_time_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (b.evaluate("String(document.readyState === 'complete' && "
                   "(document.getElementById('counter').textContent !== '' || "
                   "!document.getElementById('notice').hidden))") == "true")
      return true;
    ::usleep(50000);
  }
  return false;
}

bool chromium_present() {
  return std::string(CHROMIUM).size() != 0 && fs::exists(CHROMIUM);
}

// One browser with one tab, driven through the protocol.
class browser {
 public:
  explicit browser(const temp_dir& dir) : home_(dir.path().string()) {
    static int runs = 0;
    const std::string profile = dir.file("chromium-profile-" + std::to_string(++runs));
    fs::create_directories(profile);
    start(profile);
    if (child_ <= 0) return;
    const auto target = command("Target.createTarget", R"({"url": "about:blank"})");
    const auto target_id = json_field(target, "targetId");
    if (!target_id) return;
    const auto attached =
        command("Target.attachToTarget",
                R"({"targetId": )" + json_quote(*target_id) + R"(, "flatten": true})");
    const auto session = json_field(attached, "sessionId");
    if (!session) return;
    session_ = *session;
    command("Page.enable", "{}");
    command("Page.addScriptToEvaluateOnNewDocument",
            R"({"source": )" + json_quote(test_script) + "}");
    ready_ = true;
  }
  ~browser() {
    if (child_ > 0) {
      ::kill(-child_, SIGKILL);  // the whole group: the browser and its helpers
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
    if (to_browser_ >= 0) ::close(to_browser_);
    if (from_browser_ >= 0) ::close(from_browser_);
    wait_for_helpers(home_);
  }
  browser(const browser&) = delete;
  browser& operator=(const browser&) = delete;

  bool ready() const { return ready_; }

  // Opens the URL in the tab and waits until the page has drawn its first frame or said why
  // not.
  bool open(const std::string& url) {
    // By way of an empty page, so that a URL that differs only in its #fragment loads anew.
    command("Page.navigate", R"({"url": "about:blank"})");
    command("Page.navigate", R"({"url": )" + json_quote(url) + "}");
    return page_shown(*this);
  }

  // The value of a JavaScript expression in the page, which must give a string; the text of the
  // exception or of the failure otherwise.
  std::string evaluate(const std::string& expression) {
    const std::string reply =
        command("Runtime.evaluate", R"({"expression": )" + json_quote(expression) +
                                        R"(, "returnByValue": true, "awaitPromise": true})");
    const std::size_t result = reply.find("\"result\":{\"result\":");
    if (result == std::string::npos || reply.find("\"exceptionDetails\"") != std::string::npos)
      return "error: " + reply.substr(0, 500);
    return json_field(reply.substr(result), "value").value_or("no string: " + reply.substr(0, 500));
  }

  // A key pressed and let go, as the keyboard gives it to the page.
  void press(std::string_view key, std::string_view code, int key_code) {
    const std::string what = R"(, "key": )" + json_quote(key) + R"(, "code": )" + json_quote(code) +
                             R"(, "windowsVirtualKeyCode": )" + std::to_string(key_code);
    // A key that types a character gives it as text, as a keyboard does.
    const std::string text = key.size() == 1 ? R"(, "text": )" + json_quote(key) : "";
    command("Input.dispatchKeyEvent", R"({"type": "keyDown")" + what + text + "}");
    command("Input.dispatchKeyEvent", R"({"type": "keyUp")" + what + "}");
  }

  // The page as the screen shows it, as a PNG.
  bytes screenshot();

 private:
  void start(const std::string& profile);

  // Sends a command of the tab (of the browser before the tab is attached) and returns its
  // reply; empty past the time limit.
  std::string command(const std::string& method, const std::string& params) {
    const int id = ++last_id_;
    std::string message = R"({"id": )" + std::to_string(id) + R"(, "method": )" +
                          json_quote(method) + R"(, "params": )" + params;
    if (!session_.empty()) message += R"(, "sessionId": )" + json_quote(session_);
    message += '}';
    message += '\0';
    for (std::size_t sent = 0; sent < message.size();) {
      const ssize_t n = ::write(to_browser_, message.data() + sent, message.size() - sent);
      if (n <= 0) return {};
      sent += static_cast<std::size_t>(n);
    }
    const std::string reply_start = R"({"id":)" + std::to_string(id) + ",";
    const auto deadline = std::chrono::steady_clock::now() + browser_time_limit;
    for (;;) {
      for (std::size_t end; (end = received_.find('\0')) != std::string::npos;) {
        std::string one = received_.substr(0, end);
        received_.erase(0, end + 1);
        if (one.starts_with(reply_start)) return one;  // others are events, or older replies
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{from_browser_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::array<char, 65536> chunk{};
      const ssize_t got = ::read(from_browser_, chunk.data(), chunk.size());
      if (got <= 0) return {};
      received_.append(chunk.data(), static_cast<std::size_t>(got));
    }
  }

  std::string home_;
  pid_t child_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int last_id_ = 0;
  std::string session_;
  std::string received_;
  bool ready_ = false;
};

void browser::start(const std::string& profile) {
  std::vector<std::string> args = {CHROMIUM,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile,
                                   "--window-size=900,640",
                                   "--hide-scrollbars",
                                   "about:blank"};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment, with the browser's home and caches in the test's directory.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    if (!v.starts_with("HOME=") && !v.starts_with("XDG_CONFIG_HOME=") &&
        !v.starts_with("XDG_CACHE_HOME="))
      environment.emplace_back(v);
  }
  for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="})
    environment.push_back(name + home_);
  std::vector<char*> envp;
  for (auto& v : environment) envp.push_back(v.data());
  envp.push_back(nullptr);

  int commands[2], replies[2];
  if (::pipe(commands) != 0 || ::pipe(replies) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    // Descriptors 3 and 4 may be among the four: move them out of the way first.
    const int in = ::fcntl(commands[0], F_DUPFD, 10), out = ::fcntl(replies[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) != 3 || ::dup2(out, 4) != 4) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(replies[1]);
  to_browser_ = commands[1];
  from_browser_ = replies[0];
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  ::setpgid(child, child);  // as the child does, whichever runs first
  child_ = child;
}

bytes from_base64(const std::string& text) {
  static const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  bytes out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const std::size_t d = digits.find(c);
    if (d == std::string::npos) continue;  // line breaks and padding
    bits = bits << 6 | static_cast<std::uint32_t>(d);
    if (++held == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      held = 0;
    }
  }
  if (held == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  } else if (held == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  }
  return out;
}

bytes browser::screenshot() {
  return from_base64(
      json_field(command("Page.captureScreenshot", R"({"format": "png"})"), "data").value_or(""));
}

// Firefox with the test's script added to every page, opened as the Chromium tab opens them.
class firefox_tab {
 public:
  explicit firefox_tab(const temp_dir& dir) : b_(FIREFOX, dir.path()) {
    ready_ = b_.ready() && b_.add_script(test_script);
  }
  bool ready() const { return ready_; }
  const std::string& failure() const { return b_.failure(); }
  bool open(const std::string& url) { return b_.navigate(url) && page_shown(*this); }
  std::string evaluate(const std::string& expression) { return b_.evaluate(expression); }

 private:
  reelquad::testing::firefox b_;
  bool ready_ = false;
};

// Expressions the tests run in the page.
constexpr std::string_view canvas_hex =
    "(() => { const c = document.getElementById('screen');"
    "  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
    "  let s = ''; for (const v of d) s += (v < 16 ? '0' : '') + v.toString(16); return s; })()";

template <class driven>
std::string text_of_element(driven& b, const std::string& id) {
  return b.evaluate("document.getElementById('" + id + "').textContent");
}

// Moves the scrub bar to frame k, as dragging it does.
template <class driven>
std::string scrub_to(driven& b, std::int64_t k) {
  return b.evaluate("(() => { const s = document.getElementById('scrub'); s.value = " +
                    std::to_string(k) + "; s.dispatchEvent(new Event('input')); return ''; })()");
}

// The number of channels of the page's canvas that differ from the picture (greys, one byte a
// pixel): none when the canvas shows exactly rqv png's frame.
template <class driven>
std::size_t canvas_differs(driven& b, const reelquad::testing::grey_image& expected) {
  const std::string hex = b.evaluate(std::string(canvas_hex));
  EXPECT_EQ(hex.size(), expected.pixels.size() * 8)
      << "not the frame's size: " << hex.substr(0, 200);
  if (hex.size() != expected.pixels.size() * 8) return expected.pixels.size() * 4;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
    const unsigned grey = expected.pixels[i];
    for (std::size_t channel = 0; channel < 4; ++channel) {
      const unsigned shown = std::stoul(hex.substr(8 * i + 2 * channel, 2), nullptr, 16);
      if (shown != (channel == 3 ? 255u : grey)) ++differing;
    }
  }
  return differing;
}

// rqv png's frame k of the movie at scale 1, read back.
std::optional<reelquad::testing::grey_image> png_frame(const std::string& movie, std::int64_t k,
                                                       const temp_dir& dir,
                                                       std::vector<std::string> options = {}) {
  const std::string png = dir.file("frame-" + std::to_string(k) + ".png");
  std::vector<std::string> args{"png",     movie, png, "--frame", std::to_string(k),
                                "--scale", "1",   "-f"};
  args.insert(args.end(), options.begin(), options.end());
  const outcome drawn = rqv(args);
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  return read_png(png);
}

#define SKIP_WITHOUT_CHROMIUM()                                                             \
  if (!chromium_present())                                                                  \
  GTEST_SKIP() << "Chromium is not installed (Debian's chromium package): the page is not " \
                  "opened in a browser"

struct page_case {
  std::string name;
  std::string movie;
  std::vector<std::int64_t> frames;  // the frames to show
  std::string notice;                // the page's message, or "" for none
};

// Opens the page at #frame=K for the first K, then goes to each of the others by the scrub bar,
// and compares the canvas with rqv png's frame each time.
template <class driven>
void expect_page_shows_frames(driven& b, const page_case& c, const temp_dir& dir) {
  SCOPED_TRACE(c.name);
  const std::string page = dir.file(c.name + ".html");
  const outcome made = rqv({"html", c.movie, page});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(b.open("file://" + page + "#frame=" + std::to_string(c.frames.front())));
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    const std::int64_t k = c.frames[i];
    SCOPED_TRACE("frame " + std::to_string(k));
    if (i != 0) scrub_to(b, k);
    const auto expected = png_frame(c.movie, k, dir);
    ASSERT_TRUE(expected);
    EXPECT_EQ(canvas_differs(b, *expected), 0u) << "channels that differ from rqv png's frame";
    EXPECT_EQ(b.evaluate("document.getElementById('frame').value"), std::to_string(k));
  }
  EXPECT_EQ(b.evaluate("String(document.getElementById('notice').hidden)"),
            c.notice.empty() ? "true" : "false");
  if (!c.notice.empty()) {
    EXPECT_EQ(text_of_element(b, "notice"), c.notice);
  }
}

// The pages both browsers are tried on, with the frames to show in each, out of order so that the
// scrub bar goes back as well as forward: the sample clip, every coder, the smallest movie, and a
// movie with a fault part-way. Empty, with a failure, when the faulty movie is not refused.
std::vector<page_case> pages_to_show(const temp_dir& dir) {
  const std::vector<record> coders = every_coder_records();
  const std::string every_coder = dir.write("coders.rqv", rqv_file(44, 30, 12, coders));
  const std::string smallest = dir.write("small.rqv", rqv_file(4, 1, 0, {{0, {0x1B}}}));
  // The sixth record (run-length) gets a run count of 0: frames 0 to 4 play.
  std::vector<record> broken = coders;
  broken[5].second[0] = 0;  // the payload
  const bytes faulty_bytes = rqv_file(44, 30, 12, broken);
  const std::string faulty = dir.write("faulty.rqv", faulty_bytes);
  const outcome checked = rqv({"check", faulty});
  // "rqv: PATH: at byte N: bad run count 0": the page shows it after the file's own name.
  const std::size_t at = checked.err.find(": at byte ");
  if (checked.status != 1 || at == std::string::npos) {
    ADD_FAILURE() << "rqv check did not refuse the faulty movie: " << checked.err;
    return {};
  }
  const std::string words = checked.err.substr(at + 2);
  return {
      {"clip", converted_clip(dir), {22, 0, 1, 44, 21, 43}, ""},
      {"coders", every_coder, {0, 1, 2, 3, 7, 6, 0}, ""},
      {"small", smallest, {0}, ""},
      {"faulty",
       faulty,
       {4, 0},
       "faulty.rqv: " + words.substr(0, words.size() - 1) + ". The 5 frames before it play."},
  };
}

TEST(RqvHtmlInChromium, TheCanvasShowsThePixelsOfRqvPng) {
  SKIP_WITHOUT_CHROMIUM();
  temp_dir dir;
  const std::vector<page_case> cases = pages_to_show(dir);
  browser b(dir);
  ASSERT_TRUE(b.ready()) << "Chromium did not start";
  for (const page_case& c : cases) expect_page_shows_frames(b, c, dir);
}

// The same pages in Firefox, driven through WebDriver BiDi, with the same clock of the test's.
TEST(RqvHtmlInFirefox, TheCanvasShowsThePixelsOfRqvPng) {
  SKIP_WITHOUT_FIREFOX(FIREFOX);
  temp_dir dir;
  const std::vector<page_case> cases = pages_to_show(dir);
  firefox_tab b(dir);
  ASSERT_TRUE(b.ready()) << "Firefox did not start: " << b.failure();
  for (const page_case& c : cases) expect_page_shows_frames(b, c, dir);
}

// The screen's greys, as rqv html is told them, are those of rqv png told the same.
TEST(RqvHtmlInChromium, TheShadesOfTheScreen) {
  SKIP_WITHOUT_CHROMIUM();
  temp_dir dir;
  const std::string movie = converted_clip(dir);
  const std::string page = dir.file("shaded.html");
  ASSERT_EQ(rqv({"html", movie, page, "--shades", "230,160,90,20"}).status, 0);
  browser b(dir);
  ASSERT_TRUE(b.ready());
  ASSERT_TRUE(b.open("file://" + page + "#frame=30"));
  const auto expected = png_frame(movie, 30, dir, {"--shades", "230,160,90,20"});
  ASSERT_TRUE(expected);
  EXPECT_EQ(canvas_differs(b, *expected), 0u);
}

// The keys and the controls: space plays and pauses, the arrows step (and wrap), Home and End go
// to the ends, the frame box goes where it is told; the counter reads "K of 0-LAST" with the
// time, counting from 0 as the frame box and #frame=K do. After a button was clicked, the keys
// still reach the player.
TEST(RqvHtmlInChromium, KeysAndControls) {
  SKIP_WITHOUT_CHROMIUM();
  temp_dir dir;
  const std::string movie = converted_clip(dir);  // 45 frames, 15 per second
  const std::string page = dir.file("clip.html");
  ASSERT_EQ(rqv({"html", movie, page}).status, 0);
  browser b(dir);
  ASSERT_TRUE(b.ready());
  ASSERT_TRUE(b.open("file://" + page + "#frame=20"));
  const auto state = [&] {
    return text_of_element(b, "counter") + " " + text_of_element(b, "clock") + " " +
           text_of_element(b, "play");
  };
  EXPECT_EQ(state(), "20 of 0-44 0:01.33 / 0:03.00 Play");
  const struct {
    const char* key;
    const char* code;
    int key_code;
    const char* then;
  } keys[] = {
      {"ArrowRight", "ArrowRight", 39, "21 of 0-44 0:01.40 / 0:03.00 Play"},
      {"ArrowLeft", "ArrowLeft", 37, "20 of 0-44 0:01.33 / 0:03.00 Play"},
      {"End", "End", 35, "44 of 0-44 0:02.93 / 0:03.00 Play"},
      {"ArrowRight", "ArrowRight", 39, "0 of 0-44 0:00.00 / 0:03.00 Play"},
      {"ArrowLeft", "ArrowLeft", 37, "44 of 0-44 0:02.93 / 0:03.00 Play"},
      {"Home", "Home", 36, "0 of 0-44 0:00.00 / 0:03.00 Play"},
      {" ", "Space", 32, "0 of 0-44 0:00.00 / 0:03.00 Pause"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    b.press(k.key, k.code, k.key_code);
    EXPECT_EQ(state(), k.then);
  }
  b.evaluate("(__test.advance(1000), '')");
  EXPECT_EQ(state(), "15 of 0-44 0:01.00 / 0:03.00 Pause");
  b.press(" ", "Space", 32);
  b.evaluate("(__test.advance(1000), '')");
  EXPECT_EQ(state(), "15 of 0-44 0:01.00 / 0:03.00 Play");

  // A click on a button leaves no focus behind it: the next space plays rather than clicking it.
  b.evaluate(
      "(document.getElementById('forward').focus(), "
      "document.getElementById('forward').click(), '')");
  EXPECT_EQ(state(), "16 of 0-44 0:01.06 / 0:03.00 Play");
  b.press(" ", "Space", 32);
  EXPECT_EQ(state(), "16 of 0-44 0:01.06 / 0:03.00 Pause");
  b.press(" ", "Space", 32);

  // The frame box takes a number from 0 and goes there.
  b.evaluate(
      "(() => { const f = document.getElementById('frame'); f.value = '40';"
      " f.dispatchEvent(new Event('change')); return ''; })()");
  EXPECT_EQ(state(), "40 of 0-44 0:02.66 / 0:03.00 Play");
  const auto expected = png_frame(movie, 40, dir);
  ASSERT_TRUE(expected);
  EXPECT_EQ(canvas_differs(b, *expected), 0u);

  // A frame past the last: the page says so, and shows the last frame.
  ASSERT_TRUE(b.open("file://" + page + "#frame=99"));
  EXPECT_EQ(text_of_element(b, "asked"), "No frame 99: the movie holds 45 frames (0 to 44).");
  EXPECT_EQ(state(), "44 of 0-44 0:02.93 / 0:03.00 Play");
}

// Playing, on the clock the test moves: frame k is due k / (rate x speed) seconds from the start,
// and the movie starts again after its last frame; a movie that gives rate 0 plays at 10. The
// times fall half a frame into a frame, as far from either edge as can be.
TEST(RqvHtmlInChromium, PlaysAtTheMoviesRateAndLoops) {
  SKIP_WITHOUT_CHROMIUM();
  temp_dir dir;
  const std::string clip = converted_clip(dir);  // 45 frames, 15 per second
  const std::string no_rate = dir.write("no-rate.rqv", rqv_file(44, 30, 0, every_coder_records()));
  const struct {
    std::string movie;
    const char* speed;
    std::vector<std::pair<int, int>> after;  // milliseconds since the last, frame then shown
  } cases[] = {
      {clip, "1", {{0, 0}, {1033, 15}, {1000, 30}, {1467, 7}}},  // 52.5: the second time round
      {clip, "2", {{0, 0}, {517, 15}, {1000, 0}}},               // 15.5, then 45.5: the first again
      {clip, "0.25", {{0, 0}, {4133, 15}}},
      {no_rate, "1", {{1050, 2}, {800, 2}}},  // 10.5, then 18.5 at 10 per second, 8 frames a lap
  };
  browser b(dir);
  ASSERT_TRUE(b.ready());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movie + " at " + c.speed);
    const std::string page = dir.file("playing.html");
    ASSERT_EQ(rqv({"html", "-f", c.movie, page}).status, 0);
    ASSERT_TRUE(b.open("file://" + page));
    b.evaluate(std::string("(() => { const s = document.getElementById('speed'); s.value = '") +
               c.speed + "'; s.dispatchEvent(new Event('change')); return ''; })()");
    for (const auto& [milliseconds, frame] : c.after) {
      b.evaluate("(__test.advance(" + std::to_string(milliseconds) + "), '')");
      const std::string counter = text_of_element(b, "counter");
      EXPECT_EQ(counter.substr(0, counter.find(' ')), std::to_string(frame))
          << counter << " after " << milliseconds << " ms more";
    }
  }
}

// A long movie: 5,000 frames of 160 x 100. Wherever a jump lands, forward or back, the page
// decodes at most a fixed number of frames for it, not the frames from the start, and shows the
// frame that rqv png draws. The time of each jump, on the machine's real clock, is printed as a
// figure and asserted nowhere.
TEST(RqvHtmlInChromium, JumpsInALongMovieCostAFewFrames) {
  SKIP_WITHOUT_CHROMIUM();
  temp_dir dir;
  const bytes clip = read_file(converted_clip(dir));
  // The clip's records over and over, each one whole, up to 5,000 of them.
  bytes records;
  std::size_t count = 0;
  for (std::size_t at = 30; count < 5000; ++count) {
    if (at + 6 > clip.size()) at = 30;
    const std::size_t length = 6 + (std::size_t{clip[at + 2]} << 8 | clip[at + 3]);
    records.insert(records.end(), clip.begin() + static_cast<std::ptrdiff_t>(at),
                   clip.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  const auto head = reelquad::file_header();
  bytes movie_bytes(head.begin(), head.end());
  const auto block = reelquad::stream_block(160, 100, 5000, 15);
  movie_bytes.insert(movie_bytes.end(), block.begin(), block.end());
  movie_bytes.insert(movie_bytes.end(), records.begin(), records.end());
  const std::string movie = dir.write("long.rqv", movie_bytes);
  const std::string page = dir.file("long.html");
  ASSERT_EQ(rqv({"html", movie, page}).status, 0);
  browser b(dir);
  ASSERT_TRUE(b.ready());
  ASSERT_TRUE(b.open("file://" + page + "#frame=0"));

  std::mt19937 rng(27);
  std::uniform_int_distribution<std::int64_t> anywhere(0, 4999);
  std::vector<std::int64_t> jumps = {4999, 0, 4998, 2500, 2499, 31, 32, 33, 4000};
  for (int i = 0; i < 40; ++i) jumps.push_back(anywhere(rng));
  double slowest = 0, total = 0;
  int most_frames = 0;
  for (const std::int64_t k : jumps) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const std::string measured = b.evaluate(
        "(() => { const before = __test.frames_decoded, t = __test.realNow();"
        " const s = document.getElementById('scrub'); s.value = " +
        std::to_string(k) +
        ";"
        " s.dispatchEvent(new Event('input'));"
        " return (__test.frames_decoded - before) + ' ' + (__test.realNow() - t); })()");
    std::istringstream in(measured);
    int frames = -1;
    double milliseconds = -1;
    in >> frames >> milliseconds;
    ASSERT_GE(frames, 0) << measured;
    most_frames = std::max(most_frames, frames);
    slowest = std::max(slowest, milliseconds);
    total += milliseconds;
    EXPECT_LE(frames, 64) << "frames decoded for one jump";
    EXPECT_EQ(text_of_element(b, "counter"), std::to_string(k) + " of 0-4999");
  }
  for (const std::int64_t k : {std::int64_t{4999}, std::int64_t{1234}, std::int64_t{77}}) {
    scrub_to(b, k);
    const auto expected = png_frame(movie, k, dir);
    ASSERT_TRUE(expected);
    EXPECT_EQ(canvas_differs(b, *expected), 0u) << "frame " << k;
  }
  std::cout << "[ figure   ] " << jumps.size() << " jumps in a movie of 5000 frames: at most "
            << most_frames << " frames decoded for one, mean "
            << total / static_cast<double>(jumps.size()) << " ms, slowest " << slowest << " ms\n";
}

// The page on the screen, as Chromium draws it: every movie pixel a block of whole device pixels
// of exactly its grey, nothing smoothed, at the scale chosen; the 1x button goes back to one
// screen pixel a movie pixel.
TEST(RqvHtmlInChromium, TheScreenShowsSharpPixels) {
  SKIP_WITHOUT_CHROMIUM();
  temp_dir dir;
  const std::string movie = converted_clip(dir);
  const std::string page = dir.file("clip.html");
  ASSERT_EQ(rqv({"html", movie, page}).status, 0);
  browser b(dir);
  ASSERT_TRUE(b.ready());
  ASSERT_TRUE(b.open("file://" + page + "#frame=20"));
  // It opens at the largest scale at which the movie fits the window beside the page's margins
  // (64 pixels across) and its title and controls (200 down), whole on the screen; more than 1x.
  const std::string opened = b.evaluate(
      "(() => { const r = document.getElementById('screen').getBoundingClientRect();"
      " const fits = Math.min(Math.floor((innerWidth - 64) / 160),"
      " Math.floor((innerHeight - 200) / 100));"
      " return document.getElementById('scale').value + ' ' + fits + ' ' +"
      " (r.right <= innerWidth && r.bottom <= innerHeight); })()");
  EXPECT_EQ(opened.substr(opened.find(' ') + 1), opened.substr(0, opened.find(' ')) + " true");
  EXPECT_NE(opened.substr(0, 2), "1 ") << opened;
  for (const int scale : {1, 3, 1}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    if (scale == 3)
      b.evaluate(
          "(() => { const s = document.getElementById('scale'); s.value = '3';"
          " s.dispatchEvent(new Event('change')); return ''; })()");
    else
      b.evaluate("(document.getElementById('actual').click(), '')");
    // Where the canvas lies on the screen, in device pixels, and how many make a movie pixel.
    std::istringstream place(b.evaluate(
        "(() => { const r = document.getElementById('screen').getBoundingClientRect();"
        " const d = devicePixelRatio; return Math.round(r.left * d) + ' ' + Math.round(r.top * d)"
        " + ' ' + Math.round(r.width * d / 160); })()"));
    std::uint32_t left = 0, top = 0, shown_scale = 0;
    place >> left >> top >> shown_scale;
    ASSERT_EQ(shown_scale, static_cast<std::uint32_t>(scale));

    const bytes shot = b.screenshot();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, shot.data(), shot.size()))
        << image.message;
    image.format = PNG_FORMAT_RGB;
    bytes screen(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, screen.data(), 0, nullptr)) << image.message;

    const std::string frame = dir.file("frame.png");
    ASSERT_EQ(
        rqv({"png", movie, frame, "--frame", "20", "--scale", std::to_string(scale), "-f"}).status,
        0);
    const auto expected = read_png(frame);
    ASSERT_TRUE(expected);
    ASSERT_LE(left + expected->width, image.width);
    ASSERT_LE(top + expected->height, image.height);
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < expected->height; ++y)
      for (std::uint32_t x = 0; x < expected->width; ++x) {
        const std::size_t at = 3 * ((top + y) * image.width + left + x);
        const std::uint8_t grey = expected->pixels[y * expected->width + x];
        if (screen[at] != grey || screen[at + 1] != grey || screen[at + 2] != grey) ++differing;
      }
    EXPECT_EQ(differing, 0u) << "screen pixels that differ from rqv png --scale " << scale;
  }
}

// ---- the command -------------------------------------------------------------------------------

// The text of the element with this id in the page, and its opening tag; nothing when the
// element is missing.
struct element {
  std::string tag;
  std::string text;
};

std::optional<element> find_element(const std::string& page, const std::string& id) {
  const std::size_t at = page.find("id=\"" + id + "\"");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t open = page.rfind('<', at);
  const std::size_t end_of_tag = page.find('>', at);
  const std::size_t close = page.find("</", end_of_tag);
  if (open == std::string::npos || end_of_tag == std::string::npos || close == std::string::npos)
    return std::nullopt;
  return element{page.substr(open, end_of_tag + 1 - open),
                 page.substr(end_of_tag + 1, close - end_of_tag - 1)};
}

// The text between the opening and the closing tag of <script ... id="ID">.
std::string script_text(const std::string& page, const std::string& id) {
  const auto e = find_element(page, id);
  return e ? e->text : std::string();
}

// The page holds the movie byte for byte (every length of the last base64 group, and the bytes
// after a fault), the decoder, and the facts.
TEST(RqvHtml, ThePageHoldsTheMovieAndTheDecoder) {
  temp_dir dir;
  std::vector<record> broken = every_coder_records();
  broken[6].second.push_back(0xFF);  // a delta run's skip of 1 past the end of the frame
  const struct {
    const char* name;
    bytes movie;
    const char* facts;
  } cases[] = {
      {"one", rqv_file(4, 1, 0, {{0, {0x1B}}}),
       R"({"file": "one.rqv", "frames": 1, "fault": null, "shades": [255, 171, 85, 0]})"},
      {"two", rqv_file(4, 2, 0, {{0, {0x1B, 0xE4}}}),
       R"({"file": "two.rqv", "frames": 1, "fault": null, "shades": [255, 171, 85, 0]})"},
      {"three", rqv_file(12, 1, 30, {{0, {0x1B, 0xE4, 0x00}}}),
       R"({"file": "three.rqv", "frames": 1, "fault": null, "shades": [255, 171, 85, 0]})"},
      {"faulty", rqv_file(44, 30, 12, broken),
       R"({"file": "faulty.rqv", "frames": 6, "fault": {"kind": 21, "offset": 957, )"
       R"("text": "run of 1 bytes passes the end of the 330-byte frame"}, )"
       R"("shades": [255, 171, 85, 0]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = dir.write(std::string(c.name) + ".rqv", c.movie);
    const outcome r = rqv({"html", movie});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page =
        reelquad::testing::text_of(read_file(dir.file(c.name + std::string(".html"))));
    EXPECT_EQ(from_base64(script_text(page, "movie")), c.movie);
    const bytes module = from_base64(script_text(page, "decoder"));
    ASSERT_GE(module.size(), 8u);
    EXPECT_EQ(bytes(module.begin(), module.begin() + 4), (bytes{0, 'a', 's', 'm'}));
    EXPECT_EQ(script_text(page, "facts"), c.facts);
  }
}

// Standard input in, standard output out: "rqv html -" has no name to give its page, so the page
// goes to standard output, as it does for -o -; it names the movie "standard input".
TEST(RqvHtml, StandardInputAndOutput) {
  temp_dir dir;
  const bytes movie = rqv_file(8, 2, 15, {{0, bytes(4, 0x1B)}, {0, bytes(4, 0xE4)}});
  const std::string path = dir.write("movie.rqv", movie);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"html", "-"}, {"html", "-", "-"}, {"html", "-", "-o", "-"}, {"html", "-o", "-", "-"}}) {
    SCOPED_TRACE(args.size());
    const int saved = ::dup(STDIN_FILENO);
    const int file = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::dup2(file, STDIN_FILENO), STDIN_FILENO);
    const outcome r = rqv(args);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(from_base64(script_text(r.out, "movie")), movie);
    EXPECT_EQ(
        script_text(r.out, "facts"),
        R"({"file": "standard input", "frames": 2, "fault": null, "shades": [255, 171, 85, 0]})");
    EXPECT_NE(r.out.find("<title>standard input</title>"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists("-.html"));
  // A file in, standard output out: the file keeps its name on the page.
  const outcome r = rqv({"html", path, "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(from_base64(script_text(r.out, "movie")), movie);
  EXPECT_NE(r.out.find("<title>movie.rqv</title>"), std::string::npos);
}

TEST(RqvHtml, MessagesAndOutputs) {
  temp_dir dir;
  const bytes good = rqv_file(8, 2, 15, {{0, bytes(4, 0x1B)}, {0, bytes(4, 0xE4)}});
  const std::string movie = dir.write("good.rqv", good);
  const std::string page = dir.file("good.html");

  // The default name, then refused without -f, then replaced with it.
  outcome r = rqv({"html", movie});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string size = std::to_string(fs::file_size(page));
  EXPECT_EQ(r.out, page + ": 2 frames of 8 x 2, 15 frames per second, " + size + " bytes\n");
  const bytes first = read_file(page);
  r = rqv({"html", movie});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rqv: " + page + " exists; not overwritten (-f replaces it)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(page), first);
  for (const char* force : {"-f", "--force"}) {
    r = rqv({"html", force, movie, page});
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // A fault part-way: the page is made, with a warning.
  const std::string cut = dir.write("cut.rqv", bytes(good.begin(), good.end() - 1));
  r = rqv({"html", cut, dir.file("cut page.html")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "rqv: warning: " + cut +
                       ": at byte 49: record cut short: 3 of 4 payload bytes; the page plays the "
                       "1 frame before it and shows the fault\n");
  EXPECT_TRUE(fs::exists(dir.file("cut page.html")));

  // Movies with nothing to show, files that cannot be read or written: nothing is left.
  const std::string missing = dir.file("missing.rqv");
  const std::string first_bad = dir.write("first.rqv", rqv_file(8, 2, 15, {{0, bytes(3, 0)}}));
  const std::string empty = dir.write("empty.rqv", rqv_file(8, 2, 15, {}));
  const std::string no_pixels = dir.write("none.rqv", rqv_file(0, 2, 15, {{0, {}}}));
  const std::string not_rqv = dir.write("text.rqv", bytes(40, 'x'));
  const std::string link = dir.file("link.html");
  fs::create_symlink(movie, link);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } failures[] = {
      {{"html", missing}, "rqv: cannot open " + missing + ": No such file or directory\n"},
      {{"html", first_bad, dir.file("x.html")},
       "rqv: " + first_bad + ": at byte 39: stored payload of 3 bytes for a 4-byte frame\n"},
      {{"html", empty, dir.file("x.html")}, "rqv: " + empty + ": no frames to draw\n"},
      {{"html", no_pixels, dir.file("x.html")},
       "rqv: " + no_pixels +
           ": at byte 16: frame size 0 x 2 is not one this format holds (4 to 160 x 1 to 100, "
           "width a multiple of 4)\n"},
      {{"html", not_rqv, dir.file("x.html")},
       "rqv: " + not_rqv + ": at byte 0: bad tag: not a .rqv file (no \"cyvd\")\n"},
      {{"html", movie, dir.file("no-such-dir/x.html")},
       "rqv: cannot create " + dir.file("no-such-dir/x.html") + ": No such file or directory\n"},
      {{"html", "-f", movie, "/dev/full"}, "rqv: /dev/full: not a regular file; not replaced\n"},
      {{"html", "-f", movie, link},
       "rqv: " + link + ": it is the input file itself; not replaced\n"},
      {{"html", "-f", movie, movie},
       "rqv: " + movie + ": it is the input file itself; not replaced\n"},
  };
  const auto files_before = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = files_before();
  for (const auto& c : failures) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    r = rqv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files_before(), before);
  }
  EXPECT_EQ(read_file(movie), good);
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(RqvHtml, UsageErrorsAndHelp) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out_start;
  } cases[] = {
      {{"html"}, 2, "rqv: html: no FILE given (see \"rqv html --help\")\n", ""},
      {{"html", "a.rqv", "a.html", "b.html"},
       2,
       "rqv: html: unexpected argument \"b.html\" (see \"rqv html --help\")\n",
       ""},
      {{"html", "a.rqv", "--scale", "2"},
       2,
       "rqv: html: unknown option \"--scale\" (see \"rqv html --help\")\n",
       ""},
      {{"info", "a.rqv", "-f"},
       2,
       "rqv: info: unknown option \"-f\" (see \"rqv info --help\")\n",
       ""},
      {{"html", "--help"}, 0, "", "Usage: rqv html FILE [OUT.html] [-f] [--shades W,L,D,B]\n"},
      {{"help", "html"}, 0, "", "Usage: rqv html FILE [OUT.html] [-f] [--shades W,L,D,B]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const outcome r = rqv(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
  }
  EXPECT_NE(rqv({"--help"}).out.find("  html FILE [OUT.html]\n"), std::string::npos);
}

// A file name is text on the page: nothing in it becomes markup or ends the facts' script.
TEST(RqvHtml, FileNamesCannotBreakOutOfThePage) {
  temp_dir dir;
  const std::string name = "<script><b x=\"1\">&'.rqv";
  const std::string movie = dir.write(name, rqv_file(4, 1, 0, {{0, {0x1B}}}));
  const std::string page_file = dir.file("page.html");
  ASSERT_EQ(rqv({"html", movie, page_file}).status, 0);
  const std::string page = reelquad::testing::text_of(read_file(page_file));
  EXPECT_EQ(page.find("<b x"), std::string::npos);
  EXPECT_NE(page.find("<title>&lt;script&gt;&lt;b x=&quot;1&quot;&gt;&amp;&#39;.rqv</title>"),
            std::string::npos);
  EXPECT_EQ(script_text(page, "facts"),
            R"({"file": "\u003cscript\u003e\u003cb x=\"1\"\u003e\u0026'.rqv", "frames": 1, )"
            R"("fault": null, "shades": [255, 171, 85, 0]})");
}

}  // namespace
