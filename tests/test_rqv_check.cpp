// rqv check and info: on every file the converter writes, on broken copies of them (the fault at
// the right byte), and on a clip made from a video by the README's ffmpeg recipe; the pictures of
// the good part of a damaged movie.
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
#include "rqv/view/verbs.h"
#include "rqv/writer.h"
#include "tests/support/avi_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/memory_files.h"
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

// ---- check and info on the converter's own files -----------------------------------------------

TEST(RqvCheck, EveryFixtureConversionIsSound) {
  const auto clips = fixture_clips();
  ASSERT_FALSE(clips.empty());
  for (const fs::path& clip : clips) {
    for (const std::string mode : {"-nodither", "-ordered", "-diffuse"}) {
      SCOPED_TRACE(clip.filename().string() + " " + mode);
      temp_dir dir;
      const std::string movie = convert(copy_in(dir, clip), mode);
      const movie_frames m = read_movie(movie);
      const outcome r = rqv({"check", movie});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");  // the converter writes exactly the frames it announces
      EXPECT_EQ(r.out, movie + ": sound, " + std::to_string(m.frames.size()) + " frames of " +
                           std::to_string(m.stream.width) + " x " +
                           std::to_string(m.stream.height) + "\n");
      const outcome i = rqv({"info", movie});
      EXPECT_EQ(i.status, 0) << i.err;
      EXPECT_NE(i.out.find("records                 " + std::to_string(m.frames.size()) + "\n"),
                std::string::npos)
          << i.out;
      EXPECT_NE(i.out.find("total size              " + std::to_string(fs::file_size(movie))),
                std::string::npos)
          << i.out;
    }
  }
}

TEST(RqvCheck, BuiltClipsAreSound) {
  using reelquad::testing::clip_layout;
  using reelquad::testing::make_clip;
  const auto frame = [](const clip_layout& s, std::uint8_t value) {
    return bytes(static_cast<std::size_t>(s.width * s.height * 3), value);
  };
  struct built {
    const char* name;
    clip_layout layout;
    int frames;
  };
  const built cases[] = {
      {"160x100, three frames", {}, 3},
      {"8x4, one frame", {.width = 8, .height = 4}, 1},
      {"4x1, the smallest picture", {.width = 4, .height = 1}, 2},
      {"no frames", {}, 0},
      {"frame rate 0", {.width = 16, .height = 8, .rate = 0}, 2},
      {"more frames announced than present", {.width = 16, .height = 8, .frame_count = 4}, 2},
  };
  for (const built& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bytes> frames;
    for (int k = 0; k < c.frames; ++k)
      frames.push_back(frame(c.layout, static_cast<std::uint8_t>(k * 90)));
    temp_dir dir;
    const std::string movie = convert(dir.write("clip.avi", make_clip(c.layout, frames)));
    const outcome r = rqv({"check", movie});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The converter writes the number of frames present into the stream block.
    EXPECT_NE(r.out.find(": sound, " + std::to_string(c.frames) + " frame"), std::string::npos)
        << r.out;
  }
}

// White, black, black, white at 160 x 100 without dithering: the coders the choice must take are
// known (delta run for a frame like the one before, run-length for a frame of one new value), so
// the whole table is known too.
TEST(RqvInfo, TableOfAKnownMovie) {
  using reelquad::testing::clip_layout;
  const clip_layout layout;
  const bytes white(std::size_t{160} * 100 * 3, 255), black(std::size_t{160} * 100 * 3, 0);
  temp_dir dir;
  const std::string movie = convert(
      dir.write("bw.avi", reelquad::testing::make_clip(layout, {white, black, black, white})),
      "-nodither");
  const outcome r = rqv({"info", movie});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "file                    " + movie +
                       "\n"
                       "total size              246 bytes\n"
                       "width                   160\n"
                       "height                  100\n"
                       "frame count             4 (stream block)\n"
                       "frame rate              15 frames per second\n"
                       "records                 4\n"
                       "frame size              4000 bytes stored uncoded\n"
                       "\n"
                       "coder_id  form                    frames  payload bytes  bytes per frame\n"
                       "       0  stored                       0              0                -\n"
                       "       1  run-length                   2            128             64.0\n"
                       "       2  delta run                    2             64             32.0\n"
                       "       3  delta skip-and-literal       0              0                -\n"
                       "          all                          4            192             48.0\n"
                       "\n"
                       "mean payload per frame  48.0 bytes\n"
                       "ratio to stored frames  0.012 (all payload bytes / 4 frames of 4000 "
                       "bytes)\n");
}

// ---- broken files -------------------------------------------------------------------------------

// One broken copy of a good movie, and the byte at which the fault must be reported.
struct breakage {
  std::string name;
  bytes file;
  std::size_t offset;
};

std::vector<breakage> broken_copies(const bytes& good) {
  const std::vector<std::size_t> records = record_offsets(good);
  EXPECT_GE(records.size(), 4u);
  const std::size_t r2 = records.at(2);
  std::vector<breakage> cases;
  const auto flipped = [&](const std::string& name, std::size_t at, std::uint8_t value,
                           std::size_t offset) {
    bytes b = good;
    b[at] = value;
    cases.push_back({name, std::move(b), offset});
  };
  const auto cut = [&](const std::string& name, std::size_t length) {
    cases.push_back(
        {name, bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)), length});
  };
  flipped("file tag cyvd", 3, 'x', 0);
  flipped("file header version", 11, 2, 11);
  flipped("stream tag vido", 13, 'X', 12);
  flipped("stream end tag cyv1", 29, '2', 26);
  flipped("record 2: byte 0 of the header", r2, 1, r2);
  flipped("record 2: payload length over 4000", r2 + 2, 0x10, r2 + 2);
  flipped("record 2: byte 4 of the header", r2 + 4, 0x80, r2 + 4);
  flipped("record 2: unknown coder_id", r2 + 5, 4, r2 + 5);
  cut("cut inside the file header", 7);
  cut("cut inside the stream block", 20);
  cut("cut inside the header of record 2", r2 + 3);
  cut("cut inside the payload of record 2", r2 + 6 + 5);
  cut("cut inside the last payload", good.size() - 1);
  return cases;
}

// The converter's movie of the testsrc2 fixture: many records, every one with a payload.
bytes good_movie(const temp_dir& dir) {
  const fs::path clip = fs::path(REELQUAD_FIXTURES) / "msvc_testsrc2_160x100.avi";
  return read_file(convert(copy_in(dir, clip)));
}

TEST(RqvCheck, BrokenCopiesFailAtTheRightByte) {
  temp_dir dir;
  const bytes good = good_movie(dir);
  ASSERT_EQ(rqv({"check", dir.write("good.rqv", good)}).status, 0);
  for (const breakage& b : broken_copies(good)) {
    SCOPED_TRACE(b.name);
    const std::string path = dir.write("broken.rqv", b.file);
    const std::string prefix = "rqv: " + path + ": at byte " + std::to_string(b.offset) + ": ";
    const outcome r = rqv({"check", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // The other verbs read the same way and stop at the same byte. The pictures show the frames
    // before it, and say so; with none before it, there is no picture.
    const outcome i = rqv({"info", path});
    EXPECT_EQ(i.status, 1);
    EXPECT_EQ(i.err, r.err);
    fs::remove(dir.file("out.gif"));
    const outcome g = rqv({"gif", path, dir.file("out.gif")});
    EXPECT_EQ(g.status, 1);
    const std::string fault = r.err.substr(0, r.err.size() - 1);
    if (!fs::exists(dir.file("out.gif"))) {
      EXPECT_EQ(g.err, r.err);
      continue;
    }
    const auto shown = read_gif(dir.file("out.gif"));
    ASSERT_TRUE(shown);
    const std::size_t before = shown->frames.size();
    const std::string frames = std::to_string(before) + (before == 1 ? " frame" : " frames");
    EXPECT_EQ(g.err, fault + "; the GIF holds the " + frames + " before it\n");
    const outcome p = rqv({"png", path, dir.file("out.png"), "--sheet", "-f"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, fault + "; the sheet shows the " + frames + " before it\n");
    EXPECT_TRUE(fs::exists(dir.file("out.png")));
  }
}

// A disk that fails part-way through a movie is said as a failed read at the byte it failed at,
// not as a movie cut short there: the reader sees the file's own error through the count of
// bytes that info keeps.
TEST(RqvCheck, AFailedReadIsSaidAsOneNotAsAMovieCutShort) {
  temp_dir dir;
  const bytes good = good_movie(dir);
  const std::vector<std::size_t> records = record_offsets(good);
  ASSERT_GE(records.size(), 2u);
  // Within the second record's header: had the file ended there, its header would be cut short.
  const std::size_t at = records[1] + 3;
  const std::string said =
      "rqv: m.rqv: at byte " + std::to_string(at) + ": cannot read: Input/output error\n";
  for (const auto verb : {rqv::check, rqv::info}) {
    reelquad::memory_files files("m.rqv", good, reelquad::memory_files::disk_capacity, at);
    std::ostringstream out, err;
    EXPECT_EQ(verb("m.rqv", out, err, files), 1);
    EXPECT_EQ(err.str(), said);
  }
}

// A movie cut short, or broken part-way, gives the picture of its good part: the GIF and the
// sheet hold exactly the frames before the fault, a frame before it is drawn as from a sound
// movie, and one past it is refused with the fault named.
TEST(RqvPictures, TheGoodPartOfADamagedMovie) {
  temp_dir dir;
  std::vector<std::pair<std::uint8_t, bytes>> records;
  for (int k = 0; k < 5; ++k) records.emplace_back(0, bytes(8, static_cast<std::uint8_t>(17 * k)));
  const bytes whole = rqv_file(8, 4, 5, 15, records);
  const std::string sound = dir.write("sound.rqv", whole);
  // Frames 0 to 2 whole, the fourth record's payload cut to 3 of its 8 bytes.
  const std::string cut = dir.write("cut.rqv", bytes(whole.begin(), whole.end() - 19));
  const std::string fault = "rqv: " + cut + ": at byte 81: record cut short: 3 of 8 payload bytes";

  outcome r = rqv({"gif", cut, dir.file("cut.gif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fault + "; the GIF holds the 3 frames before it\n");
  EXPECT_EQ(r.out, dir.file("cut.gif") +
                       ": 3 frames of 16 x 8 pixels, 15 frames per second "
                       "(delays of 6 and 7/100 s), looping\n");
  ASSERT_EQ(rqv({"gif", sound, dir.file("sound.gif")}).status, 0);
  const auto cut_gif = read_gif(dir.file("cut.gif"));
  const auto sound_gif = read_gif(dir.file("sound.gif"));
  ASSERT_TRUE(cut_gif && sound_gif);
  ASSERT_EQ(cut_gif->frames.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(cut_gif->frames[k], sound_gif->frames[k]);

  r = rqv({"png", cut, dir.file("cut.png"), "--sheet", "--scale", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fault + "; the sheet shows the 3 frames before it\n");
  EXPECT_EQ(r.out.rfind(dir.file("cut.png") + ": sheet of 3 frames, 3 x 1 cells", 0), 0u) << r.out;

  r = rqv({"png", cut, dir.file("two.png"), "--frame", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = rqv({"png", sound, dir.file("sound-two.png"), "--frame", "2"});
  EXPECT_EQ(read_file(dir.file("two.png")), read_file(dir.file("sound-two.png")));

  r = rqv({"png", cut, dir.file("three.png"), "--frame", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fault + "; no frame 3 among the 3 frames before it (0 to 2)\n");
  EXPECT_FALSE(fs::exists(dir.file("three.png")));
}

// Payloads that do not rebuild exactly width × height / 4 bytes, in a hand-made 8 x 4 movie
// (8 bytes a frame): the fault is reported in the payload, at the byte that shows it.
TEST(RqvCheck, PayloadsThatDoNotRebuildTheFrame) {
  struct payload_case {
    const char* name;
    std::uint8_t coder_id;
    bytes payload;
    std::size_t offset;  // counted from the payload of the second record
  };
  const payload_case cases[] = {
      {"run-length runs past the frame", 1, {6, 0xAA, 3, 0x55}, 2},
      {"run-length rebuilds too little", 1, {4, 0xAA}, 2},
      {"run-length count 0", 1, {0, 0xAA, 8, 0x55}, 0},
      {"delta run leaves a count without its value", 2, {0xFE, 6}, 1},
      {"delta skip-and-literal skips past the frame", 3, {0xF7}, 0},
      {"stored payload one byte short", 0, bytes(7, 0x1B), 7},
      {"stored payload one byte long", 0, bytes(9, 0x1B), 8},
  };
  const std::pair<std::uint8_t, bytes> first{0, bytes(8, 0xE4)};
  const std::size_t second_payload = 30 + 6 + 8 + 6;
  temp_dir dir;
  for (const payload_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        dir.write("hand.rqv", rqv_file(8, 4, 2, 15, {first, {c.coder_id, c.payload}}));
    const outcome r = rqv({"check", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err.rfind(
            "rqv: " + path + ": at byte " + std::to_string(second_payload + c.offset) + ": ", 0),
        0u)
        << r.err;
  }
}

// A record count other than the stream block's frame count: every frame present is sound, so
// the status stays 0, with a warning.
TEST(RqvCheck, RecordCountOtherThanAnnouncedIsAWarning) {
  const std::pair<std::uint8_t, bytes> record{0, bytes(8, 0x1B)};
  struct count_case {
    std::int32_t announced;
    int present;
    bool warns;
  };
  const count_case cases[] = {
      {3, 3, false},
      {0, 0, false},
      {4, 3, true},
      {2, 3, true},
      {5, 0, true},
      // A negative count gives a file with no records: the converter writes none.
      {-1, 0, false},
      {-1, 2, true},
  };
  temp_dir dir;
  for (const count_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.announced) + " announced, " + std::to_string(c.present) +
                 " present");
    const std::string path =
        dir.write("count.rqv", rqv_file(8, 4, c.announced, 15,
                                        std::vector<std::pair<std::uint8_t, bytes>>(
                                            static_cast<std::size_t>(c.present), record)));
    const outcome r = rqv({"check", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(": sound, " + std::to_string(c.present)), std::string::npos) << r.out;
    if (c.warns) {
      EXPECT_EQ(r.err, "rqv: warning: " + path + ": " + std::to_string(c.present) +
                           " records, but the stream block announces " +
                           std::to_string(c.announced) + " frames\n");
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// ---- a clip made from any video, as the README tells
// ---------------------------------------------

TEST(RqvReadmeRecipe, ClipMadeByFfmpegConvertsAndChecks) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  temp_dir dir;
  const std::string video = dir.file("in.mp4");
  const std::string clip = dir.file("clip.avi");
  const std::string quiet = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
  // Any video with sound will do; this one is one second of ffmpeg's test picture and a tone.
  ASSERT_EQ(std::system((quiet +
                         "-f lavfi -i testsrc2=size=320x240:rate=10:duration=1 "
                         "-f lavfi -i sine=frequency=440:duration=1 -pix_fmt yuv420p '" +
                         video + "'")
                            .c_str()),
            0);
  // The README's command.
  ASSERT_EQ(
      std::system((quiet + "-i '" + video + "' -an -vf scale=160:100 -c:v msvideo1 '" + clip + "'")
                      .c_str()),
      0);
  const std::string movie = convert(clip);
  const outcome r = rqv({"check", movie});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, movie + ": sound, 10 frames of 160 x 100\n");
}

}  // namespace
