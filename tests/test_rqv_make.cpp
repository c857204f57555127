// rqv make end to end, in-process through rqv_main, on the small committed clips of
// fixtures/make (made by make_clips.sh there). Every movie made is read back with the project's
// own .rqv reader: no fault, one record per frame the stream block announces.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "encode/frame_buffers.h"
#include "encode/frame_encoder.h"
#include "encode/quality.h"
#include "files/native_files.h"
#include "rqv/byte_io.h"
#include "rqv/fault.h"
#include "rqv/make/make_decode.h"
#include "rqv/make/make_encode.h"
#include "rqv/make/make_input.h"
#include "rqv/make/make_processors.h"
#include "rqv/movie_file.h"
#include "rqv/reader.h"
#include "rqv/rqv_main.h"
#include "tests/support/child_process.h"
#include "tests/support/memory_files.h"
#include "tests/support/movies.h"
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::packed_bytes;
using reelquad::testing::read_file;
using reelquad::testing::temp_dir;

const fs::path clips = fs::path(REELQUAD_FIXTURES) / "make";

using outcome = reelquad::testing::rqv_output;

// rqv make with these arguments.
outcome rqv(std::vector<std::string> args) {
  args.insert(args.begin(), "make");
  return reelquad::testing::run_rqv(std::move(args));
}

using reelquad::testing::level;
using reelquad::testing::movie_frames;

// The movie read back whole; a record count other than the stream block's fails the test too.
movie_frames read_movie(const std::string& path) {
  movie_frames m = reelquad::testing::read_movie(path);
  EXPECT_EQ(static_cast<std::int64_t>(m.frames.size()), m.stream.frame_count) << path;
  return m;
}

bool same_picture(const movie_frames& m, const packed_bytes& a, const packed_bytes& b) {
  const auto n = static_cast<std::size_t>(m.stream.packed_length());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// A copy of a clip in the test's folder, so that the movie is written there.
std::string copy_in(const temp_dir& dir, const std::string& clip) {
  std::string copy = dir.file(clip);
  fs::copy_file(clips / clip, copy, fs::copy_options::overwrite_existing);
  return copy;
}

// The names in a folder, for checking that nothing (no temporary file) is left behind.
std::vector<std::string> names_in(const temp_dir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RqvMake, SizeOfEachClip) {
  struct row {
    const char* clip;
    std::vector<std::string> options;
    std::int32_t width, height;
  };
  const row rows[] = {
      {"h264_16x9.mp4", {}, 160, 90},
      {"vp9_4x3.webm", {}, 132, 100},
      {"anim.gif", {}, 132, 100},
      {"sound.mp4", {}, 100, 100},
      {"anamorphic.mp4", {}, 160, 90},
      {"tall.mp4", {}, 44, 100},
      {"grey_ramp.mp4", {}, 160, 100},
      {"h264_16x9.mp4", {"--fill"}, 160, 100},
      {"tall.mp4", {"--fill"}, 160, 100},
      {"anamorphic.mp4", {"--fill"}, 160, 100},
      {"vp9_4x3.webm", {"--size", "80x50"}, 80, 50},
      {"anim.gif", {"--size=4x1"}, 4, 1},
      {"h264_16x9.mp4", {"--size", "40x100", "--fill"}, 40, 100},
      // One side given: the other from the picture's displayed shape.
      {"h264_16x9.mp4", {"--size", "80"}, 80, 45},
      {"vp9_4x3.webm", {"--size=80x"}, 80, 60},
      {"anamorphic.mp4", {"--size", "x45"}, 80, 45},
      {"tall.mp4", {"--size", "x50"}, 24, 50},
  };
  for (const row& r : rows) {
    const temp_dir dir;
    const std::string input = copy_in(dir, r.clip);
    std::vector<std::string> args{input};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const outcome o = rqv(args);
    ASSERT_EQ(o.status, 0) << r.clip << ": " << o.err;
    const std::string output = dir.file(fs::path(r.clip).stem().string() + ".rqv");
    const movie_frames m = read_movie(output);
    EXPECT_EQ(m.stream.width, r.width) << r.clip;
    EXPECT_EQ(m.stream.height, r.height) << r.clip;
    EXPECT_GT(m.stream.frame_count, 0) << r.clip;
    // The summary names the movie, its size in bytes, frames, rate and picture size.
    std::ostringstream summary;
    summary << output << ": " << fs::file_size(output) << " bytes, " << m.stream.frame_count
            << " frames at " << m.stream.frame_rate << " fps, " << r.width << " x " << r.height
            << "\n";
    EXPECT_EQ(o.out, summary.str());
    EXPECT_EQ(o.err, "");
  }
}

// The 16:9 clip is 10 pictures at 10 per second (1 s); the GIF 5 at 5 per second.
TEST(RqvMake, FrameCountsAndRatesUnderFpsStartAndDuration) {
  struct row {
    const char* clip;
    std::vector<std::string> options;
    std::int32_t frames, rate;
  };
  const row rows[] = {
      {"h264_16x9.mp4", {}, 10, 10},
      {"h264_16x9.mp4", {"--fps", "5"}, 5, 5},
      {"h264_16x9.mp4", {"--fps", "20"}, 20, 20},
      {"h264_16x9.mp4", {"--fps", "1"}, 1, 1},
      {"h264_16x9.mp4", {"--fps", "60"}, 60, 60},
      {"vp9_4x3.webm", {"--fps", "30"}, 30, 30},
      {"anim.gif", {}, 5, 5},
      {"anim.gif", {"--fps", "10"}, 10, 10},
      {"white.gif", {}, 2, 5},  // the rate from its pictures over its duration
      {"h264_16x9.mp4", {"--start", "0.5"}, 5, 10},
      {"h264_16x9.mp4", {"--start", "0:00:00.2", "--duration", "0.5"}, 5, 10},
      {"h264_16x9.mp4", {"--duration", "0.3"}, 3, 10},
      {"h264_16x9.mp4", {"--duration", "5"}, 10, 10},
      {"h264_16x9.mp4", {"--duration", "0.5", "--fps", "4"}, 2, 4},
      // --to is the end in the clip's time, whatever the start.
      {"h264_16x9.mp4", {"--to", "0.3"}, 3, 10},
      {"h264_16x9.mp4", {"--start", "0.2", "--to", "0:00.7"}, 5, 10},
      {"h264_16x9.mp4", {"--to", "5"}, 10, 10},
  };
  for (const row& r : rows) {
    const temp_dir dir;
    std::vector<std::string> args{copy_in(dir, r.clip), "-o", dir.file("out.rqv")};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const outcome o = rqv(args);
    ASSERT_EQ(o.status, 0) << r.clip << ": " << o.err;
    const movie_frames m = read_movie(dir.file("out.rqv"));
    EXPECT_EQ(m.stream.frame_count, r.frames)
        << r.clip << " " << ::testing::PrintToString(r.options);
    EXPECT_EQ(m.stream.frame_rate, r.rate) << r.clip << " " << ::testing::PrintToString(r.options);
  }
}

// Each output frame shows the source picture of its time: at twice the rate every picture is
// there twice, at half the rate every other one, and a later start shifts them.
TEST(RqvMake, EachFrameShowsThePictureOfItsTime) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "h264_16x9.mp4");
  const auto make = [&](const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> args{input, "-o", dir.file(name), "--dither", "none"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(rqv(args).status, 0);
    return read_movie(dir.file(name));
  };
  const movie_frames base = make("base.rqv", {});
  const movie_frames twice = make("twice.rqv", {"--fps", "20"});
  const movie_frames half = make("half.rqv", {"--fps", "5"});
  const movie_frames later = make("later.rqv", {"--start", "0.3", "--duration", "0.4"});
  ASSERT_EQ(base.frames.size(), 10u);
  ASSERT_EQ(twice.frames.size(), 20u);
  ASSERT_EQ(half.frames.size(), 5u);
  ASSERT_EQ(later.frames.size(), 4u);
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_TRUE(same_picture(base, twice.frames[2 * k], base.frames[k])) << k;
    EXPECT_TRUE(same_picture(base, twice.frames[2 * k + 1], base.frames[k])) << k;
  }
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_TRUE(same_picture(base, half.frames[k], base.frames[2 * k])) << k;
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_TRUE(same_picture(base, later.frames[k], base.frames[k + 3])) << k;
  // The clip moves: neighbouring pictures differ, so the comparisons above mean something.
  EXPECT_FALSE(same_picture(base, base.frames[0], base.frames[1]));
}

// A still ramp of limited-range luma, black at the left to white at the right, in 8 bits (read
// from the Y plane) and in 10 bits (turned to grey by the scaler): in four equal bands (--dither
// none) the band edges fall where the full-range grey crosses 64, 128 and 192.
TEST(RqvMake, GreyIsTheLumaExpandedToFullRange) {
  for (const char* clip : {"grey_ramp.mp4", "grey_ramp_10bit.mp4"}) {
    const temp_dir dir;
    ASSERT_EQ(rqv({copy_in(dir, clip), "--dither", "none", "-o", dir.file("ramp.rqv")}).status, 0);
    const movie_frames m = read_movie(dir.file("ramp.rqv"));
    ASSERT_EQ(m.stream.width, 160);
    for (std::int32_t x = 0; x < 160; ++x) {
      const double full = x * 255.0 / 159;
      // Pixels within a grey step of a band edge may fall either side of it.
      const double into_band = std::fmod(full, 64.0);
      if (into_band < 2.5 || into_band > 61.5) continue;
      const int expected = 3 - static_cast<int>(full) / 64;
      for (std::int32_t y = 0; y < 100; y += 33)
        ASSERT_EQ(level(m.frames[0], 160, x, y), expected) << clip << " x " << x << " y " << y;
    }
  }
}

// --shades: the levels are chosen for the screen's greys. On the ramp, each band of columns shown
// in the greys asked (255, 190, 100, 0) averages to the ramp's grey there; the movie made for the
// movie's own greys, shown on that screen, is far off. The summary names the greys.
TEST(RqvMake, ShadesChooseTheLevelsForTheScreen) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "grey_ramp.mp4");
  const std::array<int, 4> screen{255, 190, 100, 0};
  // The worst 8-column band: its levels' mean grey on the screen against the ramp's there.
  const auto worst_band = [&](const std::string& movie, const std::array<int, 4>& greys) {
    const movie_frames m = read_movie(movie);
    double worst = 0;
    for (std::int32_t x0 = 0; x0 < 160; x0 += 8) {
      double shown = 0, source = 0;
      for (std::int32_t x = x0; x < x0 + 8; ++x) {
        source += 100 * x * 255.0 / 159;
        for (std::int32_t y = 0; y < 100; ++y)
          shown += greys[static_cast<std::size_t>(level(m.frames[0], 160, x, y))];
      }
      worst = std::max(worst, std::fabs(shown - source) / 800);
    }
    return worst;
  };
  const std::string made = dir.file("screen.rqv"), own = dir.file("own.rqv");
  const outcome o = rqv({input, "-o", made, "--shades", "255,190,100,0"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.ends_with(", 160 x 100, shades 255,190,100,0\n")) << o.out;
  ASSERT_EQ(rqv({input, "-o", own}).status, 0);
  // As close on the screen as the movie made for the movie's own greys is in those.
  EXPECT_LT(worst_band(made, screen), worst_band(own, {255, 171, 85, 0}) + 2);
  EXPECT_GT(worst_band(own, screen), worst_band(made, screen) + 6);
}

// A GIF (a palette picture, turned to grey by the scaler, not read from a Y plane): white gives
// white in every pixel of every frame.
TEST(RqvMake, WhiteGifIsWhite) {
  const temp_dir dir;
  ASSERT_EQ(rqv({copy_in(dir, "white.gif"), "--dither", "none"}).status, 0);
  const movie_frames m = read_movie(dir.file("white.rqv"));
  for (const packed_bytes& frame : m.frames)
    for (std::int32_t i = 0; i < m.stream.packed_length(); ++i)
      ASSERT_EQ(frame[static_cast<std::size_t>(i)], 0) << "byte " << i;
}

TEST(RqvMake, ToneAndDitherOptionsReachThePicture) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "vp9_4x3.webm");
  const auto levels_of = [&](std::vector<std::string> options) {
    std::vector<std::string> args{input, "-f"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(rqv(args).status, 0);
    const movie_frames m = read_movie(dir.file("vp9_4x3.rqv"));
    std::array<int, 4> count{};
    for (std::int32_t y = 0; y < m.stream.height; ++y)
      for (std::int32_t x = 0; x < m.stream.width; ++x)
        ++count[level(m.frames[0], m.stream.width, x, y)];
    return count;
  };
  const int pixels = 132 * 100;
  // (In four bands: the ordered mapping leaves a white pixel at its zero threshold even on black.)
  EXPECT_EQ(levels_of({"--brightness", "1", "--dither", "none"})[0], pixels);   // all white
  EXPECT_EQ(levels_of({"--brightness", "-1", "--dither", "none"})[3], pixels);  // all black
  EXPECT_EQ(levels_of({"--contrast", "0", "--dither", "none"})[1], pixels);     // mid-grey 128
  // Lighter mid-greys with a gamma above 1; a stretch with --levels auto uses more black.
  const auto plain = levels_of({"--dither", "none"});
  const auto light = levels_of({"--dither", "none", "--gamma", "2"});
  EXPECT_GT(light[0] + light[1], plain[0] + plain[1]);
  const auto stretched = levels_of({"--dither", "none", "--levels", "auto"});
  EXPECT_NE(stretched, plain);
  // The three mappings give three different pictures.
  EXPECT_NE(levels_of({"--dither", "ordered"}), levels_of({"--dither", "diffuse"}));
}

TEST(RqvMake, OutputNames) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "anim.gif");
  EXPECT_EQ(rqv({input}).status, 0);
  read_movie(dir.file("anim.rqv"));
  EXPECT_EQ(rqv({input, "-o", dir.file("named.movie")}).status, 0);
  read_movie(dir.file("named.movie"));
  EXPECT_EQ(rqv({input, "--output=" + dir.file("other.rqv")}).status, 0);
  read_movie(dir.file("other.rqv"));
  EXPECT_EQ(names_in(dir),
            (std::vector<std::string>{"anim.gif", "anim.rqv", "named.movie", "other.rqv"}));
  // A batch into another folder, each movie named after its input.
  const temp_dir out;
  const std::string tall = copy_in(dir, "tall.mp4");
  const outcome batch = rqv({input, tall, "-q", "--output-dir", out.path().string()});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"anim.rqv", "tall.rqv"}));
  EXPECT_EQ(read_file(out.file("anim.rqv")), read_file(dir.file("anim.rqv")));
  // An output that would be the input itself (a video named as a GIF is, before that, a usage
  // error that points to rqv gif).
  const std::string unnamed = dir.file("anim");
  fs::copy_file(input, unnamed);
  const outcome same = rqv({unnamed, "-o", unnamed});
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("would replace the input"), std::string::npos) << same.err;
  const outcome gif = rqv({input, "-o", input});
  EXPECT_EQ(gif.status, 2);
  EXPECT_NE(gif.err.find("rqv gif MOVIE makes a GIF of one"), std::string::npos) << gif.err;
  EXPECT_EQ(read_file(input), read_file(unnamed));
}

TEST(RqvMake, AnExistingOutputIsKeptUnlessForced) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "anim.gif");
  const std::string output = dir.file("anim.rqv");
  const std::vector<std::uint8_t> old{'k', 'e', 'e', 'p'};
  dir.write("anim.rqv", old);

  const outcome kept = rqv({input});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err,
            "rqv: " + input + ": " + output + " exists; not overwritten (-f replaces it)\n");
  EXPECT_EQ(read_file(output), old);

  // Forced, but the input fails after the temporary file was made: the old file stays whole.
  const outcome failed = rqv({input, "-f", "--start", "60"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(read_file(output), old);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"anim.gif", "anim.rqv"}));

  EXPECT_EQ(rqv({input, "--force"}).status, 0);
  EXPECT_EQ(read_movie(output).stream.frame_count, 5);
}

TEST(RqvMake, BadInputsFailWithOneLineAndLeaveNothing) {
  std::vector<std::uint8_t> cut_mp4 = read_file((clips / "h264_16x9.mp4").string());
  cut_mp4.resize(3000);
  struct row {
    const char* name;
    std::vector<std::uint8_t> bytes;  // written as the input, when not a fixture clip
    std::vector<std::string> options;
    std::string reason;
    bool unopened = false;  // "cannot open INPUT: reason" rather than "INPUT: reason"
  };
  const row rows[] = {
      {"missing.mp4", {}, {}, "No such file or directory", true},
      {"text.mp4",
       {'n', 'o', 't', ' ', 'a', ' ', 'v', 'i', 'd', 'e', 'o', '\n'},
       {},
       "Invalid data found when processing input"},
      {"empty.webm", {0}, {}, "Invalid data found when processing input"},
      {"sound_only.wav", {}, {}, "no video stream"},
      {"h264_16x9.mp4", {}, {"--start", "30"}, "--start 30 is past the end of the clip (0:01.0)"},
      {"h264_16x9.mp4",
       {},
       {"--start", "0:01"},
       "--start 0:01 is past the end of the clip (0:01.0)"},
      // An MP4 cut short in its pictures, before its index at the end.
      {"cut.mp4", cut_mp4, {}, std::string(rqv::index_missing)},
  };
  for (const row& r : rows) {
    const temp_dir dir;
    std::string input = dir.file(r.name);
    if (!r.bytes.empty())
      dir.write(r.name, r.bytes);
    else if (fs::exists(clips / r.name))
      input = copy_in(dir, r.name);
    const auto before = names_in(dir);
    std::vector<std::string> args{input};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const outcome o = rqv(args);
    EXPECT_EQ(o.status, 1) << r.name;
    EXPECT_EQ(o.err, "rqv: " + std::string(r.unopened ? "cannot open " : "") + input + ": " +
                         r.reason + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(names_in(dir), before) << r.name;
  }
  // A folder the output cannot be created in.
  const temp_dir dir;
  const outcome o = rqv({copy_in(dir, "anim.gif"), "-o", dir.file("no/such/folder/x.rqv")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("rqv: " + dir.file("anim.gif") + ": cannot create ", 0), 0u) << o.err;
}

// Which picture of a damaged clip FFmpeg flags, and how it conceals the damage, can depend on the
// timing of its frame threads; decoded on one thread, the count is the same on every run. The
// whole run is checked for what holds on any number of threads: every slot filled.
TEST(RqvMake, DamagedPicturesAreSkippedAndCounted) {
  const temp_dir dir;
  const std::string clip = copy_in(dir, "damaged.mp4");
  const outcome o = rqv({clip, "--dither", "none"});
  ASSERT_EQ(o.status, 0) << o.err;
  const movie_frames m = read_movie(dir.file("damaged.rqv"));
  EXPECT_EQ(m.stream.frame_count, 10);  // every slot filled

  auto input = std::make_unique<rqv::file_input>();
  const auto failure = input->open(clip);
  ASSERT_FALSE(failure) << rqv::describe(*failure);
  rqv::grey_decoder decoder;
  rqv::decode_options options;
  options.decoder_threads = 1;
  ASSERT_TRUE(decoder.open(std::move(input), clip, options)) << describe(decoder.failure());
  const rqv::picture_size size = decoder.facts().size;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(size.width) * size.height);
  int frames = 0;
  while (decoder.next(grey)) ++frames;
  EXPECT_EQ(describe(decoder.failure()), "");
  EXPECT_EQ(frames, 10);
  EXPECT_EQ(decoder.damaged(), 1);
}

TEST(RqvMake, ABatchGoesOnPastAFailingInput) {
  for (const std::string jobs : {"1", "3"}) {
    const temp_dir dir;
    const std::string a = copy_in(dir, "anim.gif"), b = dir.file("missing.mp4"),
                      c = copy_in(dir, "tall.mp4"), d = copy_in(dir, "sound_only.wav");
    const outcome o = rqv({a, b, c, d, "-j", jobs});
    EXPECT_EQ(o.status, 1);
    std::string expected = "rqv: cannot open " + b;
    expected.append(": No such file or directory\nrqv: ").append(d).append(": no video stream\n");
    EXPECT_EQ(o.err, expected);
    // One summary line per movie made, in the order of the command line.
    EXPECT_EQ(o.out.rfind(dir.file("anim.rqv") + ": ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find(std::string("\n").append(dir.file("tall.rqv")).append(": ")),
              std::string::npos)
        << o.out;
    EXPECT_EQ(read_movie(dir.file("anim.rqv")).stream.frame_count, 5);
    EXPECT_EQ(read_movie(dir.file("tall.rqv")).stream.frame_count, 10);
  }
  // Two inputs with the same output: the second one fails, the first is made.
  const temp_dir dir;
  const outcome o = rqv({copy_in(dir, "sound.mp4"), dir.file("sound.webm")});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("also that of an earlier input"), std::string::npos) << o.err;
  read_movie(dir.file("sound.rqv"));
}

TEST(RqvMake, UsageAndHelp) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"a.mp4", "b.mp4", "-o", "x.rqv"},
                                               {"a.mp4", "--size", "30x30"},
                                               {"a.mp4", "--dither", "bayer"},
                                               {"a.mp4", "--bogus"},
                                               {"a.mp4", "--to", "1", "--duration", "1"},
                                               {"a.mp4", "--start", "1:30", "--to", "1:30"},
                                               {"a.mp4", "--to", "soon"},
                                               {"a.mp4", "b.mp4", "--preview", "p.html"}}) {
    const outcome o = rqv(args);
    EXPECT_EQ(o.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(o.err.rfind("rqv: make: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("(see \"rqv make --help\")\n"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  }
  EXPECT_EQ(rqv({"a.mp4", "--start", "1:30", "--to", "1:30"}).err,
            "rqv: make: --to 1:30 is not after --start 1:30 (see \"rqv make --help\")\n");
  const outcome help = rqv({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--output", "--force", "--size", "--fill", "--fps", "--start", "--duration", "--levels",
        "--to", "--gamma", "--contrast", "--brightness", "--dither", "--jobs", "--quiet"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  std::ostringstream out, err;
  const std::vector<std::string> main_help{"rqv", "--help"};
  EXPECT_EQ(rqv::rqv_main(main_help, out, err), 0);
  EXPECT_NE(out.str().find("  make INPUT..."), std::string::npos);
}

// A file-size limit (ulimit -f) is a failed write, not a kill by SIGXFSZ: the program, run as a
// user runs it, says which file and why, removes its temporary file and ends with status 1.
TEST(RqvMake, AFileSizeLimitIsAFailedWrite) {
  const temp_dir dir;
  const temp_dir capture;
  const std::string input = copy_in(dir, "vp9_4x3.webm");
  const auto r = reelquad::testing::run_child({RQV_BINARY, "make", input, "-j", "1"},
                                              capture.path().string(), 2000);
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "rqv: " + input + ": cannot write " + dir.file("vp9_4x3.rqv") + ": File too large\n");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"vp9_4x3.webm"});
}

// A signal while the output is being written leaves nothing: the work file has no name, or its
// temporary name is removed.
TEST(RqvMake, ASignalLeavesNothingBehind) {
  for (auto* files : {reelquad::native_files, reelquad::native_files_with_named_work_files}) {
    const temp_dir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rqv::remove_outputs_on_signal();
      reelquad::file_error why;
      const auto out = files().create_output(dir.file("movie.rqv"), why, reelquad::if_exists::keep);
      const std::vector<std::uint8_t> some(100, 7);
      if (!out || !out->write(some)) _exit(3);
      static_cast<void>(std::raise(SIGTERM));
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
  }
}

// Files that pass every call to the disk, but where another run puts its movie under the name
// as soon as this one has begun: two makers racing to one name.
class racing_files final : public reelquad::file_system {
 public:
  std::unique_ptr<reelquad::byte_source> open_input(const std::string& name,
                                                    reelquad::file_error& error) override {
    return reelquad::native_files().open_input(name, error);
  }
  std::unique_ptr<reelquad::output_file> create_output(const std::string& name,
                                                       reelquad::file_error& error,
                                                       reelquad::if_exists existing) override {
    auto out = reelquad::native_files().create_output(name, error, existing);
    std::ofstream(name, std::ios::binary) << "the other movie";
    return out;
  }
  std::string shown(const std::string& name) const override {
    return reelquad::native_files().shown(name);
  }
};

// The second of two makers to one name finds the first one's movie at its commit: without -f it
// keeps it and fails, "exists; not overwritten"; with -f it replaces it.
TEST(RqvMake, AMovieThatAppearsDuringTheRunIsKeptWithoutForce) {
  const std::vector<std::uint8_t> grey(8 * 4, 128);
  for (const auto existing : {reelquad::if_exists::keep, reelquad::if_exists::replace}) {
    const bool keep = existing == reelquad::if_exists::keep;
    SCOPED_TRACE(keep ? "without -f" : "with -f");
    const temp_dir dir;
    const std::string name = dir.file("same\033.rqv");
    racing_files files;
    rqv::movie_writer writer({8, 4}, 10, rqv::level_mapping::ordered, 55, files);
    ASSERT_TRUE(writer.create(name, existing)) << writer.error();
    ASSERT_TRUE(writer.add_frame(grey));
    EXPECT_EQ(writer.finish(), !keep);
    const std::vector<std::uint8_t> on_disk = read_file(name);
    if (keep) {
      EXPECT_EQ(writer.error(), "$'" + dir.file("same\\033.rqv") + "' exists; not overwritten");
      EXPECT_EQ(std::string(on_disk.begin(), on_disk.end()), "the other movie");
    } else {
      EXPECT_EQ(reelquad::testing::read_movie(name).frames.size(), 1u);
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"same\033.rqv"});
  }
}

// A picture held over several frames is written without coding it again: the movie's bytes are
// those of every frame mapped and coded one by one, for each mapping (the search mapping keeps
// state from frame to frame), and a picture that comes back after another is coded again.
TEST(RqvMake, HeldFramesWriteTheBytesOfFramesCodedOneByOne) {
  const rqv::picture_size size{16, 8};
  std::vector<std::vector<std::uint8_t>> pictures(3);
  for (std::size_t p = 0; p < pictures.size(); ++p)
    for (std::size_t i = 0; i < 16 * 8; ++i)
      pictures[p].push_back(static_cast<std::uint8_t>((i * (p + 3) * 37) % 256));
  const std::vector<int> shown{0, 0, 0, 1, 1, 0, 0, 2, 2, 2, 2};
  for (const auto& [name, mapping] : reelquad::mapping_names) {
    SCOPED_TRACE(std::string(name));
    const std::vector<std::uint8_t> none;
    reelquad::memory_files held_files("in", none), coded_files("in", none);
    rqv::movie_writer writer(size, 10, mapping, 55, held_files);
    reelquad::frame_encoder encoder(size.width, size.height, mapping, 55);
    reelquad::movie_file coded(coded_files);
    ASSERT_TRUE(writer.create("out.rqv", reelquad::if_exists::replace));
    ASSERT_TRUE(
        coded.create("out.rqv", {size.width, size.height, 0, 10}, reelquad::if_exists::replace));
    for (const int p : shown) {
      ASSERT_TRUE(writer.add_frame(pictures[static_cast<std::size_t>(p)]));
      const reelquad::frame_record record = encoder.encode(pictures[static_cast<std::size_t>(p)]);
      ASSERT_TRUE(coded.write_record(record.coder_id, record.payload));
    }
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(coded.finish(static_cast<std::int32_t>(shown.size())));
    EXPECT_EQ(writer.frames(), static_cast<std::int64_t>(shown.size()));
    EXPECT_TRUE(std::ranges::equal(held_files.output(), coded_files.output()));
  }
}

#if defined(__linux__)
// On one processor the decoding runs on the thread that maps and writes, and FFmpeg chooses its own
// threads (one): the movies are those made with every processor, byte for byte. The processors are
// the affinity mask's, which the threads started under it inherit.
TEST(RqvMake, OneProcessorMakesTheSameMovies) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  const temp_dir dir;
  for (const std::string clip : {"h264_16x9.mp4", "xvid.avi", "anim.gif", "vp9_4x3.webm"}) {
    SCOPED_TRACE(clip);
    const std::string input = copy_in(dir, clip);
    const outcome every = rqv({"-q", "-f", input, "-o", dir.file("every.rqv")});
    ASSERT_EQ(every.status, 0) << every.err;
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(rqv::usable_processors(), 1u);
    const outcome single = rqv({"-q", "-f", input, "-o", dir.file("one.rqv")});
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(read_file(dir.file("one.rqv")), read_file(dir.file("every.rqv")));
  }
  EXPECT_EQ(rqv::usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
}
#endif

// A frame whose write fails (a full disk), held or new, is not counted as written.
TEST(RqvMake, AFrameIsCountedOnlyOnceWritten) {
  const std::vector<std::uint8_t> none, grey(160 * 100, 99), other(160 * 100, 200);
  // Room for the headers and a few frames of the first picture.
  reelquad::memory_files files("in", none, 200);
  rqv::movie_writer writer({160, 100}, 10, rqv::level_mapping::ordered, 55, files);
  ASSERT_TRUE(writer.create("out.rqv", reelquad::if_exists::replace));
  std::int64_t written = 0;
  while (writer.add_frame(grey)) ++written;
  EXPECT_EQ(writer.frames(), written);
  EXPECT_FALSE(writer.add_frame(other));
  EXPECT_EQ(writer.frames(), written);
}

// Names in rqv make's messages are shown escaped, never raw.
TEST(RqvMake, NamesAreShownEscaped) {
  const temp_dir dir;
  const std::string input = dir.file("in\033[1m.mp4");
  const outcome r = reelquad::testing::run_rqv({"make", "-j1", input});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "rqv: cannot open $'" + dir.file("in\\033[1m.mp4") + "': No such file or directory\n");
  EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
}

}  // namespace

namespace {

std::uintmax_t movie_size(const std::string& path) {
  return fs::file_size(path);
}

// The default mapping is the search one, at quality 55; the quality trades bytes for picture, and
// --quality and --max-size belong to it alone.
TEST(RqvMake, TheSearchMappingIsTheDefaultAndItsQualitySetsTheBytes) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "h264_16x9.mp4");
  const std::string movie = dir.file("h264_16x9.rqv");
  const auto make = [&](std::vector<std::string> options) {
    std::vector<std::string> args{input, "-f", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    const outcome o = rqv(args);
    EXPECT_EQ(o.status, 0) << o.err;
    read_movie(movie);
    return read_file(movie);
  };
  const auto by_default = make({});
  EXPECT_EQ(make({"--dither", "search"}), by_default);
  EXPECT_EQ(make({"--quality", "55"}), by_default);
  EXPECT_NE(make({"--dither", "ordered"}), by_default);
  const std::size_t lowest = make({"--quality", "0"}).size();
  const std::size_t highest = make({"--quality", "100"}).size();
  EXPECT_LT(lowest, by_default.size());
  EXPECT_LE(by_default.size(), highest);

  for (const auto& args :
       std::vector<std::vector<std::string>>{{input, "--dither", "ordered", "--quality", "50"},
                                             {input, "--dither", "none", "--max-size", "5000"},
                                             {input, "--quality", "101"},
                                             {input, "--max-size", "12"},
                                             {input, "--max-size", "lots"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const outcome o = rqv(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind("rqv: make: ", 0), 0u) << o.err;
  }
}

// The budget's promise, tied to the encoder: for several clips and budgets, the movie made with
// --max-size B is never over B, and is byte for byte the movie that --quality makes at the
// quality the budget chose (the summary gives it exactly, to one decimal).
TEST(RqvMake, MaxSizeMakesTheMovieOfTheQualityItChose) {
  const temp_dir dir;
  bool tenths_shown = false;  // a quality such as 93.7, not only whole ones, was read back
  for (const char* clip : {"h264_16x9.mp4", "vp9_4x3.webm", "anim.gif", "tall.mp4"}) {
    SCOPED_TRACE(clip);
    const std::string input = copy_in(dir, clip);
    const std::string movie = dir.file(fs::path(clip).replace_extension(".rqv").string());
    ASSERT_EQ(rqv({input, "-q", "-f", "--quality", "0"}).status, 0);
    const auto smallest = movie_size(movie);
    ASSERT_EQ(rqv({input, "-q", "-f", "--quality", "100"}).status, 0);
    const auto largest = movie_size(movie);
    for (const auto budget :
         {smallest, smallest + (largest - smallest) / 3, (smallest + largest) / 2, largest}) {
      SCOPED_TRACE(budget);
      const outcome by_budget = rqv({input, "-q", "-f", "--max-size", std::to_string(budget)});
      ASSERT_EQ(by_budget.status, 0) << by_budget.err;
      const auto made = read_file(movie);
      EXPECT_LE(made.size(), budget);
      const std::size_t at = by_budget.out.find(", quality ");
      ASSERT_NE(at, std::string::npos) << by_budget.out;
      const std::string quality =
          by_budget.out.substr(at + 10, by_budget.out.find('\n', at) - at - 10);
      // Shown as chosen, in whole tenths: "93.7", "50", never "17.1875".
      const std::size_t point = quality.find('.');
      EXPECT_TRUE(!quality.empty() &&
                  quality.find_first_not_of("0123456789.") == std::string::npos &&
                  (point == std::string::npos || point + 2 == quality.size()))
          << quality;
      tenths_shown = tenths_shown || point != std::string::npos;
      const outcome by_quality = rqv({input, "-q", "-f", "--quality", quality});
      ASSERT_EQ(by_quality.status, 0) << by_quality.err;
      EXPECT_EQ(read_file(movie), made) << "at quality " << quality;
    }
  }
  EXPECT_TRUE(tenths_shown);
}

// --max-size: the file fits the budget and fills at least 98 % of it; a budget that even the
// smallest setting cannot meet fails the input and leaves nothing, an old movie included.
TEST(RqvMake, MaxSizeFitsTheBudget) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "h264_16x9.mp4");
  const std::string movie = dir.file("h264_16x9.rqv");
  ASSERT_EQ(rqv({input, "-q", "-f", "--quality", "0"}).status, 0);
  const auto smallest = movie_size(movie);
  ASSERT_EQ(rqv({input, "-q", "-f", "--quality", "100"}).status, 0);
  const auto largest = movie_size(movie);
  ASSERT_LT(smallest + 200, largest) << "the clip leaves no room for a budget";

  for (const auto budget : {smallest + (largest - smallest) / 4, (smallest + largest) / 2}) {
    SCOPED_TRACE(budget);
    const outcome o = rqv({input, "-q", "-f", "--max-size", std::to_string(budget)});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto size = movie_size(movie);
    EXPECT_LE(size, budget);
    EXPECT_GE(static_cast<double>(size), 0.98 * static_cast<double>(budget));
    EXPECT_NE(o.out.find(", quality "), std::string::npos) << o.out;
    read_movie(movie);
  }
}

// A budget under even the lowest quality: fewer frames a second, then a smaller picture, said on
// standard error; the movie never over. Lowered to 6 fps only, the movie is byte for byte the one
// --fps 6 makes at the quality chosen: the lower rate shows the pictures that the source's times
// give at that rate.
TEST(RqvMake, MaxSizeUnderTheLowestQualityLowersTheRateThenTheSize) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "h264_16x9.mp4");  // 10 frames at 10 fps, 160 x 90
  const std::string movie = dir.file("out.rqv");
  const auto size_at = [&](std::vector<std::string> options) {
    std::vector<std::string> args{input, "-q", "-f", "-o", movie};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(rqv(args).status, 0);
    return static_cast<std::int64_t>(movie_size(movie));
  };
  const std::int64_t at_8 = size_at({"--quality", "0", "--fps", "8"});
  const std::int64_t at_6 = size_at({"--quality", "0", "--fps", "6"});
  ASSERT_LT(at_6, at_8);

  struct row {
    std::int64_t budget;
    std::string given;  // as --max-size, and as the note says it
    std::int32_t width, height;
    std::string said;        // the warning after "to fit GIVEN: "
    std::string fails_with;  // the options that would refuse it, at the warning's end
  };
  const row rows[] = {
      {at_6, std::to_string(at_6) + " bytes", 160, 90, "6 fps instead of 10, quality ",
       "--min-fps"},
      {2048, "2 KiB", 80, 45, "6 fps instead of 10, 80 x 45 instead of 160 x 90, quality ",
       "--min-fps or --min-size"},
      {600, "600 bytes", 40, 23, "6 fps instead of 10, 40 x 23 instead of 160 x 90, quality ",
       "--min-fps or --min-size"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.budget);
    const outcome o = rqv({input, "-q", "-f", "-o", movie, "--max-size", std::to_string(r.budget)});
    ASSERT_EQ(o.status, 0) << o.err;
    const movie_frames m = read_movie(movie);
    EXPECT_LE(static_cast<std::int64_t>(movie_size(movie)), r.budget);
    EXPECT_EQ(m.stream.frame_rate, 6);
    EXPECT_EQ(m.stream.frame_count, 6);
    EXPECT_EQ(m.stream.width, r.width);
    EXPECT_EQ(m.stream.height, r.height);
    const std::string note = "rqv: " + input + ": warning: to fit " + r.given + ": " + r.said;
    const std::string end = " (with " + r.fails_with + " it would fail instead)\n";
    ASSERT_EQ(o.err.rfind(note, 0), 0u) << o.err;
    ASSERT_TRUE(o.err.ends_with(end)) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    const std::string quality = o.err.substr(note.size(), o.err.size() - note.size() - end.size());
    EXPECT_NE(o.out.find(", quality " + quality + "\n"), std::string::npos) << o.out;
    if (r.width == 160) {
      const auto made = read_file(movie);
      ASSERT_EQ(rqv({input, "-q", "-f", "-o", movie, "--fps", "6", "--quality", quality}).status,
                0);
      EXPECT_EQ(read_file(movie), made) << "at quality " << quality;
    }
  }
}

// A rate or size the user gave is kept: a budget that then cannot be met fails, naming what would
// fit, and leaves nothing, an old movie included; so does a budget under every setting.
TEST(RqvMake, MaxSizeKeepsARateOrSizeGivenAndSaysWhatWouldFit) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "h264_16x9.mp4");
  const std::string movie = dir.file("h264_16x9.rqv");
  const std::vector<std::uint8_t> old{'o', 'l', 'd'};
  dir.write("h264_16x9.rqv", old);
  struct row {
    std::vector<std::string> options;
    std::string budget;
    std::string would_fit;
  };
  const row rows[] = {
      {{"--fps", "10", "--size", "160x90"}, "2048", "; --fps 6 --size 80x45 would fit"},
      {{"--size", "160x90"}, "2048", "; --fps 6 --size 80x45 would fit"},
      {{"--fps", "10", "--size", "160x90"}, "5300", "; --fps 6 would fit"},
      // The least rate or size a budget may go to: below it, the same failure.
      {{"--min-fps", "8", "--min-size", "160x90"}, "5300", "; --fps 6 would fit"},
      {{"--min-size", "120"}, "2048", "; --fps 6 --size 80x45 would fit"},
      {{"--min-fps", "6", "--min-size", "x45"}, "600", "; --fps 6 --size 40x23 would fit"},
      {{}, "100", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.options) + " " + r.budget);
    std::vector<std::string> args{input, "-q", "-f", "--max-size", r.budget};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const outcome o = rqv(args);
    EXPECT_EQ(o.status, 1);
    const std::string start = "rqv: " + input + ": even the smallest setting makes ";
    const std::string end = " bytes, over the budget of " + r.budget + r.would_fit + "\n";
    EXPECT_EQ(o.err.rfind(start, 0), 0u) << o.err;
    EXPECT_TRUE(o.err.size() > end.size() &&
                o.err.compare(o.err.size() - end.size(), end.size(), end) == 0)
        << o.err;
    EXPECT_EQ(read_file(movie), old);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"h264_16x9.mp4", "h264_16x9.rqv"}));
  }
  // With only the rate given, the picture is made smaller.
  const outcome o = rqv({input, "-q", "-f", "--max-size", "5300", "--fps", "10"});
  ASSERT_EQ(o.status, 0) << o.err;
  const movie_frames m = read_movie(movie);
  EXPECT_EQ(m.stream.frame_rate, 10);
  EXPECT_LT(m.stream.width, 160);
}

}  // namespace

namespace {

// A clip made by ffmpeg's test source, 64 x 48, with these filters; false when ffmpeg fails.
bool ffmpeg_clip(const std::string& path, const std::string& source, const std::string& filters) {
  const std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i '" + source + "' " +
                              filters + " -c:v mpeg4 '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// The default rate is the stream's base rate: a screen recording at 30 fps that stands still two
// thirds of each second keeps its 30 fps (its mean is 12.86), and says so; a constant rate over 30
// is brought down to 30.
TEST(RqvMake, TheDefaultRateIsTheStreamsBaseRate) {
  struct row {
    const char* name;
    const char* source;
    const char* filters;
    std::int32_t rate;
    const char* said;
  };
  const row rows[] = {
      {"stills.mp4", "testsrc=size=64x48:rate=30:duration=3",
       "-vf \"select='lt(mod(n\\,30)\\,10)'\" -fps_mode vfr", 30,
       " at 30 fps (the source's base rate; 12.86 fps on average), "},
      {"fast.mp4", "testsrc=size=64x48:rate=60:duration=1", "", 30, " at 60 → 30 fps, "},
      {"even.mp4", "testsrc=size=64x48:rate=24:duration=1", "", 24, " at 24 fps, "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const temp_dir dir;
    const std::string clip = dir.file(r.name);
    ASSERT_TRUE(ffmpeg_clip(clip, r.source, r.filters));
    const outcome o = rqv({clip, "-o", dir.file("out.rqv"), "-q"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_movie(dir.file("out.rqv")).stream.frame_rate, r.rate);
    EXPECT_NE(o.out.find(r.said), std::string::npos) << o.out;
  }
  // --fps is kept as given.
  const temp_dir dir;
  ASSERT_TRUE(ffmpeg_clip(dir.file("fast.mp4"), rows[1].source, ""));
  ASSERT_EQ(rqv({dir.file("fast.mp4"), "-q", "--fps", "45"}).status, 0);
  EXPECT_EQ(read_movie(dir.file("fast.rqv")).stream.frame_rate, 45);
}

}  // namespace

namespace {

struct shell_outcome {
  int status = -1;
  std::vector<std::uint8_t> out;
  std::string err;
};

// A shell command line, with `rqv` standing for the program built; its standard output whole,
// and its standard error.
shell_outcome shell(const temp_dir& dir, const std::string& command) {
  const std::string err_file = dir.file("stderr.txt");
  const std::string line =
      "rqv() { '" RQV_BINARY "' \"$@\"; }; " + command + " 2>'" + err_file + "'";
  shell_outcome o;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return o;
  std::uint8_t block[4096];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, pipe)) > 0)
    o.out.insert(o.out.end(), block, block + n);
  const int status = pclose(pipe);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto err = read_file(err_file);
  o.err.assign(err.begin(), err.end());
  fs::remove(err_file);
  return o;
}

// The causes said in words: an output that is a folder, forced or not; an MP4 whose index is at
// its end, through a pipe (the same clip with its index first comes through whole).
TEST(RqvMake, CausesAreSaidInWords) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "h264_16x9.mp4");
  fs::create_directory(dir.file("dd"));
  for (const std::vector<std::string>& force : {std::vector<std::string>{}, {"-f"}}) {
    std::vector<std::string> args{input, "-o", dir.file("dd")};
    args.insert(args.end(), force.begin(), force.end());
    const outcome o = rqv(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "rqv: " + input + ": " + dir.file("dd") + " is a folder\n");
  }

  // Large enough that FFmpeg cannot go back to the pictures within what it has read.
  const std::string source = "testsrc=size=160x120:rate=10:duration=10";
  ASSERT_TRUE(ffmpeg_clip(dir.file("late.mp4"), source, ""));
  ASSERT_TRUE(ffmpeg_clip(dir.file("early.mp4"), source, "-movflags +faststart"));
  const shell_outcome late = shell(
      dir, "cat '" + dir.file("late.mp4") + "' | rqv make - -q -o '" + dir.file("late.rqv") + "'");
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.err, "rqv: -: " + std::string(rqv::index_missing) + "\n");
  EXPECT_FALSE(fs::exists(dir.file("late.rqv")));
  const shell_outcome early =
      shell(dir, "cat '" + dir.file("early.mp4") + "' | rqv make - -q -o '" +
                     dir.file("early.rqv") + "'");
  EXPECT_EQ(early.status, 0) << early.err;
  EXPECT_EQ(read_movie(dir.file("early.rqv")).stream.frame_count, 100);
}

}  // namespace

namespace {

// -o - writes the movie to standard output, byte for byte the file that -o FILE writes, with
// the summary on standard error; the budget and --levels auto (made from the temporary file of
// frames) alike. Through a real pipe, the movie reads back whole.
TEST(RqvMake, DashOutputIsStandardOutput) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "vp9_4x3.webm");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--max-size", "8K"}, {"--levels", "auto"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> to_file{input, "-f", "-o", dir.file("file.rqv")};
    to_file.insert(to_file.end(), options.begin(), options.end());
    const outcome file = rqv(to_file);
    ASSERT_EQ(file.status, 0) << file.err;
    std::vector<std::string> to_out{input, "-o", "-"};
    to_out.insert(to_out.end(), options.begin(), options.end());
    const outcome piped = rqv(to_out);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const auto bytes = read_file(dir.file("file.rqv"));
    EXPECT_EQ(piped.out, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(piped.err, "standard output" + file.out.substr(file.out.find(": ")));
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"file.rqv", "vp9_4x3.webm"}));

  const shell_outcome checked =
      shell(dir, "cat '" + input + "' | rqv make - -o - | rqv check /dev/stdin");
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(std::string(checked.out.begin(), checked.out.end()),
            "/dev/stdin: sound, 10 frames of 132 x 100\n");
  // A failed input writes nothing to standard output.
  const outcome failed = rqv({input, "-o", "-", "--start", "1:00"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
}

// A movie that cannot be written to standard output says the system's reason: a full disk's, and
// a pipe's whose reader has gone (its end closed before rqv starts, SIGPIPE as a shell leaves
// it), the batch going on.
TEST(RqvMake, AFailedWriteToStandardOutputSaysWhy) {
  const temp_dir dir;
  const std::string input = copy_in(dir, "vp9_4x3.webm");
  const shell_outcome full = shell(dir, "rqv make '" + input + "' -q -o - >/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "rqv: " + input + ": cannot write standard output: No space left on device\n");
  const shell_outcome closed =
      shell(dir,
            "python3 -c 'import os, signal, sys; r, w = os.pipe(); os.close(r); os.dup2(w, 1); "
            "signal.signal(signal.SIGPIPE, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' "
            "'" RQV_BINARY "' make '" +
                input + "' -q -o -");
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "rqv: " + input + ": cannot write standard output: Broken pipe\n");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"vp9_4x3.webm"}));
}

}  // namespace

namespace {

// A clip made at test time by ffmpeg (too large to keep, or an attack that is clearer as the
// command that makes it): `arguments` go between the lavfi source and the output.
std::string made_by_ffmpeg(const temp_dir& dir, const std::string& name, const std::string& source,
                           const std::string& arguments) {
  std::string path = dir.file(name);
  const std::string command = "ffmpeg -v error -y -f lavfi -i '" + source + "' -an -bitexact " +
                              arguments + " '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// A single picture of any kind is a movie of one frame, or of --duration at --fps, every frame
// that picture; through the spooled passes (--levels auto, --max-size) as through one.
TEST(RqvMake, AStillIsAMovieOfOneFrameOrOfItsDuration) {
  const temp_dir dir;
  const std::string source = "testsrc=size=96x64";
  for (const std::string name : {"still.jpg", "still.png", "still.webp", "still.bmp", "one.gif"}) {
    SCOPED_TRACE(name);
    const std::string still = made_by_ffmpeg(dir, name, source, "-frames:v 1 -update 1");
    const struct {
      std::vector<std::string> options;
      std::int32_t frames, rate;
    } rows[] = {
        {{}, 1, 0},
        {{"--duration", "2", "--fps", "5"}, 10, 5},
        {{"--duration", "1.5", "--fps", "4", "--levels", "auto"}, 6, 4},
        {{"--duration", "0:02", "--fps", "3", "--max-size", "4K"}, 6, 3},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(::testing::PrintToString(r.options));
      std::vector<std::string> args{still, "-q", "-f", "-o", dir.file("still.rqv")};
      args.insert(args.end(), r.options.begin(), r.options.end());
      const outcome o = rqv(args);
      ASSERT_EQ(o.status, 0) << o.err;
      const movie_frames m = read_movie(dir.file("still.rqv"));
      EXPECT_EQ(m.stream.frame_count, r.frames);
      ASSERT_EQ(m.frames.size(), static_cast<std::size_t>(r.frames));
      if (r.rate > 0) {
        EXPECT_EQ(m.stream.frame_rate, r.rate);
      }
      for (const auto& frame : m.frames) EXPECT_EQ(frame, m.frames.front());
    }
  }
}

// Pictures that the memory limit cannot hold: the input fails with one line, leaves nothing, and
// the batch goes on, whatever -j. Under a limit that each input fits alone, every one is made,
// the jobs taking turns.
TEST(RqvMake, PicturesOverTheMemoryLimitFailAndTheBatchGoesOn) {
  const temp_dir dir;
  // A picture of 1920 x 1080 takes 3 MiB at 4:2:0.
  const std::string big = made_by_ffmpeg(dir, "big.mp4", "color=c=gray:size=1920x1080:rate=5",
                                         "-frames:v 3 -c:v libx264 -preset ultrafast -crf 51");
  const std::string small = copy_in(dir, "anim.gif");
  for (const std::string jobs : {"1", "2"}) {
    const outcome o = rqv({big, small, "-j", jobs, "--max-memory", "2M", "-f"});
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string prefix = "rqv: " + big + ": needs ";
    EXPECT_EQ(o.err.rfind(prefix, 0), 0u) << o.err;
    EXPECT_NE(o.err.find(" MiB of pictures, over the limit of 2 MiB; see --max-memory\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out.rfind(dir.file("anim.rqv") + ": ", 0), 0u) << o.out;
    EXPECT_FALSE(fs::exists(dir.file("big.rqv")));
  }
  const std::string big2 = dir.file("big2.mp4");
  fs::copy_file(big, big2);
  const outcome o = rqv({big, big2, "-j", "2", "--max-memory", "40M", "-f"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_movie(dir.file("big.rqv")).stream.frame_count, 3);
  EXPECT_EQ(read_movie(dir.file("big2.rqv")).stream.frame_count, 3);
}

// A GIF whose screen is `side` x `side`, of twenty pictures of 1 x 1 pixel: a decoder of GIF
// keeps a picture of the whole screen.
std::vector<std::uint8_t> large_screen_gif(std::uint16_t side = 8192) {
  const auto low = static_cast<std::uint8_t>(side & 0xff),
             high = static_cast<std::uint8_t>(side >> 8);
  std::vector<std::uint8_t> gif{'G',  'I', 'F', '8', '9', 'a', low, high, low, high,
                                0x80, 0,   0,   0,   0,   0,   255, 255,  255};
  for (std::uint8_t k = 0; k < 20; ++k) {
    const std::vector<std::uint8_t> picture{
        0x21, 0xf9, 0x04,
        0x00, 10,   0,
        0,    0x00,  // 0.1 s
        0x2c, k,    0,
        k,    0,    1,
        0,    1,    0,
        0,  // 1 x 1 at (k, k)
        2,    2,    static_cast<std::uint8_t>(k % 2 != 0 ? 0x44 : 0x4c),
        0x01, 0};
    gif.insert(gif.end(), picture.begin(), picture.end());
  }
  gif.push_back(0x3b);
  return gif;
}

// The memory attacks in one batch under a small limit, whatever -j: pictures of 8192 x 8192
// that keep sixteen references, and a GIF of that screen, fail with one line each and leave
// nothing; a stream whose pictures grow from 16 x 16 to 1920 x 1080 after its first 20 s (its
// decoder's threads chosen from the small size, each holding pictures of the large one) is made
// with one thread; the small clip beside them is made.
TEST(RqvMake, MemoryAttacksEndWithinTheLimitOrWithOneLine) {
  const temp_dir dir;
  const std::string refs =
      made_by_ffmpeg(dir, "refs16.264", "color=c=gray:size=8192x8192:rate=5",
                     "-frames:v 2 -c:v libx264 -preset ultrafast -crf 51 -x264-params ref=16");
  const std::string small = made_by_ffmpeg(dir, "small.264", "testsrc2=size=16x16:rate=5",
                                           "-frames:v 100 -c:v libx264 -preset ultrafast -crf 51");
  const std::string large = made_by_ffmpeg(dir, "large.264", "testsrc2=size=1920x1080:rate=5",
                                           "-frames:v 10 -c:v libx264 -preset ultrafast -crf 51");
  const std::string grows = dir.file("grows.264");
  {
    std::ofstream out(grows, std::ios::binary);
    for (const std::string& part : {small, large}) {
      const std::vector<std::uint8_t> bytes = read_file(part);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
  }
  fs::remove(small);
  fs::remove(large);
  const std::string screen = dir.file("screen.gif");
  {
    const std::vector<std::uint8_t> gif = large_screen_gif();
    std::ofstream(screen, std::ios::binary)
        .write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
  }
  const std::string anim = copy_in(dir, "anim.gif");
  for (const std::string jobs : {"1", "2"}) {
    SCOPED_TRACE("-j " + jobs);
    const outcome o = rqv({refs, grows, screen, anim, "-j", jobs, "--max-memory", "14M", "-f"});
    EXPECT_EQ(o.status, 1);
    std::istringstream lines(o.err);
    std::string line;
    for (const std::string& refused : {refs, screen}) {
      ASSERT_TRUE(std::getline(lines, line)) << o.err;
      const std::string prefix = "rqv: " + refused + ": needs ";
      EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
      EXPECT_TRUE(line.ends_with(" MiB of pictures, over the limit of 14 MiB; see --max-memory"))
          << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << o.err;
    EXPECT_EQ(read_movie(dir.file("grows.rqv")).stream.frame_count, 110);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"anim.gif", "anim.rqv", "grows.264",
                                                       "grows.rqv", "refs16.264", "screen.gif"}));
  }
}

// A GIF of four pictures of 1 x 1, each `delay` hundredths of a second.
std::vector<std::uint8_t> delayed_gif(std::uint16_t delay) {
  std::vector<std::uint8_t> gif{'G',  'I', 'F', '8', '9', 'a', 4,   0,   4,  0,
                                0x80, 0,   0,   0,   0,   0,   255, 255, 255};
  for (std::uint8_t k = 0; k < 4; ++k) {
    const std::vector<std::uint8_t> picture{0x21,
                                            0xf9,
                                            0x04,
                                            0x00,
                                            static_cast<std::uint8_t>(delay & 0xff),
                                            static_cast<std::uint8_t>(delay >> 8),
                                            0,
                                            0x00,
                                            0x2c,
                                            k,
                                            0,
                                            k,
                                            0,
                                            1,
                                            0,
                                            1,
                                            0,
                                            0,
                                            2,
                                            2,
                                            static_cast<std::uint8_t>(k % 2 != 0 ? 0x44 : 0x4c),
                                            0x01,
                                            0};
    gif.insert(gif.end(), picture.begin(), picture.end());
  }
  gif.push_back(0x3b);
  return gif;
}

// One rule for gaps, in every container: a jump longer than --max-gap (60 s) is closed up with
// one line, the next picture following at once, and a shorter one is held. A GIF's delays (the
// picture before lasts the whole jump: one frame each, the last held 60 s) and a jump of 100 s
// between the timestamps of a NUT file (the picture before keeps its own fifth of a second).
TEST(RqvMake, EveryJumpPastTheLongestGapIsClosedUpAlike) {
  const temp_dir dir;
  const std::string closed = " closed up (--max-gap 60 s)";
  const struct {
    std::uint16_t delay;  // hundredths
    std::int32_t frames;
    std::string said;
  } gifs[] = {
      {3000, 120, ""},
      {7000, 63, ": a gap of 70 s in the source's time after 0 s" + closed + " (3 such jumps)\n"},
      {10000, 63, ": a gap of 100 s in the source's time after 0 s" + closed + " (3 such jumps)\n"},
      {30000, 63, ": a gap of 300 s in the source's time after 0 s" + closed + " (3 such jumps)\n"},
  };
  for (const auto& g : gifs) {
    SCOPED_TRACE(g.delay);
    const std::string gif = dir.file("delays.gif");
    const std::vector<std::uint8_t> bytes = delayed_gif(g.delay);
    std::ofstream(gif, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const outcome o = rqv({gif, "--fps", "1", "-f", "-q"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, g.said.empty() ? "" : "rqv: " + gif + g.said);
    EXPECT_EQ(read_movie(dir.file("delays.rqv")).stream.frame_count, g.frames);
  }
  // Ten pictures at 5 a second, the last five 100 s later.
  const std::string nut = made_by_ffmpeg(dir, "jump.nut", "testsrc=size=64x64:rate=5",
                                         "-frames:v 10 -vf 'setpts=PTS+gte(N\\,5)*100/TB' "
                                         "-fps_mode passthrough -c:v mpeg4");
  const outcome o = rqv({nut, "--fps", "5", "-f", "-q"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "rqv: " + nut + ": a gap of 100.2 s in the source's time after 0.8 s" + closed + "\n");
  EXPECT_EQ(read_movie(dir.file("jump.rqv")).stream.frame_count, 10);
}

// A picture larger than any allowed says its size and the limit, though no decoder takes it:
// a GIF whose screen is 65535 x 65535.
TEST(RqvMake, APictureTooLargeSaysItsSize) {
  const temp_dir dir;
  const std::string huge = dir.file("huge.gif");
  const std::vector<std::uint8_t> gif = large_screen_gif(65535);
  std::ofstream(huge, std::ios::binary)
      .write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
  const outcome o = rqv({huge});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "rqv: " + huge +
                       ": its pictures are 65535 x 65535, over the limit of 67108864 pixels "
                       "(8192 x 8192)\n");
}

// What an input declares, weighed before FFmpeg builds it, in one batch under a small limit
// whatever -j: an MP4 of a few kilobytes whose tables declare 44 million samples (an index of a
// gigabyte), the same with its track three times, and one picture of 4096 x 4096 copied into 20
// streams of a Matroska file (each stream's decoder would hold its own) fail with one line each
// and leave nothing; the small clip beside them is made.
TEST(RqvMake, WhatAnInputDeclaresIsWeighedBeforeItIsBuilt) {
  const temp_dir dir;
  const std::string one = made_by_ffmpeg(dir, "one.mp4", "testsrc2=size=64x64:rate=5",
                                         "-frames:v 1 -c:v libx264 -preset ultrafast");
  const std::string maker = std::string(REELQUAD_GUARD) + "/declared_samples_mp4.py";
  const std::string samples = dir.file("samples.mp4"), tracks = dir.file("tracks.mp4");
  for (const auto& [out, copies] : {std::pair{samples, "1"}, std::pair{tracks, "3"}}) {
    const std::string command =
        "python3 '" + maker + "' '" + one + "' '" + out + "' 44000000 " + copies;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  const std::string picture =
      made_by_ffmpeg(dir, "picture.264", "color=c=gray:size=4096x4096:rate=5",
                     "-frames:v 1 -c:v libx264 -preset ultrafast -crf 51");
  const std::string streams = dir.file("streams.mkv");
  std::string command = "ffmpeg -v error -y -i '" + picture + "'";
  for (int i = 0; i < 20; ++i) command += " -map 0:v";
  command += " -c copy '" + streams + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  fs::remove(one);
  fs::remove(picture);
  const std::string anim = copy_in(dir, "anim.gif");
  for (const std::string jobs : {"1", "2"}) {
    SCOPED_TRACE("-j " + jobs);
    const outcome o =
        rqv({samples, tracks, streams, anim, "-j", jobs, "--max-memory", "14M", "-f"});
    EXPECT_EQ(o.status, 1);
    const std::string limit = ", over the limit of 14 MiB; see --max-memory";
    std::istringstream lines(o.err);
    std::string line;
    for (const auto& [refused, need] :
         {std::pair{samples, " MiB for its index"}, std::pair{tracks, " MiB for its index"},
          std::pair{streams, " MiB of pictures"}}) {
      ASSERT_TRUE(std::getline(lines, line)) << o.err;
      EXPECT_EQ(line.rfind("rqv: " + refused + ": needs ", 0), 0u) << line;
      EXPECT_TRUE(line.ends_with(need + limit)) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << o.err;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"anim.gif", "anim.rqv", "samples.mp4",
                                                       "streams.mkv", "tracks.mp4"}));
    fs::remove(dir.file("anim.rqv"));
  }
}

// Pictures 59 s apart in a 30 fps stream: each gap is under --max-gap, so each picture stays for
// 1770 frames, and 70 of them would make 34 minutes. The movie is cut at --max-length with one
// line, through the spool (--levels auto) as without it.
TEST(RqvMake, TheMovieIsCutAtItsLongestLength) {
  const temp_dir dir;
  const std::string gaps =
      made_by_ffmpeg(dir, "gaps.mkv", "testsrc=size=160x100:rate=30",
                     "-frames:v 70 -vf setpts=N*59/TB -fps_mode passthrough -c:v libx264 "
                     "-preset ultrafast -crf 45");
  for (const bool spooled : {false, true}) {
    std::vector<std::string> args{gaps, "--max-length", "1:00", "-f", "--dither", "none"};
    if (spooled) args.insert(args.end(), {"--levels", "auto"});
    const outcome o = rqv(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err,
              "rqv: " + gaps + ": the movie is cut at 60 s, the longest made (--max-length)\n");
    const movie_frames m = read_movie(dir.file("gaps.rqv"));
    EXPECT_EQ(m.stream.frame_count, 1800);
    // The second picture takes its place at 59 s.
    EXPECT_TRUE(same_picture(m, m.frames[0], m.frames[1769]));
    EXPECT_FALSE(same_picture(m, m.frames[1769], m.frames[1770]));
  }
}

}  // namespace
