// rqv gif and png: the pictures decoded back with giflib and libpng, compared against frames
// unpacked here, by the test's own code, from what the shared reader rebuilds; and, for the
// converter's undithered output, against ffmpeg's own decode of the fixture clips (the .grey
// files), which ties the whole chain from AVI to GIF together. The limits and signals while a
// picture is written.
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

}  // namespace
