// rqv's command line and the files around it: usage errors and help, files that cannot be read or
// written, outputs that are not replaced, the program's status, pipes and standard streams, names
// shown escaped.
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

// ---- the command line and the files around it --------------------------------------------------

TEST(RqvCommandLine, UsageErrorsAndHelp) {
  struct usage_case {
    std::vector<std::string> args;
    int status;
    std::string err_start;  // "" when nothing goes to the error stream
    std::string out_start;  // "" when nothing goes to the output stream
  };
  const usage_case cases[] = {
      {{}, 2, "rqv: no command given", ""},
      {{"--help"}, 0, "", "Usage: rqv COMMAND"},
      {{"-h"}, 0, "", "Usage: rqv COMMAND"},
      {{"help", "png"}, 0, "", "Usage: rqv png FILE [OUT.png]"},
      {{"info", "--help"}, 0, "", "Usage: rqv info FILE\n"},
      {{"check", "x.rqv", "--help"}, 0, "", "Usage: rqv check FILE\n"},
      {{"gif", "--help"}, 0, "", "Usage: rqv gif FILE [OUT.gif] [--scale N] [-f]\n"},
      {{"png", "-h"},
       0,
       "",
       "Usage: rqv png FILE [OUT.png] [--frame K | --sheet] [--scale N] [-f]\n"},
      {{"show", "a.rqv"}, 2, "rqv: unknown command \"show\"", ""},
      {{"info"}, 2, "rqv: info: no FILE given", ""},
      {{"info", "a.rqv", "b.rqv"}, 2, "rqv: info: unexpected argument \"b.rqv\"", ""},
      // An argument with control characters is shown escaped, as names are.
      {{"info", "a.rqv", "b\033[8m.rqv"}, 2, "rqv: info: unexpected argument $'b\\033[8m.rqv'", ""},
      {{"show\x01"}, 2, "rqv: unknown command $'show\\001'", ""},
      {{"gif", "a.rqv", "a.gif", "-\x9b"}, 2, "rqv: gif: unknown option $'-\\233'", ""},
      {{"info", "a.rqv", "--scale", "2"}, 2, "rqv: info: unknown option \"--scale\"", ""},
      {{"gif", "-"}, 2, "rqv: gif: no OUT.gif given (FILE - has no name to give it)", ""},
      {{"png", "-", "--sheet"}, 2, "rqv: png: no OUT.png given", ""},
      // ffmpeg's options answered with the option meant, where the verb has one.
      {{"make", "a.mp4", "-ss", "10"}, 2, "rqv: make: -ss: did you mean --start?", ""},
      {{"make", "a.mp4", "-t", "5"}, 2, "rqv: make: -t: did you mean --duration?", ""},
      {{"make", "a.mp4", "-to", "5"}, 2, "rqv: make: -to: did you mean --to?", ""},
      {{"make", "a.mp4", "-r", "15"}, 2, "rqv: make: -r: did you mean --fps?", ""},
      {{"make", "a.mp4", "-s", "160x90"}, 2, "rqv: make: -s: did you mean --size?", ""},
      {{"make", "a.mp4", "-qs"}, 2, "rqv: make: unknown option \"-s\"", ""},
      {{"gif", "a.rqv", "-ss", "1"}, 2, "rqv: gif: unknown option \"-ss\"", ""},
      {{"gif", "a.rqv", "a.gif", "--frame", "1"}, 2, "rqv: gif: unknown option \"--frame\"", ""},
      {{"gif", "a.rqv", "a.gif", "--scale"}, 2, "rqv: gif: --scale needs a value", ""},
      {{"gif", "a.rqv", "a.gif", "--scale", "0"}, 2, "rqv: gif: --scale takes a whole number", ""},
      {{"gif", "a.rqv", "a.gif", "--scale", "17"}, 2, "rqv: gif: --scale takes a whole number", ""},
      {{"gif", "a.rqv", "a.gif", "--scale=2x"}, 2, "rqv: gif: --scale takes a whole number", ""},
      {{"gif", "a.rqv", "a.gif", "--scale", "-1"}, 2, "rqv: gif: --scale takes a whole number", ""},
      {{"png", "a.rqv", "a.png", "--frame", "-1"}, 2, "rqv: png: --frame takes a frame number", ""},
      {{"png", "a.rqv", "a.png", "--frame", "1e3"},
       2,
       "rqv: png: --frame takes a frame number",
       ""},
      {{"png", "a.rqv", "a.png", "--frame", "99999999999999999999"},
       2,
       "rqv: png: --frame takes a frame number",
       ""},
      {{"png", "a.rqv", "a.png", "--sheet", "--frame", "2"},
       2,
       "rqv: png: --frame and --sheet do not go together",
       ""},
      {{"png", "a.rqv", "a.png", "--sheets"}, 2, "rqv: png: unknown option \"--sheets\"", ""},
      // Short options take their value attached and go together.
      {{"gif", "a.rqv", "a.gif", "-fx"}, 2, "rqv: gif: unknown option \"-x\"", ""},
      {{"gif", "a.rqv", "a.gif", "-xf"}, 2, "rqv: gif: unknown option \"-xf\"", ""},
      {{"gif", "a.rqv", "a.gif", "-fh"}, 0, "", "Usage: rqv gif FILE [OUT.gif]"},
      {{"gif", "a.rqv", "a.gif", "--bogus", "--help"}, 0, "", "Usage: rqv gif FILE [OUT.gif]"},
      // --help and -h as the value of an option are that value, not a call for help.
      {{"html", "a.rqv", "b.html", "-o", "--help"},
       2,
       "rqv: html: OUT given twice: \"b.html\" and -o \"--help\"",
       ""},
      {{"html", "a.rqv", "b.html", "-fo", "-h"},
       2,
       "rqv: html: OUT given twice: \"b.html\" and -o \"-h\"",
       ""},
      {{"png", "a.rqv", "a.png", "--frame", "-h"}, 2, "rqv: png: --frame takes a frame number", ""},
      {{"info", "a.rqv", "--", "--help"}, 2, "rqv: info: unexpected argument \"--help\"", ""},
      {{"make", "-o", "--help"}, 2, "rqv: make: no INPUT given", ""},
      {{"make", "-o", "--version"}, 2, "rqv: make: no INPUT given", ""},
      {{"make", "--quality", "--help"}, 2, "rqv: make: --quality takes a number", ""},
  };
  for (const usage_case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE("rqv" + shown);
    const outcome r = rqv(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.err_start.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (c.out_start.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
    }
  }
}

TEST(RqvCommandLine, FilesThatCannotBeReadOrWritten) {
  temp_dir dir;
  const std::string movie = dir.write("good.rqv", rqv_file(8, 4, 1, 15, {{0, bytes(8, 0x1B)}}));
  const std::string missing = dir.file("missing.rqv");
  const std::string no_dir = dir.file("no-such-dir/out");
  struct file_case {
    std::vector<std::string> args;
    std::string err;
  };
  const file_case cases[] = {
      {{"check", missing}, "rqv: cannot open " + missing + ": No such file or directory\n"},
      {{"info", missing}, "rqv: cannot open " + missing + ": No such file or directory\n"},
      {{"check", dir.path().string()},
       "rqv: cannot open " + dir.path().string() + ": Is a directory\n"},
      {{"gif", missing, dir.file("a.gif")},
       "rqv: cannot open " + missing + ": No such file or directory\n"},
      {{"gif", movie, no_dir + ".gif"},
       "rqv: cannot create " + no_dir + ".gif: No such file or directory\n"},
      {{"png", movie, no_dir + ".png"},
       "rqv: cannot create " + no_dir + ".png: No such file or directory\n"},
      {{"png", movie, no_dir + ".png", "--sheet"},
       "rqv: cannot create " + no_dir + ".png: No such file or directory\n"},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const outcome r = rqv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Outputs that must not be replaced: a device, a link, the movie itself (by its own name or a
// hard link to it). Each is refused before anything is written, and left as it was.
TEST(RqvCommandLine, OutputsThatAreNotReplaced) {
  temp_dir dir;
  const bytes good = rqv_file(8, 4, 1, 15, {{0, bytes(8, 0x1B)}});
  const std::string movie = dir.write("good.rqv", good);
  const std::string link = dir.file("link.gif");
  fs::create_symlink(movie, link);
  const std::string hard = dir.file("hard.png");
  fs::create_hard_link(movie, hard);
  const struct {
    std::string out;
    std::string err;
  } cases[] = {
      {"/dev/full", "rqv: /dev/full: not a regular file; not replaced\n"},
      {link, "rqv: " + link + ": it is the input file itself; not replaced\n"},
      {movie, "rqv: " + movie + ": it is the input file itself; not replaced\n"},
      {hard, "rqv: " + hard + ": it is the input file itself; not replaced\n"},
  };
  for (const auto& c : cases) {
    for (const char* verb : {"gif", "png"}) {
      SCOPED_TRACE(std::string(verb) + " " + c.out);
      const outcome r = rqv({verb, movie, c.out});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(read_file(movie), good);
    }
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// The viewer verbs start like a small tool: the rqv program loads no library of FFmpeg's for
// them, only for make, which runs rqv-make. The dynamic loader itself lists what it loads
// (LD_DEBUG=libs, on standard error), whatever the machine's speed.
TEST(RqvCommandLine, OnlyMakeLoadsFfmpeg) {
  temp_dir dir;
  const std::string movie = dir.write("movie.rqv", rqv_file(8, 4, 1, 15, {{0, bytes(8, 0x1B)}}));
  const std::string clip = std::string(REELQUAD_FIXTURES) + "/make/anim.gif";
  const auto loaded = [&](const std::string& args) {
    const std::string command = "LD_DEBUG=libs " + std::string(RQV_BINARY) + " " + args +
                                " >/dev/null 2>'" + dir.file("err") + "'";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << args;
    const bytes err = read_file(dir.file("err"));
    return std::string(err.begin(), err.end());
  };
  const std::string viewer[] = {
      "info '" + movie + "'",
      "check '" + movie + "'",
      "png '" + movie + "' '" + dir.file("out.png") + "' -f",
      "gif '" + movie + "' '" + dir.file("out.gif") + "' -f",
      "--help",
      "--version",
      "make --help",
  };
  for (const std::string& args : viewer) {
    const std::string log = loaded(args);
    if (log.find("libc.so") == std::string::npos) GTEST_SKIP() << "no LD_DEBUG here";
    for (const char* library : {"libavcodec", "libavformat", "libavutil", "libswscale"})
      EXPECT_EQ(log.find(library), std::string::npos) << args << " loads " << library;
  }
#ifdef RQV_MAKE_PROGRAM
  const std::string log = loaded("make -q '" + clip + "' -o '" + dir.file("clip.rqv") + "'");
  EXPECT_NE(log.find("libavcodec"), std::string::npos);
  EXPECT_GT(read_movie(dir.file("clip.rqv")).stream.frame_count, 0);
#endif
}

// The program itself: main hands the status of rqv_main to the system.
TEST(RqvCommandLine, TheProgramExitsWithTheStatus) {
  temp_dir dir;
  const std::string good = dir.write("good.rqv", rqv_file(8, 4, 1, 15, {{0, bytes(8, 0x1B)}}));
  const std::string bad = dir.write("bad.rqv", rqv_file(8, 4, 1, 15, {{0, bytes(7, 0x1B)}}));
  const auto status = [](const std::string& args) {
    const int raw =
        std::system((std::string(RQV_BINARY) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  EXPECT_EQ(status("check '" + good + "'"), 0);
  EXPECT_EQ(status("check '" + bad + "'"), 1);
  EXPECT_EQ(status(""), 2);
  EXPECT_EQ(status("--help"), 0);
}

// The program's standard output on a device that takes no bytes: what info printed, or the
// picture written to OUT -, is lost, so the run fails with one line on standard error that says
// why, whatever the verb did.
TEST(RqvCommandLine, StandardOutputThatCannotBeWritten) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  temp_dir dir;
  const std::string good = dir.write("good.rqv", rqv_file(8, 4, 1, 15, {{0, bytes(8, 0x1B)}}));
  for (const std::string verb : {"info", "check", "--help", "gif", "png"}) {
    SCOPED_TRACE(verb);
    const bool picture = verb == "gif" || verb == "png";
    const std::string command = std::string(RQV_BINARY) + " " + verb + " '" + good + "'" +
                                (picture ? " -" : "") + " >/dev/full 2>'" + dir.file("err") + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const bytes err = read_file(dir.file("err"));
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "rqv: cannot write standard output: No space left on device\n");
  }
}

// Every verb reads its FILE once, from start to end, so a pipe serves as well as the file: a
// FIFO fed by `cat` gives the same output and the same pictures. A second open of the FIFO would
// find no writer and wait; `timeout` turns that into status 124.
TEST(RqvCommandLine, APipeServesAsInput) {
  temp_dir dir;
  std::vector<std::pair<std::uint8_t, bytes>> records;
  for (int k = 0; k < 130; ++k) records.emplace_back(0, bytes(8, static_cast<std::uint8_t>(k)));
  const std::string movie = dir.write("movie.rqv", rqv_file(8, 4, 130, 15, records));
  const std::string fifo = dir.file("fifo.rqv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> cases = {
      {"info"},
      {"check"},
      {"gif", "out.gif", "-f"},
      {"png", "out.png", "-f", "--frame", "129"},
      {"png", "out.png", "-f", "--sheet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + (c.size() > 2 ? " " + c[2] : ""));
    std::string rest;
    for (std::size_t i = 1; i < c.size(); ++i)
      rest += " '" + (i == 1 ? dir.file(c[i]) : c[i]) + "'";
    const auto run = [&](const std::string& input, const std::string& feed) {
      const std::string command = feed + "timeout 120 " + std::string(RQV_BINARY) + " " + c[0] +
                                  " '" + input + "'" + rest + " >'" + dir.file("out") + "'";
      const int raw = std::system(command.c_str());
      EXPECT_TRUE(WIFEXITED(raw));
      const bytes out = read_file(dir.file("out"));
      std::string text(out.begin(), out.end());
      for (std::size_t at; (at = text.find(input)) != std::string::npos;)
        text.replace(at, input.size(), "FILE");
      return std::make_pair(WEXITSTATUS(raw), text);
    };
    const auto from_file = run(movie, "");
    const bytes picture = c.size() > 1 ? read_file(dir.file(c[1])) : bytes{};
    const auto from_pipe = run(fifo, "cat '" + movie + "' >'" + fifo + "' & ");
    EXPECT_EQ(from_file.first, 0);
    EXPECT_EQ(from_pipe.first, 0);
    EXPECT_EQ(from_pipe.second, from_file.second);
    if (c.size() > 1) {
      EXPECT_FALSE(picture.empty());
      EXPECT_EQ(read_file(dir.file(c[1])), picture);
    }
  }
}

// Standard input read from a file for the life of the object, as a shell's "< file" gives it;
// the test's own standard input is put back after.
class input_from {
 public:
  explicit input_from(const std::string& path)
      : saved_(::dup(STDIN_FILENO)), file_(::open(path.c_str(), O_RDONLY)) {
    EXPECT_GE(saved_, 0);
    EXPECT_GE(file_, 0) << path;
    EXPECT_EQ(::dup2(file_, STDIN_FILENO), STDIN_FILENO);
  }
  ~input_from() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  input_from(const input_from&) = delete;
  input_from& operator=(const input_from&) = delete;

 private:
  int saved_;
  int file_;
};

// "-" as FILE reads standard input, and as OUT (or -o -) writes standard output, which then
// carries the picture alone: the same bytes as the file would hold, and the same report with
// "standard input" for the name.
TEST(RqvCommandLine, StandardInputAndOutput) {
  temp_dir dir;
  std::vector<std::pair<std::uint8_t, bytes>> records;
  for (int k = 0; k < 130; ++k) records.emplace_back(0, bytes(8, static_cast<std::uint8_t>(k)));
  const std::string movie = dir.write("movie.rqv", rqv_file(8, 4, 130, 15, records));
  const auto named = [&](std::string text) {
    for (std::size_t at; (at = text.find(movie)) != std::string::npos;)
      text.replace(at, movie.size(), "standard input");
    return text;
  };
  for (const std::string verb : {"info", "check"}) {
    SCOPED_TRACE(verb);
    const outcome from_file = rqv({verb, movie});
    const input_from in(movie);
    const outcome from_input = rqv({verb, "-"});
    EXPECT_EQ(from_input.status, 0) << from_input.err;
    EXPECT_EQ(from_input.out, named(from_file.out));
  }
  const std::vector<std::vector<std::string>> pictures = {
      {"gif", "--scale", "3"},
      {"png", "--frame", "129"},
      {"png", "--sheet", "--shades", "0,90,180,250"},
  };
  for (const auto& c : pictures) {
    for (const bool option : {false, true}) {
      SCOPED_TRACE(c[0] + " " + c[1] + (option ? " -o -" : " -"));
      const std::string file = dir.file("out." + c[0]);
      std::vector<std::string> args{c[0], movie, file, "-f"};
      args.insert(args.end(), c.begin() + 1, c.end());
      ASSERT_EQ(rqv(args).status, 0);
      args[1] = "-";
      args[2] = "-";
      if (option) args.insert(args.begin() + 2, "-o");
      const input_from in(movie);
      const outcome r = rqv(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(reelquad::testing::bytes(r.out.begin(), r.out.end()), read_file(file));
    }
  }
  // -o names OUT once; a FILE still comes first.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } usage[] = {
      {{"png", "a.rqv", "a.png", "-o", "b.png"},
       "rqv: png: OUT given twice: \"a.png\" and -o \"b.png\" (see \"rqv png --help\")\n"},
      {{"gif", "-o", "a.gif"}, "rqv: gif: no FILE given (see \"rqv gif --help\")\n"},
      {{"png", "a.rqv", "a.png", "--shades", "255,171,85"},
       "rqv: png: --shades takes four greys from 0 to 255 separated by commas, not "
       "\"255,171,85\" (see \"rqv png --help\")\n"},
      {{"gif", "a.rqv", "a.gif", "--shades", "255,171,85,256"},
       "rqv: gif: --shades takes four greys from 0 to 255 separated by commas, not "
       "\"255,171,85,256\" (see \"rqv gif --help\")\n"},
  };
  for (const auto& c : usage) {
    const outcome r = rqv(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
}

// A file name with control characters or bytes that are not UTF-8 is shown quoted and escaped in
// every message, on both streams; the terminal never receives the raw bytes.
TEST(RqvCommandLine, NamesAreShownEscaped) {
  const temp_dir dir;
  const bytes good = rqv_file(8, 4, 1, 15, {{0, bytes(8, 0x1B)}});
  const std::string movie = dir.write("m\x01ovie.rqv", good);
  const std::string shown_movie = "$'" + dir.file("m\\001ovie.rqv") + "'";
  const bytes bad = rqv_file(8, 4, 1, 15, {{0, bytes(7, 0)}});
  const std::string broken = dir.write("b\033[2J.rqv", bad);
  const std::string shown_broken = "$'" + dir.file("b\\033[2J.rqv") + "'";
  // The fault's words, as said of a plain name.
  const std::string plain = dir.write("plain.rqv", bad);
  std::string fault = rqv({"check", plain}).err;
  ASSERT_EQ(fault.rfind("rqv: " + plain + ": at byte ", 0), 0u) << fault;
  fault = fault.substr(("rqv: " + plain).size());
  const std::string taken = dir.write("t\xff.png", bytes{1});
  const std::string shown_taken = "$'" + dir.file("t\\377.png") + "'";
  const std::string missing = dir.file("gone\n.rqv");
  const std::string shown_missing = "$'" + dir.file("gone\\n.rqv") + "'";
  const std::string picture = dir.file("p\033]0;x\007.png");
  const std::string shown_picture = "$'" + dir.file("p\\033]0;x\\007.png") + "'";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"check", movie}, 0, shown_movie + ": sound, 1 frame of 8 x 4\n", ""},
      {{"check", missing},
       1,
       "",
       "rqv: cannot open " + shown_missing + ": No such file or directory\n"},
      {{"check", broken}, 1, "", "rqv: " + shown_broken + fault},
      {{"png", movie, picture}, 0, shown_picture + ": frame 0, 16 x 8 pixels\n", ""},
      {{"png", movie, taken},
       1,
       "",
       "rqv: " + shown_taken + " exists; not overwritten (-f replaces it)\n"},
      {{"gif", missing, dir.file("a.gif")},
       1,
       "",
       "rqv: cannot open " + shown_missing + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + reelquad::shown_name(c.args[1]));
    const outcome r = rqv(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  const outcome info = rqv({"info", movie});
  EXPECT_EQ(info.out.rfind("file                    " + shown_movie + "\n", 0), 0u) << info.out;
  EXPECT_EQ(info.out.find('\x01'), std::string::npos);
}

}  // namespace
