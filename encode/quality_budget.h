// The size budget: the best quality of the search levels mapping whose movie fits a number of
// bytes.
//
// Takes: a clip of grey frames that can be played again from its start (one byte a pixel, each
// width × height bytes, as search_levels::map takes them), its width and height, and a budget in
// bytes for the whole .rqv file (headers included).
// Gives: the quality to make the movie with and the exact size of that movie, found by playing
// the clip once per quality tried (about ten times); or that even the smallest setting is over.
// Never: keeps more than one frame of the clip, writes any file, or allocates per frame. The
// movie made afterwards at the quality found has exactly the size found: each pass measures the
// records of a frame_encoder (frame_encoder.h), the encoder that then writes the movie, and its
// records depend on nothing but the frames and the quality.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "rqv/format.h"

namespace reelquad {

// A clip that can be replayed: rqv make keeps its scaled grey frames in a temporary file.
class grey_replay {
 public:
  virtual ~grey_replay() = default;
  // Goes back to the first frame; false when the clip cannot be read again.
  virtual bool rewind() = 0;
  // Fills `frame` (width × height bytes) with the next frame; false after the last one, or when
  // reading fails.
  virtual bool next(std::span<std::uint8_t> frame) = 0;
};

// Told, after each frame of a trial, the bytes of the movie measured so far: for a progress
// display.
using trial_watch = std::function<void(std::int64_t bytes)>;

// The size in bytes of the .rqv file that a frame_encoder with the search mapping at `quality`
// for a screen of `greys` makes of the clip from its first frame; -1 when the clip cannot be
// rewound or the size is not a valid_frame_size.
std::int64_t movie_size(grey_replay& clip, std::int32_t width, std::int32_t height, double quality,
                        const trial_watch& watch = {},
                        const std::array<std::uint8_t, 4>& greys = level_greys);

// The budget search stops once a fitting movie is within this share under the budget.
inline constexpr double budget_slack = 0.02;

struct budget_result {
  enum class outcome {
    fits,         // `quality` gives `size` <= budget
    over_budget,  // even quality 0 gives `size` > budget: there is no movie to write
    unreadable,   // the clip could not be replayed, or its size is outside the limits
  };
  outcome result = outcome::unreadable;
  double quality = 0;
  std::int64_t size = 0;    // bytes of the movie at `quality`
  std::int32_t passes = 0;  // times the clip was played
};

// The highest quality, in whole tenths, whose movie fits `budget` bytes. The search halves the
// range of tenths until the movie is at most the budget and at least (1 - budget_slack) × budget,
// or the two ends are a tenth apart; the fitting movie is never over the budget. When even quality
// 100 fits, that is the answer, however far under the budget it lies.
budget_result fit_budget(grey_replay& clip, std::int32_t width, std::int32_t height,
                         std::int64_t budget, const trial_watch& watch = {},
                         const std::array<std::uint8_t, 4>& greys = level_greys);

}  // namespace reelquad
