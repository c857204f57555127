// rqv html: the page it writes, checked in two ways.
//
// In a real browser: headless Chromium opens the page at #frame=K, where the page writes its
// canvas' own pixels into the DOM, and those pixels must be exactly those of rqv png --frame K
// --scale 1 of the same movie, read back here with libpng. The movies: the sample clip after
// reelquad (160 x 100, the delta coders), a movie whose frames take each of the four coders in
// turn, the smallest movie (one frame of 4 x 1), and the coders' movie with a fault part-way,
// whose page must play the frames before the fault and show rqv's own words for it. Skipped, and
// only then, when Chromium is not installed.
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

#include "bytes.h"
#include "command_line.h"
#include "frame_coders.h"
#include "png_pictures.h"
#include "rqv/writer.h"
#include "run.h"
#include "run_rqv.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::packed_bytes;
using reelquad::testing::bytes;
using reelquad::testing::read_file;
using reelquad::testing::read_png;
using reelquad::testing::temp_dir;

using outcome = reelquad::testing::rqv_output;

outcome rqv(std::vector<std::string> args) {
  return reelquad::testing::run_rqv(std::move(args));
}

// ---- movies ------------------------------------------------------------------------------------

struct record {
  std::uint8_t coder_id;
  bytes payload;
};

bytes rqv_file(std::int32_t width, std::int32_t height, std::int32_t rate,
               const std::vector<record>& records) {
  bytes file;
  const auto head = reelquad::file_header();
  const auto block =
      reelquad::stream_block(width, height, static_cast<std::int32_t>(records.size()), rate);
  file.insert(file.end(), head.begin(), head.end());
  file.insert(file.end(), block.begin(), block.end());
  for (const auto& [coder_id, payload] : records) {
    const auto h = reelquad::record_header(coder_id, static_cast<std::int32_t>(payload.size()));
    file.insert(file.end(), h.begin(), h.end());
    file.insert(file.end(), payload.begin(), payload.end());
  }
  return file;
}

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

// Chromium's headless one-shot mode prints the page's DOM once its scripts have run, and exits.
// It runs in a process group of its own, which is killed whole afterwards, so that no renderer
// or helper outlives the test; past the time limit, it is killed unfinished. Its crash handlers
// leave the group (they start sessions of their own) and end by themselves soon after the
// browser: with HOME in the test's directory, their command lines name that directory, which is
// how the test waits for them, and ends any that stay, by their process ids.
constexpr auto browser_time_limit = std::chrono::seconds(60);
constexpr auto helpers_time_limit = std::chrono::seconds(10);

// The processes whose command line mentions `text`.
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const bytes command_line = read_file(entry.path().string() + "/cmdline");
    if (reelquad::testing::text_of(command_line).find(text) != std::string::npos)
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

struct browser_run {
  bool finished = false;  // exited within the time limit
  std::string dom;
};

// Runs Chromium on the URL in one of its one-shot modes (--dump-dom, --screenshot=FILE, with
// --virtual-time-budget=MS or not), with a new empty profile and a window of a fixed size.
browser_run chromium(const std::vector<std::string>& modes, const std::string& url,
                     const temp_dir& dir) {
  static int runs = 0;
  const std::string profile = dir.file("chromium-profile-" + std::to_string(++runs));
  fs::create_directories(profile);
  std::vector<std::string> args = {CHROMIUM,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--window-size=900,640",
                                   "--hide-scrollbars"};
  args.insert(args.end(), modes.begin(), modes.end());
  args.push_back(url);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  browser_run run;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  // The environment, with the browser's home and caches in the test's directory.
  const std::string home = dir.path().string();
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    if (!v.starts_with("HOME=") && !v.starts_with("XDG_CONFIG_HOME=") &&
        !v.starts_with("XDG_CACHE_HOME="))
      environment.emplace_back(v);
  }
  for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="})
    environment.push_back(name + home);
  std::vector<char*> envp;
  for (auto& v : environment) envp.push_back(v.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::close(pipe_ends[0]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  if (child < 0) {
    ::close(pipe_ends[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  ::setpgid(child, child);  // as the child does, whichever runs first

  const auto deadline = std::chrono::steady_clock::now() + browser_time_limit;
  std::array<char, 65536> chunk{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe_ends[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::read(pipe_ends[0], chunk.data(), chunk.size());
    if (got <= 0) {
      run.finished = true;  // the browser closed its output: it is exiting
      break;
    }
    run.dom.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (run.finished && std::chrono::steady_clock::now() < deadline &&
         ::waitpid(child, &status, WNOHANG) == 0)
    ::usleep(20000);
  ::kill(-child, SIGKILL);  // the whole group: the browser if it is still there, and its helpers
  ::waitpid(child, &status, 0);
  wait_for_helpers(home);
  return run;
}

// The text of the element with this id in the dumped DOM, and its opening tag; nothing when the
// element is missing.
struct element {
  std::string tag;
  std::string text;
};

std::optional<element> find_element(const std::string& dom, const std::string& id) {
  const std::size_t at = dom.find("id=\"" + id + "\"");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t open = dom.rfind('<', at);
  const std::size_t end_of_tag = dom.find('>', at);
  const std::size_t close = dom.find("</", end_of_tag);
  if (open == std::string::npos || end_of_tag == std::string::npos || close == std::string::npos)
    return std::nullopt;
  return element{dom.substr(open, end_of_tag + 1 - open),
                 dom.substr(end_of_tag + 1, close - end_of_tag - 1)};
}

bool chromium_present() {
  return std::string(CHROMIUM).size() != 0 && fs::exists(CHROMIUM);
}

struct page_case {
  std::string name;
  std::string movie;
  std::vector<std::int64_t> frames;  // the frames to open the page at
  std::string notice;                // the page's message, or "" for none
};

// Opens the page at each #frame=K and compares its canvas with rqv png's frame K.
void expect_page_shows_frames(const page_case& c, const temp_dir& dir) {
  SCOPED_TRACE(c.name);
  const std::string page = dir.file(c.name + ".html");
  const outcome made = rqv({"html", c.movie, page});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const std::int64_t k : c.frames) {
    SCOPED_TRACE("#frame=" + std::to_string(k));
    const std::string png = dir.file(c.name + "-" + std::to_string(k) + ".png");
    const outcome drawn = rqv({"png", c.movie, png, "--frame", std::to_string(k), "--scale", "1"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const auto expected = read_png(png);
    ASSERT_TRUE(expected);

    const browser_run run =
        chromium({"--dump-dom"}, "file://" + page + "#frame=" + std::to_string(k), dir);
    ASSERT_TRUE(run.finished) << "Chromium did not finish within " << browser_time_limit.count()
                              << " s";
    const auto readout = find_element(run.dom, "readout");
    ASSERT_TRUE(readout) << "no readout in the page's DOM:\n" << run.dom.substr(0, 2000);
    EXPECT_NE(readout->tag.find("data-frame=\"" + std::to_string(k) + "\""), std::string::npos)
        << readout->tag;
    const std::string& hex = readout->text;
    ASSERT_EQ(hex.size(), expected->pixels.size() * 8) << "not the frame's size";
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected->pixels.size(); ++i) {
      const unsigned grey = expected->pixels[i];
      for (std::size_t channel = 0; channel < 4; ++channel) {
        const unsigned shown = std::stoul(hex.substr(8 * i + 2 * channel, 2), nullptr, 16);
        if (shown != (channel == 3 ? 255u : grey)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0u) << "channels that differ from rqv png's frame";

    const auto notice = find_element(run.dom, "notice");
    ASSERT_TRUE(notice);
    if (c.notice.empty()) {
      EXPECT_NE(notice->tag.find("hidden"), std::string::npos) << notice->text;
    } else {
      EXPECT_EQ(notice->tag.find("hidden"), std::string::npos);
      EXPECT_EQ(notice->text, c.notice);
    }
  }
}

TEST(RqvHtmlInChromium, TheCanvasShowsThePixelsOfRqvPng) {
  if (!chromium_present())
    GTEST_SKIP() << "Chromium is not installed (Debian's chromium package): the page is not "
                    "opened in a browser";
  temp_dir dir;
  const std::vector<record> coders = every_coder_records();
  const std::string every_coder = dir.write("coders.rqv", rqv_file(44, 30, 12, coders));
  const std::string smallest = dir.write("small.rqv", rqv_file(4, 1, 0, {{0, {0x1B}}}));
  // The sixth record (run-length) gets a run count of 0: frames 0 to 4 play.
  std::vector<record> broken = coders;
  broken[5].payload[0] = 0;
  const bytes faulty_bytes = rqv_file(44, 30, 12, broken);
  const std::string faulty = dir.write("faulty.rqv", faulty_bytes);
  const outcome checked = rqv({"check", faulty});
  ASSERT_EQ(checked.status, 1);
  // "rqv: PATH: at byte N: bad run count 0": the page shows it after the file's own name.
  const std::string words = checked.err.substr(checked.err.find(": at byte ") + 2);
  ASSERT_EQ(words.rfind("at byte ", 0), 0u) << checked.err;

  const page_case cases[] = {
      {"clip", converted_clip(dir), {0, 1, 22, 44}, ""},
      {"coders", every_coder, {0, 1, 2, 3, 7}, ""},
      {"small", smallest, {0}, ""},
      {"faulty",
       faulty,
       {0, 4},
       "faulty.rqv: " + words.substr(0, words.size() - 1) + ". The 5 frames before it play."},
  };
  for (const page_case& c : cases) expect_page_shows_frames(c, dir);
}

// A frame past the last: the page says so, and shows the last frame.
TEST(RqvHtmlInChromium, AFramePastTheEndIsNamed) {
  if (!chromium_present())
    GTEST_SKIP() << "Chromium is not installed (Debian's chromium package): the page is not "
                    "opened in a browser";
  temp_dir dir;
  const std::string movie = dir.write("coders.rqv", rqv_file(44, 30, 12, every_coder_records()));
  const std::string page = dir.file("coders.html");
  ASSERT_EQ(rqv({"html", movie}).status, 0);
  const browser_run run = chromium({"--dump-dom"}, "file://" + page + "#frame=99", dir);
  ASSERT_TRUE(run.finished);
  const auto asked = find_element(run.dom, "asked");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->text, "No frame 99: the movie holds 8 frames (0 to 7).");
  const auto readout = find_element(run.dom, "readout");
  ASSERT_TRUE(readout);
  EXPECT_NE(readout->tag.find("data-frame=\"7\""), std::string::npos) << readout->tag;
}

// Playing: Chromium's virtual time runs the page's timers without waiting for them, so the frame
// on show after a given time does not depend on the machine's load. Frame k is due k / rate
// seconds from the start, and the movie starts again after its last frame; a movie that gives
// rate 0 plays at 10. The page starts playing a little after the virtual clock does, and stops a
// little after the budget (some tens of milliseconds either way), so the frame may be one off;
// any other pace, or no loop, is further off than that.
TEST(RqvHtmlInChromium, PlaysAtTheMoviesRateAndLoops) {
  if (!chromium_present())
    GTEST_SKIP() << "Chromium is not installed (Debian's chromium package): the page is not "
                    "opened in a browser";
  temp_dir dir;
  const std::string clip = converted_clip(dir);  // 45 frames, 15 per second
  const std::string no_rate = dir.write("no-rate.rqv", rqv_file(44, 30, 0, every_coder_records()));
  const struct {
    std::string movie;
    int milliseconds;
    int frame;
  } cases[] = {
      {clip, 1033, 15},    // 15.5 frames in
      {clip, 2033, 30},    // 30.5
      {clip, 3500, 7},     // 52.5: the second time round
      {no_rate, 1050, 2},  // 10.5 at 10 per second, 8 frames a lap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movie + " after " + std::to_string(c.milliseconds) + " ms");
    const std::string page = dir.file("playing.html");
    ASSERT_EQ(rqv({"html", "-f", c.movie, page}).status, 0);
    const browser_run run =
        chromium({"--virtual-time-budget=" + std::to_string(c.milliseconds), "--dump-dom"},
                 "file://" + page, dir);
    ASSERT_TRUE(run.finished);
    const auto counter = find_element(run.dom, "counter");
    ASSERT_TRUE(counter);
    ASSERT_EQ(counter->text.rfind("frame ", 0), 0u) << counter->text;
    const auto shown = rqv::whole_number(
        std::string_view(counter->text).substr(6, counter->text.find(' ', 6) - 6), 0, 1000);
    ASSERT_TRUE(shown) << counter->text;
    EXPECT_LE(std::abs(*shown - c.frame), 1) << counter->text;
  }
}

// The page on the screen, as Chromium draws it: every movie pixel a block of whole device pixels
// of exactly its grey, nothing smoothed. The page says where its canvas lies and at what scale;
// that part of a screenshot must be rqv png's frame at that scale.
TEST(RqvHtmlInChromium, TheScreenShowsSharpPixels) {
  if (!chromium_present())
    GTEST_SKIP() << "Chromium is not installed (Debian's chromium package): the page is not "
                    "opened in a browser";
  temp_dir dir;
  const std::string movie = converted_clip(dir);
  const std::string page = dir.file("clip.html");
  ASSERT_EQ(rqv({"html", movie, page}).status, 0);
  const std::string url = "file://" + page + "#frame=20";
  const browser_run dom = chromium({"--dump-dom"}, url, dir);
  ASSERT_TRUE(dom.finished);
  const auto readout = find_element(dom.dom, "readout");
  ASSERT_TRUE(readout);
  const auto attribute = [&](const std::string& name) {
    const std::size_t at = readout->tag.find("data-" + name + "=\"");
    return at == std::string::npos ? -1 : std::stoi(readout->tag.substr(at + name.size() + 7));
  };
  const int left = attribute("left"), top = attribute("top"), scale = attribute("scale");
  ASSERT_GE(left, 0);
  ASSERT_GE(top, 0);
  ASSERT_GE(scale, 1) << "the window is too small for the movie at 1x";

  const std::string shot = dir.file("shot.png");
  ASSERT_TRUE(chromium({"--screenshot=" + shot}, url, dir).finished);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str())) << image.message;
  image.format = PNG_FORMAT_RGB;
  bytes screen(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, screen.data(), 0, nullptr)) << image.message;

  const std::string frame = dir.file("frame.png");
  ASSERT_EQ(rqv({"png", movie, frame, "--frame", "20", "--scale", std::to_string(scale)}).status,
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

// ---- the command -------------------------------------------------------------------------------

// The text between the opening and the closing tag of <script ... id="ID">.
std::string script_text(const std::string& page, const std::string& id) {
  const auto e = find_element(page, id);
  return e ? e->text : std::string();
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

// The page holds the movie byte for byte (every length of the last base64 group, and the bytes
// after a fault), the decoder, and the facts.
TEST(RqvHtml, ThePageHoldsTheMovieAndTheDecoder) {
  temp_dir dir;
  std::vector<record> broken = every_coder_records();
  broken[6].payload.push_back(0xFF);  // a delta run's skip of 1 past the end of the frame
  const struct {
    const char* name;
    bytes movie;
    const char* facts;
  } cases[] = {
      {"one", rqv_file(4, 1, 0, {{0, {0x1B}}}),
       R"({"file": "one.rqv", "frames": 1, "fault": null})"},
      {"two", rqv_file(4, 2, 0, {{0, {0x1B, 0xE4}}}),
       R"({"file": "two.rqv", "frames": 1, "fault": null})"},
      {"three", rqv_file(12, 1, 30, {{0, {0x1B, 0xE4, 0x00}}}),
       R"({"file": "three.rqv", "frames": 1, "fault": null})"},
      {"faulty", rqv_file(44, 30, 12, broken),
       R"({"file": "faulty.rqv", "frames": 6, "fault": {"kind": 21, "offset": 957, )"
       R"("text": "run of 1 bytes passes the end of the 330-byte frame"}})"},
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
    EXPECT_EQ(script_text(r.out, "facts"),
              R"({"file": "standard input", "frames": 2, "fault": null})");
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
      {{"png", "a.rqv", "a.png", "-f"},
       2,
       "rqv: png: unknown option \"-f\" (see \"rqv png --help\")\n",
       ""},
      {{"html", "--help"}, 0, "", "Usage: rqv html FILE [OUT.html] [-f]\n"},
      {{"help", "html"}, 0, "", "Usage: rqv html FILE [OUT.html] [-f]\n"},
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
            R"("fault": null})");
}

}  // namespace
