// frame_clock (make_clock.h) on its own: pictures given by their times alone, the frames of the
// movie read back as the index of the picture each shows. The end-to-end agreement with ffmpeg
// is test_make_timing's; here are the cases no small clip makes: clocks that jump, restart, lose
// times or reach the ends of 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "rqv/make/make_clock.h"

namespace {

using rqv::clock_options;
using rqv::frame_clock;

struct picture {
  std::optional<std::int64_t> time;
  std::int64_t duration = 0;
};

// The index of the picture each frame shows.
std::vector<int> shown(frame_clock& clock, const std::vector<picture>& pictures) {
  std::vector<int> frames;
  int kept = -1;
  for (int i = 0; i < static_cast<int>(pictures.size()); ++i) {
    const rqv::clock_step step = clock.picture(pictures[static_cast<std::size_t>(i)].time,
                                               pictures[static_cast<std::size_t>(i)].duration);
    frames.insert(frames.end(), static_cast<std::size_t>(step.repeat), kept);
    if (step.keep) kept = i;
    if (step.ended) return frames;
  }
  frames.insert(frames.end(), static_cast<std::size_t>(clock.finish()), kept);
  return frames;
}

// Pictures every `step` units from `first`, each lasting `step`.
std::vector<picture> steady(int count, std::int64_t first, std::int64_t step) {
  std::vector<picture> p;
  for (int i = 0; i < count; ++i) p.push_back({first + i * step, step});
  return p;
}

clock_options at(std::int32_t fps, std::int32_t time_units_per_second = 1000) {
  clock_options o;
  o.base = {1, time_units_per_second};
  o.fps = fps;
  o.max_gap = std::int64_t{60} * time_units_per_second;
  o.default_duration = 40;
  return o;
}

TEST(FrameClock, RatesAsFfmpegsFpsFilter) {
  // The figures are ffmpeg 5.1's for the same times (fixtures/timing: h264_bframes.mp4 and
  // mpeg4_bframes.avi, 25 pictures a second).
  const struct {
    std::int32_t fps;
    std::int64_t first;  // ms
    std::vector<int> frames;
  } cases[] = {
      {15, 0, {0,  2,  4,  5,  7,  9,  10, 12, 14, 15, 17, 19,
               20, 22, 24, 25, 27, 29, 30, 32, 34, 35, 37, 39}},
      // The first picture at 40 ms (a decoder's delay, in AVI): its slot is frame 1's, and the
      // second picture, nearer that slot, takes it.
      {15, 40, {1,  3,  4,  6,  8,  9,  11, 13, 14, 16, 18, 19,
                21, 23, 24, 26, 28, 29, 31, 33, 34, 36, 38, 39}},
  };
  for (const auto& c : cases) {
    frame_clock clock(at(c.fps));
    EXPECT_EQ(shown(clock, steady(40, c.first, 40)), c.frames) << c.fps << " fps from " << c.first;
  }
  // Up: 10 a second to 30, every picture three times; the last fills up to its end.
  frame_clock up(at(30));
  const std::vector<int> thrice{0, 0, 0, 1, 1, 1, 2, 2, 2};
  EXPECT_EQ(shown(up, steady(3, 0, 100)), thrice);
}

TEST(FrameClock, StartAndDurationAsTrim) {
  clock_options o = at(25);
  o.start = 300;     // between the pictures at 280 and 320
  o.duration = 610;  // ends with the picture at 320 + 640 = 960, the first at or past it
  frame_clock clock(o);
  std::vector<int> expected;
  for (int i = 8; i < 24; ++i) expected.push_back(i);
  EXPECT_EQ(shown(clock, steady(40, 0, 40)), expected);
}

TEST(FrameClock, PicturesWithoutTimesFollowTheOneBefore) {
  frame_clock clock(at(25));
  const std::vector<int> expected{0, 1, 2, 3};
  EXPECT_EQ(shown(clock, {{0, 40}, {std::nullopt, 40}, {std::nullopt, 0}, {120, 40}}), expected);
}

TEST(FrameClock, ASinglePictureBetweenSlotsStillGivesAFrame) {
  // ffmpeg gives nothing for a picture of 40 ms at 10 frames a second (its end rounds to slot 0).
  frame_clock clock(at(10));
  EXPECT_EQ(shown(clock, {{0, 40}}), std::vector<int>{0});
  frame_clock none(at(10));
  EXPECT_EQ(shown(none, {}), std::vector<int>{});
}

TEST(FrameClock, GapsForwardsClosedUp) {
  frame_clock clock(at(1));
  // 0 s, then ten hours later, then two more a second apart; then a second gap.
  const std::vector<picture> p{
      {0, 1000}, {36'000'000, 1000}, {36'001'000, 1000}, {36'100'000, 1000}};
  EXPECT_EQ(shown(clock, p), (std::vector<int>{0, 1, 2, 3}));
  ASSERT_TRUE(clock.first_gap());
  EXPECT_EQ(clock.first_gap()->at, 0);
  EXPECT_EQ(clock.first_gap()->length, 36'000'000);
  EXPECT_EQ(clock.gaps(), 2);
  EXPECT_EQ(clock.restarts(), 0);

  // A gap within the limit is kept: a minute of the first picture.
  frame_clock kept(at(1));
  EXPECT_EQ(shown(kept, {{0, 1000}, {60'000, 1000}}).size(), 61U);
  EXPECT_FALSE(kept.first_gap());
}

// One rule, whatever makes the jump: from one picture's time to the next's. Pictures that last
// until the next (a GIF's delays) are shown one frame each when the delay passes the limit, and
// the last one the limit; a picture's own shorter duration is kept; a time beyond what the clock
// reckons with (2^62 units) is a jump like the others.
TEST(FrameClock, EveryJumpPastTheLimitIsClosedUpAlike) {
  const struct {
    const char* what;
    std::vector<picture> pictures;
    std::size_t frames;
    std::int64_t gaps;
  } cases[] = {
      {"delays of 30 s", steady(4, 0, 30'000), 120, 0},
      {"delays of 60 s", steady(4, 0, 60'000), 240, 0},
      {"delays of 70 s", steady(4, 0, 70'000), 63, 3},
      {"delays of 100 s", steady(4, 0, 100'000), 63, 3},
      {"delays of 300 s", steady(4, 0, 300'000), 63, 3},
      {"5 s, then nothing for 61 s", {{0, 5'000}, {66'000, 1'000}}, 6, 1},
      {"5 s, then nothing for 50 s", {{0, 5'000}, {55'000, 1'000}}, 56, 0},
      {"a jump of 2^62", {{0, 1'000}, {std::int64_t{1} << 62, 1'000}, {2'000, 1'000}}, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frame_clock clock(at(1));
    EXPECT_EQ(shown(clock, c.pictures).size(), c.frames);
    EXPECT_EQ(clock.gaps(), c.gaps);
  }
}

TEST(FrameClock, ClockGoingBackContinues) {
  clock_options o = at(25);
  frame_clock clock(o);
  // 0..3 at 40 ms, then the clock starts again at 0.
  std::vector<picture> p = steady(4, 0, 40);
  for (const picture& q : steady(4, 0, 40)) p.push_back(q);
  EXPECT_EQ(shown(clock, p), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(clock.first_restart());
  EXPECT_EQ(clock.first_restart()->at, 120);
  EXPECT_EQ(clock.first_restart()->length, 120);
  EXPECT_EQ(clock.restarts(), 1);

  // A step back of less than a tenth of a second is no restart: the picture is placed by its
  // own time, as ffmpeg places it, and the one it falls before is dropped.
  frame_clock jitter(o);
  EXPECT_EQ(shown(jitter, {{0, 40}, {80, 40}, {40, 40}, {120, 40}}),
            (std::vector<int>{0, 0, 2, 3}));
  EXPECT_EQ(jitter.restarts(), 0);
}

TEST(FrameClock, StreamsThatRestartCloseJumpsOfTenSeconds) {
  clock_options o = at(1);
  o.restarts = true;
  frame_clock clock(o);
  EXPECT_EQ(shown(clock, {{0, 1000}, {12'000, 1000}}), (std::vector<int>{0, 1}));
  EXPECT_EQ(clock.gaps(), 1);
  frame_clock within(o);
  EXPECT_EQ(shown(within, {{0, 1000}, {9'000, 1000}}).size(), 10U);
}

TEST(FrameClock, TimesAtTheEndsOfSixtyFourBitsEndTheClip) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::vector<picture> pictures;
    std::size_t frames;
  } cases[] = {
      {{{big, big}}, 1},
      {{{small, big}}, 1},
      {{{0, 40}, {big, 40}, {40, 40}}, 1},
      {{{0, 40}, {small, 40}, {small, 40}}, 3},
      {{{big - 1, 0}, {0, 0}, {big - 1, 0}}, 3},
  };
  for (const auto& c : cases) {
    clock_options o = at(60, std::numeric_limits<std::int32_t>::max());
    o.max_gap = big;
    o.default_duration = big;
    frame_clock clock(o);
    EXPECT_LE(shown(clock, c.pictures).size(), c.frames * 60);
  }
}

}  // namespace
