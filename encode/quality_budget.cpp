#include "encode/quality_budget.h"

#include <algorithm>
#include <memory>

#include "encode/frame_buffers.h"
#include "encode/frame_encoder.h"
#include "encode/quality.h"
#include "rqv/format.h"

namespace reelquad {

std::int64_t movie_size(grey_replay& clip, std::int32_t width, std::int32_t height, double quality,
                        const trial_watch& watch, const std::array<std::uint8_t, 4>& greys) {
  if (!valid_frame_size(width, height) || !clip.rewind()) return -1;
  // The very encoder that writes the movie afterwards, made alike and fed alike (a held picture
  // coded as its repeat, as the movie's writer codes it): the same frames give the same records,
  // so the size measured here is the size of that file.
  frame_encoder encoder(width, height, level_mapping::search, quality, greys);
  const auto grey = std::make_unique<frame_bytes>();
  const auto frame =
      std::span(*grey).first(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  auto size = static_cast<std::int64_t>(headers_size);
  while (clip.next(frame)) {
    size +=
        static_cast<std::int64_t>(record_header_size + encoder.encode_held(frame).payload.size());
    if (watch) watch(size);
  }
  return size;
}

budget_result fit_budget(grey_replay& clip, std::int32_t width, std::int32_t height,
                         std::int64_t budget, const trial_watch& watch,
                         const std::array<std::uint8_t, 4>& greys) {
  budget_result r;
  const auto size_at = [&](double quality) {
    ++r.passes;
    return movie_size(clip, width, height, quality, watch, greys);
  };

  const std::int64_t best = size_at(max_quality);
  if (best < 0) return r;
  if (best <= budget) return {budget_result::outcome::fits, max_quality, best, r.passes};
  const std::int64_t smallest = size_at(min_quality);
  if (smallest < 0) return r;
  if (smallest > budget)
    return {budget_result::outcome::over_budget, min_quality, smallest, r.passes};

  // In whole tenths of a quality step: lo always fits, hi never does. A tenth is the finest step
  // a person is shown, and it reads back as the very number the search tried, so the quality
  // found, given again, makes this movie byte for byte.
  std::int32_t lo = static_cast<std::int32_t>(min_quality * 10);
  std::int32_t hi = static_cast<std::int32_t>(max_quality * 10);
  r.result = budget_result::outcome::fits;
  r.quality = min_quality;
  r.size = smallest;
  const auto floor = static_cast<double>(budget) * (1 - budget_slack);
  while (static_cast<double>(r.size) < floor && hi - lo > 1) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::int64_t size = size_at(mid / 10.0);
    if (size < 0) return {budget_result::outcome::unreadable, 0, 0, r.passes};
    if (size <= budget) {
      lo = mid;
      r.quality = mid / 10.0;
      r.size = size;
    } else {
      hi = mid;
    }
  }
  return r;
}

}  // namespace reelquad
