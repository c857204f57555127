// The converter's report as the program writes it to its real standard output: on one that cannot
// be written (a full disk, here /dev/full) the report is lost, so the run fails with one line on
// standard error, and the movie itself is still written; on a terminal a name's control bytes are
// shown escaped, and through a pipe they are the name's own.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// Everything the program writes to a pseudo-terminal, until it ends; its exit status.
std::string run_on_a_terminal(const std::string& clip, int& status) {
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execl(REELQUAD_BINARY, "reelquad", clip.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  if (child < 0) return seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its side
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(terminal);
  int raw = 0;
  ::waitpid(child, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return seen;
}

TEST(StandardOutput, ANameIsShownEscapedOnATerminalAndAsItIsThroughAPipe) {
  temp_dir dir;
  const std::string clip = dir.file("sample\x1b[2J.avi");
  fs::copy_file(fs::path(REELQUAD_SAMPLES) / "sample.avi", clip);
  int status = -1;
  const std::string seen = run_on_a_terminal(clip, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen.find('\x1b'), std::string::npos);
  // The terminal turns each newline into a carriage return and a newline.
  const std::string shown = "$'" + dir.path().string() + R"(/sample\033[2J.avi')";
  EXPECT_NE(seen.find("In:  " + shown + "\r\n"), std::string::npos) << seen;
  fs::remove(clip + ".rqv");

  const std::string report = dir.file("report");
  const std::string command =
      std::string(REELQUAD_BINARY) + " '" + clip + "' | cat > '" + report + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  const auto piped = read_file(report);
  const std::string text(piped.begin(), piped.end());
  EXPECT_NE(text.find("In:  " + clip + "\n"), std::string::npos) << text;
}

}  // namespace
