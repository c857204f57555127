// rqv make --preview in real browsers (Debian's chromium and firefox-esr, headless): the page,
// opened at #frame=K, shows in its source pane ffmpeg's grey frame K at the movie's size, and in
// its movie pane the four greys of the movie's frame K. The test reads both canvases through a
// small script it adds to a copy of the page; the page itself has no hook for it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rqv/format.h"
#include "tests/support/firefox.h"
#include "tests/support/movies.h"
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::testing::temp_dir;

struct pipe_closer {
  void operator()(std::FILE* f) const { static_cast<void>(pclose(f)); }
};

// A command's standard output, whole.
std::string output_of(const std::string& command) {
  const std::unique_ptr<std::FILE, pipe_closer> pipe(popen(command.c_str(), "r"));
  std::string text;
  if (!pipe) return text;
  char block[65536];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, pipe.get())) > 0) text.append(block, n);
  return text;
}

// How the test goes to frame k: the page's address (#frame=k), or, from frame 0, the scrub bar
// or the frame box as a user moves or types in them.
enum class way { address, scrub, frame_box };

// What the test adds to the page to move a control to frame k, in the way the user does.
std::string move_script(way how, int k) {
  if (how == way::address) return "";
  const std::string id = how == way::scrub ? "scrub" : "frame";
  const std::string event = how == way::scrub ? "input" : "change";
  return "(function move() {\n"
         "  const c = document.getElementById('counter');\n"
         "  if (!c || c.textContent.split(' of ')[0] !== '0') return setTimeout(move, 10);\n"
         "  const e = document.getElementById('" +
         id + "');\n  e.value = " + std::to_string(k) + ";\n  e.dispatchEvent(new Event('" + event +
         "'));\n})();\n";
}

// The script the test adds: once the page shows frame k, both canvases' greys, in hex, one line
// each, in a <pre id="test-pixels">.
std::string reader_script(way how, int k) {
  return "<script>\n" + move_script(how, k) +
         "(function wait() {\n"
         "  const c = document.getElementById('counter');\n"
         "  if (!c || c.textContent.split(' of ')[0] !== '" +
         std::to_string(k) +
         "') return setTimeout(wait, 10);\n"
         "  const out = document.createElement('pre');\n"
         "  out.id = 'test-pixels';\n"
         "  out.textContent = ['source', 'movie'].map((id) => {\n"
         "    const cv = document.getElementById(id);\n"
         "    const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;\n"
         "    let s = '';\n"
         "    for (let i = 0; i < d.length; i += 4) s += (d[i] < 16 ? '0' : '') + "
         "d[i].toString(16);\n"
         "    return s;\n"
         "  }).join(' ');\n"
         "  document.body.appendChild(out);\n"
         "})();\n</script>\n";
}

// A copy of the page with the reader script added, and the address that opens it at frame k (or
// at frame 0, from which the script moves to k).
std::string reading_page(const temp_dir& dir, const std::string& page, int k, way how) {
  std::ifstream in(page, std::ios::binary);
  std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  html.insert(html.rfind("</body>"), reader_script(how, k));
  const std::string copy =
      dir.file("read-" + std::to_string(k) + "-" + std::to_string(static_cast<int>(how)) + ".html");
  std::ofstream(copy, std::ios::binary) << html;
  return "file://" + copy + "#frame=" + std::to_string(how == way::address ? k : 0);
}

// The panes' greys from the reader's text: one line of hex for each.
std::vector<std::vector<std::uint8_t>> panes_from(const std::string& text) {
  std::istringstream hex(text);
  std::vector<std::vector<std::uint8_t>> panes;
  std::string line;
  while (hex >> line) {
    std::vector<std::uint8_t> greys;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
      greys.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    panes.push_back(std::move(greys));
  }
  return panes;
}

// The page at frame k in headless Chromium: the source pane's greys and the movie pane's.
std::vector<std::vector<std::uint8_t>> panes_at(const temp_dir& dir, const std::string& page, int k,
                                                way how = way::address) {
  const std::string url = reading_page(dir, page, k, how);
  const std::string home = dir.file("home");
  fs::create_directories(home);
  const std::string dom = output_of(
      "HOME='" + home + "' XDG_CONFIG_HOME='" + home + "' XDG_CACHE_HOME='" + home +
      "' timeout 120 " CHROMIUM
      " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
      "--disable-component-update --disable-sync --user-data-dir='" +
      home + "/profile-" + std::to_string(k) + "-" + std::to_string(static_cast<int>(how)) +
      "' --virtual-time-budget=10000 --dump-dom '" + url + "' 2>/dev/null");
  const std::size_t at = dom.find("<pre id=\"test-pixels\">");
  if (at == std::string::npos) return {};
  return panes_from(dom.substr(at + 22, dom.find("</pre>", at) - at - 22));
}

// The same in Firefox, one browser for all the visits of a test.
std::vector<std::vector<std::uint8_t>> panes_at(reelquad::testing::firefox& b, const temp_dir& dir,
                                                const std::string& page, int k, way how) {
  if (!b.navigate(reading_page(dir, page, k, how))) return {};
  return panes_from(
      b.wait_for("(document.getElementById('test-pixels') || { textContent: '' }).textContent"));
}

const std::string clip_name = (fs::path(REELQUAD_FIXTURES) / "make" / "h264_16x9.mp4").string();

// The movie pane of a page: each pixel in the shade of the movie's level there.
void expect_movie_pane(const std::vector<std::uint8_t>& pane,
                       const reelquad::testing::movie_frames& m, int k,
                       const std::array<std::uint8_t, 4>& shade) {
  const std::int32_t w = m.stream.width, h = m.stream.height;
  ASSERT_EQ(pane.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < pane.size(); ++i) {
    const auto x = static_cast<std::int32_t>(i % static_cast<std::size_t>(w));
    const auto y = static_cast<std::int32_t>(i / static_cast<std::size_t>(w));
    ASSERT_EQ(pane[i], shade[reelquad::testing::level(m.frames[k], w, x, y)]) << i;
  }
}

#define SKIP_WITHOUT_CHROMIUM()                                                             \
  if (std::string(CHROMIUM).empty())                                                        \
  GTEST_SKIP() << "Chromium is not installed (Debian's chromium package): the page is not " \
                  "tried in a browser"

using panes_of =
    std::function<std::vector<std::vector<std::uint8_t>>(const std::string& page, int k, way how)>;

// The preview of the clip, opened at several frames in the ways a user goes there: the source pane
// shows ffmpeg's grey frame, the movie pane the movie's frame.
void expect_preview_panes(const temp_dir& dir, const panes_of& panes_at) {
  const std::string& clip = clip_name;
  const std::string movie = dir.file("clip.rqv"), page = dir.file("clip.html");
  const auto made =
      reelquad::testing::run_rqv({"make", clip, "-q", "-o", movie, "--preview", page});
  ASSERT_EQ(made.status, 0) << made.err;
  // The summary names the page as well as the movie.
  EXPECT_TRUE(made.out.starts_with(movie + ": ") &&
              made.out.ends_with(", preview page " + page + "\n"))
      << made.out;
  const reelquad::testing::movie_frames m = reelquad::testing::read_movie(movie);
  const std::int32_t w = m.stream.width, h = m.stream.height;
  ASSERT_EQ(m.frames.size(), 10u);
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const std::string ffmpeg =
      output_of("ffmpeg -v error -nostdin -i '" + clip + "' -vf fps=10,scale=" + std::to_string(w) +
                ":" + std::to_string(h) + ":flags=area -f rawvideo -pix_fmt gray -");
  ASSERT_EQ(ffmpeg.size(), 10 * pixels);
  const struct {
    int k;
    way how;
  } visits[] = {{0, way::address},
                {4, way::address},
                {9, way::address},
                {7, way::scrub},
                {2, way::frame_box}};
  for (const auto [k, how] : visits) {
    SCOPED_TRACE("frame " + std::to_string(k) +
                 (how == way::scrub       ? " by the scrub bar"
                  : how == way::frame_box ? " by the frame box"
                                          : " by the address"));
    const auto panes = panes_at(page, k, how);
    ASSERT_EQ(panes.size(), 2u);
    ASSERT_EQ(panes[0].size(), pixels);
    int far = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const int theirs = static_cast<std::uint8_t>(ffmpeg[k * pixels + i]);
      if (std::abs(panes[0][i] - theirs) > 2) ++far;
    }
    // The two scalers round differently on a few pixels of the edges between areas.
    EXPECT_LT(far, static_cast<int>(pixels) / 50) << far << " of " << pixels;
    expect_movie_pane(panes[1], m, k, reelquad::level_greys);
  }
}

TEST(MakePreview, SourcePaneIsFfmpegsGreyAndMoviePaneIsTheMovie) {
  SKIP_WITHOUT_CHROMIUM();
  const temp_dir dir;
  expect_preview_panes(
      dir, [&](const std::string& page, int k, way how) { return panes_at(dir, page, k, how); });
}

// The same page in Firefox, driven through WebDriver BiDi.
TEST(MakePreview, SourceAndMoviePanesInFirefox) {
  SKIP_WITHOUT_FIREFOX(FIREFOX);
  const temp_dir dir;
  reelquad::testing::firefox b(FIREFOX, dir.path());
  ASSERT_TRUE(b.ready()) << "Firefox did not start: " << b.failure();
  expect_preview_panes(
      dir, [&](const std::string& page, int k, way how) { return panes_at(b, dir, page, k, how); });
}

// --shades: the movie pane draws each level in the grey asked for it.
TEST(MakePreview, MoviePaneDrawsTheLevelsInTheShadesAsked) {
  SKIP_WITHOUT_CHROMIUM();
  const temp_dir dir;
  const std::string movie = dir.file("clip.rqv"), page = dir.file("clip.html");
  const auto made = reelquad::testing::run_rqv(
      {"make", clip_name, "-q", "-o", movie, "--preview", page, "--shades", "230,150,60,20"});
  ASSERT_EQ(made.status, 0) << made.err;
  const reelquad::testing::movie_frames m = reelquad::testing::read_movie(movie);
  ASSERT_EQ(m.frames.size(), 10u);
  const auto panes = panes_at(dir, page, 4);
  ASSERT_EQ(panes.size(), 2u);
  expect_movie_pane(panes[1], m, 4, {230, 150, 60, 20});
}

}  // namespace
