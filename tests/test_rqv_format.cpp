// The .rqv file: its header bytes, a whole file written by the converter, and the reader with
// the first fault it reports on damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "encode/frame_coders.h"
#include "rqv/byte_io.h"
#include "rqv/decode.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "tests/support/avi_builder.h"
#include "tests/support/bytes.h"
#include "tests/support/memory_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace reelquad {
namespace {

using testing::bytes;
using testing::concat;
using testing::run_output;
using testing::run_tool;
using testing::to_bytes;

// Checks the three writers field by field against literal bytes, so an error shared by writer and
// reader cannot hide. Multi-byte numbers are stored high byte first: a payload length of 4000
// becomes 00 00 0F A0 at the start of its record header, and the coder_id sits alone in the last
// of the six bytes.
TEST(RqvHeaders, BytesOfTheFileHeaderStreamBlockAndRecordHeader) {
  // The parentheses around the braced list keep the preprocessor from splitting it at its commas
  // into extra macro arguments.
  EXPECT_EQ(to_bytes(file_header()),
            (bytes{0x63, 0x79, 0x76, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));

  // The ten bytes of fields are width and height in two bytes each, the frame count in four and
  // the rate in two. A count of -250 is therefore FF FF FF 06.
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
  // stream_block writes whatever size it is given, 0 x 0 included, and leaves the limits to the
  // reader. The damaged files further down depend on this to get headers with sizes that are
  // refused.
  for (const block_case& c : blocks) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                 std::to_string(c.frame_count) + " frames at " + std::to_string(c.frame_rate));
    EXPECT_EQ(to_bytes(stream_block(c.width, c.height, c.frame_count, c.frame_rate)),
              concat({{0x76, 0x69, 0x64, 0x6F}, c.fields, {0x63, 0x79, 0x76, 0x31}}));
  }

  struct record_case {
    std::uint8_t coder_id;
    std::int32_t payload_length;
    bytes header;
  };
  const record_case records[] = {
      {coder_delta_run, 32, {0, 0, 0x00, 0x20, 0, 2}},
      {coder_run_length, 64, {0, 0, 0x00, 0x40, 0, 1}},
      {coder_stored, 4000, {0, 0, 0x0F, 0xA0, 0, 0}},
      {coder_skip_literal, 257, {0, 0, 0x01, 0x01, 0, 3}},
      {coder_stored, 0, {0, 0, 0, 0, 0, 0}},
  };
  // The payload length is the only number here that varies in width: 257 must come out as 01 01,
  // which shows that both low bytes are used and in which order.
  for (const record_case& c : records) {
    SCOPED_TRACE("coder " + std::to_string(c.coder_id) + ", " + std::to_string(c.payload_length) +
                 " bytes");
    EXPECT_EQ(to_bytes(record_header(c.coder_id, c.payload_length)), c.header);
  }
}

// ---------------------------------------------------------------------------------------------
// Files written by the converter.

// The number printed on the "Final size " line, or -1.
long final_size(const std::string& report) {
  // The leading line break makes the match start at the beginning of a line, so the same words
  // inside another line are not taken. stol then reads the digits and stops at the first character
  // after them.
  const std::string key = "\nFinal size  ";
  const auto at = report.find(key);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + key.size()));
}

// A 24-bit frame of one grey level in every pixel.
bytes flat_dib(std::uint8_t grey_level) {
  return bytes(std::size_t{3} * 160 * 100, grey_level);
}

// The expected file is built by hand from the format's rules and not with the project's coders. It
// goes through three coder forms in turn: a delta run for the white frame, a run-length record for
// the black one, a stored record for the alternating one, then delta runs to the end.
TEST(RqvFile, WorkedExampleByteForByte) {
  // 160 x 100, 250 frames at 15 per second: an all-white frame, an all-black one, a frame whose
  // packed bytes alternate 1B E4 (no two neighbours equal, every byte changed: stored), and that
  // frame again until the end (each one equal to the frame before).
  bytes alternating(std::size_t{3} * 160 * 100);
  // Four pixels share a packed byte, the first in the highest two bits: codes 0 1 2 3 are 00 01 10
  // 11, or 1B, and 3 2 1 0 are E4. The pattern is 8 pixels long and 160 is a multiple of 8, so all
  // rows are alike and their order in the frame does not matter.
  const std::uint8_t greys[8] = {255, 170, 100, 0, 0, 100, 170, 255};  // codes 0 1 2 3 3 2 1 0
  for (std::size_t px = 0; px < std::size_t{160} * 100; ++px)
    std::fill_n(alternating.begin() + static_cast<std::ptrdiff_t>(3 * px), 3, greys[px % 8]);
  // resize appends 248 copies of the alternating frame after the first two, so frame 2 is the
  // first of them and frames 3 to 249 each repeat the frame before.
  std::vector<bytes> frames = {flat_dib(255), flat_dib(0)};
  frames.resize(250, alternating);

  testing::temp_dir dir;
  const std::string input = dir.write("worked.avi", testing::make_clip({}, frames));
  // The expected bytes need each grey turned into its code by itself. Dithering carries
  // differences between pixels or varies the threshold by position, which would break up the even
  // frames.
  const run_output r = run_tool({"reelquad", "-nodither", input});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The converter is given no output name, and the result is looked for under the input's full
  // name with .rqv added, here worked.avi.rqv.
  const bytes file = testing::read_file(input + ".rqv");

  // The 12 bytes of the file header and the 18 of the stream block: 160 is 00 A0, 100 is 00 64,
  // 250 frames are 00 00 00 FA and the rate is 00 0F.
  bytes head = {0x63, 0x79, 0x76, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x01, 0x76, 0x69, 0x64, 0x6F, 0x00, 0xA0, 0x00, 0x64,
                0x00, 0x00, 0x00, 0xFA, 0x00, 0x0F, 0x63, 0x79, 0x76, 0x31};
  // White packs to zeros, and the first frame is compared with a frame of zeros, so nothing has
  // changed. 82 skips 126 bytes and A2 skips 94: 31 x 126 + 94 = 4000. The payload is 32 bytes, 00
  // 00 00 20 in the header.
  head = concat({head, {0x00, 0x00, 0x00, 0x20, 0x00, 0x02}, bytes(31, 0x82), {0xA2}});
  // Black packs to 4000 bytes of FF. The longest run is 126, or 7E, so 31 such pairs and one of
  // 94, or 5E, cover the frame in 64 bytes, 00 00 00 40 in the header.
  head = concat({head, {0x00, 0x00, 0x00, 0x40, 0x00, 0x01}});
  for (int i = 0; i < 31; ++i) head = concat({head, {0x7E, 0xFF}});
  head = concat({head, {0x5E, 0xFF}});
  ASSERT_EQ(head.size(), 138u);
  // The slices and indexes below reach up to byte 4143, so a shorter file has to stop the test
  // here before they read past its end.
  ASSERT_GE(file.size(), 138u + 6 + 4000);
  EXPECT_EQ(bytes(file.begin(), file.begin() + 138), head);

  EXPECT_EQ(bytes(file.begin() + 138, file.begin() + 144),
            (bytes{0x00, 0x00, 0x0F, 0xA0, 0x00, 0x00}));
  // ASSERT ends the test at the first wrong byte, where EXPECT could print thousands of failures
  // for one shift of the data.
  for (std::size_t i = 0; i < 4000; ++i) {
    ASSERT_EQ(file[144 + i], i % 2 ? 0xE4 : 0x1B) << "stored byte " << i;
  }
  // The remaining 247 frames each equal the one before: 31 x 0x82 and 0xA2 again.
  const bytes still = concat({{0x00, 0x00, 0x00, 0x20, 0x00, 0x02}, bytes(31, 0x82), {0xA2}});
  // Headers 30, white record 6 + 32, black record 6 + 64, stored record 6 + 4000, then 247 records
  // of 6 + 32: 13530 bytes in all. The exact length also rules out anything after the last record.
  const std::size_t expected_length = 30 + 38 + 70 + 4006 + 247 * 38;
  ASSERT_EQ(file.size(), expected_length);
  for (std::size_t k = 3; k < 250; ++k) {
    // The first repeated frame is record 3, which starts where the stored record ends: 138 + 4006
    // = 4144.
    const std::size_t at = 4144 + (k - 3) * 38;
    ASSERT_EQ(bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 38)),
              still)
        << "record " << k;
  }
  // The size told to the user must be the size of the file on disk. If the report has no such
  // line, final_size gives -1 and this fails.
  EXPECT_EQ(final_size(r.out), static_cast<long>(expected_length));
}

// The converter must accept a clip without frames, end with status 0 and still leave a complete
// file that the reader can open.
TEST(RqvFile, NoFramesGiveTheThirtyHeaderBytes) {
  // A movie list without frames writes no record; a rate of 30000 / 1001 is stored as 29.
  testing::clip_layout layout;
  // 30000 / 1001 is 29.97; the fraction is dropped and not rounded up to 30.
  layout.scale = 1001;
  layout.rate = 30000;
  layout.frame_count = 0;
  testing::temp_dir dir;
  const std::string input = dir.write("empty.avi", testing::make_clip(layout, {}));
  const run_output r = run_tool({"reelquad", input});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const bytes file = testing::read_file(input + ".rqv");
  EXPECT_EQ(file, concat({to_bytes(file_header()), to_bytes(stream_block(160, 100, 0, 29))}));
  // The rate is at bytes 12 and 13 of the stream block, so at 24 and 25 of the file. These two
  // lines pin it by literal value, since the comparison above takes its expected bytes from
  // stream_block itself.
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

// Builds a file in memory with no check on its contents, so the sizes, payloads and frame count
// may contradict one another, as the damaged cases need. The rate is fixed at 15.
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
// The records are in order of coder_id, 0 to 3, and each payload rebuilds exactly 16 bytes.
// Run-length: 10 of AA and 6 of BB. Delta run: FE keeps 2, 05 11 writes five of 11, F7 keeps 9.
// Skip-and-literal: 03 copies three bytes and F3 keeps 13. A count with the high bit set is
// negative, so F7 is -9. Changing a payload's length moves the offsets of the records after it.
std::vector<record_layout> four_records() {
  return {{coder_stored, stored_16},
          {coder_run_length, {0x0A, 0xAA, 0x06, 0xBB}},
          {coder_delta_run, {0xFE, 0x05, 0x11, 0xF7}},
          {coder_skip_literal, {0x03, 0x01, 0x02, 0x03, 0xF3}}};
}
// The frames expected from four_records. The last two keep bytes of the frame before, so a mistake
// in one frame shows in the next as well. stored_16 has to stay defined above this: objects at
// namespace scope in one source file are initialised in the order they are written.
const std::vector<bytes> four_frames = {
    stored_16,
    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
     0xBB},
    {0xAA, 0xAA, 0x11, 0x11, 0x11, 0x11, 0x11, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
     0xBB},
    {0x01, 0x02, 0x03, 0x11, 0x11, 0x11, 0x11, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
     0xBB},
};

// What one pass over a file gave. frames and records run in parallel: entry k of each comes from
// record k, and a record that shows a fault is in neither.
struct read_result {
  bool headers = false;
  rqv_stream stream;
  std::vector<bytes> frames;
  std::vector<rqv_reader::record> records;
  std::optional<rqv_fault> fault;
};

// Drives the reader in the order it needs: the headers first, then next_frame until it returns
// false, then the fault, which is empty if the file simply ended. Frames are read only if the
// headers were accepted, as their length comes from the picture size.
read_result read_all(byte_source& source) {
  rqv_reader reader(source);
  read_result r;
  r.headers = reader.read_headers();
  r.stream = reader.stream();
  if (r.headers) {
    const auto n = static_cast<std::size_t>(reader.stream().packed_length());
    while (reader.next_frame()) {
      // Only the first n bytes belong to the picture; the reader's frame may be longer than that.
      // They are copied now because the next record is rebuilt over this frame.
      r.frames.emplace_back(reader.frame().begin(),
                            reader.frame().begin() + static_cast<std::ptrdiff_t>(n));
      r.records.push_back(reader.last_record());
      EXPECT_EQ(reader.records_read(), static_cast<std::int64_t>(r.frames.size()));
      // Checked inside the loop because payload and last_record speak of the record just read, and
      // the next call to next_frame replaces them.
      EXPECT_EQ(reader.payload().size(),
                static_cast<std::size_t>(reader.last_record().payload_length));
    }
    // Once next_frame has returned false it must keep doing so, after a clean end as well as after
    // a fault.
    EXPECT_FALSE(reader.next_frame()) << "reading goes on after the end or a fault";
  }
  r.fault = reader.fault();
  return r;
}

// For a file held in memory. The source reads the caller's bytes, which have to live until the
// call returns; the result holds copies and does not depend on them.
read_result read_all(std::span<const std::uint8_t> file) {
  memory_source source(file);
  return read_all(source);
}

// A delta form can be checked only on top of a known frame, so the four forms are read as one
// movie, each rebuilt on the result of the one before.
TEST(RqvReader, RebuildsEveryFormOnTheFrameBefore) {
  const bytes file = rqv_file(16, 4, 4, four_records());
  ASSERT_EQ(file.size(), 83u);
  const read_result r = read_all(file);
  ASSERT_TRUE(r.headers);
  EXPECT_EQ(r.stream.width, 16);
  EXPECT_EQ(r.stream.height, 4);
  EXPECT_EQ(r.stream.frame_count, 4);
  EXPECT_EQ(r.stream.frame_rate, 15);
  // Google Test evaluates the streamed text only when the expectation fails, here when there is a
  // fault, so the empty optional is not dereferenced. The same pattern is used in the tests below.
  EXPECT_FALSE(r.fault.has_value()) << describe(*r.fault);
  EXPECT_EQ(r.frames, four_frames);
  ASSERT_EQ(r.records.size(), 4u);
  // Each record takes 6 header bytes and its payload: 30 + 22 = 52, 52 + 10 = 62, 62 + 10 = 72,
  // and 72 + 11 is the end at 83.
  const std::uint64_t offsets[] = {30, 52, 62, 72};
  const std::int32_t lengths[] = {16, 4, 4, 5};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r.records[k].offset, offsets[k]);
    EXPECT_EQ(r.records[k].coder_id, k);
    EXPECT_EQ(r.records[k].payload_length, lengths[k]);
  }
}

// An 8 x 1 picture packs to 2 bytes. FF keeps one byte of the zero frame and 01 07 writes one 07,
// which gives 00 07.
TEST(RqvReader, ValidFilesWithoutPictures) {
  const struct {
    const char* what;
    bytes file;
    std::vector<bytes> frames;
  } cases[] = {
      // The delta forms of the first record rebuild on a frame of zeros.
      {"a delta run first",
       rqv_file(8, 1, 1, {{coder_delta_run, {0xFF, 0x01, 0x07}}}),
       {{0x00, 0x07}}},
      // Only the headers: no record, no fault.
      {"only the headers", rqv_file(160, 100, 0, {}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const read_result r = read_all(c.file);
    EXPECT_TRUE(r.headers);
    EXPECT_FALSE(r.fault.has_value()) << describe(*r.fault);
    EXPECT_EQ(r.frames, c.frames);
  }
}

// One damaged file and the single fault that must be reported for it. Where says is null, the
// words are only required not to be empty.
struct damaged_case {
  const char* name;
  bytes file;
  std::size_t frames_before;  // records read whole before the fault
  rqv_fault_kind kind;
  std::uint64_t offset;  // of the byte that shows the fault
  // True when the fault lies in the first 30 bytes, so read_headers itself must fail and no record
  // is read.
  bool headers_fail = false;
  const char* says = nullptr;  // the fault in words, for a few of them
};

// Takes the file by value, so the caller's good file stays whole for the next case. at() throws if
// the offset is outside the file, where a plain index would write past the end.
bytes patched(bytes file, std::size_t at, std::uint8_t value) {
  file.at(at) = value;
  return file;
}

bytes cut(bytes file, std::size_t length) {
  file.resize(length);
  return file;
}

// Offsets are those of the four records: the second has its length at 52 to 55, byte 4 at 56,
// coder_id at 57 and payload at 58 to 61. A fault of a value points at the byte that holds it;
// missing data points at the end of what is there, as with a file cut at 60, which has 2 of the 4
// payload bytes.
std::vector<damaged_case> damaged_cases() {
  const bytes good = rqv_file(16, 4, 4, four_records());
  // Replaces one record in a fresh set, so the cases do not affect each other. The records before
  // it keep their offsets, and its header gives the new payload's true length, so the fault is
  // found in rebuilding and not in reading.
  auto with_record = [](std::size_t index, record_layout replacement) {
    auto records = four_records();
    records[index] = std::move(replacement);
    return rqv_file(16, 4, 4, records);
  };
  // Overruns and short frames miss by one byte, to test the exact limit. 0B AA 06 BB gives 11 + 6
  // = 17 bytes for 16, reported at the second pair, 58 + 2 = 60; 09 in place of 0B gives 15,
  // reported at the payload's end, 62. In the delta run F6 keeps 10, so 2 + 5 + 10 = 17, and F8
  // keeps 8, so 15.
  std::vector<damaged_case> cases = {
      {"empty file", {}, 0, rqv_fault_kind::file_header_cut_short, 0, true},
      {"bad file tag", patched(good, 0, 'x'), 0, rqv_fault_kind::not_rqv, 0, true,
       "bad tag: not a .rqv file (no \"cyvd\")"},
      {"unknown version", patched(good, 11, 2), 0, rqv_fault_kind::unknown_version, 11, true},
      {"file ends inside the headers", cut(good, 20), 0, rqv_fault_kind::stream_block_cut_short, 20,
       true},
      {"bad stream tag", patched(good, 12, 'x'), 0, rqv_fault_kind::no_stream_tag, 12, true},
      {"bad stream end tag", patched(good, 26, 'x'), 0, rqv_fault_kind::no_stream_end_tag, 26,
       true},
      {"picture wider than 160", rqv_file(164, 4, 1, {}), 0, rqv_fault_kind::unsupported_size, 16,
       true,
       "frame size 164 x 4 is not one this format holds (4 to 160 x 1 to 100, width a multiple "
       "of 4)"},
      // The size fields start at 16; the height alone is at 18.
      {"picture taller than 100", rqv_file(16, 101, 1, {}), 0, rqv_fault_kind::unsupported_size, 18,
       true},
      {"width not a multiple of 4", rqv_file(18, 4, 1, {}), 0, rqv_fault_kind::unsupported_size, 16,
       true},
      // A frame of no pixels is no picture, whichever side is 0.
      {"width 0", rqv_file(0, 4, 1, {}), 0, rqv_fault_kind::unsupported_size, 16, true},
      {"height 0", rqv_file(16, 0, 1, {}), 0, rqv_fault_kind::unsupported_size, 18, true},
      {"record header cut short", cut(good, 33), 0, rqv_fault_kind::record_header_cut_short, 33,
       false},
      {"payload cut short", cut(good, 60), 1, rqv_fault_kind::payload_cut_short, 60, false,
       "record cut short: 2 of 4 payload bytes"},
      {"trailing bytes after the last record", concat({good, {0, 0, 0}}), 4,
       rqv_fault_kind::record_header_cut_short, 86, false},
      {"unknown coder_id", patched(good, 57, 4), 1, rqv_fault_kind::unknown_coder, 57, false,
       "unknown coder_id 4"},
      {"coder_id 255", patched(good, 57, 255), 1, rqv_fault_kind::unknown_coder, 57, false},
      {"payload length over 4000", patched(patched(good, 54, 0x0F), 55, 0xA1), 1,
       rqv_fault_kind::length_over_frame, 54, false, "payload length 4001 is over 4000 bytes"},
      {"payload length in the high bytes", patched(good, 52, 0x01), 1,
       rqv_fault_kind::length_over_65535, 52, false},
      {"record byte 4 not zero", patched(good, 56, 0x01), 1, rqv_fault_kind::nonzero_byte_4, 56,
       false},
      {"stored payload one short", with_record(0, {coder_stored, cut(stored_16, 15)}), 0,
       rqv_fault_kind::stored_length, 51, false, "stored payload of 15 bytes for a 16-byte frame"},
      {"stored payload one long", with_record(0, {coder_stored, concat({stored_16, {0}})}), 0,
       rqv_fault_kind::stored_length, 52, false},
      {"run-length runs past the frame",
       with_record(1, {coder_run_length, {0x0B, 0xAA, 0x06, 0xBB}}), 1, rqv_fault_kind::run_overrun,
       60, false},
      {"run-length short of the frame",
       with_record(1, {coder_run_length, {0x09, 0xAA, 0x06, 0xBB}}), 1,
       rqv_fault_kind::rebuilds_short, 62, false},
      {"run-length count 0",
       with_record(1, {coder_run_length, {0x00, 0xAA, 0x0A, 0xAA, 0x06, 0xBB}}), 1,
       rqv_fault_kind::bad_run_count, 58, false, "bad run count 0"},
      {"run-length pair cut short",
       with_record(1, {coder_run_length, {0x0A, 0xAA, 0x06, 0xBB, 0x01}}), 1,
       rqv_fault_kind::run_cut_short, 62, false},
      {"delta run past the frame", with_record(2, {coder_delta_run, {0xFE, 0x05, 0x11, 0xF6}}), 2,
       rqv_fault_kind::run_overrun, 71, false,
       "run of 10 bytes passes the end of the 16-byte frame"},
      {"delta run short of the frame", with_record(2, {coder_delta_run, {0xFE, 0x05, 0x11, 0xF8}}),
       2, rqv_fault_kind::rebuilds_short, 72, false},
      {"delta run value cut short", with_record(2, {coder_delta_run, {0xFE, 0xF6, 0x05}}), 2,
       rqv_fault_kind::run_cut_short, 70, false},
      {"skip-and-literal cut short",
       with_record(3, {coder_skip_literal, {0x05, 0x01, 0x02, 0x03, 0xF3}}), 3,
       rqv_fault_kind::literal_cut_short, 78, false},
      {"skip-and-literal skip past the frame",
       with_record(3, {coder_skip_literal, {0x03, 0x01, 0x02, 0x03, 0xF2}}), 3,
       rqv_fault_kind::run_overrun, 82, false},
      {"skip-and-literal short of the frame",
       with_record(3, {coder_skip_literal, {0x03, 0x01, 0x02, 0x03, 0xF4}}), 3,
       rqv_fault_kind::rebuilds_short, 83, false},
      {"empty payload for a coded frame", with_record(1, {coder_run_length, {}}), 1,
       rqv_fault_kind::rebuilds_short, 58, false},
  };
  return cases;
}

// Frames read before the fault must still be right: a fault ends the reading but does not spoil
// what came earlier.
TEST(RqvReader, ReportsTheFirstFaultWithItsOffset) {
  for (const damaged_case& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    const read_result r = read_all(c.file);
    EXPECT_EQ(r.headers, !c.headers_fail);
    // ASSERT, because the lines below dereference the fault.
    ASSERT_TRUE(r.fault.has_value()) << "no fault reported";
    EXPECT_EQ(r.fault->kind, c.kind) << describe(*r.fault);
    EXPECT_EQ(r.fault->offset, c.offset) << describe(*r.fault);
    EXPECT_FALSE(describe(*r.fault).empty());
    if (c.says != nullptr) {
      EXPECT_EQ(describe(*r.fault), c.says);
    }
    EXPECT_EQ(r.frames.size(), c.frames_before);
    // Each case leaves the records before its fault untouched, so those frames equal the good
    // ones. The smaller of the two sizes keeps the index inside both lists if the reader returned
    // too many.
    for (std::size_t k = 0; k < std::min(r.frames.size(), four_frames.size()); ++k)
      EXPECT_EQ(r.frames[k], four_frames[k]) << "frame " << k;
  }
}

// A read error of the source is a fault of its own, never taken for a file cut short: the file cut
// at a byte gives the cut-short fault there (or, where a record would start, a clean end), while a
// source whose read fails at that byte gives read_error there, with the system's words.
TEST(RqvReader, ReadErrorIsToldApartFromAFileCutShort) {
  const bytes good = rqv_file(16, 4, 4, four_records());
  // The header goes on saying 4 frames in the cut files. A cut at 30 or 62 is still a clean end,
  // so the reader does not hold the number of records against that count.
  const struct {
    const char* where;
    std::size_t at;
    std::size_t frames_before;
    std::optional<rqv_fault_kind> cut_short;  // none: the cut file ends cleanly
  } cases[] = {
      {"at the first byte", 0, 0, rqv_fault_kind::file_header_cut_short},
      {"inside the file header", 6, 0, rqv_fault_kind::file_header_cut_short},
      {"inside the stream block", 20, 0, rqv_fault_kind::stream_block_cut_short},
      {"where the first record starts", 30, 0, std::nullopt},
      {"inside a record header", 33, 0, rqv_fault_kind::record_header_cut_short},
      {"inside a payload", 60, 1, rqv_fault_kind::payload_cut_short},
      {"between two records", 62, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // A view of the first bytes of good, not a copy. A length of 0 is allowed and gives an empty
    // file.
    const read_result cut_file = read_all(std::span(good).first(c.at));
    EXPECT_EQ(cut_file.frames.size(), c.frames_before);
    if (c.cut_short) {
      ASSERT_TRUE(cut_file.fault.has_value());
      EXPECT_EQ(cut_file.fault->kind, *c.cut_short) << describe(*cut_file.fault);
      EXPECT_EQ(cut_file.fault->offset, c.at);
    } else {
      EXPECT_FALSE(cut_file.fault.has_value()) << describe(*cut_file.fault);
    }

    // The same bytes in full, but reading fails at offset c.at, so both halves of the case stop at
    // the same place and only the cause differs.
    memory_files files("movie.rqv", good, memory_files::disk_capacity, c.at);
    file_error why;
    const auto source = files.open_input("movie.rqv", why);
    ASSERT_NE(source, nullptr) << reason(why);
    const read_result failed = read_all(*source);
    EXPECT_EQ(failed.frames.size(), c.frames_before);
    // A fault is required here in all the cases, including the two where the cut file ends
    // cleanly: a failed read between records must not pass for the end of the movie.
    ASSERT_TRUE(failed.fault.has_value());
    EXPECT_EQ(failed.fault->kind, rqv_fault_kind::read_error) << describe(*failed.fault);
    EXPECT_EQ(failed.fault->offset, c.at);
    EXPECT_EQ(failed.fault->reason, "Input/output error");
    EXPECT_EQ(describe(*failed.fault), "cannot read: Input/output error");
  }
}

// A fault that a case expects: its kind and the offset of the byte that shows it.
struct expected_fault {
  rqv_fault_kind kind;
  std::uint64_t offset;
};

// Calls rebuild_frame without a file around it, so a fault's offset is 0 for the first payload
// byte, where the reader's own offsets count from the start of the file.
TEST(RqvReader, RebuildFrameOffsetsCountFromThePayload) {
  struct rebuild_case {
    const char* name;
    std::uint8_t coder_id;
    std::int32_t n;  // the packed length
    bytes payload;
    std::optional<expected_fault> fault;  // none: rebuilds
  };
  // The faulty counts add up to the frame on purpose, so that only the limit on a single count can
  // reject them: 7F and 7E give 127 + 126 = 253. Run-length and delta run counts stop at 126.
  // Skip-and-literal skips go to 127, or 81, so two of them fill 254, while 80 would be 128. The
  // literal of 127 has all its bytes after it, so it is not cut short.
  const rebuild_case cases[] = {
      {"stored", coder_stored, 3, {1, 2, 3}, std::nullopt},
      {"stored, n = 0", coder_stored, 0, {}, std::nullopt},
      {"run-length over the whole frame",
       coder_run_length,
       253,
       {0x7E, 0x01, 0x7E, 0x01, 0x01, 0x01},
       std::nullopt},
      {"run-length count 127",
       coder_run_length,
       253,
       {0x7F, 0x01, 0x7E, 0x01},
       expected_fault{rqv_fault_kind::bad_run_count, 0}},
      {"delta run count 0x81 (127 unchanged)",
       coder_delta_run,
       254,
       {0x81, 0x82, 0xFF},
       expected_fault{rqv_fault_kind::bad_skip_byte, 0}},
      {"delta run changed count 127",
       coder_delta_run,
       127,
       {0x7F, 0x01},
       expected_fault{rqv_fault_kind::bad_run_count, 0}},
      {"skip-and-literal skip 0x80 (128)",
       coder_skip_literal,
       128,
       {0x80},
       expected_fault{rqv_fault_kind::bad_skip_byte, 0}},
      {"skip-and-literal full skips", coder_skip_literal, 254, {0x81, 0x81}, std::nullopt},
      {"skip-and-literal literal 127", coder_skip_literal, 127, bytes(128, 0x7F),
       expected_fault{rqv_fault_kind::bad_literal_length, 0}},
      {"unknown coder_id", 4, 1, {0x01}, expected_fault{rqv_fault_kind::unknown_coder, 0}},
  };
  for (const rebuild_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new frame of zeros for each case, so nothing kept by a delta form comes from the case
    // before.
    packed_bytes frame{};
    const auto fault = rebuild_frame(c.coder_id, c.payload, c.n, frame);
    if (c.fault) {
      ASSERT_TRUE(fault.has_value());
      EXPECT_EQ(fault->kind, c.fault->kind) << describe(*fault);
      EXPECT_EQ(fault->offset, c.fault->offset) << describe(*fault);
    } else {
      EXPECT_FALSE(fault.has_value()) << describe(*fault);
    }
  }
}

// A round trip: there are no expected bytes here, only the demand that the reader gives back what
// went into the coders.
TEST(RqvReader, ReadsBackAMovieCodedByTheCoderChoice) {
  // Headers and records written as the converter writes them, from frames coded by the coder
  // choice; the reader must rebuild every frame and see every record as written.
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> byte(0, 255);
  struct size_case {
    std::int32_t width, height;
  };
  // The largest picture, a middle one, the smallest, which packs to a single byte, and 156 x 98,
  // whose 3822 packed bytes are not a multiple of 126 or 127.
  for (const size_case s :
       {size_case{160, 100}, size_case{80, 60}, size_case{4, 1}, size_case{156, 98}}) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const std::int32_t n = s.width * s.height / 4;
    const int frame_count = 24;
    bytes file = concat(
        {to_bytes(file_header()), to_bytes(stream_block(s.width, s.height, frame_count, 25))});
    // frame is kept from one turn of the loop to the next, as two of the four kinds of frame below
    // start from what the last turn left in it.
    packed_bytes frame{};
    packed_bytes previous{};
    packed_bytes out{};
    std::vector<bytes> frames;
    std::vector<coder_choice> choices;
    for (int k = 0; k < frame_count; ++k) {
      // Four kinds of frame take turns, to give the coder choice different material: noise, a few
      // changes, no change and long runs.
      switch (k % 4) {
        case 0:
          for (auto& b : frame) b = static_cast<std::uint8_t>(byte(rng) & 0xF0);
          break;
        case 1:
          // Changes at most 1 + n / 64 bytes, 63 of 4000, and leaves the rest as in the frame
          // before. The index stays below n, since a random value of at most 255 is scaled by n /
          // 256; for n = 1 it is 0.
          for (int j = 0; j < 1 + n / 64; ++j)
            frame[static_cast<std::size_t>(byte(rng) * n / 256)] =
                static_cast<std::uint8_t>(byte(rng));
          break;
        case 2:
          break;
        default:
          // Runs of 37 equal bytes that go through 00, 55 and AA in turn.
          for (std::int32_t j = 0; j < n; ++j)
            frame[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>((j / 37) % 3 * 0x55);
          break;
      }
      // The reader rebuilds each record on the frame before it, so previous must hold that frame
      // at each call. Nothing in this loop assigns it; that is left to choose_coder.
      const coder_choice c = choose_coder(frame, previous, n, out);
      // Only the first c.length bytes of out are this record's payload. out is reused for each
      // frame, so bytes after them may be left from an earlier one.
      file = concat({file, to_bytes(record_header(c.coder_id, c.length)),
                     bytes(out.begin(), out.begin() + c.length)});
      frames.emplace_back(frame.begin(), frame.begin() + n);
      choices.push_back(c);
    }
    const read_result r = read_all(file);
    ASSERT_TRUE(r.headers);
    EXPECT_FALSE(r.fault.has_value()) << describe(*r.fault);
    EXPECT_EQ(r.stream.packed_length(), n);
    // The loop below indexes both lists by k, so a difference in length has to end the test first.
    ASSERT_EQ(r.frames.size(), frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(r.frames[k], frames[k]) << "frame " << k;
      // Comparing the records as well as the frames shows that the reader reports the coder and
      // length that were written.
      EXPECT_EQ(r.records[k].coder_id, choices[k].coder_id) << "frame " << k;
      EXPECT_EQ(r.records[k].payload_length, choices[k].length) << "frame " << k;
    }
  }
}

}  // namespace
}  // namespace reelquad
