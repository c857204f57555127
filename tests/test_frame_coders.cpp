// Frame coders, their size counts and the coder choice.
//
// Every payload is checked three ways: its length against the twin size count, its form against
// the rules of the format (run limits, greedy cuts, which positions each kind of item may cover),
// and a rebuild on top of the previous frame, which must give back the frame exactly. Together the
// form and the rebuild pin one payload per frame, so they stand in for a reference coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "encode/frame_buffers.h"
#include "encode/frame_coders.h"
#include "rqv/decode.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "tests/support/bytes.h"

namespace reelquad {
namespace {

using testing::bytes;
using testing::concat;
using testing::fill_random;

enum class coder { rle, delta1, delta2 };

std::uint8_t id_of(coder c) {
  switch (c) {
    case coder::rle:
      return coder_run_length;
    case coder::delta1:
      return coder_delta_run;
    case coder::delta2:
      return coder_skip_literal;
  }
  return coder_stored;
}

const char* name_of(coder c) {
  switch (c) {
    case coder::rle:
      return "rle";
    case coder::delta1:
      return "delta1";
    case coder::delta2:
      return "delta2";
  }
  return "?";
}

constexpr coder all_coders[] = {coder::rle, coder::delta1, coder::delta2};

std::int32_t size_count(coder c, const packed_bytes& frame, const packed_bytes& previous,
                        std::int32_t n) {
  switch (c) {
    case coder::rle:
      return run_length_size(frame, n);
    case coder::delta1:
      return delta_run_size(frame, previous, n);
    case coder::delta2:
      return skip_literal_size(frame, previous, n);
  }
  return -1;
}

// The first rule of the payload form that `payload` breaks, or an empty text. The form rules:
// rle pairs of count 1..126, and a pair may follow a pair of the same value only when that one
// is full (126); delta1 items cover positions of one mark each, unchanged or one new value, and
// an item may follow one of the same mark only when that one is full (126); delta2 skips of
// 1..127 unchanged positions and literals of 1..126 changed positions, a skip following a skip
// only after a full one (127), a literal following a literal only after a full one (126).
std::string form_fault(coder c, std::span<const std::uint8_t> payload, const packed_bytes& frame,
                       const packed_bytes& previous, std::int32_t n) {
  std::size_t p = 0;
  std::int32_t pos = 0;
  // The kind (and for delta1 the value) of the item before, and whether it was full.
  int last_kind = -1;
  int last_value = -1;
  bool last_full = false;
  auto at = [&](std::size_t i) { return "at payload byte " + std::to_string(i); };
  while (p < payload.size()) {
    const std::uint8_t first = payload[p];
    int kind = 0;
    int value = -1;
    std::int32_t count = 0;
    bool full = false;
    if (c == coder::rle) {
      if (first < 1 || first > 126) return "rle count out of 1..126 " + at(p);
      if (p + 1 >= payload.size()) return "rle pair cut short " + at(p);
      count = first;
      value = payload[p + 1];
      full = count == max_run;
      if (pos + count > n) return "rle counts run past n " + at(p);
      for (std::int32_t i = pos; i < pos + count; ++i)
        if (frame[i] != value) return "rle value differs from the frame " + at(p);
      p += 2;
    } else if (c == coder::delta1) {
      if (first >= 0x82) {
        kind = 1;
        count = 256 - first;
      } else if (first >= 1 && first <= 126) {
        kind = 2;
        count = first;
        if (p + 1 >= payload.size()) return "delta1 changed run cut short " + at(p);
        value = payload[p + 1];
      } else {
        return "delta1 first byte never used " + at(p);
      }
      full = count == max_run;
      if (pos + count > n) return "delta1 counts run past n " + at(p);
      for (std::int32_t i = pos; i < pos + count; ++i) {
        if (kind == 1 && frame[i] != previous[i])
          return "delta1 unchanged run covers a changed byte " + at(p);
        if (kind == 2 && (frame[i] == previous[i] || frame[i] != value))
          return "delta1 changed run covers an unchanged or different byte " + at(p);
      }
      p += kind == 1 ? 1 : 2;
    } else {
      if (first >= 0x81) {
        kind = 1;
        count = 256 - first;
        full = count == max_skip;
      } else if (first >= 1 && first <= 126) {
        kind = 2;
        count = first;
        full = count == max_run;
        if (p + 1 + count > payload.size()) return "delta2 literal cut short " + at(p);
      } else {
        return "delta2 first byte never used " + at(p);
      }
      if (pos + count > n) return "delta2 counts run past n " + at(p);
      for (std::int32_t i = pos; i < pos + count; ++i) {
        if (kind == 1 && frame[i] != previous[i])
          return "delta2 skip covers a changed byte " + at(p);
        if (kind == 2 && (frame[i] == previous[i] || payload[p + 1 + (i - pos)] != frame[i]))
          return "delta2 literal covers an unchanged byte or copies a wrong one " + at(p);
      }
      p += kind == 1 ? 1 : 1 + static_cast<std::size_t>(count);
    }
    if (kind == last_kind && value == last_value && !last_full)
      return std::string(name_of(c)) + " item could have joined the one before " + at(p);
    last_kind = kind;
    last_value = value;
    last_full = full;
    pos += count;
  }
  if (pos != n) return "counts add up to " + std::to_string(pos) + ", not n";
  return {};
}

// Runs one coder the way the coder choice does: an output area of exactly the counted size (so
// that the address sanitizer sees any byte written past it), then checks the count, the previous
// frame store, the form and the rebuild. Returns the payload.
bytes encode_checked(coder c, const packed_bytes& frame, packed_bytes& previous, std::int32_t n) {
  SCOPED_TRACE(std::string(name_of(c)) + ", n = " + std::to_string(n));
  const packed_bytes before = previous;
  const std::int32_t counted = size_count(c, frame, previous, n);
  EXPECT_EQ(previous, before) << "the size count changed the previous frame";
  bytes out(static_cast<std::size_t>(std::max(counted, 0)));
  std::int32_t written = -1;
  switch (c) {
    case coder::rle:
      written = encode_run_length(frame, previous, n, out);
      break;
    case coder::delta1:
      written = encode_delta_run(frame, previous, n, out);
      break;
    case coder::delta2:
      written = encode_skip_literal(frame, previous, n, out);
      break;
  }
  EXPECT_EQ(written, counted) << "coder output and size count differ";
  EXPECT_EQ(previous, frame) << "the previous frame is not the whole packed frame";

  const std::string fault = form_fault(c, out, frame, before, n);
  EXPECT_EQ(fault, "");

  packed_bytes rebuilt = before;
  const auto rebuild_fault = rebuild_frame(id_of(c), out, n, rebuilt);
  EXPECT_FALSE(rebuild_fault.has_value()) << describe(*rebuild_fault);
  EXPECT_TRUE(std::equal(rebuilt.begin(), rebuilt.begin() + n, frame.begin()))
      << "the payload does not rebuild the frame";
  return out;
}

// A frame and its previous frame made of stretches of these kinds, in order.
enum class stretch {
  unchanged,        // frame bytes equal to the previous frame, all one value
  unchanged_mixed,  // frame bytes equal to the previous frame, neighbours differ
  changed_equal,    // all one new value, each differing from the previous frame
  changed_mixed,    // new values, each differing from the previous frame and its neighbour
};

struct frame_pair {
  packed_bytes frame{};
  packed_bytes previous{};
  std::int32_t n = 0;
};

frame_pair from_stretches(std::initializer_list<std::pair<stretch, std::int32_t>> parts,
                          std::mt19937& rng) {
  frame_pair fp;
  fill_random(fp.frame, rng);
  fill_random(fp.previous, rng);
  std::int32_t pos = 0;
  int stretch_index = 0;
  for (const auto& [kind, length] : parts) {
    // One value per stretch, distinct from the neighbouring stretches' values.
    const auto v = static_cast<std::uint8_t>(0x10 * (stretch_index % 15) + 0x03);
    for (std::int32_t i = pos; i < pos + length; ++i) {
      switch (kind) {
        case stretch::unchanged:
          fp.frame[i] = fp.previous[i] = v;
          break;
        case stretch::unchanged_mixed:
          fp.frame[i] = fp.previous[i] = static_cast<std::uint8_t>(v + (i - pos) % 2);
          break;
        case stretch::changed_equal:
          fp.frame[i] = v;
          fp.previous[i] = static_cast<std::uint8_t>(v ^ 0xFF);
          break;
        case stretch::changed_mixed:
          fp.frame[i] = static_cast<std::uint8_t>(v + (i - pos) % 2);
          fp.previous[i] = static_cast<std::uint8_t>(fp.frame[i] ^ 0x80);
          break;
      }
    }
    pos += length;
    ++stretch_index;
  }
  fp.n = pos;
  return fp;
}

// A frame of short runs of a few values, as dithered pictures give.
void fill_runs(std::span<std::uint8_t> out, std::mt19937& rng, int longest_run) {
  constexpr std::uint8_t values[] = {0x00, 0x55, 0xAA, 0xFF, 0x1B, 0xE4};
  std::uniform_int_distribution<int> run(1, longest_run);
  std::uniform_int_distribution<int> pick(0, 5);
  std::size_t i = 0;
  while (i < out.size()) {
    const std::uint8_t v = values[pick(rng)];
    for (int k = run(rng); k > 0 && i < out.size(); --k) out[i++] = v;
  }
}

bytes repeat(std::initializer_list<std::uint8_t> unit, int times) {
  bytes out;
  for (int t = 0; t < times; ++t) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

TEST(FrameCoders, SizeCountMatchesOutputOnStretchesAtTheLimits) {
  std::mt19937 rng(11);
  const stretch kinds[] = {stretch::unchanged, stretch::unchanged_mixed, stretch::changed_equal,
                           stretch::changed_mixed};
  for (const std::int32_t length : {1, 2, 125, 126, 127, 128, 252, 253, 254, 255, 381}) {
    for (const stretch kind : kinds) {
      for (const stretch around : kinds) {
        SCOPED_TRACE("stretch of " + std::to_string(length) + ", kind " +
                     std::to_string(static_cast<int>(kind)) + " between kind " +
                     std::to_string(static_cast<int>(around)));
        const frame_pair alone = from_stretches({{kind, length}}, rng);
        const frame_pair framed =
            from_stretches({{around, 3}, {kind, length}, {around, 5}, {kind, length}}, rng);
        for (const frame_pair* fp : {&alone, &framed}) {
          for (const coder c : all_coders) {
            packed_bytes previous = fp->previous;
            encode_checked(c, fp->frame, previous, fp->n);
          }
        }
      }
    }
  }
}

TEST(FrameCoders, SizeCountMatchesOutputForEveryLengthUpToAWholeFrame) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::int32_t n = 1; n <= static_cast<std::int32_t>(max_packed_length); ++n) {
    packed_bytes frame{};
    packed_bytes previous{};
    fill_runs(frame, rng, 1 + n % 300);
    switch (n % 3) {
      case 0:  // against an unrelated previous frame
        fill_runs(previous, rng, 1 + n % 200);
        break;
      case 1:  // against the same frame with a few bytes changed
        previous = frame;
        for (int k = 0; k < 1 + n / 50; ++k)
          previous[static_cast<std::size_t>(byte(rng)) * static_cast<std::size_t>(n) / 256] ^= 1;
        break;
      default:  // against random bytes
        fill_random(previous, rng);
        break;
    }
    for (const coder c : all_coders) {
      packed_bytes prev = previous;
      encode_checked(c, frame, prev, n);
    }
    if (::testing::Test::HasFailure()) break;  // one failing length says enough
  }
}

TEST(FrameCoders, RandomFramesAgainstRandomAndEqualPreviousFrames) {
  std::mt19937 rng(13);
  for (int round = 0; round < 40; ++round) {
    packed_bytes frame{};
    if (round % 2 == 0)
      fill_random(frame, rng);
    else
      fill_runs(frame, rng, 400);
    packed_bytes random_previous{};
    fill_random(random_previous, rng);
    for (const coder c : all_coders) {
      packed_bytes prev = random_previous;
      encode_checked(c, frame, prev, 4000);
      prev = frame;
      const bytes equal = encode_checked(c, frame, prev, 4000);
      if (c != coder::rle) {
        EXPECT_EQ(equal.size(), 32u) << name_of(c) << ": a frame equal to the previous one";
      }
    }
  }
}

struct exact_case {
  const char* name;
  coder c;
  bytes frame;
  bytes previous;
  bytes expected;
};

// Frame and previous bytes given in full; both are zero past them.
std::vector<exact_case> exact_cases() {
  std::vector<exact_case> cases;
  const bytes zeros4000(4000, 0x00);
  const bytes black4000(4000, 0xFF);
  bytes varied125, varied126, varied127, varied4000;
  for (int i = 0; i < 4000; ++i) {
    // Never 0, so that every byte differs from a zero previous frame; neighbours differ.
    const auto v = static_cast<std::uint8_t>(1 + (i * 7) % 251);
    if (i < 125) varied125.push_back(v);
    if (i < 126) varied126.push_back(v);
    if (i < 127) varied127.push_back(v);
    varied4000.push_back(v);
  }
  auto literal = [&](std::size_t from, std::size_t count) {
    bytes out(count + 1);
    out[0] = static_cast<std::uint8_t>(count);
    std::copy_n(varied4000.begin() + static_cast<std::ptrdiff_t>(from), count, out.begin() + 1);
    return out;
  };
  bytes all_literals;
  for (int k = 0; k < 31; ++k)
    all_literals = concat({all_literals, literal(std::size_t{126} * k, 126)});
  all_literals = concat({all_literals, literal(3906, 94)});

  // Run-length: runs of equal bytes, 126 at most, across row ends.
  cases.push_back({"rle all black", coder::rle, black4000, zeros4000,
                   concat({repeat({0x7E, 0xFF}, 31), {0x5E, 0xFF}})});
  cases.push_back({"rle 126", coder::rle, bytes(126, 0x37), {}, {0x7E, 0x37}});
  cases.push_back({"rle 127", coder::rle, bytes(127, 0x37), {}, {0x7E, 0x37, 0x01, 0x37}});
  cases.push_back({"rle 252", coder::rle, bytes(252, 0x37), {}, {0x7E, 0x37, 0x7E, 0x37}});
  cases.push_back(
      {"rle 253", coder::rle, bytes(253, 0x37), {}, {0x7E, 0x37, 0x7E, 0x37, 0x01, 0x37}});
  cases.push_back({"rle n = 1", coder::rle, {0x9C}, {0x9C}, {0x01, 0x9C}});
  cases.push_back({"rle no equal neighbours",
                   coder::rle,
                   {0x00, 0x01, 0x02},
                   {},
                   {0x01, 0x00, 0x01, 0x01, 0x01, 0x02}});
  cases.push_back({"rle ignores the previous frame",
                   coder::rle,
                   {0x05, 0x05, 0x05},
                   {0x00, 0x05, 0x00},
                   {0x03, 0x05}});

  // Delta run: unchanged runs as 256 - k, changed runs of one value as k, v.
  cases.push_back({"delta1 all unchanged", coder::delta1, zeros4000, zeros4000,
                   concat({bytes(31, 0x82), {0xA2}})});
  cases.push_back({"delta1 all changed to one value", coder::delta1, bytes(4000, 0x5A), zeros4000,
                   concat({repeat({0x7E, 0x5A}, 31), {0x5E, 0x5A}})});
  cases.push_back({"delta1 unchanged byte breaks a run of its own value",
                   coder::delta1,
                   {0x05, 0x05, 0x05},
                   {0x00, 0x05, 0x00},
                   {0x01, 0x05, 0xFF, 0x01, 0x05}});
  cases.push_back({"delta1 n = 1 unchanged", coder::delta1, {0x9C}, {0x9C}, {0xFF}});
  cases.push_back({"delta1 n = 1 changed", coder::delta1, {0x9C}, {0x9D}, {0x01, 0x9C}});
  cases.push_back({"delta1 126 unchanged", coder::delta1, bytes(126, 0), {}, {0x82}});
  cases.push_back({"delta1 127 unchanged", coder::delta1, bytes(127, 0), {}, {0x82, 0xFF}});
  cases.push_back({"delta1 128 unchanged", coder::delta1, bytes(128, 0), {}, {0x82, 0xFE}});
  cases.push_back({"delta1 252 unchanged", coder::delta1, bytes(252, 0), {}, {0x82, 0x82}});
  cases.push_back({"delta1 253 unchanged", coder::delta1, bytes(253, 0), {}, {0x82, 0x82, 0xFF}});
  cases.push_back(
      {"delta1 127 changed", coder::delta1, bytes(127, 0x44), {}, {0x7E, 0x44, 0x01, 0x44}});
  cases.push_back({"delta1 changed runs of different values",
                   coder::delta1,
                   {0x11, 0x11, 0x22, 0x00, 0x22},
                   {},
                   {0x02, 0x11, 0x01, 0x22, 0xFF, 0x01, 0x22}});

  // Delta skip-and-literal: skips of 127 at most as 256 - s, literals of 126 at most.
  cases.push_back({"delta2 all unchanged", coder::delta2, zeros4000, zeros4000,
                   concat({bytes(31, 0x81), {0xC1}})});
  cases.push_back({"delta2 127 unchanged", coder::delta2, bytes(127, 0), {}, {0x81}});
  cases.push_back({"delta2 128 unchanged", coder::delta2, bytes(128, 0), {}, {0x81, 0xFF}});
  cases.push_back({"delta2 253 unchanged", coder::delta2, bytes(253, 0), {}, {0x81, 0x82}});
  cases.push_back({"delta2 254 unchanged", coder::delta2, bytes(254, 0), {}, {0x81, 0x81}});
  cases.push_back({"delta2 125 changed", coder::delta2, varied125, {}, literal(0, 125)});
  cases.push_back({"delta2 126 changed", coder::delta2, varied126, {}, literal(0, 126)});
  cases.push_back({"delta2 127 changed",
                   coder::delta2,
                   varied127,
                   {},
                   concat({literal(0, 126), literal(126, 1)})});
  cases.push_back({"delta2 all changed", coder::delta2, varied4000, zeros4000, all_literals});
  cases.push_back({"delta2 equal changed bytes still copied",
                   coder::delta2,
                   {0x05, 0x05, 0x05},
                   {0x00, 0x05, 0x00},
                   {0x01, 0x05, 0xFF, 0x01, 0x05}});
  cases.push_back({"delta2 n = 1 unchanged", coder::delta2, {0x9C}, {0x9C}, {0xFF}});
  cases.push_back({"delta2 n = 1 changed", coder::delta2, {0x9C}, {0x9D}, {0x01, 0x9C}});
  cases.push_back({"delta2 full skip then a literal",
                   coder::delta2,
                   concat({bytes(127, 0), {0x66}}),
                   {},
                   {0x81, 0x01, 0x66}});
  cases.push_back({"delta2 full literal then a skip",
                   coder::delta2,
                   concat({varied126, bytes(3, 0)}),
                   {},
                   concat({literal(0, 126), {0xFD}})});
  return cases;
}

TEST(FrameCoders, ExactPayloads) {
  for (const exact_case& tc : exact_cases()) {
    SCOPED_TRACE(tc.name);
    packed_bytes frame{};
    packed_bytes previous{};
    std::copy(tc.frame.begin(), tc.frame.end(), frame.begin());
    std::copy(tc.previous.begin(), tc.previous.end(), previous.begin());
    const bytes payload =
        encode_checked(tc.c, frame, previous, static_cast<std::int32_t>(tc.frame.size()));
    EXPECT_EQ(payload, tc.expected);
  }
}

TEST(FrameCoders, DeltaSizesOfAWholeChangedFrameExceedTheStoredLength) {
  // Every byte changed, no two neighbours equal: both delta forms and run-length cost more than
  // the 4000 stored bytes.
  packed_bytes frame{};
  packed_bytes previous{};
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? 0x1B : 0xE4;
  EXPECT_EQ(run_length_size(frame, 4000), 8000);
  EXPECT_EQ(delta_run_size(frame, previous, 4000), 8000);
  EXPECT_EQ(skip_literal_size(frame, previous, 4000), 4000 + 32);
}

struct choice_case {
  const char* name;
  packed_bytes frame;
  packed_bytes previous;
  std::int32_t n;
  std::uint8_t coder_id;
  std::int32_t length;
  bytes payload;  // empty: only the rebuild is checked
};

std::vector<choice_case> choice_cases() {
  std::mt19937 rng(21);
  auto random_frame = [&] {
    packed_bytes f{};
    fill_random(f, rng);
    return f;
  };
  const packed_bytes white{};
  packed_bytes black{};
  black.fill(0xFF);
  // No byte equal to its neighbour nor to a zero previous frame.
  packed_bytes alternating{};
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0x1B : 0xE4;
  // The same in its first 1200 bytes (an 80 x 60 picture), random bytes after them.
  packed_bytes small_stored = random_frame();
  std::copy(alternating.begin(), alternating.begin() + 1200, small_stored.begin());
  const packed_bytes picture = random_frame();
  // 100 changed bytes that differ from their neighbours, then 3900 unchanged: a literal wins.
  packed_bytes literal_wins{};
  for (int i = 0; i < 100; ++i) literal_wins[static_cast<std::size_t>(i)] = 1 + i % 2;

  std::vector<choice_case> cases;
  cases.push_back({"all white first frame: delta run, delta2 ties and loses", white, white, 4000,
                   coder_delta_run, 32, concat({bytes(31, 0x82), {0xA2}})});
  cases.push_back({"all black after all white: run-length wins its tie with delta run", black,
                   white, 4000, coder_run_length, 64,
                   concat({repeat({0x7E, 0xFF}, 31), {0x5E, 0xFF}})});
  cases.push_back(
      {"a frame equal to the previous one", picture, picture, 4000, coder_delta_run, 32, {}});
  cases.push_back({"no neighbour equal, all changed: stored", alternating, white, 4000,
                   coder_stored, 4000, bytes(alternating.begin(), alternating.end())});
  cases.push_back({"an 80 x 60 frame stored", small_stored, white, 1200, coder_stored, 1200,
                   bytes(small_stored.begin(), small_stored.begin() + 1200)});
  cases.push_back(
      {"delta2 strictly shortest", literal_wins, white, 4000, coder_skip_literal, 132, {}});
  cases.push_back({"n = 1, unchanged: stored", black, black, 1, coder_stored, 1, {0xFF}});
  cases.push_back({"n = 1, changed: stored", black, white, 1, coder_stored, 1, {0xFF}});
  cases.push_back({"n = 0: stored, empty", picture, white, 0, coder_stored, 0, {}});
  {
    // Delta skip-and-literal equal to n: stored wins the tie (2 skipped, then 2 literal bytes).
    packed_bytes f{};
    f[2] = 1;
    f[3] = 2;
    cases.push_back(
        {"delta2 equal to n: stored", f, white, 4, coder_stored, 4, {0x00, 0x00, 0x01, 0x02}});
  }
  {
    // Run-length equal to n: stored wins the tie.
    packed_bytes f{};
    packed_bytes p{};
    f[0] = f[1] = 5;
    p[0] = 5;
    cases.push_back({"run-length equal to n: stored", f, p, 2, coder_stored, 2, {0x05, 0x05}});
  }
  return cases;
}

TEST(CoderChoice, PicksTheShortestWithTheTieBreaks) {
  for (choice_case& tc : choice_cases()) {
    SCOPED_TRACE(tc.name);
    const packed_bytes before = tc.previous;
    packed_bytes out{};
    out.fill(0xCD);
    const coder_choice choice = choose_coder(tc.frame, tc.previous, tc.n, out);
    EXPECT_EQ(choice.coder_id, tc.coder_id);
    EXPECT_EQ(choice.length, tc.length);
    EXPECT_EQ(tc.previous, tc.frame) << "the previous frame is not the whole packed frame";
    if (!tc.payload.empty()) {
      EXPECT_EQ(bytes(out.begin(), out.begin() + choice.length), tc.payload);
    }
    packed_bytes rebuilt = before;
    const auto fault =
        rebuild_frame(choice.coder_id,
                      std::span(out).first(static_cast<std::size_t>(choice.length)), tc.n, rebuilt);
    EXPECT_FALSE(fault.has_value()) << describe(*fault);
    EXPECT_TRUE(std::equal(rebuilt.begin(), rebuilt.begin() + tc.n, tc.frame.begin()));
  }
}

TEST(CoderChoice, AMovieRebuildsFrameByFrame) {
  // A sequence of frames as a conversion makes them: still frames, small changes, flat frames and
  // noise. Each choice must follow the size counts and the tie-breaks, and a reader that rebuilds
  // each payload on the frame it rebuilt before must get every frame back.
  std::mt19937 rng(22);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const std::int32_t n : {4000, 1200, 40, 1}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    packed_bytes previous{};
    packed_bytes reader_frame{};
    packed_bytes frame{};
    int seen[4] = {};
    for (int k = 0; k < 60; ++k) {
      switch (k % 6) {
        case 0:
          fill_runs(frame, rng, 60);
          break;
        case 1:  // unchanged
          break;
        case 2:  // a few bytes changed
          for (int j = 0; j < 1 + n / 100; ++j)
            frame[static_cast<std::size_t>(byte(rng)) * static_cast<std::size_t>(n) / 256] ^= 0x41;
          break;
        case 3:
          frame.fill(static_cast<std::uint8_t>(byte(rng)));
          break;
        case 4:
          fill_random(frame, rng);
          break;
        default:  // a changed block of varied bytes in a still frame
          for (std::int32_t j = n / 3; j < n / 3 + std::max(1, n / 10); ++j)
            frame[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(byte(rng));
          break;
      }
      const std::int32_t r = run_length_size(frame, n);
      const std::int32_t d1 = delta_run_size(frame, previous, n);
      const std::int32_t d2 = skip_literal_size(frame, previous, n);
      std::uint8_t want_id = r <= d1 ? coder_run_length : coder_delta_run;
      std::int32_t want_length = std::min(r, d1);
      if (d2 < want_length) {
        want_id = coder_skip_literal;
        want_length = d2;
      }
      if (want_length >= n) {
        want_id = coder_stored;
        want_length = n;
      }
      packed_bytes out{};
      const coder_choice choice = choose_coder(frame, previous, n, out);
      ASSERT_EQ(choice.coder_id, want_id) << "frame " << k;
      ASSERT_EQ(choice.length, want_length) << "frame " << k;
      ASSERT_EQ(previous, frame) << "frame " << k;
      ++seen[choice.coder_id];
      const auto fault = rebuild_frame(
          choice.coder_id, std::span(out).first(static_cast<std::size_t>(choice.length)), n,
          reader_frame);
      ASSERT_FALSE(fault.has_value()) << "frame " << k << ": " << describe(*fault);
      ASSERT_TRUE(std::equal(frame.begin(), frame.begin() + n, reader_frame.begin()))
          << "frame " << k;
    }
    if (n >= 40) {
      for (int id = 0; id < 4; ++id) EXPECT_GT(seen[id], 0) << "coder " << id << " never chosen";
    }
  }
}

TEST(CoderChoice, EveryCoderStoresTheWholePackedFrameAsPrevious) {
  // Bytes past n take part in the store too: the next frame of the same size compares only its
  // first n, but the previous frame must be the packed frame in all 4000 bytes.
  std::mt19937 rng(23);
  packed_bytes frame{};
  fill_random(frame, rng);
  for (const std::int32_t n : {0, 1, 8, 1200}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // Random bytes against a previous frame of zeros: no coding is shorter, so the frame is stored.
    packed_bytes previous{};
    packed_bytes out{};
    const coder_choice choice = choose_coder(frame, previous, n, out);
    EXPECT_EQ(choice.coder_id, coder_stored);
    EXPECT_EQ(choice.length, n);
    EXPECT_EQ(previous, frame) << "stored";
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, frame.begin()));
    if (n == 0) continue;
    for (const coder c : all_coders) {
      previous.fill(0);
      encode_checked(c, frame, previous, n);
    }
  }
}

}  // namespace
}  // namespace reelquad
