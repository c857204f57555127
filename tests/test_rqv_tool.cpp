// rqv, the .rqv inspector: check on every file the converter writes and on broken copies of them,
// info's table, the GIF and the PNG decoded back with giflib and libpng, the command line, and a
// clip made from a video by the README's ffmpeg recipe.
//
// The pictures are compared against frames unpacked here, by the test's own code, from what the
// shared reader rebuilds; and, for the converter's undithered output, against ffmpeg's own decode
// of the fixture clips (the .grey files), which ties the whole chain from AVI to GIF together.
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
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::packed_bytes;
using reelquad::testing::bytes;
using reelquad::testing::grey_image;
using reelquad::testing::level;
using reelquad::testing::movie_frames;
using reelquad::testing::read_file;
using reelquad::testing::read_movie;
using reelquad::testing::read_png;
using reelquad::testing::temp_dir;

// The grey of each level code, written out here rather than taken from the tool.
constexpr std::array<std::uint8_t, 4> grey_of_level{255, 171, 85, 0};

using outcome = reelquad::testing::rqv_output;

outcome rqv(std::vector<std::string> args) {
  return reelquad::testing::run_rqv(std::move(args));
}

// Converts the clip in-process; the movie lands beside it as NAME.rqv.
std::string convert(const std::string& avi, const std::string& option = "-ordered") {
  const std::vector<std::string> args{"reelquad", option, avi};
  std::ostringstream out, err;
  const int status = reelquad::run(args, out, err);
  EXPECT_EQ(status, 0) << avi << ": " << err.str();
  return avi + ".rqv";
}

std::vector<fs::path> fixture_clips() {
  std::vector<fs::path> clips;
  for (const auto& entry : fs::directory_iterator(REELQUAD_FIXTURES))
    if (entry.path().extension() == ".avi") clips.push_back(entry.path());
  const fs::path sample = fs::path(REELQUAD_SAMPLES) / "sample.avi";
  if (fs::exists(sample)) clips.push_back(sample);
  std::sort(clips.begin(), clips.end());
  return clips;
}

// A copy of the clip in the test's directory, so that the .rqv is written there.
std::string copy_in(const temp_dir& dir, const fs::path& clip) {
  std::string copy = dir.file(clip.filename().string());
  fs::copy_file(clip, copy, fs::copy_options::overwrite_existing);
  return copy;
}

// The frame as the picture should show it: one grey byte per pixel, each pixel scale × scale.
bytes expected_picture(const packed_bytes& frame, std::int32_t width, std::int32_t height,
                       int scale) {
  bytes picture;
  for (std::int32_t y = 0; y < height * scale; ++y)
    for (std::int32_t x = 0; x < width * scale; ++x)
      picture.push_back(grey_of_level[level(frame, width, x / scale, y / scale)]);
  return picture;
}

// The .rqv file built byte by byte with the format's own header builders.
bytes rqv_file(std::int32_t width, std::int32_t height, std::int32_t frame_count, std::int32_t rate,
               const std::vector<std::pair<std::uint8_t, bytes>>& records) {
  bytes file;
  const auto head = reelquad::file_header();
  const auto block = reelquad::stream_block(width, height, frame_count, rate);
  file.insert(file.end(), head.begin(), head.end());
  file.insert(file.end(), block.begin(), block.end());
  for (const auto& [coder_id, payload] : records) {
    const auto h = reelquad::record_header(coder_id, static_cast<std::int32_t>(payload.size()));
    file.insert(file.end(), h.begin(), h.end());
    file.insert(file.end(), payload.begin(), payload.end());
  }
  return file;
}

// The delays a GIF of `frames` frames at `rate` should have: frame k ends at 100 (k + 1) / rate
// hundredths of a second, rounded.
std::vector<int> gif_delays(std::int32_t rate, std::size_t frames) {
  const double r = rate == 0 ? 10 : std::min(rate, 50);
  std::vector<int> delays;
  for (std::size_t k = 0; k < frames; ++k)
    delays.push_back(static_cast<int>(std::lround(100.0 * static_cast<double>(k + 1) / r) -
                                      std::lround(100.0 * static_cast<double>(k) / r)));
  return delays;
}

// The offset of every record header, walked here from the lengths in the headers.
std::vector<std::size_t> record_offsets(const bytes& file) {
  std::vector<std::size_t> offsets;
  for (std::size_t at = 30; at + 6 <= file.size(); at += 6 + (file[at + 2] << 8 | file[at + 3]))
    offsets.push_back(at);
  return offsets;
}

// ---- GIF and PNG read back ---------------------------------------------------------------------

struct gif_movie {
  int width = 0;
  int height = 0;
  std::vector<bytes> frames;  // grey bytes, through the colour table
  std::vector<int> delays;    // 1/100 s
  bool loops_forever = false;
};

std::optional<gif_movie> read_gif(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) {
    ADD_FAILURE() << path << ": " << GifErrorString(error);
    return std::nullopt;
  }
  std::optional<gif_movie> result;
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << path << ": " << GifErrorString(gif->Error);
  } else if (gif->SColorMap == nullptr) {
    ADD_FAILURE() << path << ": no global colour table";
  } else {
    gif_movie m;
    m.width = gif->SWidth;
    m.height = gif->SHeight;
    const ColorMapObject& map = *gif->SColorMap;
    for (int c = 0; c < map.ColorCount; ++c)
      EXPECT_TRUE(map.Colors[c].Red == map.Colors[c].Green &&
                  map.Colors[c].Green == map.Colors[c].Blue)
          << "colour " << c << " is not a grey";
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      EXPECT_EQ(image.ImageDesc.Left, 0);
      EXPECT_EQ(image.ImageDesc.Top, 0);
      EXPECT_EQ(image.ImageDesc.Width, m.width);
      EXPECT_EQ(image.ImageDesc.Height, m.height);
      EXPECT_FALSE(image.ImageDesc.Interlace);
      EXPECT_EQ(image.ImageDesc.ColorMap, nullptr);
      bytes grey(static_cast<std::size_t>(m.width * m.height));
      int outside_the_table = 0;
      for (std::size_t p = 0; p < grey.size(); ++p) {
        const int index = image.RasterBits[p];
        if (index < map.ColorCount)
          grey[p] = map.Colors[index].Red;
        else
          ++outside_the_table;
      }
      EXPECT_EQ(outside_the_table, 0) << "image " << i;
      m.frames.push_back(std::move(grey));
      GraphicsControlBlock control{};
      EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
      m.delays.push_back(control.DelayTime);
      for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
        const ExtensionBlock& app = image.ExtensionBlocks[e];
        const ExtensionBlock& sub = image.ExtensionBlocks[e + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            std::equal(app.Bytes, app.Bytes + 11, "NETSCAPE2.0") &&
            sub.Function == CONTINUE_EXT_FUNC_CODE && sub.ByteCount == 3 && sub.Bytes[0] == 1 &&
            sub.Bytes[1] == 0 && sub.Bytes[2] == 0)
          m.loops_forever = true;
      }
    }
    result = std::move(m);
  }
  DGifCloseFile(gif, &error);
  return result;
}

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

// ---- gif -------------------------------------------------------------------------------------

TEST(RqvGif, DecodesToTheRebuiltFrames) {
  for (const fs::path& clip : fixture_clips()) {
    temp_dir dir;
    const std::string movie = convert(copy_in(dir, clip));
    const movie_frames m = read_movie(movie);
    for (const int scale : {1, 2, 3}) {
      SCOPED_TRACE(clip.filename().string() + " at scale " + std::to_string(scale));
      const std::string out = dir.file("movie.gif");
      std::vector<std::string> args{"gif", "-f", movie, out};
      if (scale != 2) args.insert(args.end(), {"--scale", std::to_string(scale)});  // 2: default
      const outcome r = rqv(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const auto gif = read_gif(out);
      ASSERT_TRUE(gif);
      EXPECT_EQ(gif->width, m.stream.width * scale);
      EXPECT_EQ(gif->height, m.stream.height * scale);
      ASSERT_EQ(gif->frames.size(), m.frames.size());
      for (std::size_t k = 0; k < m.frames.size(); ++k)
        ASSERT_EQ(gif->frames[k],
                  expected_picture(m.frames[k], m.stream.width, m.stream.height, scale))
            << "frame " << k;
      EXPECT_TRUE(gif->loops_forever);
      // RqvGif.DelaysKeepTheFrameRate has more.
      EXPECT_EQ(gif->delays, gif_delays(m.stream.frame_rate, m.frames.size()));
    }
  }
}

// Without dithering each grey v of the clip becomes level 3 − v / 64, so the GIF of the converted
// fixture must show ffmpeg's own decode of the clip (its .grey file) through that mapping.
TEST(RqvGif, ShowsTheClipAsFfmpegDecodesIt) {
  int compared = 0;
  for (const fs::path& clip : fixture_clips()) {
    // Beside the clip, or for the sample clip among the fixtures.
    fs::path grey_path = clip;
    grey_path.replace_extension(".grey");
    if (!fs::exists(grey_path))
      grey_path = fs::path(REELQUAD_FIXTURES) / clip.filename().replace_extension(".grey");
    if (!fs::exists(grey_path)) continue;
    SCOPED_TRACE(clip.filename().string());
    temp_dir dir;
    const std::string movie = convert(copy_in(dir, clip), "-nodither");
    const movie_frames m = read_movie(movie);
    const auto out = dir.file("movie.gif");
    ASSERT_EQ(rqv({"gif", movie, out, "--scale", "1"}).status, 0);
    const auto gif = read_gif(out);
    ASSERT_TRUE(gif);
    const bytes grey = read_file(grey_path.string());
    const std::size_t area =
        static_cast<std::size_t>(m.stream.width) * static_cast<std::size_t>(m.stream.height);
    ASSERT_EQ(grey.size(), area * gif->frames.size());
    for (std::size_t k = 0; k < gif->frames.size(); ++k) {
      bytes expected(area);
      for (std::size_t p = 0; p < area; ++p)
        expected[p] = grey_of_level[3 - grey[k * area + p] / 64];
      ASSERT_EQ(gif->frames[k], expected) << "frame " << k;
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// A GIF delay counts in hundredths of a second, so the delays alternate where the rate does not
// divide 100 and every second of the movie lasts one second.
TEST(RqvGif, DelaysKeepTheFrameRate) {
  struct rate_case {
    std::int32_t rate;
    std::vector<int> delays;  // of the first frames
  };
  // 0 plays at 10 frames per second; the shortest delay written is 2, so 50 is the fastest.
  const rate_case cases[] = {
      {0, {10, 10, 10}},  {1, {100, 100}},          {15, {7, 6, 7, 7, 6, 7}},
      {25, {4, 4, 4, 4}}, {29, {3, 4, 3, 4, 3, 4}}, {30, {3, 4, 3, 3, 4, 3}},
      {40, {3, 2, 3, 2}}, {50, {2, 2, 2}},          {51, {2, 2, 2}},
      {65535, {2, 2, 2}},
  };
  temp_dir dir;
  for (const rate_case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    std::vector<std::pair<std::uint8_t, bytes>> records(c.delays.size(), {0, bytes(8, 0x1B)});
    const std::string path = dir.write(
        "rate.rqv", rqv_file(8, 4, static_cast<std::int32_t>(records.size()), c.rate, records));
    const outcome r = rqv({"gif", "-f", path, dir.file("rate.gif")});
    ASSERT_EQ(r.status, 0);
    const auto gif = read_gif(dir.file("rate.gif"));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->delays, c.delays);
    const std::string said = c.rate == 1   ? " 1 frame per second "
                             : c.rate == 0 ? " 10 frames per second "
                                           : " frames per second ";
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  }
  // Whatever the rate up to 50, two seconds of frames last two seconds.
  for (const std::int32_t rate : {3, 7, 12, 15, 23, 24, 30, 33, 48}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    std::vector<std::pair<std::uint8_t, bytes>> records(static_cast<std::size_t>(2 * rate),
                                                        {0, bytes(8, 0x1B)});
    const std::string path = dir.write("rate.rqv", rqv_file(8, 4, 2 * rate, rate, records));
    const outcome r = rqv({"gif", "-f", path, dir.file("rate.gif")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto gif = read_gif(dir.file("rate.gif"));
    ASSERT_TRUE(gif);
    EXPECT_EQ(std::accumulate(gif->delays.begin(), gif->delays.end(), 0), 200);
    const auto [shortest, longest] = std::minmax_element(gif->delays.begin(), gif->delays.end());
    EXPECT_LE(*longest - *shortest, 1);
    EXPECT_NE(r.out.find(" " + std::to_string(rate) + " frames per second (delays of " +
                         std::to_string(*shortest)),
              std::string::npos)
        << r.out;
  }
}

TEST(RqvGif, NothingToDrawCreatesNothing) {
  temp_dir dir;
  const struct {
    const char* name;
    bytes file;
    const char* message;
  } cases[] = {
      {"no records", rqv_file(8, 4, 0, 15, {}), "no frames to draw"},
      {"0 x 0 frames", rqv_file(0, 0, 1, 15, {{0, {}}}),
       "at byte 16: frame size 0 x 0 is not one this format holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("empty.rqv", c.file);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"gif", path, dir.file("out.gif")},
                                               {"png", path, dir.file("out.png")},
                                               {"png", path, dir.file("out.png"), "--sheet"}}) {
      const outcome r = rqv(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(args[2]));
    }
  }
}

// ---- png -------------------------------------------------------------------------------------

TEST(RqvPng, OneFrameDecodesToTheRebuiltFrame) {
  temp_dir dir;
  const std::string movie =
      convert(copy_in(dir, fs::path(REELQUAD_FIXTURES) / "msvc_testsrc_80x60.avi"));
  const movie_frames m = read_movie(movie);
  ASSERT_GE(m.frames.size(), 3u);
  const std::int64_t last = static_cast<std::int64_t>(m.frames.size()) - 1;
  struct frame_case {
    std::vector<std::string> options;
    std::size_t frame;
    int scale;
  };
  const frame_case cases[] = {
      {{}, 0, 2},
      {{"--frame", "1"}, 1, 2},
      {{"--frame=" + std::to_string(last), "--scale", "1"}, static_cast<std::size_t>(last), 1},
      {{"--scale=5", "--frame", "2"}, 2, 5},
  };
  for (const frame_case& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame) + " at scale " + std::to_string(c.scale));
    const std::string out = dir.file("frame.png");
    std::vector<std::string> args{"png", "-f", movie, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const outcome r = rqv(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto png = read_png(out);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, static_cast<std::uint32_t>(m.stream.width * c.scale));
    EXPECT_EQ(png->height, static_cast<std::uint32_t>(m.stream.height * c.scale));
    EXPECT_EQ(png->pixels,
              expected_picture(m.frames[c.frame], m.stream.width, m.stream.height, c.scale));
  }

  const std::string past = std::to_string(m.frames.size());
  const outcome r = rqv({"png", movie, dir.file("past.png"), "--frame", past});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rqv: " + movie + ": no frame " + past + ": the file holds " + past +
                       " frames (0 to " + std::to_string(last) + ")\n");
  EXPECT_FALSE(fs::exists(dir.file("past.png")));
}

// The grid of a contact sheet: cells of width × scale by height × scale, each with a band of 7
// pixels below it for its label, two pixels of grey 128 between them and in the cells past the
// last frame. The bands hold grey 128 and the labels' white, which label_texts reads.
constexpr std::size_t label_band = 7;

void expect_sheet(const grey_image& sheet, const std::vector<const packed_bytes*>& cells,
                  std::int32_t width, std::int32_t height, int scale, std::size_t columns) {
  const std::size_t rows = (cells.size() + columns - 1) / columns;
  const std::size_t cell_w = static_cast<std::size_t>(width) * static_cast<std::size_t>(scale);
  const std::size_t cell_h = static_cast<std::size_t>(height) * static_cast<std::size_t>(scale);
  const std::size_t pitch = cell_h + label_band + 2;
  ASSERT_EQ(sheet.width, columns * (cell_w + 2) - 2);
  ASSERT_EQ(sheet.height, rows * pitch - 2);
  bytes expected(static_cast<std::size_t>(sheet.width) * sheet.height, 128);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const bytes cell = expected_picture(*cells[i], width, height, scale);
    const std::size_t x0 = i % columns * (cell_w + 2), y0 = i / columns * pitch;
    for (std::size_t y = 0; y < cell_h; ++y)
      std::copy_n(cell.begin() + static_cast<std::ptrdiff_t>(y * cell_w), cell_w,
                  expected.begin() + static_cast<std::ptrdiff_t>((y0 + y) * sheet.width + x0));
  }
  for (std::size_t y = 0; y < sheet.height; ++y) {
    const auto row = sheet.pixels.begin() + static_cast<std::ptrdiff_t>(y * sheet.width);
    const auto expected_row = expected.begin() + static_cast<std::ptrdiff_t>(y * sheet.width);
    if (y % pitch >= cell_h && y % pitch < cell_h + label_band) {
      for (std::size_t x = 0; x < sheet.width; ++x)
        ASSERT_TRUE(row[x] == 128 || (row[x] == 255 && x % (cell_w + 2) < cell_w))
            << "label band at " << x << ", " << y;
    } else {
      ASSERT_TRUE(std::equal(row, row + sheet.width, expected_row)) << "row " << y;
    }
  }
}

// The label of each cell as glyphs: the white pixels of the band below the cell, cut at the
// columns that have none. A glyph is its rows of '#' and '.', one after the other.
std::vector<std::vector<std::string>> label_texts(const grey_image& sheet, std::size_t cells,
                                                  std::size_t cell_w, std::size_t cell_h,
                                                  std::size_t columns) {
  std::vector<std::vector<std::string>> labels(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    const std::size_t x0 = i % columns * (cell_w + 2);
    const std::size_t y0 = i / columns * (cell_h + label_band + 2) + cell_h;
    std::vector<std::string> glyph_columns;
    const auto flush = [&] {
      if (glyph_columns.empty()) return;
      std::string glyph;
      for (std::size_t y = 0; y < label_band; ++y)
        for (const std::string& column : glyph_columns) glyph += column[y];
      labels[i].push_back(glyph);
      glyph_columns.clear();
    };
    for (std::size_t x = x0; x < x0 + cell_w + 2 && x < sheet.width; ++x) {
      std::string column;
      for (std::size_t y = y0; y < y0 + label_band; ++y)
        column += sheet.pixels[y * sheet.width + x] == 255 ? '#' : '.';
      if (column.find('#') == std::string::npos)
        flush();
      else
        glyph_columns.push_back(column);
    }
    flush();
  }
  return labels;
}

TEST(RqvPng, SheetOfEveryFrame) {
  temp_dir dir;
  for (const char* name : {"msvc_testsrc_80x60.avi", "msvc_noise_8x8.avi"}) {
    SCOPED_TRACE(name);
    const std::string movie = convert(copy_in(dir, fs::path(REELQUAD_FIXTURES) / name));
    const movie_frames m = read_movie(movie);
    std::vector<const packed_bytes*> cells;
    for (const auto& f : m.frames) cells.push_back(&f);
    for (const int scale : {1, 3}) {
      const std::string out = dir.file("sheet.png");
      const outcome r = rqv({"png", "-f", movie, out, "--sheet", "--scale", std::to_string(scale)});
      ASSERT_EQ(r.status, 0) << r.err;
      const auto png = read_png(out);
      ASSERT_TRUE(png);
      expect_sheet(*png, cells, m.stream.width, m.stream.height, scale,
                   std::min<std::size_t>(cells.size(), 10));
    }
  }
}

// The sheet is picked in one pass: all the frames of a movie of up to 100; of a longer one, the
// frames at multiples of the smallest power of two S that leaves at most 100 of them, and the
// last frame, in place of the last multiple when there are 100 already. One of fewer than 10
// frames is a single row.
TEST(RqvPng, SheetPicksAtMostAHundredFramesEvenly) {
  struct sheet_case {
    int frames;
    int stride;
    std::size_t columns;
    std::string says;  // how the output line goes on after "sheet of "
  };
  const sheet_case cases[] = {
      {1, 1, 1, "1 frame, 1 x 1 cells"},
      {7, 1, 7, "7 frames, 7 x 1 cells"},
      {100, 1, 10, "100 frames, 10 x 10 cells"},
      {101, 2, 10, "51 frames picked from 101, 10 x 6 cells"},    // 0, 2, …, 100
      {102, 2, 10, "52 frames picked from 102, 10 x 6 cells"},    // 0, 2, …, 100, 101
      {200, 2, 10, "100 frames picked from 200, 10 x 10 cells"},  // 0, 2, …, 196, 199
      {250, 4, 10, "64 frames picked from 250, 10 x 7 cells"},    // 0, 4, …, 248, 249
      {401, 8, 10, "51 frames picked from 401, 10 x 6 cells"},    // 0, 8, …, 400
  };
  temp_dir dir;
  for (const sheet_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames");
    // Frame k of 8 x 4 stores the number k in its first two bytes, so each cell shows which one
    // it is.
    std::vector<std::pair<std::uint8_t, bytes>> records;
    std::vector<packed_bytes> frames(static_cast<std::size_t>(c.frames));
    for (int k = 0; k < c.frames; ++k) {
      bytes payload(8, 0x1B);
      payload[0] = static_cast<std::uint8_t>(k >> 8);
      payload[1] = static_cast<std::uint8_t>(k);
      std::copy(payload.begin(), payload.end(), frames[static_cast<std::size_t>(k)].begin());
      records.emplace_back(0, payload);
    }
    const std::string path = dir.write("many.rqv", rqv_file(8, 4, c.frames, 15, records));
    const outcome r = rqv({"png", "-f", path, dir.file("many.png"), "--sheet", "--scale", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(dir.file("many.png") + ": sheet of " + c.says + ", ", 0), 0u) << r.out;
    std::vector<const packed_bytes*> cells;
    for (int k = 0; k < c.frames; k += c.stride)
      cells.push_back(&frames[static_cast<std::size_t>(k)]);
    if (cells.back() != &frames.back()) {
      if (cells.size() == 100) cells.pop_back();
      cells.push_back(&frames.back());
    }
    ASSERT_LE(cells.size(), 100u);
    EXPECT_EQ(cells.front(), &frames.front());
    const auto png = read_png(dir.file("many.png"));
    ASSERT_TRUE(png);
    expect_sheet(*png, cells, 8, 4, 1, c.columns);
  }
}

// Each cell of a sheet is labelled with its frame number, below it. The ten digits are learnt
// from a sheet of frames 0 to 9 (ten different glyphs, one a cell); with them the labels of a
// longer movie's sheet must read as the frames picked (0, 4, ..., 248, 249 of 250). A cell too
// narrow for its label shows what fits, and nothing spills into the next cell.
TEST(RqvPng, SheetCellsAreLabelledWithTheirFrameNumbers) {
  temp_dir dir;
  const auto sheet_of = [&](std::int32_t width, int frames, int scale) {
    std::vector<std::pair<std::uint8_t, bytes>> records(
        static_cast<std::size_t>(frames),
        {0, bytes(static_cast<std::size_t>(width) * 4 / 4, 0x1B)});
    const std::string movie = dir.write("m.rqv", rqv_file(width, 4, frames, 15, records));
    const outcome r =
        rqv({"png", movie, dir.file("m.png"), "--sheet", "--scale", std::to_string(scale), "-f"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_png(dir.file("m.png"));
  };
  const auto ten = sheet_of(8, 10, 1);
  ASSERT_TRUE(ten);
  const auto learnt = label_texts(*ten, 10, 8, 4, 10);
  std::map<std::string, char> digits;
  for (std::size_t d = 0; d < 10; ++d) {
    ASSERT_EQ(learnt[d].size(), 1u) << "cell " << d;
    EXPECT_NE(learnt[d][0].find('#'), std::string::npos);
    digits[learnt[d][0]] = static_cast<char>('0' + d);
  }
  ASSERT_EQ(digits.size(), 10u) << "two digits look the same";
  const auto read = [&](const std::vector<std::string>& glyphs) {
    std::string text;
    for (const std::string& g : glyphs) text += digits.contains(g) ? digits[g] : '?';
    return text;
  };

  const auto long_sheet = sheet_of(8, 250, 4);
  ASSERT_TRUE(long_sheet);
  const auto labels = label_texts(*long_sheet, 64, 32, 16, 10);
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(read(labels[i]), std::to_string(i == 63 ? 249 : 4 * i)) << "cell " << i;

  // Cells 4 pixels wide: the first digit of 10 and 11 is what fits.
  const auto narrow = sheet_of(4, 12, 1);
  ASSERT_TRUE(narrow);
  const auto cut = label_texts(*narrow, 12, 4, 4, 10);
  EXPECT_EQ(read(cut[9]), "9");
  EXPECT_EQ(read(cut[10]), "1");
  EXPECT_EQ(read(cut[11]), "1");
}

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

// ---- play ---------------------------------------------------------------------------------------

// A terminal whose clock moves only to the time of its next key, or to the time the player waits
// for: the frames shown at each time depend on nothing but the movie and the keys.
class scripted_terminal final : public rqv::play_terminal {
 public:
  explicit scripted_terminal(std::vector<std::pair<std::int64_t, rqv::play_key>> keys)
      : keys_(std::move(keys)) {}
  std::int64_t now() override { return now_; }
  std::optional<rqv::play_key> wait(std::optional<std::int64_t> until) override {
    if (next_ < keys_.size() && (!until || keys_[next_].first <= *until)) {
      now_ = std::max(now_, keys_[next_].first);
      return keys_[next_++].second;
    }
    if (until) now_ = std::max(now_, *until);
    return std::nullopt;
  }
  void write(std::string_view text) override {
    // The status line starts after the picture's last reset of colours.
    const std::size_t at = text.rfind("\x1b[0m");
    const std::string status(
        text.substr(at + 4, text.find(' ', text.find(" / ", at) + 3) - at - 4));
    shown.push_back(std::to_string(now_) + ": " + status);
    screens.emplace_back(text);
  }
  std::array<int, 2> size() override { return cells; }
  bool true_colour() override { return true; }

  std::array<int, 2> cells{170, 60};

  std::vector<std::string> shown;  // "time: K / N" for every frame drawn
  std::vector<std::string> screens;

 private:
  std::vector<std::pair<std::int64_t, rqv::play_key>> keys_;
  std::size_t next_ = 0;
  std::int64_t now_ = 0;
};

// The player's pace and keys, on a clock the test moves: frame k of a lap is due k / rate
// seconds after it began (10 frames per second for rate 0), the movie loops, space pauses and
// plays on from the frame shown, the arrows step and wrap, Home and End go to the ends.
TEST(RqvPlay, PaceAndKeysOnTheTerminalsClock) {
  using k = rqv::play_key;
  temp_dir dir;
  std::vector<std::pair<std::uint8_t, bytes>> records;
  for (int i = 0; i < 4; ++i) records.emplace_back(0, bytes(8, static_cast<std::uint8_t>(i)));
  const struct {
    const char* name;
    std::int32_t rate;
    std::vector<std::pair<std::int64_t, k>> keys;
    std::vector<std::string> shown;
  } cases[] = {
      {"playing and looping at 4 per second",
       4,
       {{1100, k::quit}},
       {"0: 1 / 4", "250: 2 / 4", "500: 3 / 4", "750: 4 / 4", "1000: 1 / 4"}},
      {"rate 0 plays at 10", 0, {{250, k::quit}}, {"0: 1 / 4", "100: 2 / 4", "200: 3 / 4"}},
      {"keys",
       4,
       {{300, k::play_pause},
        {310, k::forward},
        {320, k::back},
        {330, k::back},
        {340, k::back},
        {350, k::last},
        {360, k::first},
        {370, k::play_pause},
        {700, k::quit}},
       {"0: 1 / 4", "250: 2 / 4", "300: 2 / 4", "310: 3 / 4", "320: 2 / 4", "330: 1 / 4",
        "340: 4 / 4", "350: 4 / 4", "360: 1 / 4", "370: 1 / 4", "620: 2 / 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = dir.write("m.rqv", rqv_file(8, 4, 4, c.rate, records));
    scripted_terminal terminal(c.keys);
    std::ostringstream err;
    EXPECT_EQ(rqv::play(movie, {255, 171, 85, 0}, terminal, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(terminal.shown, c.shown);
  }
}

// The status line never wraps, which would scroll the picture: on a narrow terminal it keeps the
// parts that fit, the frame counter first.
TEST(RqvPlay, TheStatusLineFitsTheTerminal) {
  temp_dir dir;
  std::vector<std::pair<std::uint8_t, bytes>> records(270, {0, bytes(8, 0x1B)});
  const std::string movie = dir.write("m.rqv", rqv_file(8, 4, 270, 15, records));
  const struct {
    int columns;
    std::string status;
  } cases[] = {
      {5, ""},
      {7, "1 / 270"},
      {30, "1 / 270  0:00.00 / 0:18.00"},
      {40, "1 / 270  0:00.00 / 0:18.00  paused "},
      {100,
       "1 / 270  0:00.00 / 0:18.00  paused   space play/pause, \u2190 \u2192 step, Home End, "
       "q quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    scripted_terminal terminal({{0, rqv::play_key::play_pause}, {1, rqv::play_key::quit}});
    terminal.cells = {c.columns, 12};
    std::ostringstream err;
    ASSERT_EQ(rqv::play(movie, {255, 171, 85, 0}, terminal, err), 0);
    ASSERT_FALSE(terminal.screens.empty());
    const std::string& screen = terminal.screens.back();
    const std::size_t at = screen.rfind("\x1b[0m") + 4;
    EXPECT_EQ(screen.substr(at, screen.size() - at - 3), c.status);
  }
}

// What the terminal is sent for a frame: rows of upper half blocks, each with its foreground
// the upper pixel's grey and its background the lower one's, in the shades given.
TEST(RqvPlay, HalfBlocksOfTheFrame) {
  temp_dir dir;
  // 4 x 2: levels 0 1 2 3 over 3 2 1 0.
  const std::string movie = dir.write("m.rqv", rqv_file(4, 2, 1, 15, {{0, {0x1B, 0xE4}}}));
  scripted_terminal terminal({{0, rqv::play_key::quit}});
  std::ostringstream err;
  ASSERT_EQ(rqv::play(movie, {230, 160, 90, 20}, terminal, err), 0);
  ASSERT_FALSE(terminal.screens.empty());
  const std::string& screen = terminal.screens.front();
  const auto cell = [](int top, int bottom) {
    return "\x1b[38;2;" + std::to_string(top) + ";" + std::to_string(top) + ";" +
           std::to_string(top) + "m\x1b[48;2;" + std::to_string(bottom) + ";" +
           std::to_string(bottom) + ";" + std::to_string(bottom) + "m\u2580";
  };
  EXPECT_NE(screen.find(cell(230, 20) + cell(160, 90) + cell(90, 160) + cell(20, 230)),
            std::string::npos)
      << screen;
}

// rqv play in a real terminal (tmux): the first frame's half blocks in the movie's greys, a key,
// and the terminal put back (the main screen, the cursor, the line settings) after q and after
// SIGTERM, and while stopped by SIGTSTP until SIGCONT. Skipped, and only then, when tmux is not
// installed.
class tmux_server {
 public:
  // Each on a socket of its own, so that one still ending does not stand in a new one's way.
  explicit tmux_server(const temp_dir& dir) {
    static int servers = 0;
    socket_ = dir.file("tmux-" + std::to_string(++servers) + ".socket");
  }
  ~tmux_server() { run("kill-server"); }
  tmux_server(const tmux_server&) = delete;
  tmux_server& operator=(const tmux_server&) = delete;
  // Runs tmux with these arguments; its standard output.
  std::string run(const std::string& args) const {
    const std::string command = "tmux -S '" + socket_ + "' " + args + " 2>/dev/null";
    std::string text;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) text.append(chunk, n);
      ::pclose(p);
    }
    return text;
  }
  // Waits until the pane shows `text` (up to a minute: tmux and the program start under any
  // load); true when it does.
  bool shows(const std::string& text) const { return gives("capture-pane -p", text); }
  // Waits until tmux with these arguments prints `text`, as shows() does.
  bool gives(const std::string& args, const std::string& text) const {
    for (int i = 0; i < 600; ++i) {
      if (run(args).find(text) != std::string::npos) return true;
      ::usleep(100000);
    }
    return false;
  }

 private:
  std::string socket_;
};

// The process under `pid` (itself, its children, theirs, ...) whose name is `name`; 0 for none.
pid_t descendant_named(pid_t pid, const std::string& name) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const bytes comm = read_file(proc + "/comm");
  if (std::string(comm.begin(), comm.end()) == name + "\n") return pid;
  const bytes children = read_file(proc + "/task/" + std::to_string(pid) + "/children");
  std::istringstream list(std::string(children.begin(), children.end()));
  for (pid_t child; list >> child;)
    if (const pid_t found = descendant_named(child, name)) return found;
  return 0;
}

TEST(RqvPlay, InARealTerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed (Debian's tmux package)";
  temp_dir dir;
  const std::string movie = convert(copy_in(dir, fs::path(REELQUAD_SAMPLES) / "sample.avi"));
  const std::string frame = dir.file("frame.png");
  ASSERT_EQ(rqv({"png", movie, frame, "--scale", "1"}).status, 0);
  const auto expected = read_png(frame);
  ASSERT_TRUE(expected);
  const std::string modes = "display -p '#{alternate_on} #{cursor_flag}'";

  for (const std::string quit : {"q", "Escape", "SIGTERM"}) {
    SCOPED_TRACE(quit);
    const bool by_signal = quit == "SIGTERM";
    // An interactive shell, as a user has: the player is a job of its own, which Ctrl-Z stops.
    tmux_server tmux(dir);
    tmux.run("new-session -d -x 170 -y 60 -e COLORTERM=truecolor -e PS1='$ ' 'bash --norc -i'");
    tmux.run("send-keys \"stty -g > '" + dir.file("before") + "'\" Enter");
    tmux.run("send-keys \"" + std::string(RQV_BINARY) + " play '" + movie + "'\" Enter");
    ASSERT_TRUE(tmux.shows(" / 45 ")) << tmux.run("capture-pane -p");
    EXPECT_EQ(tmux.run(modes), "1 0\n");
    // Paused at the first frame: the screen is that frame, two rows to a cell.
    tmux.run("send-keys ' ' Home");
    ASSERT_TRUE(tmux.shows("1 / 45  0:00.00 / 0:03.00  paused"));
    const std::string screen = tmux.run("capture-pane -p -e");
    std::size_t blocks = 0, right = 0;
    int fg = -1, bg = -1;
    std::size_t x = 0, y = 0;
    for (std::size_t at = 0; at < screen.size() && y < 50;) {
      if (screen.compare(at, 2, "\x1b[") == 0) {
        const std::size_t end = screen.find('m', at);
        std::istringstream codes(screen.substr(at + 2, end - at - 2));
        std::vector<int> n;
        for (std::string part; std::getline(codes, part, ';');)
          n.push_back(static_cast<int>(std::strtol(part.c_str(), nullptr, 10)));
        if (n.size() == 5 && n[0] == 38) fg = n[2];
        if (n.size() == 5 && n[0] == 48) bg = n[2];
        at = end + 1;
      } else if (screen.compare(at, 3, "\u2580") == 0) {
        ++blocks;
        if (x < 160 && fg == expected->pixels[2 * y * 160 + x] &&
            bg == expected->pixels[(2 * y + 1) * 160 + x])
          ++right;
        ++x;
        at += 3;
      } else if (screen[at] == '\n') {
        ++y;
        x = 0;
        ++at;
      } else {
        ++at;
      }
    }
    EXPECT_EQ(blocks, 160u * 50u);
    EXPECT_EQ(right, 160u * 50u) << "cells in the greys of rqv png's frame 0";
    tmux.run("send-keys Right");
    EXPECT_TRUE(tmux.shows("2 / 45  0:00.06 / 0:03.00  paused"));

    // Ctrl-Z: stopped, it leaves the terminal to the shell as it was; fg: it takes it again.
    tmux.run("send-keys C-z");
    EXPECT_TRUE(tmux.gives(modes, "0 1\n"));
    EXPECT_TRUE(tmux.shows("Stopped"));
    tmux.run("send-keys fg Enter");
    EXPECT_TRUE(tmux.gives(modes, "1 0\n"));
    EXPECT_TRUE(tmux.shows("2 / 45  0:00.06 / 0:03.00  paused"));

    if (by_signal) {
      const std::string shell = tmux.run("display -p '#{pane_pid}'");
      const pid_t player =
          descendant_named(static_cast<pid_t>(std::strtol(shell.c_str(), nullptr, 10)), "rqv");
      ASSERT_GT(player, 0);
      ASSERT_EQ(::kill(player, SIGTERM), 0);
    } else {
      tmux.run("send-keys " + quit);
    }
    EXPECT_TRUE(tmux.gives(modes, "0 1\n"));
    // The marker is typed split ("fini''shed"), so that the command line echoed on the screen
    // never matches it: only its output, after stty has written the file, does.
    tmux.run("send-keys \"echo status \\$?; stty -g > '" + dir.file("after") +
             "'; echo fini''shed\" Enter");
    ASSERT_TRUE(tmux.shows("finished"));
    EXPECT_TRUE(tmux.shows(by_signal ? "status 143" : "status 0"));
    EXPECT_EQ(read_file(dir.file("after")), read_file(dir.file("before")));
  }
}

// Refused, with one line, when standard output is not a terminal.
TEST(RqvPlay, RefusedWithoutATerminal) {
  temp_dir dir;
  const std::string movie = dir.write("m.rqv", rqv_file(8, 4, 1, 15, {{0, bytes(8, 0x1B)}}));
  const auto r = reelquad::testing::run_child({RQV_BINARY, "play", movie}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "rqv: play: standard output is not a terminal (rqv html FILE makes a page that plays "
            "the movie in a browser)\n");
  EXPECT_EQ(r.out, "");
}

// ---- limits and signals while a picture is written ---------------------------------------------

// A movie of `frames` stored frames of noise, 160 x 100: pictures of it compress badly, so they
// are large.
bytes noise_movie(int frames) {
  std::mt19937 rng(19);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::pair<std::uint8_t, bytes>> records;
  for (int k = 0; k < frames; ++k) {
    bytes payload(4000);
    for (auto& b : payload) b = static_cast<std::uint8_t>(byte(rng));
    records.emplace_back(0, std::move(payload));
  }
  return rqv_file(160, 100, frames, 15, records);
}

std::vector<std::string> names_of(const temp_dir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> temporary_files(const temp_dir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().find(".part-") != std::string::npos)
      names.push_back(entry.path().filename().string());
  return names;
}

// Under a file-size limit (ulimit -f) the program is not killed by SIGXFSZ: the write fails with
// the system's reason, the temporary file is removed, and an old picture under the name is kept.
TEST(RqvPictures, AFileSizeLimitIsAFailedWrite) {
  const struct {
    std::string verb;
    std::vector<std::string> options;
  } cases[] = {
      {"gif", {"--scale", "4"}},
      {"png", {"--sheet", "--scale", "4"}},
  };
  for (const auto& c : cases) {
    for (const bool old_picture : {false, true}) {
      SCOPED_TRACE(c.verb + (old_picture ? " over an old picture" : ""));
      const temp_dir dir;
      const temp_dir capture;
      const std::string movie = dir.write("movie.rqv", noise_movie(12));
      const std::string picture = dir.file("out." + c.verb);
      const bytes old(50, 0x33);
      if (old_picture) dir.write("out." + c.verb, old);
      std::vector<std::string> args{RQV_BINARY, c.verb, movie, picture, "-f"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const auto r = reelquad::testing::run_child(args, capture.path().string(), 20000);
      ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "rqv: cannot write " + picture + ": File too large\n");
      EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
      if (old_picture)
        EXPECT_EQ(read_file(picture), old);
      else
        EXPECT_FALSE(fs::exists(picture));
      // Without the limit the same picture is made.
      const auto unlimited = reelquad::testing::run_child(args, capture.path().string());
      EXPECT_EQ(unlimited.status, 0) << unlimited.err;
      EXPECT_GT(fs::file_size(picture), 20000u);
    }
  }
}

// rqv gif ended by a signal while it writes, SIGKILL included: its work file has no name, so
// nothing is left behind, an old GIF under the name is kept, and the program ends by the signal.
// The movie comes through a FIFO that is kept open, so the program is still writing when the
// signal comes.
TEST(RqvPictures, NoSignalLeavesAnythingBehind) {
  const bytes movie = noise_movie(40);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const temp_dir dir;
    const temp_dir capture;
    const std::string fifo = dir.file("movie.rqv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string gif = dir.file("out.gif");
    const bytes old(50, 0x44);
    dir.write("out.gif", old);
    const std::string out_path = capture.file("out");
    const std::string err_path = capture.file("err");
    const pid_t pid =
        reelquad::testing::start_child({RQV_BINARY, "gif", "-f", fifo, gif}, out_path, err_path);
    ASSERT_GT(pid, 0);
    const int feed = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    const std::size_t half = movie.size() / 2;
    ASSERT_EQ(write(feed, movie.data(), half), static_cast<ssize_t>(half));
    bool writing = false;
    for (int i = 0; i < 6000 && !writing; ++i) {  // up to a minute, under any load
      writing = reelquad::testing::holds_unnamed_file_in(pid, dir.path().string());
      if (!writing) usleep(10000);
    }
    ASSERT_TRUE(writing) << "no work file appeared";
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
    kill(pid, sig);
    const auto r = reelquad::testing::wait_child(pid, out_path, err_path);
    close(feed);
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_of(dir), (std::vector<std::string>{"movie.rqv", "out.gif"}));
    EXPECT_EQ(read_file(gif), old);
  }
}

// gif and png with no OUT name their picture after the movie, as html does, and draw the same
// picture as when it is named.
TEST(RqvPictures, WithoutOutTheyAreNamedAfterTheMovie) {
  const temp_dir dir;
  const std::string movie = dir.write("walk.b.rqv", noise_movie(3));
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {{{"gif"}, "walk.b.gif"},
               {{"png", "--frame", "2"}, "walk.b.png"},
               {{"png", "--sheet"}, "walk.b.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{c.args[0], movie};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const outcome r = rqv(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dir.file(c.named);
    EXPECT_EQ(r.out.rfind(out + ": ", 0), 0u) << r.out;
    const bytes drawn = read_file(out);
    args.insert(args.begin() + 2, dir.file("named.out"));
    ASSERT_EQ(rqv(args).status, 0);
    EXPECT_EQ(read_file(dir.file("named.out")), drawn);
    fs::remove(out);
    fs::remove(dir.file("named.out"));
  }
  EXPECT_EQ(names_of(dir), std::vector<std::string>{"walk.b.rqv"});
}

// gif and png, like html and make, replace an existing file only with -f: a swapped pair of
// arguments ("rqv png in.rqv holiday.mp4") must not turn the video into a picture.
TEST(RqvPictures, AnExistingFileIsReplacedOnlyWithForce) {
  const temp_dir dir;
  const std::string movie = dir.write("movie.rqv", noise_movie(3));
  const struct {
    std::vector<std::string> args;  // after FILE OUT
  } cases[] = {{{"gif"}}, {{"png"}}, {{"png", "--sheet"}}, {{"png", "--frame", "2"}}};
  for (const auto& c : cases) {
    const std::string verb = c.args[0];
    SCOPED_TRACE(verb + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const std::string video = dir.write("holiday.mp4", bytes(100, 0x55));
    std::vector<std::string> args{verb, movie, video};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const outcome kept = rqv(args);
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "rqv: " + video + " exists; not overwritten (-f replaces it)\n");
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(read_file(video), bytes(100, 0x55));
    for (const std::string force : {"-f", "--force"}) {
      args.push_back(force);
      const outcome replaced = rqv(args);
      args.pop_back();
      EXPECT_EQ(replaced.status, 0) << replaced.err;
      EXPECT_EQ(replaced.out.rfind(video + ": ", 0), 0u) << replaced.out;
      EXPECT_NE(read_file(video), bytes(100, 0x55));
    }
  }
  EXPECT_EQ(names_of(dir), (std::vector<std::string>{"holiday.mp4", "movie.rqv"}));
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
