// What the tests of rqv's viewer verbs share (tests/test_rqv_*.cpp): rqv and the converter run
// in-process, the fixture clips, the pictures a frame should give, a movie built byte by byte,
// the GIF read back with giflib.
//
// Takes: the fixtures and samples folders the test programs are built with.
// Gives: helpers in reelquad::testing, each as the tests use it.
// Never: checks anything but what it reads back (a GIF that is not one fails the test).
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "reelquad/run.h"
#include "rqv/writer.h"
#include "tests/support/movies.h"
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace reelquad::testing {

namespace rqv_tool_fs = std::filesystem;

// The grey of each level code, written out here rather than taken from the tool.
inline constexpr std::array<std::uint8_t, 4> grey_of_level{255, 171, 85, 0};

using outcome = rqv_output;

inline outcome rqv(std::vector<std::string> args) {
  return run_rqv(std::move(args));
}

// Converts the clip in-process; the movie lands beside it as NAME.rqv.
inline std::string convert(const std::string& avi, const std::string& option = "-ordered") {
  const std::vector<std::string> args{"reelquad", option, avi};
  std::ostringstream out, err;
  const int status = reelquad::run(args, out, err);
  EXPECT_EQ(status, 0) << avi << ": " << err.str();
  return avi + ".rqv";
}

inline std::vector<rqv_tool_fs::path> fixture_clips() {
  std::vector<rqv_tool_fs::path> clips;
  for (const auto& entry : rqv_tool_fs::directory_iterator(REELQUAD_FIXTURES))
    if (entry.path().extension() == ".avi") clips.push_back(entry.path());
  const rqv_tool_fs::path sample = rqv_tool_fs::path(REELQUAD_SAMPLES) / "sample.avi";
  if (rqv_tool_fs::exists(sample)) clips.push_back(sample);
  std::sort(clips.begin(), clips.end());
  return clips;
}

// A copy of the clip in the test's directory, so that the .rqv is written there.
inline std::string copy_in(const temp_dir& dir, const rqv_tool_fs::path& clip) {
  std::string copy = dir.file(clip.filename().string());
  rqv_tool_fs::copy_file(clip, copy, rqv_tool_fs::copy_options::overwrite_existing);
  return copy;
}

// The frame as the picture should show it: one grey byte per pixel, each pixel scale × scale.
inline bytes expected_picture(const packed_bytes& frame, std::int32_t width, std::int32_t height,
                              int scale) {
  bytes picture;
  for (std::int32_t y = 0; y < height * scale; ++y)
    for (std::int32_t x = 0; x < width * scale; ++x)
      picture.push_back(grey_of_level[level(frame, width, x / scale, y / scale)]);
  return picture;
}

// One record of a movie built byte by byte: its coder_id and its payload.
using movie_record = std::pair<std::uint8_t, bytes>;

// The .rqv file built byte by byte with the format's own header builders.
inline bytes rqv_file(std::int32_t width, std::int32_t height, std::int32_t frame_count,
                      std::int32_t rate, const std::vector<movie_record>& records) {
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

// The same, announcing as many frames as there are records.
inline bytes rqv_file(std::int32_t width, std::int32_t height, std::int32_t rate,
                      const std::vector<movie_record>& records) {
  return rqv_file(width, height, static_cast<std::int32_t>(records.size()), rate, records);
}

// The delays a GIF of `frames` frames at `rate` should have: frame k ends at 100 (k + 1) / rate
// hundredths of a second, rounded.
inline std::vector<int> gif_delays(std::int32_t rate, std::size_t frames) {
  const double r = rate == 0 ? 10 : std::min(rate, 50);
  std::vector<int> delays;
  for (std::size_t k = 0; k < frames; ++k)
    delays.push_back(static_cast<int>(std::lround(100.0 * static_cast<double>(k + 1) / r) -
                                      std::lround(100.0 * static_cast<double>(k) / r)));
  return delays;
}

// The offset of every record header, walked here from the lengths in the headers.
inline std::vector<std::size_t> record_offsets(const bytes& file) {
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

inline std::optional<gif_movie> read_gif(const std::string& path) {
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

}  // namespace reelquad::testing
