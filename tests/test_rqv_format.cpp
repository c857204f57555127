// The .rqv file: its header bytes, a whole file written by the converter, and the reader with
// the first fault it reports on damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "avi_builder.h"
#include "rqv/byte_io.h"
#include "frame_coders.h"
#include "rqv/decode.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "run.h"
#include "temp_dir.h"

namespace reelquad {
namespace {

using testing::bytes;

template <std::size_t N>
bytes to_bytes(const std::array<std::uint8_t, N>& a) {
  return bytes(a.begin(), a.end());
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RqvHeaders, BytesOfTheFileHeaderStreamBlockAndRecordHeader) {
  EXPECT_EQ(to_bytes(file_header()),
            (bytes{0x63, 0x79, 0x76, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));

  struct block_case {
    std::int32_t width, height, frame_count, frame_rate;
    bytes fields;  // bytes 4 to 13 of the block
  };
  const block_case blocks[] = {
      {160, 100, 250, 15, {0x00, 0xA0, 0x00, 0x64, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x0F}},
      {80, 60, 0, 29, {0x00, 0x50, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1D}},
      {0, 0, 0x01020304, 0, {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00}},
      // A negative count keeps its 32-bit pattern; only the low 16 bits of the rate are kept.
      {4, 1, -1, 0x12345, {0x00, 0x04, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x23, 0x45}},
      {160, 100, -250, -1, {0x00, 0xA0, 0x00, 0x64, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF}},
  };
  for (const block_case& c : blocks) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                 std::to_string(c.frame_count) + " frames at " + std::to_string(c.frame_rate));
    EXPECT_EQ(to_bytes(stream_block(c.width, c.height, c.frame_count, c.frame_rate)),
              concat({{0x76, 0x69, 0x64, 0x6F}, c.fields, {0x63, 0x79, 0x76, 0x31}}));
  }

  EXPECT_EQ(to_bytes(record_header(coder_delta_run, 32)), (bytes{0, 0, 0x00, 0x20, 0, 2}));
  EXPECT_EQ(to_bytes(record_header(coder_run_length, 64)), (bytes{0, 0, 0x00, 0x40, 0, 1}));
  EXPECT_EQ(to_bytes(record_header(coder_stored, 4000)), (bytes{0, 0, 0x0F, 0xA0, 0, 0}));
  EXPECT_EQ(to_bytes(record_header(coder_skip_literal, 257)), (bytes{0, 0, 0x01, 0x01, 0, 3}));
  EXPECT_EQ(to_bytes(record_header(coder_stored, 0)), (bytes{0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Files written by the converter.

struct run_output {
  int status = -1;
  std::string out;
  std::string err;
};

run_output run_tool(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  run_output r;
  r.status = run(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The number printed on the "Final size " line, or -1.
long final_size(const std::string& report) {
  const std::string key = "\nFinal size  ";
  const auto at = report.find(key);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + key.size()));
}

// A 24-bit frame of one grey level in every pixel.
bytes flat_dib(std::uint8_t grey_level) {
  return bytes(3u * 160 * 100, grey_level);
}

TEST(RqvFile, WorkedExampleByteForByte) {
  // 160 x 100, 250 frames at 15 per second: an all-white frame, an all-black one, a frame whose
  // packed bytes alternate 1B E4 (no two neighbours equal, every byte changed: stored), and that
  // frame again until the end (each one equal to the frame before).
  bytes alternating(3u * 160 * 100);
  const std::uint8_t greys[8] = {255, 170, 100, 0, 0, 100, 170, 255};  // codes 0 1 2 3 3 2 1 0
  for (std::size_t px = 0; px < 160u * 100; ++px)
    std::fill_n(alternating.begin() + static_cast<std::ptrdiff_t>(3 * px), 3, greys[px % 8]);
  std::vector<bytes> frames = {flat_dib(255), flat_dib(0)};
  frames.resize(250, alternating);

  testing::temp_dir dir;
  const std::string input = dir.write("worked.avi", testing::make_clip({}, frames));
  const run_output r = run_tool({"reelquad", "-nodither", input});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const bytes file = testing::read_file(input + ".rqv");

  bytes head = {0x63, 0x79, 0x76, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x01, 0x76, 0x69, 0x64, 0x6F, 0x00, 0xA0, 0x00, 0x64,
                0x00, 0x00, 0x00, 0xFA, 0x00, 0x0F, 0x63, 0x79, 0x76, 0x31};
  head = concat({head, {0x00, 0x00, 0x00, 0x20, 0x00, 0x02}, bytes(31, 0x82), {0xA2}});
  head = concat({head, {0x00, 0x00, 0x00, 0x40, 0x00, 0x01}});
  for (int i = 0; i < 31; ++i) head = concat({head, {0x7E, 0xFF}});
  head = concat({head, {0x5E, 0xFF}});
  ASSERT_EQ(head.size(), 138u);
  ASSERT_GE(file.size(), 138u + 6 + 4000);
  EXPECT_EQ(bytes(file.begin(), file.begin() + 138), head);

  EXPECT_EQ(bytes(file.begin() + 138, file.begin() + 144),
            (bytes{0x00, 0x00, 0x0F, 0xA0, 0x00, 0x00}));
  for (std::size_t i = 0; i < 4000; ++i) {
    ASSERT_EQ(file[144 + i], i % 2 ? 0xE4 : 0x1B) << "stored byte " << i;
  }
  // The remaining 247 frames each equal the one before: 31 x 0x82 and 0xA2 again.
  const bytes still = concat({{0x00, 0x00, 0x00, 0x20, 0x00, 0x02}, bytes(31, 0x82), {0xA2}});
  const std::size_t expected_length = 30 + 38 + 70 + 4006 + 247 * 38;
  ASSERT_EQ(file.size(), expected_length);
  for (std::size_t k = 3; k < 250; ++k) {
    const std::size_t at = 4144 + (k - 3) * 38;
    ASSERT_EQ(bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 38)),
              still)
        << "record " << k;
  }
  EXPECT_EQ(final_size(r.out), static_cast<long>(expected_length));
}

TEST(RqvFile, NoFramesGiveTheThirtyHeaderBytes) {
  // A movie list without frames writes no record; a rate of 30000 / 1001 is stored as 29.
  testing::clip_layout layout;
  layout.scale = 1001;
  layout.rate = 30000;
  layout.frame_count = 0;
  testing::temp_dir dir;
  const std::string input = dir.write("empty.avi", testing::make_clip(layout, {}));
  const run_output r = run_tool({"reelquad", input});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const bytes file = testing::read_file(input + ".rqv");
  EXPECT_EQ(file, concat({to_bytes(file_header()), to_bytes(stream_block(160, 100, 0, 29))}));
  EXPECT_EQ(file[24], 0x00);
  EXPECT_EQ(file[25], 0x1D);
  EXPECT_EQ(r.out.find("Frame "), std::string::npos);
  EXPECT_NE(r.out.find("\nFinal size  30 bytes\n"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------------
// The reader.

struct record_layout {
  std::uint8_t coder_id;
  bytes payload;
  std::int32_t declared_length = -1;  // -1: the payload's own length
};

bytes rqv_file(std::int32_t width, std::int32_t height, std::int32_t frame_count,
               const std::vector<record_layout>& records) {
  bytes file =
      concat({to_bytes(file_header()), to_bytes(stream_block(width, height, frame_count, 15))});
  for (const record_layout& r : records) {
    const std::int32_t length =
        r.declared_length >= 0 ? r.declared_length : static_cast<std::int32_t>(r.payload.size());
    file = concat({file, to_bytes(record_header(r.coder_id, length)), r.payload});
  }
  return file;
}

// A 16 x 4 picture (16 packed bytes) in one record of each form, at offsets 30, 52, 62 and 72;
// the file is 83 bytes long.
const bytes stored_16 = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                         0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
std::vector<record_layout> four_records() {
  return {{coder_stored, stored_16},
          {coder_run_length, {0x0A, 0xAA, 0x06, 0xBB}},
          {coder_delta_run, {0xFE, 0x05, 0x11, 0xF7}},
          {coder_skip_literal, {0x03, 0x01, 0x02, 0x03, 0xF3}}};
}
const std::vector<bytes> four_frames = {
    stored_16,
    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
     0xBB},
    {0xAA, 0xAA, 0x11, 0x11, 0x11, 0x11, 0x11, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
     0xBB},
    {0x01, 0x02, 0x03, 0x11, 0x11, 0x11, 0x11, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
     0xBB},
};

struct read_result {
  bool headers = false;
  rqv_stream stream;
  std::vector<bytes> frames;
  std::vector<rqv_reader::record> records;
  std::optional<rqv_fault> fault;
};

read_result read_all(std::span<const std::uint8_t> file) {
  memory_source source(file);
  rqv_reader reader(source);
  read_result r;
  r.headers = reader.read_headers();
  r.stream = reader.stream();
  if (r.headers) {
    const auto n = static_cast<std::size_t>(reader.stream().packed_length());
    while (reader.next_frame()) {
      r.frames.emplace_back(reader.frame().begin(),
                            reader.frame().begin() + static_cast<std::ptrdiff_t>(n));
      r.records.push_back(reader.last_record());
      EXPECT_EQ(reader.records_read(), static_cast<std::int64_t>(r.frames.size()));
      EXPECT_EQ(reader.payload().size(),
                static_cast<std::size_t>(reader.last_record().payload_length));
    }
    EXPECT_FALSE(reader.next_frame()) << "reading goes on after the end or a fault";
  }
  r.fault = reader.fault();
  return r;
}

TEST(RqvReader, RebuildsEveryFormOnTheFrameBefore) {
  const bytes file = rqv_file(16, 4, 4, four_records());
  ASSERT_EQ(file.size(), 83u);
  const read_result r = read_all(file);
  ASSERT_TRUE(r.headers);
  EXPECT_EQ(r.stream.width, 16);
  EXPECT_EQ(r.stream.height, 4);
  EXPECT_EQ(r.stream.frame_count, 4);
  EXPECT_EQ(r.stream.frame_rate, 15);
  EXPECT_FALSE(r.fault.has_value()) << describe(*r.fault);
  EXPECT_EQ(r.frames, four_frames);
  ASSERT_EQ(r.records.size(), 4u);
  const std::uint64_t offsets[] = {30, 52, 62, 72};
  const std::int32_t lengths[] = {16, 4, 4, 5};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r.records[k].offset, offsets[k]);
    EXPECT_EQ(r.records[k].coder_id, k);
    EXPECT_EQ(r.records[k].payload_length, lengths[k]);
  }
}

TEST(RqvReader, ValidFilesWithoutPictures) {
  // The delta forms of the first record rebuild on a frame of zeros.
  {
    const read_result r = read_all(rqv_file(8, 1, 1, {{coder_delta_run, {0xFF, 0x01, 0x07}}}));
    EXPECT_FALSE(r.fault.has_value());
    EXPECT_EQ(r.frames, (std::vector<bytes>{{0x00, 0x07}}));
  }
  // Only the headers: no record, no fault.
  {
    const read_result r = read_all(rqv_file(160, 100, 0, {}));
    EXPECT_TRUE(r.headers);
    EXPECT_TRUE(r.frames.empty());
    EXPECT_FALSE(r.fault.has_value());
  }
  // Width and height 0: every record is the six zero bytes.
  {
    const read_result r = read_all(rqv_file(0, 0, 2, {{coder_stored, {}}, {coder_stored, {}}}));
    EXPECT_FALSE(r.fault.has_value()) << describe(*r.fault);
    EXPECT_EQ(r.frames.size(), 2u);
  }
}

struct damaged_case {
  const char* name;
  bytes file;
  std::size_t frames_before;  // records read whole before the fault
  std::uint64_t offset;       // of the byte that shows the fault
  bool headers_fail = false;
  std::uint64_t other_offset = ~std::uint64_t{0};  // a second offset that shows it as well
};

bytes patched(bytes file, std::size_t at, std::uint8_t value) {
  file.at(at) = value;
  return file;
}

bytes cut(bytes file, std::size_t length) {
  file.resize(length);
  return file;
}

std::vector<damaged_case> damaged_cases() {
  const bytes good = rqv_file(16, 4, 4, four_records());
  auto with_record = [](std::size_t index, record_layout replacement) {
    auto records = four_records();
    records[index] = std::move(replacement);
    return rqv_file(16, 4, 4, records);
  };
  std::vector<damaged_case> cases = {
      {"empty file", {}, 0, 0, true},
      {"bad file tag", patched(good, 0, 'x'), 0, 0, true},
      {"unknown version", patched(good, 11, 2), 0, 11, true},
      {"file ends inside the headers", cut(good, 20), 0, 20, true},
      {"bad stream tag", patched(good, 12, 'x'), 0, 12, true},
      {"bad stream end tag", patched(good, 26, 'x'), 0, 26, true},
      {"picture wider than 160", rqv_file(164, 4, 1, {}), 0, 16, true},
      // The size fields start at 16; the height alone is at 18.
      {"picture taller than 100", rqv_file(16, 101, 1, {}), 0, 16, true, 18},
      {"width not a multiple of 4", rqv_file(18, 4, 1, {}), 0, 16, true},
      {"record header cut short", cut(good, 33), 0, 33, false},
      {"payload cut short", cut(good, 60), 1, 60, false},
      {"trailing bytes after the last record", concat({good, {0, 0, 0}}), 4, 86, false},
      {"unknown coder_id", patched(good, 57, 4), 1, 57, false},
      {"coder_id 255", patched(good, 57, 255), 1, 57, false},
      {"payload length over 4000", patched(patched(good, 54, 0x0F), 55, 0xA1), 1, 54, false},
      {"payload length in the high bytes", patched(good, 52, 0x01), 1, 52, false},
      {"record byte 4 not zero", patched(good, 56, 0x01), 1, 56, false},
      {"stored payload one short", with_record(0, {coder_stored, cut(stored_16, 15)}), 0, 51,
       false},
      {"stored payload one long", with_record(0, {coder_stored, concat({stored_16, {0}})}), 0, 52,
       false},
      {"run-length runs past the frame", with_record(1, {coder_run_length, {0x0B, 0xAA, 0x06, 0xBB}}), 1,
       60, false},
      {"run-length short of the frame", with_record(1, {coder_run_length, {0x09, 0xAA, 0x06, 0xBB}}), 1,
       62, false},
      {"run-length count 0", with_record(1, {coder_run_length, {0x00, 0xAA, 0x0A, 0xAA, 0x06, 0xBB}}), 1,
       58, false},
      {"run-length pair cut short", with_record(1, {coder_run_length, {0x0A, 0xAA, 0x06, 0xBB, 0x01}}), 1,
       62, false},
      {"delta run past the frame", with_record(2, {coder_delta_run, {0xFE, 0x05, 0x11, 0xF6}}), 2, 71,
       false},
      {"delta run short of the frame", with_record(2, {coder_delta_run, {0xFE, 0x05, 0x11, 0xF8}}), 2,
       72, false},
      {"delta run value cut short", with_record(2, {coder_delta_run, {0xFE, 0xF6, 0x05}}), 2, 70,
       false},
      {"skip-and-literal cut short", with_record(3, {coder_skip_literal, {0x05, 0x01, 0x02, 0x03, 0xF3}}),
       3, 78, false},
      {"skip-and-literal skip past the frame",
       with_record(3, {coder_skip_literal, {0x03, 0x01, 0x02, 0x03, 0xF2}}), 3, 82, false},
      {"skip-and-literal short of the frame",
       with_record(3, {coder_skip_literal, {0x03, 0x01, 0x02, 0x03, 0xF4}}), 3, 83, false},
      {"empty payload for a coded frame", with_record(1, {coder_run_length, {}}), 1, 58, false},
  };
  return cases;
}

TEST(RqvReader, ReportsTheFirstFaultWithItsOffset) {
  for (const damaged_case& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    const read_result r = read_all(c.file);
    EXPECT_EQ(r.headers, !c.headers_fail);
    ASSERT_TRUE(r.fault.has_value()) << "no fault reported";
    EXPECT_FALSE(describe(*r.fault).empty());
    EXPECT_TRUE(r.fault->offset == c.offset || r.fault->offset == c.other_offset)
        << "offset " << r.fault->offset << ", expected " << c.offset << ": " << describe(*r.fault);
    EXPECT_EQ(r.frames.size(), c.frames_before);
    for (std::size_t k = 0; k < std::min(r.frames.size(), four_frames.size()); ++k)
      EXPECT_EQ(r.frames[k], four_frames[k]) << "frame " << k;
  }
}

TEST(RqvReader, RebuildFrameOffsetsCountFromThePayload) {
  struct rebuild_case {
    const char* name;
    std::uint8_t coder_id;
    bytes payload;
    std::int32_t n;
    std::optional<std::uint64_t> fault_at;  // none: rebuilds
  };
  const rebuild_case cases[] = {
      {"stored", coder_stored, {1, 2, 3}, 3, std::nullopt},
      {"stored, n = 0", coder_stored, {}, 0, std::nullopt},
      {"run-length over the whole frame",
       coder_run_length,
       {0x7E, 0x01, 0x7E, 0x01, 0x01, 0x01},
       253,
       std::nullopt},
      {"run-length count 127", coder_run_length, {0x7F, 0x01, 0x7E, 0x01}, 253, 0},
      {"delta run count 0x81 (127 unchanged)", coder_delta_run, {0x81, 0x82, 0xFF}, 254, 0},
      {"delta run changed count 127", coder_delta_run, {0x7F, 0x01}, 127, 0},
      {"skip-and-literal skip 0x80 (128)", coder_skip_literal, {0x80}, 128, 0},
      {"skip-and-literal full skips", coder_skip_literal, {0x81, 0x81}, 254, std::nullopt},
      {"skip-and-literal literal 127", coder_skip_literal, bytes(128, 0x7F), 127, 0},
      {"unknown coder_id", 4, {0x01}, 1, 0},
  };
  for (const rebuild_case& c : cases) {
    SCOPED_TRACE(c.name);
    packed_bytes frame{};
    const auto fault = rebuild_frame(c.coder_id, c.payload, c.n, frame);
    if (c.fault_at) {
      ASSERT_TRUE(fault.has_value());
      EXPECT_EQ(fault->offset, *c.fault_at) << describe(*fault);
    } else {
      EXPECT_FALSE(fault.has_value()) << describe(*fault);
    }
  }
}

TEST(RqvReader, ReadsBackAMovieCodedByTheCoderChoice) {
  // Headers and records written as the converter writes them, from frames coded by the coder
  // choice; the reader must rebuild every frame and see every record as written.
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> byte(0, 255);
  struct size_case {
    std::int32_t width, height;
  };
  for (const size_case s :
       {size_case{160, 100}, size_case{80, 60}, size_case{4, 1}, size_case{156, 98}}) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const std::int32_t n = s.width * s.height / 4;
    const int frame_count = 24;
    bytes file = concat(
        {to_bytes(file_header()), to_bytes(stream_block(s.width, s.height, frame_count, 25))});
    packed_bytes frame{};
    packed_bytes previous{};
    packed_bytes out{};
    std::vector<bytes> frames;
    std::vector<coder_choice> choices;
    for (int k = 0; k < frame_count; ++k) {
      switch (k % 4) {
        case 0:
          for (auto& b : frame) b = static_cast<std::uint8_t>(byte(rng) & 0xF0);
          break;
        case 1:
          for (int j = 0; j < 1 + n / 64; ++j)
            frame[static_cast<std::size_t>(byte(rng) * n / 256)] =
                static_cast<std::uint8_t>(byte(rng));
          break;
        case 2:
          break;
        default:
          for (std::int32_t j = 0; j < n; ++j)
            frame[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>((j / 37) % 3 * 0x55);
          break;
      }
      const coder_choice c = choose_coder(frame, previous, n, out);
      file = concat({file, to_bytes(record_header(c.coder_id, c.length)),
                     bytes(out.begin(), out.begin() + c.length)});
      frames.emplace_back(frame.begin(), frame.begin() + n);
      choices.push_back(c);
    }
    const read_result r = read_all(file);
    ASSERT_TRUE(r.headers);
    EXPECT_FALSE(r.fault.has_value()) << describe(*r.fault);
    EXPECT_EQ(r.stream.packed_length(), n);
    ASSERT_EQ(r.frames.size(), frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(r.frames[k], frames[k]) << "frame " << k;
      EXPECT_EQ(r.records[k].coder_id, choices[k].coder_id) << "frame " << k;
      EXPECT_EQ(r.records[k].payload_length, choices[k].length) << "frame " << k;
    }
  }
}

}  // namespace
}  // namespace reelquad
