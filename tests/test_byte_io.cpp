// The byte layer: the buffered reader that quietly stops at the end of the input and tells a read
// error apart from that end, the buffered writer whose first failure sticks, the little-endian
// helpers and ASCII lower-casing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reelquad/avi_header.h"
#include "rqv/byte_io.h"
#include "tests/support/memory_files.h"

namespace {

using reelquad::byte_reader;
using reelquad::byte_sink;
using reelquad::byte_source;
using reelquad::byte_writer;
using reelquad::memory_source;
using bytes = std::vector<std::uint8_t>;

// Bytes that differ from their neighbours, so that a shifted or repeated read shows.
bytes pattern(std::size_t n) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3 + i / 251);
  return b;
}

bytes slice(const bytes& b, std::size_t from, std::size_t n) {
  return bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// A source that hands out at most `step` bytes per call and counts the calls, like a pipe or a
// slow device would.
class trickle_source final : public byte_source {
 public:
  trickle_source(const bytes& data, std::size_t step) : data_(data), step_(step) {}
  std::size_t read_some(std::span<std::uint8_t> dest) override {
    ++calls;
    const std::size_t n = std::min({dest.size(), step_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest.begin());
    pos_ += n;
    return n;
  }
  int calls = 0;

 private:
  const bytes& data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

TEST(ByteReader, ReadsAcrossTheBufferBoundary) {
  const bytes data = pattern(10000);
  memory_source src(data);
  byte_reader in(src);

  bytes first(4090), across(12), rest(10000 - 4102);
  EXPECT_EQ(in.read_exactly(first), first.size());
  EXPECT_EQ(in.read_exactly(across), across.size());
  EXPECT_EQ(in.read_exactly(rest), rest.size());
  EXPECT_EQ(first, slice(data, 0, 4090));
  EXPECT_EQ(across, slice(data, 4090, 12));
  EXPECT_EQ(rest, slice(data, 4102, rest.size()));
  EXPECT_EQ(in.position(), 10000u);
  bytes probe(1, 0x42);
  EXPECT_EQ(in.read_exactly(probe), 0u);
  EXPECT_EQ(probe[0], 0x42);
  EXPECT_TRUE(in.at_end());
}

TEST(ByteReader, BigReadsLargerThanTheBufferArriveWhole) {
  const bytes data = pattern(3 * 16000 + 8 + 3 * 16000);
  memory_source src(data);
  byte_reader in(src);

  bytes header(8), frame(std::size_t{3} * 16000);
  EXPECT_EQ(in.read_exactly(header), 8u);
  EXPECT_EQ(in.read_exactly(frame), frame.size());
  EXPECT_EQ(frame, slice(data, 8, frame.size()));
  EXPECT_EQ(in.read_exactly(frame), frame.size());
  EXPECT_EQ(frame, slice(data, 8 + frame.size(), frame.size()));
}

// A source that fills both parts of a split read, at most `step` bytes a call, and counts the
// calls and the bytes that went into the second part (the reader's buffer).
class split_source final : public byte_source {
 public:
  split_source(const bytes& data, std::size_t step) : data_(data), step_(step) {}
  std::size_t read_some(std::span<std::uint8_t> dest) override { return read_some_then(dest, {}); }
  std::size_t read_some_then(std::span<std::uint8_t> first, std::span<std::uint8_t> then) override {
    ++calls;
    std::size_t budget = std::min(step_, data_.size() - pos_);
    std::size_t delivered = 0;
    for (const auto part : {first, then}) {
      const std::size_t n = std::min(budget, part.size());
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, part.begin());
      pos_ += n;
      budget -= n;
      delivered += n;
      if (part.data() == then.data()) buffered += n;
      if (n < part.size()) break;
    }
    return delivered;
  }
  int calls = 0;
  std::size_t buffered = 0;

 private:
  const bytes& data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// Frames of 48 000 bytes behind 8-byte headers, as an uncompressed clip's movie list holds them:
// after the first, each frame costs one call on the source, and its bytes land in the target
// itself; only the few bytes after it pass through the buffer. A source that delivers less than
// asked still gives every byte in order.
TEST(ByteReader, LargeReadsGoStraightToTheirTargetOneCallAFrame) {
  constexpr std::size_t frames = 12;
  constexpr std::size_t frame_size = 3 * 16000;
  const bytes data = pattern(frames * (8 + frame_size));
  for (const std::size_t step : {std::size_t{1} << 30, std::size_t{20000}, std::size_t{4099}}) {
    SCOPED_TRACE("step " + std::to_string(step));
    split_source src(data, step);
    byte_reader in(src);
    bytes header(8), frame(frame_size);
    for (std::size_t k = 0; k < frames; ++k) {
      const std::size_t at = k * (8 + frame_size);
      ASSERT_EQ(in.read_exactly(header), 8u);
      ASSERT_EQ(header, slice(data, at, 8));
      ASSERT_EQ(in.read_exactly(frame), frame_size);
      ASSERT_EQ(frame, slice(data, at + 8, frame_size));
    }
    EXPECT_EQ(in.read_exactly(header), 0u);
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(in.position(), data.size());
    if (step > data.size()) {
      EXPECT_LE(src.calls, static_cast<int>(frames) + 2);
      EXPECT_LE(src.buffered, frames * byte_reader::tail_size + byte_reader::buffer_size);
    }
  }
}

TEST(ByteReader, GathersReadsFromASourceThatDeliversLittleAtATime) {
  const bytes data = pattern(9000);
  for (std::size_t step : {1u, 3u, 4095u, 4097u}) {
    SCOPED_TRACE("step " + std::to_string(step));
    trickle_source src(data, step);
    byte_reader in(src);
    bytes a(5), b(6000), c(2995);
    EXPECT_EQ(in.read_exactly(a), a.size());
    EXPECT_EQ(in.read_exactly(b), b.size());
    EXPECT_EQ(in.read_exactly(c), c.size());
    EXPECT_EQ(a, slice(data, 0, 5));
    EXPECT_EQ(b, slice(data, 5, 6000));
    EXPECT_EQ(c, slice(data, 6005, 2995));
  }
}

// At the end of the input a read fills the front of its target with what is left and leaves the
// rest as it was: the header walk relies on that to repeat the last chunk id.
TEST(ByteReader, EndOfInputFillsTheFrontAndKeepsTheRest) {
  struct shape {
    std::size_t size;     // bytes in the input
    std::size_t before;   // bytes read first
    std::size_t request;  // the read that meets the end
  };
  for (const shape s :
       {shape{5, 0, 10}, shape{4100, 4000, 200}, shape{4096, 4096, 4}, shape{0, 0, 4},
        shape{9000, 1, 12000}, shape{20000, 8, 30000}, shape{70000, 60000, 20000}}) {
    SCOPED_TRACE(std::to_string(s.size) + " " + std::to_string(s.before) + " " +
                 std::to_string(s.request));
    const bytes data = pattern(s.size);
    memory_source src(data);
    byte_reader in(src);
    bytes skipped(s.before);
    ASSERT_EQ(in.read_exactly(skipped), s.before);

    const std::size_t left = s.size - s.before;
    bytes target(s.request, 0xAA);
    EXPECT_EQ(in.read_exactly(target), left);
    bytes expected = slice(data, s.before, left);
    expected.resize(s.request, 0xAA);
    EXPECT_EQ(target, expected);
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(in.position(), s.size);

    // Every later read delivers nothing and touches nothing.
    bytes again(4, 0x55);
    EXPECT_EQ(in.read_exactly(again), 0u);
    EXPECT_EQ(again, bytes(4, 0x55));
    EXPECT_EQ(in.read_exactly(again), 0u);
    EXPECT_EQ(again, bytes(4, 0x55));
  }
}

TEST(ByteReader, ReadOfNothingDeliversNothing) {
  const bytes data = pattern(10);
  memory_source src(data);
  byte_reader in(src);
  EXPECT_EQ(in.read_exactly(std::span<std::uint8_t>()), 0u);
  bytes two(2);
  EXPECT_EQ(in.read_exactly(two), 2u);
  EXPECT_EQ(two, slice(data, 0, 2));
}

TEST(ByteReader, SkipDropsBytesAndReadingGoesOnAfterThem) {
  const bytes data = pattern(10000);
  memory_source src(data);
  byte_reader in(src);
  bytes b(10);
  ASSERT_EQ(in.read_exactly(b), 10u);
  EXPECT_EQ(in.skip(100), 100u);  // inside the buffered block
  ASSERT_EQ(in.read_exactly(b), 10u);
  EXPECT_EQ(b, slice(data, 110, 10));
  EXPECT_EQ(in.skip(5000), 5000u);  // past the buffered block
  ASSERT_EQ(in.read_exactly(b), 10u);
  EXPECT_EQ(b, slice(data, 5120, 10));
  EXPECT_EQ(in.position(), 5130u);
  EXPECT_EQ(in.skip(0), 0u);
  EXPECT_EQ(in.skip(4870), 4870u);  // exactly to the end
  EXPECT_EQ(in.position(), 10000u);
  EXPECT_EQ(in.skip(1), 0u);
}

// A "JUNK" chunk that declares 2 GiB inside a 1 KiB file: the skip stops at the end of the input
// after a handful of source calls, instead of spinning on or storing the bytes.
TEST(ByteReader, SkipFarPastTheEndStopsAtTheEnd) {
  const bytes data = pattern(1024);
  for (std::uint64_t far : {std::uint64_t{2} << 30, std::uint64_t{INT32_MAX},
                            std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    SCOPED_TRACE(far);
    trickle_source src(data, 4096);
    byte_reader in(src);
    bytes head(24);
    ASSERT_EQ(in.read_exactly(head), 24u);
    EXPECT_EQ(in.skip(far), 1000u);
    EXPECT_LE(src.calls, 4);
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(in.position(), 1024u);
    bytes after(4, 0x11);
    EXPECT_EQ(in.read_exactly(after), 0u);
    EXPECT_EQ(after, bytes(4, 0x11));
  }
}

// A read error stops the input as its end does (what came before it fills the front of the target,
// and nothing comes after), but failed() tells the two apart and reason() gives the system's
// words; for read_exactly, through the buffer and straight into a large target, and for skip.
TEST(ByteReader, ReadErrorIsToldApartFromTheEnd) {
  const bytes data = pattern(100000);
  struct stop_case {
    std::size_t at;       // where the input ends, or its read fails
    std::size_t request;  // the read or skip that meets it, after the first 100 bytes
  };
  for (const stop_case c : {stop_case{0, 8000}, stop_case{6000, 8000}, stop_case{6000, 80000},
                            stop_case{70000, 80000}}) {
    for (const bool use_skip : {false, true}) {
      for (const bool read_error : {false, true}) {
        SCOPED_TRACE(std::string(read_error ? "read error" : "end") + " at " +
                     std::to_string(c.at) + ", " + (use_skip ? "skip " : "read ") +
                     std::to_string(c.request));
        const auto input = read_error ? std::span(data) : std::span(data).first(c.at);
        reelquad::memory_files files("in", input, reelquad::memory_files::disk_capacity,
                                     read_error ? std::optional(c.at) : std::nullopt);
        reelquad::file_error why;
        const auto source = files.open_input("in", why);
        ASSERT_NE(source, nullptr) << reason(why);
        byte_reader in(*source);

        const std::size_t first = std::min<std::size_t>(c.at, 100);
        bytes head(first);
        ASSERT_EQ(in.read_exactly(head), first);
        EXPECT_FALSE(in.failed()) << "before the read that meets the stop";

        const std::size_t left = c.at - first;
        if (use_skip) {
          EXPECT_EQ(in.skip(c.request), left);
        } else {
          bytes target(c.request, 0xAA);
          EXPECT_EQ(in.read_exactly(target), left);
          bytes expected = slice(data, first, left);
          expected.resize(c.request, 0xAA);
          EXPECT_EQ(target, expected);
        }
        EXPECT_TRUE(in.at_end());
        EXPECT_EQ(in.position(), c.at);
        EXPECT_EQ(in.failed(), read_error);
        EXPECT_EQ(in.error().code, read_error ? EIO : 0);
        EXPECT_EQ(reason(in.error()), read_error ? "Input/output error" : "");

        // Nothing comes after, and the reader still tells which stop it met.
        bytes after(4, 0x55);
        EXPECT_EQ(in.read_exactly(after), 0u);
        EXPECT_EQ(after, bytes(4, 0x55));
        EXPECT_EQ(in.skip(1), 0u);
        EXPECT_EQ(in.failed(), read_error);
      }
    }
  }
}

// A sink that records every call and can be told to fail from a given call on.
class recording_sink final : public byte_sink {
 public:
  explicit recording_sink(int fail_from_call = -1) : fail_from_(fail_from_call) {}
  bool write(std::span<const std::uint8_t> b) override {
    const int call = static_cast<int>(calls.size());
    calls.push_back(b.size());
    if (fail_from_ >= 0 && call >= fail_from_) return false;
    received.insert(received.end(), b.begin(), b.end());
    return true;
  }
  reelquad::file_error error() const override {
    return {reelquad::file_error::step::write, "out", ENOSPC, reelquad::output_refusal::none, {}};
  }

  std::vector<std::size_t> calls;
  bytes received;

 private:
  int fail_from_;
};

TEST(ByteWriter, SmallWritesStayBufferedUntilFlush) {
  recording_sink sink;
  byte_writer out(sink);
  const bytes record = pattern(6);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(out.write(record));
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_TRUE(out.flush());
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.received.size(), 600u);
  for (std::size_t i = 0; i < 600; i += 6) EXPECT_EQ(slice(sink.received, i, 6), record);
  EXPECT_FALSE(out.failed());
}

// Many small records leave in full buffers of (nearly) 4096 bytes, not one by one; the remainder
// leaves at the flush.
TEST(ByteWriter, SmallRecordsLeaveInFullBuffers) {
  recording_sink sink;
  byte_writer out(sink);
  bytes expected;
  for (int i = 0; i < 2000; ++i) {
    const bytes record = pattern(static_cast<std::size_t>(6 + i % 11));
    ASSERT_TRUE(out.write(record));
    expected.insert(expected.end(), record.begin(), record.end());
  }
  ASSERT_FALSE(sink.calls.empty());
  // Records are 6 to 16 bytes long: a buffer that cannot take the next one is full but for less
  // than a record.
  for (std::size_t size : sink.calls) {
    EXPECT_LE(size, byte_writer::buffer_size);
    EXPECT_GT(size, byte_writer::buffer_size - 16);
  }
  const std::size_t before_flush = sink.calls.size();
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(sink.calls.size(), before_flush + 1);
  EXPECT_EQ(sink.received, expected);
}

TEST(ByteWriter, LargeWritesKeepTheirOrder) {
  recording_sink sink;
  byte_writer out(sink);
  const bytes small = pattern(30), big = pattern(10000), tail = pattern(7);
  ASSERT_TRUE(out.write(small));
  ASSERT_TRUE(out.write(big));
  ASSERT_TRUE(out.write(tail));
  ASSERT_TRUE(out.flush());
  bytes expected = small;
  expected.insert(expected.end(), big.begin(), big.end());
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(sink.received, expected);
  EXPECT_TRUE(out.flush());  // nothing left: still fine
  EXPECT_EQ(sink.received, expected);
}

// The first failure of the sink sticks: every later write and flush fails, even a write that
// would only have gone into the buffer.
TEST(ByteWriter, FailureIsSticky) {
  {
    SCOPED_TRACE("failing flush");
    recording_sink sink(0);
    byte_writer out(sink);
    EXPECT_TRUE(out.write(pattern(10)));
    EXPECT_FALSE(out.failed());
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.write(pattern(1)));
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
  }
  {
    SCOPED_TRACE("failing second block");
    recording_sink sink(1);
    byte_writer out(sink);
    int first_failure = -1;
    for (int i = 0; i < 3000; ++i) {
      const bool ok = out.write(pattern(6));
      if (!ok && first_failure < 0) first_failure = i;
      if (first_failure >= 0) {
        EXPECT_FALSE(ok) << "write " << i;
      }
    }
    // 6-byte records: the second block of 4096 bytes is complete with the 1366th record.
    EXPECT_GE(first_failure, 682);
    EXPECT_LE(first_failure, 1366);
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.flush());
    EXPECT_LE(sink.received.size(), byte_writer::buffer_size);
    EXPECT_GT(sink.received.size(), byte_writer::buffer_size - 6);
  }
  {
    SCOPED_TRACE("failing large write");
    recording_sink sink(0);
    byte_writer out(sink);
    EXPECT_FALSE(out.write(pattern(10000)));
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.write(pattern(1)));
    EXPECT_FALSE(out.flush());
  }
}

TEST(LittleEndian, ReadLe32) {
  static_assert(reelquad::read_le32(std::array<std::uint8_t, 4>{0x78, 0x56, 0x34, 0x12}) ==
                0x12345678);
  struct swp_case {
    std::array<std::uint8_t, 4> in;
    std::int32_t out;
  };
  for (const swp_case& c : {
           swp_case{{0, 0, 0, 0}, 0},
           swp_case{{1, 0, 0, 0}, 1},
           swp_case{{0x80, 0x3E, 0, 0}, 16000},
           swp_case{{0xFF, 0xFF, 0xFF, 0xFF}, -1},
           swp_case{{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
           swp_case{{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
           swp_case{{0x9C, 0xFF, 0xFF, 0xFF}, -100},
           swp_case{{0x30, 0x75, 0x00, 0x00}, 30000},
       }) {
    EXPECT_EQ(reelquad::read_le32(c.in), c.out);
  }
}

TEST(LittleEndian, ReadLe16) {
  static_assert(reelquad::read_le16(std::array<std::uint8_t, 2>{0x34, 0x12}) == 0x1234);
  struct swap_case {
    std::array<std::uint8_t, 2> in;
    std::uint16_t out;
  };
  for (const swap_case& c : {swap_case{{0, 0}, 0}, swap_case{{24, 0}, 24}, swap_case{{0, 1}, 256},
                             swap_case{{0xFF, 0xFF}, 65535}, swap_case{{0x00, 0x80}, 0x8000}}) {
    EXPECT_EQ(reelquad::read_le16(c.in), c.out);
  }
}

TEST(AsciiLower, OnlyCapitalLettersChange) {
  EXPECT_EQ(reelquad::ascii_lower("DIB "), "dib ");
  EXPECT_EQ(reelquad::ascii_lower("MSVC"), "msvc");
  EXPECT_EQ(reelquad::ascii_lower("MsVc"), "msvc");
  EXPECT_EQ(reelquad::ascii_lower(std::string("\0\0\0\0", 4)), std::string("\0\0\0\0", 4));
  EXPECT_EQ(reelquad::ascii_lower(""), "");

  // Every byte value: A..Z move by 32, everything else (the neighbours @ [ ` { included, and the
  // bytes above 127 whatever a locale would say about them) stays.
  std::string all(256, '\0');
  std::iota(all.begin(), all.end(), '\0');
  const std::string lowered = reelquad::ascii_lower(all);
  ASSERT_EQ(lowered.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    const int expected = (i >= 'A' && i <= 'Z') ? i + 32 : i;
    EXPECT_EQ(static_cast<unsigned char>(lowered[static_cast<std::size_t>(i)]), expected)
        << "byte " << i;
  }
}

}  // namespace
