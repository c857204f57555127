#include "encode/quality_budget.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "encode/frame_buffers.h"
#include "encode/frame_encoder.h"
#include "encode/quality.h"
#include "rqv/format.h"

namespace reelquad {

std::int64_t movie_size(grey_replay& clip, std::int32_t width, std::int32_t height, double quality,
                        const trial_watch& watch) {
  if (!valid_frame_size(width, height) || !clip.rewind()) return -1;
  // The very encoder that writes the movie afterwards, made alike: the same frames give the same
  // records, so the size measured here is the size of that file.
  frame_encoder encoder(width, height, level_mapping::search, quality);
  const auto grey = std::make_unique<frame_bytes>();
  const auto frame =
      std::span(*grey).first(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  auto size = static_cast<std::int64_t>(headers_size);
  // A frame equal to the one before costs what the movie's writer writes for it: the record that
  // leaves the reader's frame as it is, found once for a run of repeats. A picture held over a
  // long gap then costs a comparison a frame here too.
  const auto last = std::make_unique<frame_bytes>();
  const auto previous = std::span(*last).first(frame.size());
  bool first = true;
  std::optional<std::int64_t> repeat_size;
  while (clip.next(frame)) {
    if (!first && std::equal(frame.begin(), frame.end(), previous.begin())) {
      if (!repeat_size)
        repeat_size = static_cast<std::int64_t>(
            record_header_size + encoder.encode_packed(encoder.previous_frame()).payload.size());
      size += *repeat_size;
    } else {
      std::copy(frame.begin(), frame.end(), previous.begin());
      repeat_size.reset();
      size += static_cast<std::int64_t>(record_header_size + encoder.encode(frame).payload.size());
    }
    first = false;
    if (watch) watch(size);
  }
  return size;
}

budget_result fit_budget(grey_replay& clip, std::int32_t width, std::int32_t height,
                         std::int64_t budget, const trial_watch& watch) {
  budget_result r;
  const auto size_at = [&](double quality) {
    ++r.passes;
    return movie_size(clip, width, height, quality, watch);
  };

  const std::int64_t best = size_at(max_quality);
  if (best < 0) return r;
  if (best <= budget) return {budget_result::outcome::fits, max_quality, best, r.passes};
  const std::int64_t smallest = size_at(min_quality);
  if (smallest < 0) return r;
  if (smallest > budget)
    return {budget_result::outcome::over_budget, min_quality, smallest, r.passes};

  // lo always fits, hi never does.
  double lo = min_quality;
  double hi = max_quality;
  r.result = budget_result::outcome::fits;
  r.quality = lo;
  r.size = smallest;
  const auto floor = static_cast<double>(budget) * (1 - budget_slack);
  while (static_cast<double>(r.size) < floor && hi - lo > 1e-3) {
    const double mid = (lo + hi) / 2;
    const std::int64_t size = size_at(mid);
    if (size < 0) return {budget_result::outcome::unreadable, 0, 0, r.passes};
    if (size <= budget) {
      lo = mid;
      r.quality = mid;
      r.size = size;
    } else {
      hi = mid;
    }
  }
  return r;
}

}  // namespace reelquad
