// The platform's files: outputs that appear whole or not at all, that never replace a file they
// were told to keep (even one that appeared during the run), that leave nothing behind when the
// process dies, and names shown so that they cannot drive a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files/native_files.h"
#include "files/shown_name.h"
#include "rqv/movie_file.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::file_error;
using reelquad::file_system;
using reelquad::if_exists;
using reelquad::output_file;
using reelquad::output_refusal;
using reelquad::shown_name;
using reelquad::testing::bytes;
using reelquad::testing::read_file;
using reelquad::testing::temp_dir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string text_of(const std::string& path) {
  const bytes b = read_file(path);
  return {b.begin(), b.end()};
}

void put_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool write_text(output_file& out, const std::string& text) {
  return out.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Both kinds of work file: with no name (the default where the system has them) and under a
// temporary name (the fallback, as where the file system refuses unnamed files).
struct files_kind {
  const char* kind;
  file_system& (*files)();
};
const files_kind both_kinds[] = {
    {"unnamed work file", reelquad::native_files},
    {"named work file", reelquad::native_files_with_named_work_files},
};

// Two runs make the same name: each found the name free when it began, and the first put its file
// in place while the second was still writing. The second, told to keep what is there, fails at
// its commit, and the first one's file stays; so does a file that another program put there.
TEST(NativeFiles, AFileThatAppearsDuringTheRunIsKept) {
  for (const files_kind& k : both_kinds) {
    SCOPED_TRACE(k.kind);
    const temp_dir dir;
    const std::string name = dir.file("same.rqv");
    const std::string other = dir.file("other.rqv");
    file_error why;
    auto first = k.files().create_output(name, why, if_exists::keep);
    auto second = k.files().create_output(name, why, if_exists::keep);
    auto third = k.files().create_output(other, why, if_exists::keep);
    ASSERT_TRUE(first && second && third) << reason(why);
    ASSERT_TRUE(write_text(*first, "first movie") && write_text(*second, "second movie") &&
                write_text(*third, "third movie"));
    ASSERT_TRUE(first->commit()) << reason(first->error());
    put_text(other, "someone else's");

    EXPECT_FALSE(second->commit());
    EXPECT_EQ(second->error().refusal, output_refusal::exists);
    EXPECT_EQ(reason(second->error()), "exists; not overwritten");
    EXPECT_FALSE(third->commit());
    EXPECT_EQ(third->error().refusal, output_refusal::exists);
    EXPECT_EQ(third->error().file, other);
    first.reset();
    second.reset();
    third.reset();
    EXPECT_EQ(text_of(name), "first movie");
    EXPECT_EQ(text_of(other), "someone else's");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.rqv", "same.rqv"}));
  }
}

// Told to replace, the output takes the name over only at the commit: until then the old file is
// there as it was, and afterwards the new one alone.
TEST(NativeFiles, AReplacingOutputTakesTheNameOnlyWhenWhole) {
  for (const files_kind& k : both_kinds) {
    SCOPED_TRACE(k.kind);
    const temp_dir dir;
    const std::string name = dir.file("movie.rqv");
    put_text(name, "old movie");
    file_error why;
    auto out = k.files().create_output(name, why, if_exists::replace);
    ASSERT_TRUE(out) << reason(why);
    ASSERT_TRUE(write_text(*out, "new"));
    ASSERT_TRUE(out->write_at(0, bytes{'N'}));
    EXPECT_EQ(text_of(name), "old movie");
    ASSERT_TRUE(out->commit()) << reason(out->error());
    out.reset();
    EXPECT_EQ(text_of(name), "New");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"movie.rqv"});
  }
}

// Any name the system takes works, up to its limit of 255 bytes: the work file's own name never
// makes a long final name fail. A name past the limit fails at once, before any work.
TEST(NativeFiles, NamesUpToTheSystemsLimitWork) {
  for (const files_kind& k : both_kinds) {
    for (const std::size_t length : {234u, 250u, 255u, 256u}) {
      for (const if_exists existing : {if_exists::keep, if_exists::replace}) {
        SCOPED_TRACE(std::string(k.kind) + ", " + std::to_string(length) + " bytes" +
                     (existing == if_exists::keep ? "" : ", replacing"));
        const temp_dir dir;
        const std::string base(length - 4, 'n');
        const std::string name = dir.file(base + ".rqv");
        if (existing == if_exists::replace && length <= 255) put_text(name, "old");
        file_error why;
        auto out = k.files().create_output(name, why, existing);
        if (length > 255) {
          EXPECT_FALSE(out);
          EXPECT_EQ(why.what, file_error::step::create);
          EXPECT_EQ(why.code, ENAMETOOLONG);
          EXPECT_EQ(reason(why), "File name too long");
          continue;
        }
        ASSERT_TRUE(out) << reason(why);
        ASSERT_TRUE(write_text(*out, "movie"));
        ASSERT_TRUE(out->commit()) << reason(out->error());
        out.reset();
        EXPECT_EQ(text_of(name), "movie");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{base + ".rqv"});
      }
    }
  }
}

// The movie writer says what was kept, in its own words, the name shown safely.
TEST(NativeFiles, TheMovieWriterSaysWhatWasKept) {
  for (const std::string file : {"movie.rqv", "a\033[2Jb.rqv"}) {
    SCOPED_TRACE(shown_name(file));
    const temp_dir dir;
    const std::string name = dir.file(file);
    reelquad::movie_file movie(reelquad::native_files());
    ASSERT_TRUE(movie.create(name, {8, 4, 1, 15}, if_exists::keep)) << movie.error();
    ASSERT_TRUE(movie.write_record(0, bytes(8, 0x1B)));
    put_text(name, "someone else's");
    EXPECT_FALSE(movie.finish(1));
    EXPECT_EQ(movie.error(), shown_name(name) + " exists; not overwritten");
    EXPECT_EQ(movie.refusal(), output_refusal::exists);
    EXPECT_EQ(movie.failure().file, name);
    EXPECT_EQ(text_of(name), "someone else's");
  }
  const temp_dir dir;
  reelquad::movie_file movie(reelquad::native_files());
  const std::string lost = dir.file("no-folder/") + "x\x01.rqv";
  EXPECT_FALSE(movie.create(lost, {8, 4, 1, 15}));
  EXPECT_EQ(movie.error(),
            "cannot create $'" + dir.file("no-folder") + "/x\\001.rqv': No such file or directory");
  EXPECT_EQ(movie.failure().what, file_error::step::create);
  EXPECT_EQ(movie.failure().code, ENOENT);
  EXPECT_EQ(movie.refusal(), output_refusal::none);

  // A folder under the name is refused as what it is, known by its kind and not by the words.
  reelquad::movie_file onto_folder(reelquad::native_files());
  EXPECT_FALSE(onto_folder.create(dir.path().string(), {8, 4, 1, 15}));
  EXPECT_EQ(onto_folder.refusal(), output_refusal::not_regular);
  EXPECT_EQ(onto_folder.failure().code, 0);
  EXPECT_EQ(onto_folder.error(),
            shown_name(dir.path().string()) + ": not a regular file; not replaced");
}

// ---- death while writing --------------------------------------------------------------------

// A child process that makes `name` on `files` and writes into it; raises `signal_number` when
// not 0 (SIGABRT through abort()); if it is still alive, tells the parent through `ready` and
// waits to be killed. Never returns.
[[noreturn]] void write_until_killed(file_system& files, const std::string& name, int ready,
                                     int signal_number) {
  file_error why;
  auto out = files.create_output(name, why, if_exists::keep);
  if (!out || !write_text(*out, std::string(10000, 'x'))) _exit(3);
  if (signal_number == SIGABRT) std::abort();
  if (signal_number != 0) static_cast<void>(std::raise(signal_number));
  if (write(ready, "w", 1) != 1) _exit(4);
  for (int i = 0; i < 6000; ++i) usleep(10000);
  _exit(5);
}

struct death {
  int signal = 0;  // what ended the child; 0 when it exited
  std::vector<std::string> names_while_writing;
  std::string err;
};

// Runs write_until_killed in a child, its standard error into a file of `capture`. A child that
// outlives its own signal has the folder listed and is SIGKILLed.
death die_while_writing(file_system& files, const temp_dir& dir, const temp_dir& capture,
                        const std::string& file, int signal_number,
                        bool ignored_from_the_start = false) {
  death d;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return d;
  const std::string err_path = capture.file("err");
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd < 0 || dup2(err_fd, 2) < 0) _exit(126);
    // SIGQUIT, SIGABRT and SIGXCPU would dump a core by default: none is wanted here.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (ignored_from_the_start) static_cast<void>(std::signal(signal_number, SIG_IGN));
    reelquad::remove_outputs_on_signal("prog");
    write_until_killed(files, dir.file(file), pipe_fds[1], signal_number);
  }
  close(pipe_fds[1]);
  char c = 0;
  const bool alive = pid > 0 && read(pipe_fds[0], &c, 1) == 1;
  close(pipe_fds[0]);
  if (pid < 0) return d;
  if (alive) {
    d.names_while_writing = names_in(dir.path());
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  d.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  d.err = text_of(err_path);
  return d;
}

// With no name until it is whole, the work file is gone with the process whatever kills it,
// SIGKILL too: nothing was ever on the disk under a name.
TEST(NativeFiles, SigkillLeavesNothingOfAnUnnamedWorkFile) {
  const temp_dir dir;
  const temp_dir capture;
  const death d = die_while_writing(reelquad::native_files(), dir, capture, "movie.rqv", 0);
  EXPECT_EQ(d.signal, SIGKILL);
  EXPECT_EQ(d.names_while_writing, std::vector<std::string>{});
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(d.err, "");
}

// Under a temporary name, every signal that can be caught removes the work file, says so with the
// name shown safely, and ends the process by the same signal.
TEST(NativeFiles, EveryCaughtSignalRemovesANamedWorkFile) {
  const int signals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,
                         SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGABRT};
  for (const int sig : signals) {
    for (const std::string file : {"movie.rqv", "a\033]0;b.rqv"}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", " + shown_name(file));
      const temp_dir dir;
      const temp_dir capture;
      const death d = die_while_writing(reelquad::native_files_with_named_work_files(), dir,
                                        capture, file, sig);
      EXPECT_EQ(d.signal, sig);
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
      // "prog: interrupted; removed the unfinished DIR/.NAME.part-PID-N-0", shown safely.
      const std::string start = "prog: interrupted; removed the unfinished ";
      ASSERT_EQ(d.err.rfind(start, 0), 0u) << d.err;
      const std::string shown = d.err.substr(start.size());
      if (file == "movie.rqv") {
        EXPECT_EQ(shown.rfind(dir.file(".movie.rqv.part-"), 0), 0u) << shown;
      } else {
        EXPECT_EQ(shown.rfind("$'" + dir.file(".a\\033]0;b.rqv.part-"), 0), 0u) << shown;
        EXPECT_EQ(d.err.find('\033'), std::string::npos);
      }
      EXPECT_EQ(std::count(d.err.begin(), d.err.end(), '\n'), 1) << d.err;
    }
  }
}

// A signal that was ignored when the program started (nohup, a shell's trap) stays ignored: the
// program goes on, and its work file is removed on the ordinary way out.
TEST(NativeFiles, ASignalIgnoredFromTheStartStaysIgnored) {
  const temp_dir dir;
  const temp_dir capture;
  const death d = die_while_writing(reelquad::native_files_with_named_work_files(), dir, capture,
                                    "movie.rqv", SIGHUP, true);
  EXPECT_EQ(d.signal, SIGKILL);
  // SIGKILL took it while it waited, after the SIGHUP it ignored; the work file was there then.
  ASSERT_EQ(d.names_while_writing.size(), 1u);
  EXPECT_EQ(d.names_while_writing[0].rfind(".movie.rqv.part-", 0), 0u);
  EXPECT_EQ(d.err, "");
}

// ---- names shown safely -----------------------------------------------------------------------

TEST(ShownName, PrintableNamesAsTheyAreOthersQuotedAndEscaped) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"clip.mp4", "clip.mp4"},
      {"dir/my clip's.rqv", "dir/my clip's.rqv"},
      {"back\\slash", "back\\slash"},
      {"\xc3\xa9t\xc3\xa9 \xe6\x98\xa0\xe7\x94\xbb \xf0\x9f\x8e\xac.rqv",
       "\xc3\xa9t\xc3\xa9 \xe6\x98\xa0\xe7\x94\xbb \xf0\x9f\x8e\xac.rqv"},
      {"", ""},
      // Control characters: C0, DEL, and the C1 range, which some terminals obey as well.
      {"a\033[31mb", "$'a\\033[31mb'"},
      {"\x01", "$'\\001'"},
      {"tab\there", "$'tab\\there'"},
      {"line\nbreak\r", "$'line\\nbreak\\r'"},
      {"del\x7f", "$'del\\177'"},
      {"csi\xc2\x9b"
       "2J",
       "$'csi\\302\\2332J'"},
      {std::string("nul\0x", 5), "$'nul\\000x'"},
      // Inside the quotes a quote and a backslash are escaped.
      {"it's\x01\\", "$'it\\'s\\001\\\\'"},
      // Bytes that are not UTF-8: stray, cut short, overlong, a surrogate, past U+10FFFF.
      {"\xff", "$'\\377'"},
      {"a\x80"
       "b",
       "$'a\\200b'"},
      {"cut\xe2\x82", "$'cut\\342\\202'"},
      {"\xc0\xaf", "$'\\300\\257'"},
      {"\xe0\x80\xaf", "$'\\340\\200\\257'"},
      {"\xed\xa0\x80", "$'\\355\\240\\200'"},
      {"\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'"},
      // A valid character beside an invalid byte stays as it is.
      {"\xc3\xa9\xff", "$'\xc3\xa9\\377'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(shown_name(c.name), c.shown);
  }
}

}  // namespace
