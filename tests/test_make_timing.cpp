// rqv make in step with ffmpeg: on clips whose every picture shows its own number (eight bars,
// bit i white or black; fixtures/timing/make_clips.sh), frame k of the movie shows the picture
// that the real ffmpeg gives as its frame k for "-vf fps=N" (with a start or a duration,
// "-vf trim=start=S:duration=D,setpts=PTS-STARTPTS,fps=N"). Also the mended clock (a gap of ten
// hours, two program streams joined) and pictures turned upright by the display matrix, each
// compared with ffmpeg's own autorotated frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rqv/make/make_decode.h"
#include "rqv/make/make_input.h"
#include "tests/support/movies.h"
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::testing::level;
using reelquad::testing::temp_dir;

const fs::path clips = fs::path(REELQUAD_FIXTURES) / "timing";

// The numbered clips are 64 x 40; bar i covers x from 8i to 8i + 7.
constexpr int clip_width = 64;
constexpr int clip_height = 40;

struct pipe_closer {
  void operator()(std::FILE* f) const { static_cast<void>(pclose(f)); }
};

// What ffmpeg writes to standard output for these arguments (after the input), as raw bytes.
std::vector<std::uint8_t> ffmpeg_output(const std::string& before_input, const std::string& input,
                                        const std::string& after_input) {
  const std::string command = "ffmpeg -v error -nostdin " + before_input + " -i '" + input + "' " +
                              after_input + " -f rawvideo -pix_fmt gray -";
  const std::unique_ptr<std::FILE, pipe_closer> pipe(popen(command.c_str(), "r"));
  std::vector<std::uint8_t> bytes;
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return bytes;
  }
  std::uint8_t block[65536];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, pipe.get())) > 0)
    bytes.insert(bytes.end(), block, block + n);
  return bytes;
}

// The numbers shown by ffmpeg's frames of the reference command.
std::vector<int> reference_numbers(const std::string& input, const std::string& filters) {
  const std::vector<std::uint8_t> raw = ffmpeg_output("", input, "-vf " + filters);
  const std::size_t frame = clip_width * clip_height;
  std::vector<int> numbers;
  for (std::size_t start = 0; start + frame <= raw.size(); start += frame) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (raw[start + clip_height / 2 * clip_width + 8 * bit + 4] >= 128) n |= 1 << bit;
    numbers.push_back(n);
  }
  return numbers;
}

struct made {
  int status = -1;
  std::string out, err;
  int fps = 0;
  std::vector<int> numbers;
};

// rqv make, in-process, as a user runs it.
made run_make(std::vector<std::string> args) {
  args.insert(args.begin(), "make");
  reelquad::testing::rqv_output r = reelquad::testing::run_rqv(std::move(args));
  made m;
  m.status = r.status;
  m.out = std::move(r.out);
  m.err = std::move(r.err);
  return m;
}

// rqv make with these options (four equal bands, so that black and white stay themselves), and
// the numbers its frames show.
made make_numbers(const temp_dir& dir, const std::string& clip, std::vector<std::string> options) {
  const std::string movie = dir.file("out.rqv");
  std::vector<std::string> args{
      (clips / clip).string(), "-o", movie, "-f", "-q", "--dither", "none"};
  args.insert(args.end(), options.begin(), options.end());
  made m = run_make(args);
  if (m.status != 0) return m;
  const reelquad::testing::movie_frames movie_frames = reelquad::testing::read_movie(movie);
  EXPECT_EQ(static_cast<std::int64_t>(movie_frames.frames.size()), movie_frames.stream.frame_count);
  m.fps = movie_frames.stream.frame_rate;
  const std::int32_t w = movie_frames.stream.width, h = movie_frames.stream.height;
  for (const auto& f : movie_frames.frames) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (level(f, w, (8 * bit + 4) * w / clip_width, h / 2) <= 1) n |= 1 << bit;
    m.numbers.push_back(n);
  }
  return m;
}

struct timing_case {
  const char* clip;
  int fps;             // 0: the default rate, which ffmpeg is then given from the movie's header
  const char* start;   // nullptr: none
  const char* length;  // nullptr: none
};

// Every container and codec at the default rate, 15 and 30 a second; then starts and durations:
// between two pictures (0.3 s: pictures at 0.28 and 0.32), past a key picture (0.9 s, key pictures
// every 12), a duration that ends between two pictures.
const timing_case timing_cases[] = {
    {"h264_bframes.mp4", 0, nullptr, nullptr},
    {"h264_bframes.mp4", 15, nullptr, nullptr},
    {"h264_bframes.mp4", 30, nullptr, nullptr},
    {"edit_list.mov", 0, nullptr, nullptr},
    {"edit_list.mov", 15, nullptr, nullptr},
    {"edit_list.mov", 30, nullptr, nullptr},
    {"edit_list.mov", 15, "0.3", "0.61"},
    {"mpeg4_bframes.avi", 0, nullptr, nullptr},
    {"mpeg4_bframes.avi", 15, nullptr, nullptr},
    {"mpeg4_bframes.avi", 30, nullptr, nullptr},
    {"packed_bframes.avi", 0, nullptr, nullptr},
    {"packed_bframes.avi", 15, nullptr, nullptr},
    {"packed_bframes.avi", 30, nullptr, nullptr},
    {"packed_bframes.avi", 15, "0.3", "0.61"},
    {"packed_bframes.avi", 30, "0.9", nullptr},
    {"mpeg2.mpg", 0, nullptr, nullptr},
    {"mpeg2.mpg", 15, nullptr, nullptr},
    {"mpeg2.mpg", 30, nullptr, nullptr},
    {"mpeg2.ts", 0, nullptr, nullptr},
    {"mpeg2.ts", 15, nullptr, nullptr},
    {"mpeg2.ts", 30, nullptr, nullptr},
    {"vfr.mkv", 0, nullptr, nullptr},
    {"vfr.mkv", 15, nullptr, nullptr},
    {"vfr.mkv", 30, nullptr, nullptr},
    {"vfr.webm", 0, nullptr, nullptr},
    {"vfr.webm", 15, nullptr, nullptr},
    {"vfr.webm", 30, nullptr, nullptr},
    {"uneven.gif", 0, nullptr, nullptr},
    {"uneven.gif", 15, nullptr, nullptr},
    {"uneven.gif", 30, nullptr, nullptr},
    {"mjpeg.avi", 0, nullptr, nullptr},
    {"mjpeg.avi", 15, nullptr, nullptr},
    {"mjpeg.avi", 30, nullptr, nullptr},
    {"one.mkv", 0, nullptr, nullptr},
    {"one.mkv", 15, nullptr, nullptr},
    {"one.mkv", 30, nullptr, nullptr},
    {"h264_bframes.mp4", 15, "0.3", "0.61"},
    {"h264_bframes.mp4", 30, "0.9", nullptr},
    {"h264_bframes.mp4", 0, nullptr, "0.5"},
    {"mpeg4_bframes.avi", 15, "0.3", "0.61"},
    {"mpeg4_bframes.avi", 30, "0.9", nullptr},
    {"mpeg2.mpg", 15, "0.3", "0.61"},
    {"mpeg2.mpg", 30, "0.9", nullptr},
    {"mpeg2.ts", 15, "0.3", "0.61"},
    {"mpeg2.ts", 30, "0.9", nullptr},
    {"vfr.mkv", 15, "0.3", "0.61"},
    {"vfr.mkv", 30, "0.9", nullptr},
    {"vfr.webm", 15, "0.3", "0.61"},
    {"vfr.webm", 30, "0.9", nullptr},
    {"uneven.gif", 15, "0.3", "0.61"},
    {"uneven.gif", 30, "0.9", "1.5"},
    {"mjpeg.avi", 15, "0.3", "0.61"},
    {"mjpeg.avi", 30, "0.9", nullptr},
};

TEST(MakeTiming, EveryFrameShowsThePictureFfmpegShows) {
  const temp_dir dir;
  for (const timing_case& c : timing_cases) {
    std::vector<std::string> options;
    if (c.fps > 0) options.insert(options.end(), {"--fps", std::to_string(c.fps)});
    if (c.start != nullptr) options.insert(options.end(), {"--start", c.start});
    if (c.length != nullptr) options.insert(options.end(), {"--duration", c.length});
    const made m = make_numbers(dir, c.clip, options);
    const std::string name = std::string(c.clip) + " --fps " + std::to_string(c.fps) + " --start " +
                             (c.start ? c.start : "-") + " --duration " +
                             (c.length ? c.length : "-");
    ASSERT_EQ(m.status, 0) << name << ": " << m.err;
    std::string filters = "fps=" + std::to_string(m.fps);
    if (c.start != nullptr || c.length != nullptr)
      filters = std::string("trim=start=") + (c.start ? c.start : "0") +
                (c.length ? std::string(":duration=") + c.length : std::string()) +
                ",setpts=PTS-STARTPTS," + filters;
    const std::vector<int> reference = reference_numbers((clips / c.clip).string(), filters);
    ASSERT_FALSE(reference.empty()) << name;
    EXPECT_EQ(m.numbers, reference) << name << " (" << reference.size() << " frames)";
    if (c.fps > 0) {
      EXPECT_EQ(m.fps, c.fps) << name;
    }
  }
}

TEST(MakeTiming, AGapOfTenHoursIsClosedUpWithOneMessage) {
  const temp_dir dir;
  const made m = make_numbers(dir, "gap.mkv", {"--fps", "30"});
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.numbers, (std::vector<int>{0, 1}));
  EXPECT_EQ(m.err, "rqv: " + (clips / "gap.mkv").string() +
                       ": a gap of 36000 s in the source's time after 0 s closed up "
                       "(--max-gap 60 s)\n");
  // A gap shorter than the limit is kept as it is: 30 frames a second of the first picture (and a
  // movie longer than the default cap of an hour, which is raised here).
  const made kept = make_numbers(dir, "gap.mkv",
                                 {"--fps", "1", "--max-gap", "40000", "--max-length", "11:00:00"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.numbers.size(), 36000U);
  EXPECT_EQ(kept.err, "");
}

// The summary line names the source's rate when the movie's is another.
TEST(MakeTiming, TheSummarySaysWhenTheRateWasChanged) {
  const temp_dir dir;
  const struct {
    const char* clip;
    std::vector<std::string> options;
    const char* rate;
  } cases[] = {
      {"h264_bframes.mp4", {"--fps", "15"}, " at 25 → 15 fps, "},
      {"h264_bframes.mp4", {}, " at 25 fps, "},
      // Delays of whole 25ths of a second, 6.17 pictures a second on average: the base rate.
      {"uneven.gif", {}, " at 25 fps (the source's base rate; 6.17 fps on average), "},
      {"mjpeg.avi", {"--fps", "15"}, " at 15 fps, "},
  };
  for (const auto& c : cases) {
    const made m = make_numbers(dir, c.clip, c.options);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find(c.rate), std::string::npos) << m.out;
  }
}

// Two program streams, and two transport streams, joined with cat: the clock starts again
// halfway. (The MPEG-2 decoder gives the last picture of the first program stream the time of
// the one before it, so the jump is seen there.)
TEST(MakeTiming, BothHalvesOfTwoJoinedStreams) {
  const temp_dir dir;
  std::vector<int> both;
  for (int n = 0; n < 20; ++n) both.push_back(n);
  for (int n = 100; n < 120; ++n) both.push_back(n);
  const struct {
    const char* clip;
    const char* at;
  } cases[] = {{"joined.mpg", "0.72 s"}, {"joined.ts", "0.76 s"}};
  for (const auto& c : cases) {
    const made m = make_numbers(dir, c.clip, {"--fps", "25"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.numbers, both) << c.clip;
    EXPECT_EQ(m.numbers, reference_numbers((clips / c.clip).string(), "fps=25")) << c.clip;
    EXPECT_EQ(m.err, "rqv: " + (clips / c.clip).string() +
                         ": the source's clock goes back 0.76 s after " + c.at +
                         "; the pictures after it follow on\n");
  }
}

// The first frame of a movie as level codes against ffmpeg's autorotated first picture scaled to
// the movie's size and cut into the same four equal bands: the same but for a few pixels on the
// edges between areas, where the two scalers round differently.
void expect_turned_as_ffmpeg(const std::string& clip, const std::string& size,
                             const std::string& turned) {
  const temp_dir dir;
  const std::string movie = dir.file("out.rqv");
  const made made = run_make({(clips / clip).string(), "-o", movie, "-q", "--dither", "none"});
  ASSERT_EQ(made.status, 0) << clip << ": " << made.err;
  EXPECT_NE(made.out.find(", " + size + turned + "\n"), std::string::npos) << made.out;
  const reelquad::testing::movie_frames m = reelquad::testing::read_movie(movie);
  ASSERT_FALSE(m.frames.empty()) << clip;
  const std::int32_t w = m.stream.width, h = m.stream.height;
  const std::vector<std::uint8_t> grey = ffmpeg_output(
      "", (clips / clip).string(),
      "-frames:v 1 -vf scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area");
  ASSERT_EQ(grey.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) << clip;
  int differ = 0;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const int band = grey[static_cast<std::size_t>(y * w + x)] / 64;
      if (level(m.frames[0], w, x, y) != 3 - band) ++differ;
    }
  EXPECT_LT(differ, w * h / 20) << clip << ": " << differ << " of " << w * h << " pixels differ";
}

TEST(MakeTiming, PicturesTurnedAsFfmpegTurnsThem) {
  // 64 x 32 coded; turned a quarter, 50 x 100 upright, rounded to 52 wide.
  expect_turned_as_ffmpeg("rot90.mp4", "52 x 100", ", turned 90° clockwise");
  expect_turned_as_ffmpeg("rot180.mp4", "160 x 80", ", turned 180°");
  expect_turned_as_ffmpeg("rot270.mp4", "52 x 100", ", turned 90° anticlockwise");
  expect_turned_as_ffmpeg("mirror.mp4", "160 x 80", ", mirrored");
}

// A display matrix that is no quarter turn or flip (45°, a shear) is said on standard error, and
// the picture is shown as coded: rot90.mp4 (64 x 32 coded) with its track's matrix rewritten.
TEST(MakeTiming, ATurnThatIsNoQuarterTurnIsSaidAndLeftOut) {
  const temp_dir dir;
  const auto clip = reelquad::testing::read_file((clips / "rot90.mp4").string());
  const std::string tkhd = "tkhd";
  const auto box = std::search(clip.begin(), clip.end(), tkhd.begin(), tkhd.end());
  ASSERT_NE(box, clip.end());
  // The matrix of a version 0 track header: nine 32-bit numbers, 40 bytes after its type.
  const std::size_t matrix = static_cast<std::size_t>(box - clip.begin()) + 4 + 40;
  const struct {
    const char* name;
    std::int32_t a, b, c, d;  // the 2 x 2 part, 16.16
    std::string said;
  } cases[] = {
      {"45°", 46341, 46341, -46341, 46341, "°, not a quarter turn: shown as coded\n"},
      {"a shear", 65536, 0, 32768, 65536,
       ": the display matrix is not a turn or a flip (it shears or stretches the picture): shown "
       "as coded\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = clip;
    const auto put = [&](std::size_t at, std::int32_t v) {
      for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (24 - 8 * i));
    };
    put(matrix, c.a);
    put(matrix + 4, c.b);
    put(matrix + 12, c.c);
    put(matrix + 16, c.d);
    const std::string input = dir.file("tilted.mp4");
    std::FILE* f = std::fopen(input.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
    const made m = run_make({input, "-o", dir.file("out.rqv"), "-q", "-f"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_TRUE(m.err.starts_with("rqv: " + input + ": ") && m.err.ends_with(c.said)) << m.err;
    EXPECT_EQ(std::count(m.err.begin(), m.err.end(), '\n'), 1) << m.err;
    EXPECT_EQ(m.out.find("turned"), std::string::npos) << m.out;
  }
}

TEST(MakeTiming, NoRotateKeepsTheCodedPicture) {
  const temp_dir dir;
  const made m =
      run_make({(clips / "rot90.mp4").string(), "-o", dir.file("out.rqv"), "-q", "--no-rotate"});
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out.substr(m.out.find(" at ")), " at 10 fps, 160 x 80\n");
}

// Pictures that no frame shows and no other picture refers to are passed over undecoded: the
// frames are those of decoding every picture, at rates that take one picture in two to one in
// five, from the start and from starts inside a group of pictures (key pictures every 12, at
// 0 and 0.48 s in the H.264 clips), on one decoding thread and on several.
TEST(MakeTiming, PassingOverUnseenPicturesChangesNoFrame) {
  struct frames_made {
    std::vector<std::vector<std::uint8_t>> frames;
    rqv::picture_counts counts;
  };
  const auto decode = [](const std::string& clip, rqv::decode_options options) {
    frames_made made;
    auto input = std::make_unique<rqv::file_input>();
    if (input->open((clips / clip).string())) {
      ADD_FAILURE() << "cannot open " << clip;
      return made;
    }
    rqv::grey_decoder decoder;
    if (!decoder.open(std::move(input), clip, options)) {
      ADD_FAILURE() << describe(decoder.failure());
      return made;
    }
    const rqv::picture_size size = decoder.facts().size;
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(size.width) * size.height);
    while (decoder.next(grey)) made.frames.push_back(grey);
    EXPECT_EQ(describe(decoder.failure()), "") << clip;
    made.counts = decoder.counts();
    return made;
  };
  std::int64_t skipped = 0;
  for (const std::string clip : {"h264_bframes.mp4", "edit_list.mov", "mpeg2.mpg", "mpeg2.ts"}) {
    for (const int fps : {5, 10, 12, 15}) {
      for (const std::int64_t start_ms : {0, 300, 550, 700}) {
        for (const int threads : {1, 0}) {
          const std::string name = clip + " --fps " + std::to_string(fps) + " --start " +
                                   std::to_string(start_ms) + " ms, threads " +
                                   std::to_string(threads);
          rqv::decode_options options;
          options.fps = fps;
          options.start_us = start_ms * 1000;
          options.decoder_threads = threads;
          options.skip_unseen = false;
          const frames_made every = decode(clip, options);
          options.skip_unseen = true;
          const frames_made some = decode(clip, options);
          ASSERT_FALSE(every.frames.empty()) << name;
          EXPECT_EQ(some.frames == every.frames, true) << name;
          EXPECT_EQ(every.counts.skipped, 0) << name;
          EXPECT_EQ(some.counts.shown, every.counts.shown) << name;
          EXPECT_EQ(some.counts.decoded + some.counts.skipped, every.counts.decoded) << name;
          skipped += some.counts.skipped;
        }
      }
    }
  }
  EXPECT_GT(skipped, 0);
}

}  // namespace
