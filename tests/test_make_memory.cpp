// The memory budget of rqv make's decoders: refused when a decoder alone would pass the limit,
// waiting while others hold the memory, never waiting for ever; and the samples an MP4 declares,
// counted before its demuxer builds their index.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rqv/make/make_input.h"
#include "rqv/make/make_memory.h"
#include "rqv/make/make_mp4_index.h"

namespace {

using rqv::memory_account;
using rqv::memory_budget;

constexpr std::int64_t mib = std::int64_t{1} << 20;

TEST(MakeMemory, ADecoderWhosePicturesPassTheLimitIsRefusedWithItsNeed) {
  memory_budget budget(10 * mib);
  memory_account a(budget);
  EXPECT_TRUE(a.take(6 * mib));
  EXPECT_TRUE(a.take(4 * mib));  // exactly the limit
  EXPECT_FALSE(a.take(1));
  EXPECT_EQ(describe(a.refusal()),
            "needs 11 MiB of pictures, over the limit of 10 MiB; see --max-memory");
  a.give_back(10 * mib);
  EXPECT_EQ(budget.peak(), 10 * mib);
  // An index refused says so.
  memory_account b(budget);
  EXPECT_TRUE(b.take(mib));
  EXPECT_FALSE(b.take_index(10 * mib));
  EXPECT_EQ(describe(b.refusal()),
            "needs 11 MiB for its index, over the limit of 10 MiB; see --max-memory");
}

// B fits alone but not beside A: it waits until A gives its memory back, whichever of the two
// threads comes first.
TEST(MakeMemory, ADecoderThatFitsAloneWaitsForTheOthers) {
  memory_budget budget(10 * mib);
  auto a = std::make_unique<memory_account>(budget);
  memory_account b(budget);
  ASSERT_TRUE(a->take(6 * mib));
  bool b_took = false;
  std::thread waiter([&] { b_took = b.take(6 * mib); });
  a->give_back(6 * mib);
  a.reset();
  waiter.join();
  EXPECT_TRUE(b_took);
  EXPECT_EQ(b.refused_at(), 0);
  EXPECT_LE(budget.peak(), 10 * mib);
  b.give_back(6 * mib);
}

// Each holds some and asks for more than is left: one of them is refused (and, failing, gives
// its memory back), so that the other goes on; neither waits for ever.
TEST(MakeMemory, DecodersWaitingForEachOtherDoNotWaitForEver) {
  memory_budget budget(10 * mib);
  memory_account a(budget), b(budget);
  ASSERT_TRUE(a.take(4 * mib));
  ASSERT_TRUE(b.take(4 * mib));
  std::atomic<int> refused{0};
  const auto ask = [&](memory_account& m) {
    if (m.take(5 * mib)) {
      m.give_back(9 * mib);
    } else {
      ++refused;
      m.give_back(4 * mib);
    }
  };
  std::thread ta([&] { ask(a); });
  std::thread tb([&] { ask(b); });
  ta.join();
  tb.join();
  EXPECT_EQ(refused, 1);
  EXPECT_LE(budget.peak(), 10 * mib);
}

}  // namespace

namespace {

using bytes = std::vector<std::uint8_t>;

void put32(bytes& b, std::uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A box of `type` around `body`; with a 64-bit size when `large`.
bytes box(const std::string& type, const bytes& body, bool large = false) {
  bytes b;
  put32(b, large ? 1 : 8 + body.size());
  b.insert(b.end(), type.begin(), type.end());
  if (large) {
    put32(b, 0);
    put32(b, 16 + body.size());
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Version and flags, then the fields.
bytes full(std::initializer_list<std::uint32_t> fields) {
  bytes b(4, 0);
  for (const std::uint32_t f : fields) put32(b, f);
  return b;
}

bytes track(std::uint32_t samples, const std::string& table = "stsz") {
  return box("trak", box("mdia", box("minf", box("stbl", box(table, full({0, samples}))))));
}

}  // namespace

// What the demuxer would index: every track's table and every fragment's run, however the boxes
// are sized; a box that runs past its parent ends the count there; the source is left where it
// was.
TEST(MakeMp4Index, TheSamplesOfEveryTrackAndFragmentAreCounted) {
  const bytes ftyp = box("ftyp", bytes(8, 'x'));
  const bytes fragment = box(
      "moof",
      box("traf", box("tfhd", full({1})) + box("trun", full({70000000})) + box("trun", full({5}))));
  struct example {
    const char* what;
    bytes file;
    std::int64_t samples;
  } const examples[]{
      {"one track", ftyp + box("moov", track(44000000)), 44000000},
      {"three tracks", ftyp + box("moov", track(44000000) + track(44000000) + track(1, "stz2")),
       88000001},
      {"a 64-bit size", box("moov", track(7), true), 7},
      {"fragments", box("moov", track(3)) + fragment + fragment, 3 + 2 * 70000005},
      {"a moov that runs to the end (size 0)",
       [] {
         bytes b = box("moov", track(9));
         b[0] = b[1] = b[2] = b[3] = 0;
         return b;
       }(),
       9},
      {"a table cut short",
       [] {
         bytes b = box("moov", track(9));
         b.resize(b.size() - 2);
         return b;
       }(),
       0},
      {"no boxes", bytes(100, 0xff), 0},
      {"empty", bytes{}, 0},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    rqv::memory_input source(e.file);
    ASSERT_EQ(source.seek(3), 3);
    EXPECT_EQ(rqv::mp4_declared_samples(source), e.samples);
    EXPECT_EQ(source.position(), 3);
  }
}
