#include "quality_budget.h"

#include <memory>

#include "frame_buffers.h"
#include "frame_coders.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "stable_levels.h"

namespace reelquad {

namespace {

// Everything one pass over the clip needs, allocated once per pass.
struct pass_buffers {
  frame_bytes grey{};
  packed_bytes mapped{};
  packed_bytes previous{};  // what a reader holds: all white before the first record
  packed_bytes payload{};
  stable_levels mapping;
};

}  // namespace

std::int64_t stable_movie_size(grey_replay& clip, std::int32_t width, std::int32_t height,
                               double quality) {
  if (width <= 0 || height <= 0 || width > max_width || height > max_height || width % 4 != 0)
    return -1;
  if (!clip.rewind()) return -1;
  const auto buffers = std::make_unique<pass_buffers>();
  buffers->mapping.set_quality(quality);
  const std::int32_t n = width * height / 4;
  const auto frame = std::span(buffers->grey)
                         .first(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::int64_t size = static_cast<std::int64_t>(headers_size);
  while (clip.next(frame)) {
    buffers->mapping.map(frame, width, height, buffers->previous, buffers->mapped);
    const coder_choice choice =
        choose_coder(buffers->mapped, buffers->previous, n, buffers->payload);
    size += static_cast<std::int64_t>(record_header_size) + choice.length;
  }
  return size;
}

budget_result fit_budget(grey_replay& clip, std::int32_t width, std::int32_t height,
                         std::int64_t budget) {
  budget_result r;
  const auto size_at = [&](double quality) {
    ++r.passes;
    return stable_movie_size(clip, width, height, quality);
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
