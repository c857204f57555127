// rqv make on files from anywhere, end to end through rqv_main: only the file named is opened,
// damage is counted and never fatal, the picture size and the spool are bounded. The clips are
// in fixtures/make (made by make_clips.sh there); playlists, pipes and sockets are made here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rqv/make/make_decode.h"
#include "rqv/make/make_failure.h"
#include "rqv/make/make_options.h"
#include "rqv/make/make_plan.h"
#include "rqv/rqv_main.h"
#include "tests/support/movies.h"
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::testing::read_file;
using reelquad::testing::temp_dir;

const fs::path clips = fs::path(REELQUAD_FIXTURES) / "make";
const std::string refused =
    ": a playlist that names other files; only self-contained video files are read\n";

using outcome = reelquad::testing::rqv_output;

// rqv make with these arguments.
outcome rqv(std::vector<std::string> args) {
  args.insert(args.begin(), "make");
  return reelquad::testing::run_rqv(std::move(args));
}

std::string copy_in(const temp_dir& dir, const std::string& clip,
                    const std::string& as = std::string()) {
  std::string copy = dir.file(as.empty() ? clip : as);
  fs::copy_file(clips / clip, copy, fs::copy_options::overwrite_existing);
  return copy;
}

std::string write_text(const temp_dir& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir.file(name), std::ios::binary) << text;
  return dir.file(name);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The movie read back whole, with one record per frame its stream block announces.
std::int64_t frames_of(const std::string& movie) {
  const auto m = reelquad::testing::read_movie(movie);
  EXPECT_EQ(static_cast<std::int64_t>(m.frames.size()), m.stream.frame_count) << movie;
  return m.stream.frame_count;
}

// The number N of ", N damaged picture(s) skipped" in a summary line; 0 when absent.
std::int64_t damaged_in(const std::string& summary) {
  const std::size_t at = summary.rfind(", ");
  if (at == std::string::npos || summary.find(" damaged ", at) == std::string::npos) return 0;
  return std::stoll(summary.substr(at + 2));
}

// rqv make in a child process, so that a signal (an abort in a decoder) is seen as one rather
// than ending the test program; its standard output is kept in `out`.
struct child_outcome {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string out;
  std::string stderr_text;  // what reached the process's standard error itself
};

child_outcome rqv_in_child(const temp_dir& dir, const std::vector<std::string>& args,
                           const std::string& stdin_file = std::string()) {
  const std::string out_file = dir.file("child.out"), err_file = dir.file("child.err");
  const pid_t child = fork();
  if (child == 0) {
    if (!stdin_file.empty()) {
      const int in_fd = open(stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
      if (in_fd < 0 || dup2(in_fd, STDIN_FILENO) < 0) _exit(121);
    }
    const int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_fd < 0 || dup2(err_fd, STDERR_FILENO) < 0) _exit(120);
    std::vector<std::string> all{"rqv", "make"};
    all.insert(all.end(), args.begin(), args.end());
    std::ostringstream out, err;
    const int status = rqv::rqv_main(all, out, err);
    std::ofstream(out_file) << out.str();
    _exit(status);
  }
  child_outcome r;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return r;
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const auto out = read_file(out_file), err = read_file(err_file);
  r.out.assign(out.begin(), out.end());
  r.stderr_text.assign(err.begin(), err.end());
  fs::remove(out_file);
  fs::remove(err_file);
  return r;
}

// The current folder changed for the life of the object.
class in_folder {
 public:
  explicit in_folder(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~in_folder() { fs::current_path(before_); }
  in_folder(const in_folder&) = delete;
  in_folder& operator=(const in_folder&) = delete;

 private:
  fs::path before_;
};

// An environment variable set (or unset, with nullopt) for the life of the object.
class environment {
 public:
  environment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) before_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~environment() {
    if (before_)
      setenv(name_, before_->c_str(), 1);
    else
      unsetenv(name_);
  }
  environment(const environment&) = delete;
  environment& operator=(const environment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

// A cut and a bit-flipped MPEG-4 Visual AVI (frame threads on, as by default): no signal, the
// damaged pictures counted in the summary, a movie of every slot the clip reaches.
TEST(MakeDamage, DamagedXvidIsCountedNeverAnAbort) {
  struct row {
    const char* clip;
    std::int64_t min_frames;
  };
  for (const row& r : {row{"xvid_cut.avi", 8}, row{"xvid_flipped.avi", 20}}) {
    SCOPED_TRACE(r.clip);
    const temp_dir dir;
    const std::string input = copy_in(dir, r.clip);
    const child_outcome o = rqv_in_child(dir, {input, "-q"});
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    ASSERT_EQ(o.status, 0);
    EXPECT_GT(damaged_in(o.out), 0) << o.out;
    const std::string movie = fs::path(input).replace_extension(".rqv");
    EXPECT_GE(frames_of(movie), r.min_frames);
  }
  // The clip they were made from is whole.
  const temp_dir dir;
  const outcome o = rqv({copy_in(dir, "xvid.avi"), "-q"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(damaged_in(o.out), 0) << o.out;
}

// good, damaged (no picture decodes), good: both good ones made, status 1, one line for the
// damaged one, and nothing else left in the folder (no temporary file).
TEST(MakeDamage, ABatchGoesOnPastAnInputOfNoPicture) {
  for (const std::string& jobs : {std::string("1"), std::string("3")}) {
    SCOPED_TRACE("-j " + jobs);
    const temp_dir dir;
    const std::string a = copy_in(dir, "xvid.avi", "a.avi");
    const std::string b = copy_in(dir, "xvid_no_picture.avi", "b.avi");
    const std::string c = copy_in(dir, "xvid_flipped.avi", "c.avi");
    const outcome o = rqv({a, b, c, "-j", jobs, "-q"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "rqv: " + b + ": no pictures decoded\n");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"a.avi", "a.rqv", "b.avi", "c.avi", "c.rqv"}));
    EXPECT_EQ(frames_of(dir.file("a.rqv")), frames_of(dir.file("c.rqv")));
  }
}

// A file that the test sees opened: a FIFO with a writer waiting in a thread for a reader.
class watched_fifo {
 public:
  explicit watched_fifo(const std::string& path) : path_(path) {
    ok_ = mkfifo(path.c_str(), 0600) == 0;
    if (ok_)
      writer_ = std::thread([this] {
        const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (!released_) opened_ = true;
        if (fd >= 0) close(fd);
      });
  }
  ~watched_fifo() { release(); }
  watched_fifo(const watched_fifo&) = delete;
  watched_fifo& operator=(const watched_fifo&) = delete;

  bool made() const { return ok_; }
  // Whether anyone has opened the FIFO to read it so far.
  bool opened() const { return opened_; }
  // Lets the waiting writer go by opening the FIFO here.
  void release() {
    if (!writer_.joinable()) return;
    released_ = true;
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) close(fd);
  }

 private:
  std::string path_;
  bool ok_ = false;
  std::atomic<bool> opened_{false}, released_{false};
  std::thread writer_;
};

// Playlists, manifests and lists of files, under names of video files: refused with one line,
// no output, and the file they name never opened.
TEST(MakeOpening, PlaylistsAreRefusedAndWhatTheyNameIsNeverOpened) {
  struct row {
    const char* name;
    std::string text;  // OTHER stands for the path of the file named
  };
  const row rows[] = {
      {"holiday.mp4",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nOTHER\n"
       "#EXT-X-ENDLIST\n"},
      {"list.mkv", "ffconcat version 1.0\nfile 'OTHER'\n"},
      {"stream.webm",
       "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
       "mediaPresentationDuration=\"PT2S\" minBufferTime=\"PT1S\" "
       "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet "
       "mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"1000\" width=\"96\" "
       "height=\"72\"><BaseURL>OTHER</BaseURL></Representation></AdaptationSet></Period></MPD>\n"},
      {"session.avi",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
       "m=video 5004 RTP/AVP 96\na=rtpmap:96 H264/90000\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const temp_dir dir;
    const std::string other = dir.file("other.ts");
    watched_fifo fifo(other);
    ASSERT_TRUE(fifo.made());
    std::string text = r.text;
    if (const std::size_t at = text.find("OTHER"); at != std::string::npos)
      text.replace(at, 5, other);
    const std::string input = write_text(dir, r.name, text);
    const outcome o = rqv({input, "-q"});
    EXPECT_FALSE(fifo.opened());
    fifo.release();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "rqv: " + input + refused);
    EXPECT_EQ(o.out, "");
    std::vector<std::string> names{r.name, "other.ts"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path()), names);
  }
  // A numbered image sequence: the image2 demuxer would open img001.png, img002.png, ...
  const temp_dir dir;
  watched_fifo first(dir.file("img001.png"));
  ASSERT_TRUE(first.made());
  const std::string input = write_text(dir, "img%03d.png", "not a picture\n");
  const outcome o = rqv({input, "-q", "-o", dir.file("seq.rqv")});
  EXPECT_FALSE(first.opened());
  first.release();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "rqv: " + input + refused);
  // A single picture that is only named like a sequence is read, and still nothing else.
  const std::string still = dir.file("still%03d.png");
  const std::string command =
      "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x48 "
      "-frames:v 1 -f image2 -update 1 '" +
      still + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  watched_fifo next(dir.file("still001.png"));
  ASSERT_TRUE(next.made());
  const outcome read = rqv({still, "-q", "-o", dir.file("still.rqv")});
  EXPECT_FALSE(next.opened());
  next.release();
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(reelquad::testing::read_movie(dir.file("still.rqv")).stream.frame_count, 1);
}

// Names that FFmpeg's protocol layer would have taken as URLs are plain file names: none exists,
// and a server listening at the address sees no connection.
TEST(MakeOpening, UrlsArePlainFileNames) {
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 4), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const temp_dir dir;
  const in_folder here(dir.path());
  for (const std::string& name : std::vector<std::string>{
           "http://127.0.0.1:" + port + "/x", "tcp://127.0.0.1:" + port, "file:victim.mp4",
           "pipe:0", "concat:a.mp4|b.mp4", "subfile,,start,0,end,0,,:victim.mp4"}) {
    SCOPED_TRACE(name);
    const outcome o = rqv({name, "-q", "-o", "out.rqv"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "rqv: cannot open " + name + ": No such file or directory\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(accept(server, nullptr, nullptr), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  close(server);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// -o victim file:victim leaves the input byte for byte; and when a file is really named
// "file:victim" and is the same file (a hard link), the output would replace it: refused. (An
// output named as a video, victim.mp4, is a usage error before any of this.)
TEST(MakeOpening, TheOutputNeverReplacesTheInput) {
  const temp_dir dir;
  const in_folder here(dir.path());
  copy_in(dir, "xvid.avi", "victim");
  const auto before = read_file(dir.file("victim"));
  outcome o = rqv({"-f", "-q", "-o", "victim", "file:victim"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "rqv: cannot open file:victim: No such file or directory\n");
  EXPECT_EQ(read_file(dir.file("victim")), before);

  fs::create_hard_link("victim", "file:victim");
  o = rqv({"-f", "-q", "-o", "victim", "file:victim"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "rqv: file:victim: the output victim would replace the input (name another with -o)\n");
  EXPECT_EQ(read_file(dir.file("victim")), before);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file:victim", "victim"}));
}

// A pipe is read as it comes, without seeking: the same movie as from the file.
TEST(MakeOpening, APipeIsReadLikeTheFile) {
  const temp_dir dir;
  const std::string fifo = dir.file("in.avi");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto clip = read_file((clips / "xvid.avi").string());
  std::thread writer([&] {
    std::ofstream(fifo, std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.data()),
               static_cast<std::streamsize>(clip.size()));
  });
  const outcome piped = rqv({fifo, "-q", "-o", dir.file("piped.rqv")});
  writer.join();
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(rqv({copy_in(dir, "xvid.avi"), "-q"}).status, 0);
  EXPECT_EQ(read_file(dir.file("piped.rqv")), read_file(dir.file("xvid.rqv")));
}

// "-" reads standard input: the same movie as from the file.
TEST(MakeOpening, StandardInputIsReadLikeTheFile) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "xvid.avi");
  const child_outcome o = rqv_in_child(dir, {"-", "-q", "-o", dir.file("stdin.rqv")}, input);
  ASSERT_TRUE(o.exited);
  ASSERT_EQ(o.status, 0);
  ASSERT_EQ(rqv({input, "-q"}).status, 0);
  EXPECT_EQ(read_file(dir.file("stdin.rqv")), read_file(dir.file("xvid.rqv")));
}

// A stream that declares pictures over 8192 x 8192 pixels is refused before any is decoded.
TEST(MakeBounds, PicturesOverTheLimitAreRefused) {
  const temp_dir dir;
  struct row {
    const char* header;  // of a YUV4MPEG2 stream, one grey picture cut short after it
    std::string reason;
  };
  const row rows[] = {
      {"YUV4MPEG2 W9000 H9000 F25:1 Cmono\n",
       "its pictures are 9000 x 9000, over the limit of 67108864 pixels (8192 x 8192)"},
      {"YUV4MPEG2 W16384 H4097 F25:1 Cmono\n",
       "its pictures are 16384 x 4097, over the limit of 67108864 pixels (8192 x 8192)"},
      {"YUV4MPEG2 W8192 H8192 F25:1 Cmono\n", "no pictures decoded"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.header);
    const std::string input =
        write_text(dir, "big.y4m", std::string(r.header) + "FRAME\n" + std::string(4096, '\x80'));
    const outcome o = rqv({input, "-q", "-f"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "rqv: " + input + ": " + r.reason + "\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.y4m"});
  }
}

// The spool of --levels auto and --max-size is made in TMPDIR (or /tmp) and is never left there.
TEST(MakeBounds, TheSpoolIsInTmpdirAndGoneAfterwards) {
  const temp_dir dir, spool_dir;
  const std::string input = copy_in(dir, "xvid.avi");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--levels", "auto"}, {"--max-size", "16K"}}) {
    SCOPED_TRACE(options.front());
    std::vector<std::string> args{input, "-q", "-f"};
    args.insert(args.end(), options.begin(), options.end());
    {
      const environment tmpdir("TMPDIR", spool_dir.file("missing"));
      const outcome o = rqv(args);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, "rqv: " + input + ": cannot create a temporary file for the frames in " +
                           spool_dir.file("missing") + ": No such file or directory\n");
    }
    {  // a folder's name that would drive the terminal is shown escaped
      const environment tmpdir("TMPDIR", spool_dir.file("\033[2J"));
      const outcome o = rqv(args);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, "rqv: " + input + ": cannot create a temporary file for the frames in $'" +
                           spool_dir.file("\\033[2J") + "': No such file or directory\n");
    }
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(spool_dir.path().string()), std::optional<std::string>(""),
          std::optional<std::string>()}) {
      const environment tmpdir("TMPDIR", value);
      const outcome o = rqv(args);
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(names_in(spool_dir.path()), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"xvid.avi", "xvid.rqv"}));
}

// FFmpeg's own log is silent unless -v is given; then every line of it is named, and goes
// through the stream make() is given (FFmpeg writes it from its own threads).
TEST(MakeOpening, FfmpegSpeaksOnlyWithVerbose) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "xvid_flipped.avi");
  for (const bool verbose : {false, true}) {
    std::vector<std::string> args{input, "-q", "-f"};
    if (verbose) args.emplace_back("-v");
    std::ostringstream out, err;
    EXPECT_EQ(rqv::make(args, out, err), 0);
    if (!verbose) {
      EXPECT_EQ(err.str(), "");
      continue;
    }
    EXPECT_NE(err.str().find("rqv: " + input + ": ffmpeg: "), std::string::npos) << err.str();
    std::istringstream lines(err.str());
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind("rqv: ", 0), 0u) << line;
  }
}

TEST(MakeOpening, HelpNamesTheNewOptionAndBounds) {
  const outcome help = rqv({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"-v, --verbose", "8192 x 8192", "TMPDIR", "- reads standard input"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  const outcome o = rqv({"-"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "rqv: make: - (standard input) needs -o (see \"rqv make --help\")\n");
}

// The failures no clip of the fixtures reaches, in their words: a pixel format FFmpeg has no name
// for (once a null pointer added to a string), a scaling libswscale refuses, the picture limit
// as the fuzz target lowers it, a failed read as the system's words; and a job's failure, which
// puts the input's name before the decoder's words but not before its own opening's.
TEST(MakeFailure, EachKindInItsWords) {
  using kind = rqv::decode_failure::kind;
  const struct {
    rqv::decode_failure failure;
    std::string words;
  } cases[] = {
      {{.what = kind::none}, ""},
      {{.what = kind::no_grey, .code = -7}, "cannot turn unknown pictures to grey"},
      {{.what = kind::cannot_scale, .width = 9000, .height = 2, .to_width = 160, .to_height = 100},
       "cannot scale a picture of 9000x2 to 160x100"},
      {{.what = kind::too_large, .width = 9000, .height = 9000, .limit = rqv::max_source_pixels},
       "its pictures are 9000 x 9000, over the limit of 67108864 pixels (8192 x 8192)"},
      {{.what = kind::too_large, .width = 640, .height = 480, .limit = 4096},
       "its pictures are 640 x 480, over the limit of 4096 pixels"},
      {{.what = kind::read, .code = -EIO}, "cannot read: Input/output error"},
      {{.what = kind::refused_coding, .code = -ENOMEM},
       "cannot open the decoder: Cannot allocate memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.failure), c.words);

  rqv::job j;
  j.input = "in.mp4";
  j.fail(rqv::decode_failure{.what = kind::no_video_stream});
  EXPECT_EQ(describe(*j.failure), "in.mp4: no video stream");
  j.fail_opening(rqv::system_failure(rqv::file_failure::step::open, "in.mp4", ENOENT));
  EXPECT_EQ(describe(*j.failure), "cannot open in.mp4: No such file or directory");
}

}  // namespace
