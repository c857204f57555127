// The conversion loop, run as the tool runs: whole clips through run() with real files, and the
// failures of the output for real (a directory, a full device, a file-size limit).
//
// What the converter coded is worked out here a second time from the stages (header walk, grey,
// Microsoft Video 1 decoder, reduction, packing, coder choice) by a loop written from the format of
// the movie list; the .rqv file is then read back with the reader, which must rebuild exactly those
// packed frames. For the fixture clips the grey pictures also come from ffmpeg (the .grey files
// beside them), independently of our decoders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "encode/frame_buffers.h"
#include "encode/frame_coders.h"
#include "encode/levels.h"
#include "reelquad/avi_header.h"
#include "reelquad/grey.h"
#include "reelquad/msvc.h"
#include "reelquad/report.h"
#include "reelquad/run.h"
#include "rqv/byte_io.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "tests/support/avi_builder.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/memory_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace reelquad {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::chunk_builder;
using testing::clip_layout;
using testing::concat;

// The loop's frame payload buffer, whatever the picture's size: one 24-bit 160 x 100 frame. A
// chunk that declares more is read up to it and the rest skipped.
constexpr std::size_t payload_buffer_size = 3 * max_pixels;

// ---------------------------------------------------------------------------------------------
// Running the tool and reading its report.

using testing::run_output;
using testing::run_tool;

struct frame_line {
  std::int32_t k;
  int coder_id;
  std::int32_t length;
};

struct parsed_report {
  std::vector<std::string> lines;
  std::vector<frame_line> frames;
  std::optional<long> final_size;
  std::ptrdiff_t saving_line = -1;  // index of the "Saving as " line
};

// A line counts as a "Frame " or "Final size " line only when it reads back exactly as the
// converter writes one: the numbers are taken loosely, then the line is written again from them.
parsed_report parse_report(const std::string& out) {
  parsed_report p;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    int index = 0;
    int coder = 0;
    int length = 0;
    long size = 0;
    // Each number read is checked by rebuilding the whole line from it and comparing.
    // NOLINTNEXTLINE(cert-err34-c,bugprone-unchecked-string-to-number-conversion)
    if (std::sscanf(line.c_str(), "Frame %d : %d - %d", &index, &coder, &length) == 3 &&
        line == "Frame  " + std::to_string(index) + " :  " + std::to_string(coder) + "  -  " +
                    std::to_string(length))
      p.frames.push_back({index, coder, length});
    // NOLINTNEXTLINE(cert-err34-c,bugprone-unchecked-string-to-number-conversion)
    else if (std::sscanf(line.c_str(), "Final size %ld bytes", &size) == 1 &&
             line == "Final size  " + std::to_string(size) + " bytes")
      p.final_size = size;
    if (line.starts_with("Saving as ")) p.saving_line = static_cast<std::ptrdiff_t>(p.lines.size());
    p.lines.push_back(line);
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// The expected conversion, worked out from the stages.

struct expected_conversion {
  stream_info info;
  std::int32_t n = 0;
  std::vector<bytes> frames;  // packed, n bytes each
  std::vector<coder_choice> choices;
};

// Walks the header and then reads the movie list as the loop reads it: a chunk is a frame when
// its id ends in "db" or "dc"; any other chunk is passed over by its size and pad byte, but a
// "LIST" or "RIFF" is entered after its type; a negative size counts as 0; a frame is read into
// the payload buffer up to its size, the rest skipped with its pad byte; a chunk cut off by the
// end of the input is no frame and ends the movie, as does the header's frame count (none when
// it is negative, all when it is 0). An uncompressed frame is decoded from the whole payload
// buffer, a Microsoft Video 1 frame from the bytes of its chunk.
// The frames of the stages, as the conversion loop keeps them from one frame to the next.
struct stage_buffers {
  frame_bytes work_frame{};
  frame_bytes decode_canvas{};
  packed_bytes packed_frame{};
  packed_bytes previous_frame{};
};

expected_conversion expected_from_stages(std::span<const std::uint8_t> file, level_mapping mode) {
  expected_conversion e;
  std::ostringstream walk_report;
  report walk_out(walk_report);
  memory_source source(file.subspan(std::min<std::size_t>(12, file.size())));
  byte_reader reader(source);
  e.info = walk_header(reader, walk_out);
  std::size_t pos = std::min<std::size_t>(12 + reader.position(), file.size());

  const std::int32_t w = e.info.width;
  const std::int32_t h = e.info.height;
  e.n = w * h / 4;
  const bool msvc = e.info.compression == "msvc";
  auto left = [&] { return file.size() - pos; };

  bytes payload(payload_buffer_size, 0);
  auto buffers = std::make_unique<stage_buffers>();
  packed_bytes out{};
  const std::int64_t limit = e.info.frame_count == 0 ? INT32_MAX : e.info.frame_count;
  while (static_cast<std::int64_t>(e.frames.size()) < limit) {
    if (left() < 8) break;
    const std::string id(file.begin() + static_cast<std::ptrdiff_t>(pos),
                         file.begin() + static_cast<std::ptrdiff_t>(pos) + 4);
    const std::int32_t declared = read_le32(file.subspan(pos + 4).first<4>());
    pos += 8;
    if (id == "LIST" || id == "RIFF") {
      if (left() < 4) break;
      pos += 4;
      continue;
    }
    const std::size_t size = declared > 0 ? static_cast<std::size_t>(declared) : 0;
    const bool frame = id[2] == 'd' && (id[3] == 'b' || id[3] == 'c');
    if (!frame) {
      if (left() < size + size % 2) break;
      pos += size + size % 2;
      continue;
    }
    const std::size_t read = std::min(size, payload.size());
    if (left() < size) break;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(pos), read, payload.begin());
    pos += std::min(size + size % 2, left());
    if (msvc) {
      decode_msvc(std::span(payload).first(read), buffers->decode_canvas, w, h);
      buffers->work_frame = buffers->decode_canvas;
    } else {
      grey(std::span(payload).first(3u * static_cast<std::size_t>(w * h)), w, h,
           buffers->work_frame);
    }
    reduce(mode, buffers->work_frame, w, h);
    pack_levels(buffers->work_frame, buffers->packed_frame, w, h);
    e.choices.push_back(choose_coder(buffers->packed_frame, buffers->previous_frame, e.n, out));
    e.frames.emplace_back(buffers->packed_frame.begin(), buffers->packed_frame.begin() + e.n);
  }
  return e;
}

// The packed frame of one grey picture (width x height bytes, top row first).
bytes packed_from_grey(std::span<const std::uint8_t> picture, std::int32_t w, std::int32_t h,
                       level_mapping mode) {
  auto buffers = std::make_unique<stage_buffers>();
  std::copy(picture.begin(), picture.end(), buffers->work_frame.begin());
  reduce(mode, buffers->work_frame, w, h);
  pack_levels(buffers->work_frame, buffers->packed_frame, w, h);
  return bytes(buffers->packed_frame.begin(), buffers->packed_frame.begin() + w * h / 4);
}

// ---------------------------------------------------------------------------------------------
// Reading the .rqv back.

struct read_back {
  bool headers = false;
  rqv_stream stream;
  std::vector<bytes> frames;
  std::vector<rqv_reader::record> records;
  std::optional<rqv_fault> fault;
  std::size_t file_size = 0;
};

read_back read_rqv(const std::string& path) {
  const bytes file = testing::read_file(path);
  memory_source source(file);
  rqv_reader reader(source);
  read_back r;
  r.file_size = file.size();
  r.headers = reader.read_headers();
  r.stream = reader.stream();
  const auto n = static_cast<std::ptrdiff_t>(reader.stream().packed_length());
  while (r.headers && reader.next_frame()) {
    r.frames.emplace_back(reader.frame().begin(), reader.frame().begin() + n);
    r.records.push_back(reader.last_record());
  }
  r.fault = reader.fault();
  return r;
}

struct mode_option {
  const char* option;
  level_mapping mode;
};
constexpr mode_option all_modes[] = {{"-nodither", level_mapping::none},
                                     {"-ordered", level_mapping::ordered},
                                     {"-diffuse", level_mapping::diffuse}};

struct checked_conversion {
  expected_conversion expected;
  run_output run;
};

// Converts `clip` with the option and checks the whole outcome: status, report, every record and
// rebuilt frame, and the final size against the file. Returns what was expected and the run, for
// further checks by the caller.
checked_conversion convert_and_check(const bytes& clip, const mode_option& m,
                                     const testing::temp_dir& dir,
                                     const std::string& name = "clip.avi") {
  SCOPED_TRACE(std::string(m.option) + " " + name);
  const std::string input = dir.write(name, clip);
  const std::string output = input + ".rqv";
  const run_output r = run_tool({"reelquad", m.option, input});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const expected_conversion e = expected_from_stages(clip, m.mode);
  const parsed_report rep = parse_report(r.out);

  // The report: "Saving as", one "Frame" line per frame in order, "Final size" last.
  EXPECT_GE(rep.saving_line, 0);
  if (rep.saving_line >= 0) {
    EXPECT_EQ(rep.lines[static_cast<std::size_t>(rep.saving_line)],
              "Saving as  " + output + " ...");
  }
  EXPECT_FALSE(rep.lines.empty());
  if (!rep.lines.empty()) {
    EXPECT_EQ(rep.lines.back().rfind("Final size  ", 0), 0u) << r.out;
  }
  EXPECT_EQ(rep.frames.size(), e.frames.size());

  const read_back rb = read_rqv(output);
  EXPECT_TRUE(rb.headers);
  EXPECT_FALSE(rb.fault.has_value()) << describe(*rb.fault) << " at " << rb.fault->offset;
  EXPECT_EQ(rb.stream.width, e.info.width);
  EXPECT_EQ(rb.stream.height, e.info.height);
  // The stream block tells the truth: the frames present, unless the header's count was negative.
  EXPECT_EQ(rb.stream.frame_count, e.info.frame_count < 0
                                       ? e.info.frame_count
                                       : static_cast<std::int32_t>(e.frames.size()));
  EXPECT_EQ(rb.stream.frame_rate, static_cast<std::uint16_t>(e.info.frame_rate));
  EXPECT_EQ(rb.frames.size(), e.frames.size());

  std::int64_t total = 30;
  for (const auto& record : rb.records) total += 6 + record.payload_length;
  for (std::size_t k = 0; k < std::min(rb.frames.size(), e.frames.size()); ++k) {
    bool same = rb.frames[k] == e.frames[k] && rb.records[k].coder_id == e.choices[k].coder_id &&
                rb.records[k].payload_length == e.choices[k].length;
    EXPECT_EQ(rb.frames[k], e.frames[k]) << "frame " << k << " is not the picture coded";
    EXPECT_EQ(rb.records[k].coder_id, e.choices[k].coder_id) << "frame " << k;
    EXPECT_EQ(rb.records[k].payload_length, e.choices[k].length) << "frame " << k;
    if (k < rep.frames.size()) {
      same = same && rep.frames[k].k == static_cast<std::int32_t>(k) &&
             rep.frames[k].coder_id == rb.records[k].coder_id &&
             rep.frames[k].length == rb.records[k].payload_length;
      EXPECT_EQ(rep.frames[k].k, static_cast<std::int32_t>(k));
      EXPECT_EQ(rep.frames[k].coder_id, rb.records[k].coder_id) << "frame " << k;
      EXPECT_EQ(rep.frames[k].length, rb.records[k].payload_length) << "frame " << k;
    }
    if (!same) break;  // the first wrong frame says enough
  }
  EXPECT_EQ(static_cast<std::int64_t>(rb.file_size), total);
  EXPECT_EQ(rep.final_size, std::optional<long>(static_cast<long>(rb.file_size)));
  return {e, r};
}

// ---------------------------------------------------------------------------------------------
// Clips.

// Grey pictures of a little film: gradients with a moving square, held frames, flat white and
// black, noise, and small changes, so that every coder gets its turn.
std::vector<bytes> grey_film(std::int32_t w, std::int32_t h, int count, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<bytes> film;
  bytes picture(static_cast<std::size_t>(w * h), 0);
  for (int k = 0; k < count; ++k) {
    switch (k % 6) {
      case 0:
        for (std::int32_t y = 0; y < h; ++y)
          for (std::int32_t x = 0; x < w; ++x) {
            const bool square = x >= 2 * k && x < 2 * k + 20 && y >= k && y < k + 20;
            picture[static_cast<std::size_t>(y * w + x)] =
                square ? 30 : static_cast<std::uint8_t>((x * 255) / std::max(1, w - 1));
          }
        break;
      case 1:  // held
        break;
      case 2:
        std::fill(picture.begin(), picture.end(), k % 4 ? 255 : 0);
        break;
      case 3:
        for (auto& v : picture) v = static_cast<std::uint8_t>(byte(rng));
        break;
      case 4:  // a few pixels changed
        for (int j = 0; j < 1 + w * h / 100; ++j)
          picture[static_cast<std::size_t>(byte(rng)) * picture.size() / 256] =
              static_cast<std::uint8_t>(byte(rng));
        break;
      default:
        std::fill(picture.begin(), picture.end(), 0);
        break;
    }
    film.push_back(picture);
  }
  return film;
}

// A 24-bit bottom-up frame of a grey picture; the colour bytes differ but keep the grey as their
// mean.
bytes dib_of(const bytes& picture, std::int32_t w, std::int32_t h, std::mt19937& rng) {
  std::uniform_int_distribution<int> tint(0, 3);
  bytes out;
  out.reserve(3u * picture.size());
  for (std::int32_t row = h - 1; row >= 0; --row)
    for (std::int32_t x = 0; x < w; ++x) {
      const int g = picture[static_cast<std::size_t>(row * w + x)];
      const int d = std::min({tint(rng), g, 255 - g});
      out.push_back(static_cast<std::uint8_t>(g + d));
      out.push_back(static_cast<std::uint8_t>(g));
      out.push_back(static_cast<std::uint8_t>(g - d));
    }
  return out;
}

std::vector<bytes> dib_film(std::int32_t w, std::int32_t h, int count, std::mt19937& rng) {
  std::vector<bytes> frames;
  for (const bytes& picture : grey_film(w, h, count, rng))
    frames.push_back(dib_of(picture, w, h, rng));
  return frames;
}

// One Microsoft Video 1 frame of random codes over a width x height picture: skips, one-, two-
// and eight-colour blocks. `skip_share` in percent; `whole` false may end the frame early.
bytes msvc_frame(std::int32_t w, std::int32_t h, std::mt19937& rng, int skip_share,
                 bool whole = true) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  auto word = [&](bool bit15) {
    const int v = (byte(rng) | byte(rng) << 8) & 0x7FFF;
    return static_cast<std::uint16_t>(bit15 ? v | 0x8000 : v);
  };
  chunk_builder b;
  int blocks = (w / 4) * ((h + 3) / 4);
  while (blocks > 0) {
    if (!whole && percent(rng) < 2) break;
    const int kind = percent(rng);
    if (kind < skip_share) {
      const int n = std::min(blocks, 1 + percent(rng) / 4);
      b.u8(static_cast<std::uint8_t>(n & 0xFF)).u8(static_cast<std::uint8_t>(0x84 + (n >> 8)));
      blocks -= n;
      continue;
    }
    const int painted = kind % 3;
    if (painted == 0) {  // one colour: b1 0x80..0x83 or 0x88..0xFF
      int b1 = 0x80 + byte(rng) % 0x80;
      if (b1 >= 0x84 && b1 <= 0x87) b1 += 4;
      b.u8(static_cast<std::uint8_t>(byte(rng))).u8(static_cast<std::uint8_t>(b1));
    } else if (painted == 1) {  // two colours
      b.u8(static_cast<std::uint8_t>(byte(rng))).u8(static_cast<std::uint8_t>(byte(rng) & 0x7F));
      b.u16(word(false)).u16(word(false));
    } else {  // eight colours
      b.u8(static_cast<std::uint8_t>(byte(rng))).u8(static_cast<std::uint8_t>(byte(rng) & 0x7F));
      b.u16(word(true));
      for (int i = 0; i < 7; ++i) b.u16(word(byte(rng) & 1));
    }
    --blocks;
  }
  return b.take();
}

std::vector<bytes> msvc_film(std::int32_t w, std::int32_t h, int count, std::mt19937& rng) {
  std::vector<bytes> frames;
  for (int k = 0; k < count; ++k)
    frames.push_back(msvc_frame(w, h, rng, k == 0 ? 5 : 20 * (k % 5)));
  return frames;
}

clip_layout dib_layout(std::int32_t w, std::int32_t h) {
  clip_layout s;
  s.width = w;
  s.height = h;
  return s;
}

clip_layout msvc_layout(std::int32_t w, std::int32_t h) {
  clip_layout s;
  s.width = w;
  s.height = h;
  s.bit_count = 16;
  s.handler = "MSVC";
  return s;
}

// The movie list bytes of chunks given as (id, declared size, body).
struct chunk {
  std::string id;
  std::int32_t declared;
  bytes body;
};
bytes movie_of(const std::vector<chunk>& chunks) {
  chunk_builder b;
  for (const chunk& c : chunks) {
    b.chunk_declared(c.id, c.declared, c.body);
    if (c.body.size() % 2 != 0) b.u8(0);  // the pad byte after an odd body
  }
  return b.take();
}
chunk frame_chunk(const bytes& body) {
  return {"00dc", static_cast<std::int32_t>(body.size()), body};
}

// ---------------------------------------------------------------------------------------------
// Round trips.

TEST(Convert, RoundTripOfBuiltClips) {
  std::mt19937 rng(41);
  struct clip_case {
    const char* name;
    bytes clip;
  };
  std::vector<clip_case> clips;
  clips.push_back(
      {"dib 160x100", testing::make_clip(dib_layout(160, 100), dib_film(160, 100, 13, rng))});
  clips.push_back({"dib 80x60", testing::make_clip(dib_layout(80, 60), dib_film(80, 60, 8, rng))});
  clips.push_back(
      {"dib 156x100", testing::make_clip(dib_layout(156, 100), dib_film(156, 100, 7, rng))});
  clips.push_back({"dib 4x1", testing::make_clip(dib_layout(4, 1), dib_film(4, 1, 7, rng))});
  clips.push_back({"dib 8x97", testing::make_clip(dib_layout(8, 97), dib_film(8, 97, 7, rng))});
  clips.push_back(
      {"msvc 160x100", testing::make_clip(msvc_layout(160, 100), msvc_film(160, 100, 10, rng))});
  clips.push_back(
      {"msvc 80x60", testing::make_clip(msvc_layout(80, 60), msvc_film(80, 60, 10, rng))});
  clips.push_back({"msvc 8x8", testing::make_clip(msvc_layout(8, 8), msvc_film(8, 8, 6, rng))});
  testing::temp_dir dir;
  for (const clip_case& c : clips) {
    SCOPED_TRACE(c.name);
    for (const mode_option& m : all_modes) convert_and_check(c.clip, m, dir);
  }
}

TEST(Convert, RoundTripOfFixtureClips) {
  std::vector<fs::path> fixtures;
  if (fs::is_directory(REELQUAD_FIXTURES))
    for (const auto& entry : fs::directory_iterator(REELQUAD_FIXTURES))
      if (entry.path().extension() == ".avi") fixtures.push_back(entry.path());
  std::sort(fixtures.begin(), fixtures.end());
  if (fixtures.empty()) GTEST_SKIP() << "no fixture clips in " << REELQUAD_FIXTURES;

  testing::temp_dir dir;
  for (const fs::path& path : fixtures) {
    SCOPED_TRACE(path.filename().string());
    const bytes clip = testing::read_file(path.string());
    for (const mode_option& m : all_modes) {
      const expected_conversion e =
          convert_and_check(clip, m, dir, path.filename().string()).expected;
      ASSERT_GT(e.info.frame_count, 0);
      // The pictures as ffmpeg decodes them, where the fixture has them: the frames coded must
      // be those pictures reduced and packed.
      fs::path grey_path = path;
      grey_path.replace_extension(".grey");
      if (!fs::exists(grey_path)) continue;
      const bytes pictures = testing::read_file(grey_path.string());
      const auto picture_size = static_cast<std::size_t>(e.info.width * e.info.height);
      ASSERT_EQ(pictures.size(), picture_size * e.frames.size());
      const read_back rb = read_rqv(dir.file(path.filename().string()) + ".rqv");
      ASSERT_EQ(rb.frames.size(), e.frames.size());
      for (std::size_t k = 0; k < rb.frames.size(); ++k) {
        const auto picture = std::span(pictures).subspan(k * picture_size, picture_size);
        ASSERT_EQ(rb.frames[k], packed_from_grey(picture, e.info.width, e.info.height, m.mode))
            << m.option << ", frame " << k << " differs from ffmpeg's picture";
      }
    }
  }
}

TEST(Convert, NoPictureAndNoFrames) {
  testing::temp_dir dir;
  // Width or height 0: there is no picture to convert; refused after the header report.
  for (const auto& [w, h] : {std::pair{0, 0}, std::pair{160, 0}, std::pair{0, 100}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const bytes movie = movie_of({{"00dc", 0, {}}, {"00dc", 5, {1, 2, 3, 4, 5}}});
    const std::string input =
        dir.write("empty.avi", testing::make_clip_movie(dib_layout(w, h), 2, movie));
    const run_output r = run_tool({"reelquad", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Saving as "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "reelquad: " + input + ": the video is " + std::to_string(w) + "×" +
                         std::to_string(h) +
                         "; a picture needs a width and a height of at least 1\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(input + ".rqv")));
  }
  // A negative frame count: no record, the count kept in the stream block.
  {
    const bytes clip = testing::make_clip_movie(dib_layout(160, 100), -3,
                                                movie_of({frame_chunk(bytes(48000, 7))}));
    const std::string input = dir.write("negative.avi", clip);
    const run_output r = run_tool({"reelquad", input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const bytes file = testing::read_file(input + ".rqv");
    ASSERT_EQ(file.size(), 30u);
    EXPECT_EQ(bytes(file.begin() + 20, file.begin() + 24), (bytes{0xFF, 0xFF, 0xFF, 0xFD}));
    EXPECT_EQ(r.out.find("Frame "), std::string::npos);
    EXPECT_NE(r.out.find("\nFinal size  30 bytes\n"), std::string::npos) << r.out;
  }
}

TEST(Convert, OnlyVideoChunksAreFrames) {
  std::mt19937 rng(43);
  const std::vector<bytes> d = dib_film(160, 100, 5, rng);
  // Sound, junk, an index and a palette change are passed over; a "rec " list is entered.
  const bytes movie = concat({movie_of({frame_chunk(d[0]),
                                        {"01wb", 4411, bytes(4411, 0x33)},
                                        {"JUNK", 48000, d[1]},
                                        {"00pc", 4, bytes(4, 1)}}),
                              chunk_builder().list("rec ", 48012).take(),
                              movie_of({{"00db", 48000, d[2]}, {"ix00", 48000, d[3]}}),
                              movie_of({frame_chunk(d[4])})});
  const bytes clip = testing::make_clip_movie(dib_layout(160, 100), 3, movie);
  testing::temp_dir dir;
  const checked_conversion c = convert_and_check(clip, all_modes[0], dir);
  // The same pictures as a clip of the three frames alone.
  const expected_conversion plain = expected_from_stages(
      testing::make_clip(dib_layout(160, 100), {d[0], d[2], d[4]}), level_mapping::none);
  EXPECT_EQ(c.expected.frames, plain.frames);
  EXPECT_EQ(c.run.err, "");
}

// ---------------------------------------------------------------------------------------------
// The movie list as it comes: ids, odd sizes, sizes out of range, the end of the input.

TEST(Convert, OddSizedChunksAreFollowedByAPadByte) {
  std::mt19937 rng(44);
  testing::temp_dir dir;
  // Microsoft Video 1: a frame of whole codes and one stray byte, then more frames.
  {
    std::vector<bytes> m = msvc_film(80, 60, 4, rng);
    m[1].push_back(0x84);
    ASSERT_EQ(m[1].size() % 2, 1u);
    const bytes clip = testing::make_clip(msvc_layout(80, 60), m);
    for (const mode_option& mode : all_modes) convert_and_check(clip, mode, dir);
  }
  // Uncompressed: a chunk one byte short (47999), then whole ones. Its last byte is the one the
  // frame before left in the payload buffer.
  {
    std::vector<bytes> d = dib_film(160, 100, 4, rng);
    d[2].pop_back();
    const bytes clip = testing::make_clip(dib_layout(160, 100), d);
    const expected_conversion e = convert_and_check(clip, all_modes[0], dir).expected;
    ASSERT_EQ(e.frames.size(), 4u);
    const std::vector<bytes> whole = {d[0], d[1], concat({d[2], {d[1].back()}}), d[3]};
    EXPECT_EQ(e.frames, expected_from_stages(testing::make_clip(dib_layout(160, 100), whole),
                                             level_mapping::none)
                            .frames);
  }
}

TEST(Convert, ANegativeChunkSizeReadsNothing) {
  std::mt19937 rng(45);
  testing::temp_dir dir;
  {
    const std::vector<bytes> d = dib_film(160, 100, 3, rng);
    const bytes movie = movie_of({frame_chunk(d[0]),
                                  {"00dc", -5, {}},
                                  {"00dc", INT32_MIN, {}},
                                  frame_chunk(d[1]),
                                  frame_chunk(d[2])});
    const bytes clip = testing::make_clip_movie(dib_layout(160, 100), 5, movie);
    const expected_conversion e = convert_and_check(clip, all_modes[1], dir).expected;
    ASSERT_EQ(e.frames.size(), 5u);
    // Nothing read: the picture before repeats, and the next chunk starts right after the header.
    EXPECT_EQ(e.frames[1], e.frames[0]);
    EXPECT_EQ(e.frames[2], e.frames[0]);
    const expected_conversion plain =
        expected_from_stages(testing::make_clip(dib_layout(160, 100), d), level_mapping::ordered);
    EXPECT_EQ(e.frames[3], plain.frames[1]);
    EXPECT_EQ(e.frames[4], plain.frames[2]);
  }
  {
    const std::vector<bytes> m = msvc_film(160, 100, 2, rng);
    const bytes movie = movie_of({frame_chunk(m[0]), {"00dc", -1, {}}, frame_chunk(m[1])});
    const bytes clip = testing::make_clip_movie(msvc_layout(160, 100), 3, movie);
    const expected_conversion e = convert_and_check(clip, all_modes[2], dir).expected;
    ASSERT_EQ(e.frames.size(), 3u);
    EXPECT_EQ(e.frames[1], e.frames[0]);
  }
}

TEST(Convert, AnOversizeChunkIsReadToTheBufferAndTheRestSkipped) {
  std::mt19937 rng(46);
  testing::temp_dir dir;
  // The excess looks like a chunk header of its own: a loop that lost its place would take it
  // for the next frame.
  const bytes decoy = movie_of({{"00dc", 48000, bytes(93, 0xEE)}});
  {
    const std::vector<bytes> d = dib_film(160, 100, 3, rng);
    const bytes oversize = concat({d[1], decoy});
    const bytes movie = movie_of({frame_chunk(d[0]),
                                  {"00dc", static_cast<std::int32_t>(oversize.size()), oversize},
                                  frame_chunk(d[2])});
    const bytes clip = testing::make_clip_movie(dib_layout(160, 100), 3, movie);
    const expected_conversion e = convert_and_check(clip, all_modes[0], dir).expected;
    EXPECT_EQ(e.frames,
              expected_from_stages(testing::make_clip(dib_layout(160, 100), d), level_mapping::none)
                  .frames);
  }
  {
    // Larger than the payload buffer: whole codes past its end are dropped with the rest.
    const std::vector<bytes> m = msvc_film(160, 100, 2, rng);
    bytes big = m[0];
    while (big.size() <= payload_buffer_size) big = concat({big, m[0]});
    big = concat({big, decoy});
    const bytes movie =
        movie_of({{"00dc", static_cast<std::int32_t>(big.size()), big}, frame_chunk(m[1])});
    const bytes clip = testing::make_clip_movie(msvc_layout(160, 100), 2, movie);
    for (const mode_option& mode : all_modes) convert_and_check(clip, mode, dir);
  }
}

TEST(Convert, EmptyAndShortUncompressedChunks) {
  std::mt19937 rng(47);
  const std::vector<bytes> d = dib_film(160, 100, 3, rng);
  const bytes half_of_1(d[1].begin(), d[1].begin() + 20000);
  const bytes movie = movie_of({{"00dc", 0, {}},  // before any picture: all zero, all black
                                frame_chunk(d[0]),
                                {"00dc", 0, {}},  // repeats the picture before
                                frame_chunk(half_of_1),
                                frame_chunk(d[2])});
  const bytes clip = testing::make_clip_movie(dib_layout(160, 100), 5, movie);
  testing::temp_dir dir;
  const expected_conversion e = convert_and_check(clip, all_modes[0], dir).expected;
  ASSERT_EQ(e.frames.size(), 5u);
  EXPECT_EQ(e.frames[0], bytes(4000, 0xFF));
  EXPECT_EQ(e.frames[2], e.frames[1]);
  EXPECT_EQ(e.choices[2].coder_id, coder_delta_run);
  EXPECT_EQ(e.choices[2].length, 32);
  // The short chunk is completed by the bytes the whole chunk before it left.
  const bytes completed = concat({half_of_1, bytes(d[0].begin() + 20000, d[0].end())});
  EXPECT_EQ(e.frames[3], expected_from_stages(testing::make_clip(dib_layout(160, 100), {completed}),
                                              level_mapping::none)
                             .frames[0]);
}

// The note of a clip whose header announced another number of frames than it holds.
std::string count_note(const std::string& input, std::int32_t announced, std::size_t present) {
  return "reelquad: " + input + ": the header announced " + std::to_string(announced) +
         " frames; " + std::to_string(present) + " were present, and the movie says so\n";
}

TEST(Convert, ACutOffClipHasOnlyItsWholeFrames) {
  std::mt19937 rng(48);
  testing::temp_dir dir;
  struct cut_case {
    const char* name;
    clip_layout layout;
    std::vector<bytes> chunks;  // all the chunks there are
    std::int32_t frame_count;
  };
  const cut_case cases[] = {
      {"dib, 3 of 7", dib_layout(160, 100), dib_film(160, 100, 3, rng), 7},
      {"dib 80x60, 1 of 4", dib_layout(80, 60), dib_film(80, 60, 1, rng), 4},
      {"msvc, 3 of 7", msvc_layout(160, 100), msvc_film(160, 100, 3, rng), 7},
      {"msvc 80x60, 2 of 5", msvc_layout(80, 60), msvc_film(80, 60, 2, rng), 5},
      {"a header that says 0 (a clip written to a pipe)", msvc_layout(80, 60),
       msvc_film(80, 60, 4, rng), 0},
      {"a header that says 2^31 - 1", dib_layout(16, 4), dib_film(16, 4, 1, rng), INT32_MAX},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    clip_layout layout = c.layout;
    layout.frame_count = c.frame_count;
    const bytes clip = testing::make_clip(layout, c.chunks);
    for (const mode_option& mode : all_modes) {
      const checked_conversion checked = convert_and_check(clip, mode, dir);
      EXPECT_EQ(checked.expected.frames.size(), c.chunks.size());
      EXPECT_EQ(checked.run.err, count_note(dir.file("clip.avi"), c.frame_count, c.chunks.size()));
    }
  }
}

TEST(Convert, AClipCutInsideAChunk) {
  std::mt19937 rng(49);
  testing::temp_dir dir;
  struct cut_case {
    const char* name;
    bytes clip;
    std::size_t whole_frames;
  };
  std::vector<cut_case> cases;
  {
    const std::vector<bytes> d = dib_film(160, 100, 3, rng);
    bytes clip = testing::make_clip(dib_layout(160, 100), d);
    clip.erase(clip.end() - (48000 - 20000), clip.end());
    cases.push_back({"uncompressed, inside the third chunk", clip, 2});
  }
  {
    const std::vector<bytes> m = msvc_film(80, 60, 2, rng);
    bytes clip = testing::make_clip(msvc_layout(80, 60), m);
    clip.resize(clip.size() - m[1].size() / 2 - 1);
    cases.push_back({"Microsoft Video 1, in the middle of the codes", clip, 1});
  }
  {
    const std::vector<bytes> d = dib_film(160, 100, 2, rng);
    clip_layout layout = dib_layout(160, 100);
    layout.frame_count = 3;
    bytes clip = testing::make_clip(layout, d);
    clip.insert(clip.end(), {'0', '0', 'd', 'c', 0x10});
    cases.push_back({"inside a chunk header", clip, 2});
  }
  cases.push_back({"no chunk at all", testing::make_clip_movie(msvc_layout(160, 100), 2, {}), 0});
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const mode_option& mode : all_modes) {
      const checked_conversion checked = convert_and_check(c.clip, mode, dir);
      EXPECT_EQ(checked.expected.frames.size(), c.whole_frames);
      EXPECT_NE(checked.run.err.find(std::to_string(c.whole_frames) + " were present"),
                std::string::npos)
          << checked.run.err;
    }
  }
}

// After a failed save: "Error saving!" closes the report, no final size, our message on the
// error stream, status 1.
void expect_save_failure(const run_output& r, const std::string& output, const std::string& verb) {
  EXPECT_EQ(r.status, 1);
  const parsed_report rep = parse_report(r.out);
  ASSERT_FALSE(rep.lines.empty());
  EXPECT_EQ(rep.lines.back(), "Error saving!") << r.out;
  EXPECT_FALSE(rep.final_size.has_value()) << r.out;
  EXPECT_GE(rep.saving_line, 0);
  EXPECT_EQ(r.err.rfind("reelquad: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(verb), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
}

TEST(ConvertFailures, AnOutputNameThatIsNotARegularFile) {
  std::mt19937 rng(51);
  const bytes clip = testing::make_clip(dib_layout(16, 4), dib_film(16, 4, 2, rng));
  const auto directory = [](const std::string& name) { fs::create_directory(name); };
  const auto link_to_input = [](const std::string& name) {
    fs::create_symlink(fs::path(name).parent_path() / "clip.avi", name);
  };
  const auto dangling_link = [](const std::string& name) {
    fs::create_symlink(fs::path(name).parent_path() / "nowhere", name);
  };
  const auto fifo = [](const std::string& name) { ASSERT_EQ(mkfifo(name.c_str(), 0644), 0); };
  const auto device = [](const std::string& name) { fs::create_symlink("/dev/full", name); };
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {{"a directory", directory},
               {"a symbolic link to the input", link_to_input},
               {"a link that points nowhere", dangling_link},
               {"a FIFO", fifo},
               {"a link to a device", device}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::temp_dir dir;
    const std::string input = dir.write("clip.avi", clip);
    const std::string output = input + ".rqv";
    c.plant(output);
    const auto before = fs::symlink_status(output).type();
    const run_output r = run_tool({"reelquad", input});
    expect_save_failure(r, output, "not a regular file; not replaced");
    const parsed_report rep = parse_report(r.out);
    EXPECT_TRUE(rep.frames.empty());
    EXPECT_EQ(rep.saving_line + 2, static_cast<std::ptrdiff_t>(rep.lines.size()))
        << "\"Error saving!\" must follow \"Saving as\" at once: " << r.out;
    EXPECT_EQ(r.err, "reelquad: " + output + ": not a regular file; not replaced\n");
    EXPECT_EQ(fs::symlink_status(output).type(), before);
    EXPECT_EQ(testing::read_file(input), clip) << "the input was touched";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "something was left beside the output";
  }
}

// A hard link to the input under the output's name is a regular file: it is replaced by the
// movie, and the input keeps its bytes.
TEST(ConvertFailures, AHardLinkToTheInputIsReplacedNotWrittenThrough) {
  std::mt19937 rng(54);
  const bytes clip = testing::make_clip(dib_layout(16, 4), dib_film(16, 4, 2, rng));
  testing::temp_dir dir;
  const std::string input = dir.write("clip.avi", clip);
  fs::create_hard_link(input, input + ".rqv");
  const run_output r = run_tool({"reelquad", input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_file(input), clip);
  const bytes movie = testing::read_file(input + ".rqv");
  ASSERT_GE(movie.size(), 30u);
  EXPECT_EQ(std::string(movie.begin(), movie.begin() + 4), "cyvd");
  EXPECT_EQ(fs::hard_link_count(input), 1u);
}

// ---------------------------------------------------------------------------------------------
// Failures of the output.

TEST(ConvertFailures, AnOutputThatCannotBeWrittenLeavesTheOldFile) {
  // A file system that refuses every write: the output's folder is full. The old movie under the
  // name survives, and no temporary file is left beside it.
  std::mt19937 rng(52);
  const bytes clip = testing::make_clip(dib_layout(160, 100), dib_film(160, 100, 3, rng));
  memory_files files("clip.avi", clip, 100);
  const run_output r = run_tool({"reelquad", "clip.avi"}, files);
  expect_save_failure(r, "clip.avi.rqv", "cannot write");
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_FALSE(files.output_exists());
  EXPECT_FALSE(files.pending());
  EXPECT_EQ(files.misuse(), "");
}

TEST(ConvertFailures, AnOutputThatCannotGrow) {
  std::mt19937 rng(53);
  std::uniform_int_distribution<int> byte(0, 255);
  // Ten frames of noise, each stored in 4006 bytes: some 40 kB, over a limit of 8 kB.
  std::vector<bytes> noise(10, bytes(48000));
  for (auto& frame : noise)
    for (auto& b : frame) b = static_cast<std::uint8_t>(byte(rng));
  const bytes clip = testing::make_clip(dib_layout(160, 100), noise);
  constexpr rlim_t limit = 8192;

  for (const bool old_output : {false, true}) {
    SCOPED_TRACE(old_output ? "over an old movie" : "no old movie");
    testing::temp_dir dir;
    const std::string input = dir.write("clip.avi", clip);
    const std::string output = input + ".rqv";
    const bytes old_movie(100, 0x5A);
    if (old_output) dir.write("clip.avi.rqv", old_movie);

    // SIGXFSZ keeps its default action in the child: the program must ignore it itself.
    const testing::temp_dir capture;
    const testing::child_ending r =
        testing::run_child({REELQUAD_BINARY, "-nodither", input}, capture.path().string(), limit);
    ASSERT_TRUE(r.exited) << "the program was killed by signal " << r.signal;
    run_output as_run{r.status, r.out, r.err};
    expect_save_failure(as_run, output, "cannot write");
    EXPECT_EQ(r.err, "reelquad: cannot write " + output + ": File too large\n");
    if (old_output)
      EXPECT_EQ(testing::read_file(output), old_movie) << "the old movie was not kept";
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << "the incomplete output was left";
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
          << "a temporary file was left: " << entry.path();
  }
  // The same clip converts under a limit it fits in.
  testing::temp_dir dir;
  const std::string input = dir.write("clip.avi", clip);
  const testing::temp_dir capture;
  const testing::child_ending ok =
      testing::run_child({REELQUAD_BINARY, "-nodither", input}, capture.path().string(), 1 << 20);
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(fs::file_size(input + ".rqv"), 30u + 10 * 4006);
}

}  // namespace
}  // namespace reelquad

namespace reelquad {
namespace {

// Clips as ffmpeg writes them in ordinary use (tests/fixtures/ffmpeg/make_clips.sh): with a sound
// track, with a 3-byte title and its pad byte, written to a pipe with a frame count of 0. Each
// converts to the very movie of the plain clip; only the piped one says that its header was
// wrong.
TEST(ConvertFfmpegClips, EveryOrdinaryWayGivesTheSameMovie) {
  const fs::path clips = fs::path(REELQUAD_FIXTURES) / "ffmpeg";
  testing::temp_dir dir;
  const auto convert = [&](const std::string& name) {
    const std::string input = dir.write(name, testing::read_file((clips / name).string()));
    const run_output r = run_tool({"reelquad", input});
    EXPECT_EQ(r.status, 0) << r.err;
    return std::pair{r, testing::read_file(input + ".rqv")};
  };
  const auto [plain_run, plain] = convert("plain.avi");
  ASSERT_EQ(plain_run.err, "");
  const read_back rb = read_rqv(dir.file("plain.avi.rqv"));
  ASSERT_FALSE(rb.fault.has_value());
  ASSERT_EQ(rb.frames.size(), 5u);
  ASSERT_EQ(rb.stream.frame_count, 5);

  for (const char* name : {"sound.avi", "titled.avi", "piped.avi"}) {
    SCOPED_TRACE(name);
    const auto [r, movie] = convert(name);
    EXPECT_EQ(movie, plain);
    const std::string note =
        std::string(name) == "piped.avi" ? count_note(dir.file(name), 0, 5) : std::string();
    EXPECT_EQ(r.err, note);
  }
}

// A read that fails in the middle of the clip is no end of the input: status 1, the reason, no
// output left (and an old movie under the name kept).
TEST(ConvertFailures, AReadErrorMidFile) {
  std::mt19937 rng(55);
  const bytes clip = testing::make_clip(dib_layout(160, 100), dib_film(160, 100, 4, rng));
  for (const std::size_t fails_at : {std::size_t{200}, clip.size() / 2, clip.size() - 10}) {
    SCOPED_TRACE(fails_at);
    memory_files files("clip.avi", clip, memory_files::disk_capacity, fails_at);
    const run_output r = run_tool({"reelquad", "clip.avi"}, files);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "reelquad: cannot read clip.avi: Input/output error\n");
    EXPECT_FALSE(files.output_exists());
    EXPECT_FALSE(files.pending());
    EXPECT_EQ(r.out.find("Final size"), std::string::npos) << r.out;
  }
}

// Ended by a signal in the middle of the conversion, SIGKILL included: the old movie under the
// name is kept byte for byte and nothing is left, since the work file has no name.
TEST(ConvertFailures, AnInterruptedRunKeepsTheOldMovie) {
  testing::temp_dir dir;
  // A clip that declares a long movie of noise is read from a FIFO that never ends: the
  // conversion waits inside it, its work file open, until the signal comes.
  std::mt19937 rng(56);
  const bytes clip = testing::make_clip(dib_layout(160, 100), dib_film(160, 100, 2, rng));
  const std::string input = dir.file("clip.avi");
  ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
  const bytes old_movie(321, 0x42);
  dir.write("clip.avi.rqv", old_movie);

  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    const std::string err_path = dir.file("child.err");
    const pid_t pid = fork();
    if (pid == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null_fd < 0 || err_fd < 0 || dup2(null_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
      execl(REELQUAD_BINARY, REELQUAD_BINARY, input.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Feed the clip's header and first frame, keep the pipe open, and wait for the work file to
    // be open.
    const int fifo = open(input.c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, clip.data(), clip.size() - 1000),
              static_cast<ssize_t>(clip.size() - 1000));
    bool started = false;
    for (int i = 0; i < 6000 && !started; ++i) {  // up to a minute, under any load
      started = testing::holds_unnamed_file_in(pid, dir.path().string());
      if (!started) usleep(10000);
    }
    EXPECT_TRUE(started) << "no work file appeared";
    kill(pid, sig);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    close(fifo);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig);
    EXPECT_EQ(testing::read_file(dir.file("clip.avi.rqv")), old_movie);
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_TRUE(entry.path().filename() == "clip.avi" ||
                  entry.path().filename() == "clip.avi.rqv" ||
                  entry.path().filename() == "child.err")
          << "left behind: " << entry.path();
    EXPECT_EQ(testing::read_file(err_path), bytes{});
  }
}

}  // namespace
}  // namespace reelquad
