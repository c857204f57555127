// The converter's report on a standard output that cannot be written (a full disk, here
// /dev/full): the report is lost, so the run fails with one line on standard error, and the movie
// itself is still written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::testing::read_file;
using reelquad::testing::temp_dir;

TEST(StandardOutput, AReportThatCannotBeWrittenFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  temp_dir dir;
  const std::string clip = dir.file("clip.avi");
  fs::copy_file(fs::path(REELQUAD_SAMPLES) / "sample.avi", clip);
  const std::string err = dir.file("err");
  struct output_case {
    std::string args;
    int status;
  };
  // A conversion, and the usage text of a run that names no input (status 2 otherwise).
  const output_case cases[] = {{"'" + clip + "'", 1}, {"", 1}};
  for (const output_case& c : cases) {
    SCOPED_TRACE("reelquad " + c.args);
    const std::string command =
        std::string(REELQUAD_BINARY) + " " + c.args + " >/dev/full 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    const auto text = read_file(err);
    const std::string line = "reelquad: cannot write standard output: No space left on device\n";
    ASSERT_GE(text.size(), line.size());
    EXPECT_EQ(std::string(text.end() - static_cast<std::ptrdiff_t>(line.size()), text.end()), line);
  }
  EXPECT_EQ(read_file(clip + ".rqv").size(), 91007u);
}

}  // namespace
