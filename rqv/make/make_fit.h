// A size budget that always fits: when even the lowest quality is over --max-size, fewer frames a
// second, then a smaller picture.
//
// Takes: the clip's grey frames as they were made (replayable, tone applied), their size, rate
// and count; which of rate and size the user fixed; the budget in bytes.
// Gives: the setting the movie is made at (its rate and size, and the quality found for it, in
// whole tenths), lowering the rate first, in the steps a user would choose (30, 24, 15, 12, 10, 8,
// 6 fps), then the picture at the same shape (3/4, 1/2, 3/8, 1/4 and 1/8 of its width), and the
// first setting that fits is searched for its best quality; or, when nothing fits or a setting
// the user fixed stands in the way, what would fit. A replayable clip of the frames at the
// setting chosen, for writing the movie.
// Never: decodes the source again: a lower rate takes, for each frame, the frame made before
// whose time is nearest (ffmpeg's fps filter applied to the frames made), a smaller picture
// averages the areas of the frames made. Holds two frames, whatever the clip's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encode/quality.h"
#include "encode/quality_budget.h"
#include "rqv/make/make_size.h"

namespace rqv {

struct movie_setting {
  picture_size size;
  std::int32_t fps = 0;
  bool operator==(const movie_setting&) const = default;
};

// The frames of a clip at `from` (`frames` of them) replayed at `to`: a rate no higher, a size no
// larger.
class resampled_clip final : public reelquad::grey_replay {
 public:
  resampled_clip(reelquad::grey_replay& clip, std::int64_t frames, movie_setting from,
                 movie_setting to);
  bool rewind() override;
  bool next(std::span<std::uint8_t> frame) override;
  // The frames at `to`: those that ffmpeg's fps filter makes of `frames` at `from`'s rate.
  std::int64_t frames() const { return out_frames_; }

 private:
  std::int64_t source_slot(std::int64_t index) const;

  reelquad::grey_replay& clip_;
  std::int64_t in_frames_;
  movie_setting from_, to_;
  std::int64_t out_frames_ = 0;
  std::int64_t given_ = 0;  // frames given since the rewind
  std::int64_t read_ = 0;   // frames of the clip read since the rewind
  std::vector<std::uint8_t> held_;
};

struct fit_result {
  reelquad::budget_result::outcome result = reelquad::budget_result::outcome::unreadable;
  movie_setting setting;                   // the movie's, when it fits
  double quality = 0;                      // found for it
  std::int64_t size = 0;                   // bytes: of the movie, or the least tried when over
  std::optional<movie_setting> would_fit;  // a setting the user fixed kept it from fitting
};

struct fit_request {
  movie_setting made;        // the frames as made
  std::int64_t frames = 0;   // how many
  bool fps_fixed = false;    // --fps given: the rate stays
  bool size_fixed = false;   // --size given: the picture stays
  std::int32_t min_fps = 0;  // --min-fps: no rate below it; 0: any
  picture_size min_size;     // --min-size: no picture narrower or lower; a side 0: any
  std::int64_t budget = 0;
  std::array<std::uint8_t, 4> greys = reelquad::level_greys;  // the screen's, for the search
};

// The rates below `fps` that a budget tries, highest first.
std::vector<std::int32_t> lower_rates(std::int32_t fps);
// The smaller sizes of the same shape that a budget tries, largest first.
std::vector<picture_size> smaller_sizes(picture_size size);

// The setting and quality of the movie that fits: over_budget (with the least size tried, and
// would_fit when a setting the user fixed stood in the way) when nothing does.
fit_result fit_always(reelquad::grey_replay& clip, const fit_request& request,
                      const reelquad::trial_watch& watch = {});

// "30 KiB", "2 MiB", "5000 bytes": a budget as it was most likely given.
std::string budget_text(std::int64_t bytes);

}  // namespace rqv
