// The size budget: the quality it finds makes a movie of exactly the size it reports, never over
// the budget and within 2 % under it; or it says that even the smallest setting is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "encode/frame_encoder.h"
#include "encode/quality.h"
#include "encode/quality_budget.h"
#include "rqv/format.h"

namespace reelquad {
namespace {

constexpr int width = 80;
constexpr int height = 50;

// A slow pan over a textured picture, kept in memory; it counts how often it is played.
class pan_clip final : public grey_replay {
 public:
  explicit pan_clip(int frames, bool can_rewind = true)
      : frames_(frames), can_rewind_(can_rewind) {}
  bool rewind() override {
    next_ = 0;
    ++plays_;
    return can_rewind_;
  }
  bool next(std::span<std::uint8_t> frame) override {
    if (next_ == frames_) return false;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const double u = x + 0.4 * next_;
        const double v = 110 + 60 * std::sin(u * 0.31) * std::cos(y * 0.23) + y + 0.5 * u;
        frame[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    ++next_;
    return true;
  }
  int plays() const { return plays_; }

 private:
  int frames_;
  bool can_rewind_;
  int next_ = 0;
  int plays_ = 0;
};

TEST(QualityBudget, FitsEveryBudgetBetweenTheSmallestAndTheBestMovie) {
  pan_clip clip(40);
  const std::int64_t smallest = movie_size(clip, width, height, min_quality);
  const std::int64_t best = movie_size(clip, width, height, max_quality);
  ASSERT_LT(smallest, best);
  for (const double share : {0.0, 0.1, 0.3, 0.5, 0.8, 0.97}) {
    const auto budget = smallest + static_cast<std::int64_t>(share * double(best - smallest));
    SCOPED_TRACE(testing::Message() << "budget " << budget);
    const budget_result r = fit_budget(clip, width, height, budget);
    ASSERT_EQ(r.result, budget_result::outcome::fits);
    EXPECT_LE(r.size, budget);
    EXPECT_GE(double(r.size), (1 - budget_slack) * double(budget));
    // The movie made at the quality found is the size found.
    EXPECT_EQ(movie_size(clip, width, height, r.quality), r.size);
    EXPECT_LE(r.passes, 24);
  }
}

TEST(QualityBudget, SaysWhenEvenTheSmallestSettingIsOver) {
  pan_clip clip(40);
  const std::int64_t smallest = movie_size(clip, width, height, min_quality);
  for (const std::int64_t budget : {smallest - 1, std::int64_t{30}, std::int64_t{0}}) {
    const budget_result r = fit_budget(clip, width, height, budget);
    EXPECT_EQ(r.result, budget_result::outcome::over_budget) << budget;
    EXPECT_EQ(r.size, smallest);
  }
}

TEST(QualityBudget, BudgetAboveTheBestMovieGivesQualityHundred) {
  pan_clip clip(40);
  const std::int64_t best = movie_size(clip, width, height, max_quality);
  for (const std::int64_t budget : {best, 10 * best}) {
    const budget_result r = fit_budget(clip, width, height, budget);
    EXPECT_EQ(r.result, budget_result::outcome::fits);
    EXPECT_EQ(r.quality, max_quality);
    EXPECT_EQ(r.size, best);
    EXPECT_EQ(r.passes, 1);
  }
}

// Every pass plays the clip from its first frame; a clip that cannot be played again, or a size
// outside the limits, is unreadable.
TEST(QualityBudget, ReplaysFromTheStartAndRefusesWhatItCannotPlay) {
  pan_clip clip(10);
  const budget_result r = fit_budget(clip, width, height, 2000);
  EXPECT_EQ(clip.plays(), r.passes);

  pan_clip stuck(10, false);
  EXPECT_EQ(fit_budget(stuck, width, height, 2000).result, budget_result::outcome::unreadable);
  EXPECT_EQ(movie_size(stuck, width, height, 50), -1);

  struct size_case {
    int w, h;
  };
  for (const auto [w, h] : {size_case{0, 50}, size_case{78, 50}, size_case{164, 50},
                            size_case{80, 101}, size_case{80, 0}}) {
    pan_clip any(10);
    EXPECT_EQ(fit_budget(any, w, h, 2000).result, budget_result::outcome::unreadable)
        << w << "x" << h;
  }
}

// An empty clip is the headers alone: 30 bytes, which any budget of 30 or more fits.
// Pictures held over several frames each, as a source with gaps gives them: the held frames are
// sized without coding them again, and must come to what coding every frame gives.
TEST(QualityBudget, HeldPicturesCostWhatCodingEveryFrameCosts) {
  pan_clip pictures(4);
  std::vector<std::vector<std::uint8_t>> frames;
  const std::vector<int> holds = {1, 6, 2, 9};
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height);
  pictures.rewind();
  for (const int hold : holds) {
    ASSERT_TRUE(pictures.next(picture));
    frames.insert(frames.end(), static_cast<std::size_t>(hold), picture);
  }
  frames.push_back(frames.front());  // and back to the first, once
  struct held_clip final : grey_replay {
    const std::vector<std::vector<std::uint8_t>>* frames = nullptr;
    std::size_t next_frame = 0;
    bool rewind() override {
      next_frame = 0;
      return true;
    }
    bool next(std::span<std::uint8_t> frame) override {
      if (next_frame == frames->size()) return false;
      std::copy((*frames)[next_frame].begin(), (*frames)[next_frame].end(), frame.begin());
      ++next_frame;
      return true;
    }
  } clip;
  clip.frames = &frames;
  for (const double quality : {min_quality, default_quality, max_quality}) {
    frame_encoder encoder(width, height, level_mapping::search, quality);
    auto coded = static_cast<std::int64_t>(headers_size);
    for (const auto& frame : frames)
      coded += static_cast<std::int64_t>(record_header_size + encoder.encode(frame).payload.size());
    EXPECT_EQ(movie_size(clip, width, height, quality), coded) << "quality " << quality;
  }
}

// encode_held() codes a frame as a repeat only of the frame the reader holds: once any other
// frame was coded in between, the same greys are mapped and coded again, as encode() does.
TEST(FrameEncoder, AHeldFrameRepeatsOnlyTheFrameTheReaderHolds) {
  pan_clip pictures(2);
  std::vector<std::uint8_t> a(static_cast<std::size_t>(width) * height), b(a.size());
  pictures.rewind();
  ASSERT_TRUE(pictures.next(a));
  ASSERT_TRUE(pictures.next(b));
  const auto bytes = [](const frame_record& r) {
    std::vector<std::uint8_t> v{r.coder_id};
    v.insert(v.end(), r.payload.begin(), r.payload.end());
    return v;
  };
  frame_encoder held(width, height, level_mapping::search, default_quality);
  frame_encoder plain(width, height, level_mapping::search, default_quality);
  EXPECT_EQ(bytes(held.encode_held(a)), bytes(plain.encode(a)));
  // A repeat leaves the reader's frame as it is, whatever the mapping would make of it again.
  const packed_bytes shown = held.previous_frame();
  for (int k = 0; k < 3; ++k) {
    const frame_record repeat = held.encode_held(a);
    EXPECT_EQ(bytes(repeat), bytes(plain.encode_packed(plain.previous_frame())));
    EXPECT_EQ(held.previous_frame(), shown);
  }
  // Another frame in between, coded by encode() or encode_packed(): `a` is no repeat of it.
  EXPECT_EQ(bytes(held.encode(b)), bytes(plain.encode(b)));
  EXPECT_EQ(bytes(held.encode_held(a)), bytes(plain.encode(a)));
  EXPECT_EQ(bytes(held.encode_packed(shown)), bytes(plain.encode_packed(shown)));
  EXPECT_EQ(bytes(held.encode_held(a)), bytes(plain.encode(a)));
  EXPECT_EQ(held.previous_frame(), plain.previous_frame());
}

TEST(QualityBudget, EmptyClipIsTheHeadersAlone) {
  pan_clip empty(0);
  EXPECT_EQ(movie_size(empty, width, height, default_quality), 30);
  const budget_result r = fit_budget(empty, width, height, 30);
  EXPECT_EQ(r.result, budget_result::outcome::fits);
  EXPECT_EQ(r.size, 30);
}

}  // namespace
}  // namespace reelquad
