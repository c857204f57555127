// rqv make's progress bar, drawn on a captured stream at every update: through runs of two
// passes and more (--levels auto, --max-size) and a batch, its percentage never goes back and
// reaches 100 % once, at the end, when the movies are written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "rqv/make/make_options.h"
#include "rqv/make/make_progress.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::testing::temp_dir;

const fs::path clips = fs::path(REELQUAD_FIXTURES) / "timing";

struct drawn {
  int status = -1;
  std::string err;
  std::vector<std::string> lines;  // each drawing of the bar
  std::vector<int> percents;
};

drawn run_with_bar(std::vector<std::string> args) {
  std::ostringstream out, err;
  drawn d;
  d.status = rqv::make_showing_progress(args, out, err, true, std::chrono::milliseconds(0));
  d.err = err.str();
  std::istringstream lines(d.err);
  std::string line;
  while (std::getline(lines, line, '\r')) {
    const std::size_t bar_end = line.find("] ");
    if (bar_end == std::string::npos) continue;
    d.lines.push_back(line);
    d.percents.push_back(std::stoi(line.substr(bar_end + 2)));
  }
  return d;
}

void expect_one_run_to_100(const drawn& d, const std::string& name) {
  ASSERT_EQ(d.status, 0) << name << ": " << d.err;
  ASSERT_GE(d.percents.size(), 2U) << name;
  for (std::size_t i = 1; i < d.percents.size(); ++i)
    EXPECT_GE(d.percents[i], d.percents[i - 1]) << name << ": " << d.lines[i];
  EXPECT_EQ(d.percents.back(), 100) << name;
  EXPECT_EQ(std::count(d.percents.begin(), d.percents.end(), 100), 1) << name;
}

bool any_line_has(const drawn& d, const std::string& text) {
  return std::any_of(d.lines.begin(), d.lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(MakeProgress, TwoPassesAreOneRun) {
  const temp_dir dir;
  const drawn d = run_with_bar(
      {(clips / "h264_bframes.mp4").string(), "-o", dir.file("levels.rqv"), "--levels", "auto"});
  expect_one_run_to_100(d, "--levels auto");
  EXPECT_TRUE(any_line_has(d, "pass 1 of 2"));
  EXPECT_TRUE(any_line_has(d, "pass 2 of 2"));
  // The first pass writes nothing, and says nothing of it (no "0 KiB").
  EXPECT_FALSE(any_line_has(d, " 0 KiB"));
  for (std::size_t i = 0; i < d.lines.size(); ++i)
    if (d.lines[i].find("pass 1 of 2") != std::string::npos) {
      EXPECT_EQ(d.lines[i].find("KiB"), std::string::npos) << d.lines[i];
    }
  // Halfway through the work when the first pass is over.
  for (std::size_t i = 0; i < d.lines.size(); ++i)
    if (d.lines[i].find("pass 1 of 2") != std::string::npos) {
      EXPECT_LE(d.percents[i], 50);
    }
}

// A clip whose movie is 6.8 KB at the lowest quality and 11.7 KB at the highest, so that the
// budget takes several trials.
TEST(MakeProgress, TheSearchOfMaxSizeIsOneRun) {
  const temp_dir dir;
  const drawn d = run_with_bar({(fs::path(REELQUAD_FIXTURES) / "make" / "anamorphic.mp4").string(),
                                "-o", dir.file("budget.rqv"), "--max-size", "9000"});
  expect_one_run_to_100(d, "--max-size");
  EXPECT_TRUE(any_line_has(d, "pass 3"));
  // The size of each trial as it is measured: 6 KiB and more for this clip.
  EXPECT_TRUE(any_line_has(d, "(trial 6 KiB)"));
}

// Sizes under 1 KiB, a trial's or the movie's, are given in bytes: never "0 KiB".
TEST(MakeProgress, SizesUnderAKibInBytes) {
  const struct {
    std::uint64_t bytes, trial;
    std::string shown;
  } rows[] = {{0, 600, "(trial 600 bytes)"},
              {0, 1, "(trial 1 byte)"},
              {0, 6500, "(trial 6 KiB)"},
              {700, 0, "  700 bytes"},
              {2048, 0, "  2 KiB"}};
  for (const auto& r : rows) {
    std::ostringstream err;
    rqv::progress_bar bar(err, true, 1, std::chrono::milliseconds(0));
    bar.update(0, 5, 10, 5, 3, 0, r.bytes, r.trial);
    EXPECT_NE(err.str().find(r.shown), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find(" 0 KiB"), std::string::npos) << err.str();
  }
}

TEST(MakeProgress, ABatchIsOneRun) {
  const temp_dir dir;
  std::vector<std::string> args;
  for (const char* clip : {"vfr.mkv", "uneven.gif", "mjpeg.avi"}) {
    fs::copy_file(clips / clip, dir.file(clip));
    args.push_back(dir.file(clip));
  }
  for (const char* jobs : {"1", "3"}) {
    std::vector<std::string> batch = args;
    batch.insert(batch.end(), {"-f", "-j", jobs, "--levels", "auto"});
    const drawn d = run_with_bar(batch);
    expect_one_run_to_100(d, std::string("-j ") + jobs);
    EXPECT_NE(d.lines.back().find("3/3 inputs done"), std::string::npos) << d.lines.back();
  }
}

TEST(MakeProgress, NotDrawnWhenQuiet) {
  const temp_dir dir;
  const drawn d = run_with_bar({(clips / "one.mkv").string(), "-o", dir.file("one.rqv"), "-q"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "");
}

}  // namespace
