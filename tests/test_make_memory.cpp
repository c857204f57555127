// The memory budget of rqv make's decoders: refused when a decoder alone would pass the limit,
// waiting while others hold the memory, never waiting for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "rqv/make/make_memory.h"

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
  EXPECT_EQ(a.refusal(), "needs 11 MiB of pictures, over the limit of 10 MiB; see --max-memory");
  a.give_back(10 * mib);
  EXPECT_EQ(budget.peak(), 10 * mib);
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
