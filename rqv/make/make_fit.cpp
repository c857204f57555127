#include "rqv/make/make_fit.h"

#include <algorithm>
#include <array>

namespace rqv {

namespace {

// One dimension of an area average: for each of `to` cells, the source cells it covers and how
// much of each, measured in 1/to of a source cell (so the weights of a cell add up to `from`).
struct span_weights {
  std::vector<std::int32_t> first;    // first source cell of each output cell
  std::vector<std::int32_t> weights;  // flat: per output cell, from its first source cell
  std::vector<std::int32_t> offsets;  // where each output cell's weights start; one more at end
};

span_weights area_weights(std::int32_t from, std::int32_t to) {
  span_weights w;
  for (std::int32_t x = 0; x < to; ++x) {
    // Output cell x covers [x * from, (x + 1) * from) in units of 1/to of a source cell.
    const std::int64_t lo = std::int64_t{x} * from, hi = std::int64_t{x + 1} * from;
    const auto first = static_cast<std::int32_t>(lo / to);
    w.first.push_back(first);
    w.offsets.push_back(static_cast<std::int32_t>(w.weights.size()));
    for (std::int64_t i = first; i * to < hi; ++i) {
      const std::int64_t overlap = std::min(hi, (i + 1) * to) - std::max(lo, i * to);
      w.weights.push_back(static_cast<std::int32_t>(overlap));
    }
  }
  w.offsets.push_back(static_cast<std::int32_t>(w.weights.size()));
  return w;
}

// `in` (from.width x from.height) averaged by area into `out` (to.width x to.height).
void area_scale(std::span<const std::uint8_t> in, picture_size from, std::span<std::uint8_t> out,
                picture_size to) {
  const span_weights wx = area_weights(from.width, to.width);
  const span_weights wy = area_weights(from.height, to.height);
  std::vector<std::int64_t> row(static_cast<std::size_t>(to.width));
  for (std::int32_t y = 0; y < to.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (std::int32_t k = wy.offsets[y]; k < wy.offsets[y + 1]; ++k) {
      const std::int32_t sy = wy.first[y] + (k - wy.offsets[y]);
      const std::uint8_t* line = in.data() + static_cast<std::ptrdiff_t>(sy) * from.width;
      for (std::int32_t x = 0; x < to.width; ++x) {
        std::int64_t sum = 0;
        for (std::int32_t j = wx.offsets[x]; j < wx.offsets[x + 1]; ++j)
          sum += std::int64_t{line[wx.first[x] + (j - wx.offsets[x])]} * wx.weights[j];
        row[x] += sum * wy.weights[k];
      }
    }
    const std::int64_t whole = std::int64_t{from.width} * from.height;
    for (std::int32_t x = 0; x < to.width; ++x)
      out[static_cast<std::size_t>(y) * to.width + x] =
          static_cast<std::uint8_t>((row[x] + whole / 2) / whole);
  }
}

std::size_t area(picture_size s) {
  return static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
}

}  // namespace

resampled_clip::resampled_clip(reelquad::grey_replay& clip, std::int64_t frames, movie_setting from,
                               movie_setting to)
    : clip_(clip), in_frames_(frames), from_(from), to_(to), held_(area(from.size)) {
  // ffmpeg's fps filter: the end is the slot of the last frame's end; at least one frame.
  out_frames_ = frames > 0 ? std::max<std::int64_t>(1, source_slot(frames)) : 0;
}

// The slot at `to`'s rate of the frame made at `index`: its time rounded to the nearest frame,
// halves up.
std::int64_t resampled_clip::source_slot(std::int64_t index) const {
  return (2 * index * to_.fps + from_.fps) / (2 * std::int64_t{from_.fps});
}

bool resampled_clip::rewind() {
  given_ = 0;
  read_ = 0;
  return clip_.rewind();
}

bool resampled_clip::next(std::span<std::uint8_t> frame) {
  if (given_ == out_frames_ || frame.size() < area(to_.size)) return false;
  // The frame shown at slot given_: the last one whose slot is at or before it.
  while (read_ == 0 || (read_ < in_frames_ && source_slot(read_) <= given_)) {
    if (!clip_.next(held_)) return false;
    ++read_;
  }
  if (to_.size == from_.size)
    std::copy(held_.begin(), held_.end(), frame.begin());
  else
    area_scale(held_, from_.size, frame, to_.size);
  ++given_;
  return true;
}

std::vector<std::int32_t> lower_rates(std::int32_t fps) {
  constexpr std::array<std::int32_t, 7> steps{30, 24, 15, 12, 10, 8, 6};
  std::vector<std::int32_t> rates;
  for (const std::int32_t r : steps)
    if (r < fps) rates.push_back(r);
  return rates;
}

std::vector<picture_size> smaller_sizes(picture_size size) {
  constexpr std::array<std::pair<int, int>, 5> shares{{{3, 4}, {1, 2}, {3, 8}, {1, 4}, {1, 8}}};
  std::vector<picture_size> sizes;
  for (const auto& [num, den] : shares) {
    const std::int32_t width = std::max(4, (size.width * num / den + 2) / 4 * 4);
    const std::int32_t height =
        std::max(1, static_cast<std::int32_t>((std::int64_t{size.height} * width * 2 + size.width) /
                                              (2 * std::int64_t{size.width})));
    const picture_size s{width, std::min(height, size.height)};
    if (s.width < size.width && (sizes.empty() || s.width < sizes.back().width)) sizes.push_back(s);
  }
  return sizes;
}

namespace {

// The settings a budget tries in turn, the frames as made first; each keeps what the user fixed
// and the least rate and size allowed unless `all` (to say what would fit).
std::vector<movie_setting> ladder(const fit_request& r, bool all) {
  std::vector<movie_setting> settings{r.made};
  std::int32_t fps = r.made.fps;
  if (all || !r.fps_fixed)
    for (const std::int32_t rate : lower_rates(r.made.fps)) {
      if (!all && rate < r.min_fps) break;
      settings.push_back({r.made.size, rate});
      fps = rate;
    }
  if (all || !r.size_fixed)
    for (const picture_size s : smaller_sizes(r.made.size)) {
      if (!all && (s.width < r.min_size.width || s.height < r.min_size.height)) break;
      settings.push_back({s, fps});
    }
  return settings;
}

}  // namespace

fit_result fit_always(reelquad::grey_replay& clip, const fit_request& request,
                      const reelquad::trial_watch& watch) {
  using outcome = reelquad::budget_result::outcome;
  fit_result result;
  // The frames as made, searched at once: most budgets fit them.
  const auto search = [&](const movie_setting& s) {
    resampled_clip at(clip, request.frames, request.made, s);
    const reelquad::budget_result fit =
        reelquad::fit_budget(at, s.size.width, s.size.height, request.budget, watch, request.greys);
    result.result = fit.result;
    result.setting = s;
    result.quality = fit.quality;
    result.size = fit.size;
    return fit.result;
  };
  if (search(request.made) != outcome::over_budget) return result;
  // The first setting after it, in the ladder's order, whose smallest movie fits.
  const auto first_fitting = [&](bool all, std::optional<movie_setting>& found) {
    const std::vector<movie_setting> settings = ladder(request, all);
    for (std::size_t i = 1; i < settings.size(); ++i) {
      const movie_setting& s = settings[i];
      resampled_clip at(clip, request.frames, request.made, s);
      const std::int64_t smallest = reelquad::movie_size(
          at, s.size.width, s.size.height, reelquad::min_quality, watch, request.greys);
      if (smallest < 0) return false;
      result.size = std::min(result.size, smallest);
      if (smallest <= request.budget) {
        found = s;
        return true;
      }
    }
    return true;
  };
  std::optional<movie_setting> chosen;
  if (!first_fitting(false, chosen)) {
    result.result = outcome::unreadable;
    return result;
  }
  if (chosen) {
    search(*chosen);
    return result;
  }
  // Nothing the user left free fits: what would, were the rate or the size free too.
  const std::int64_t least = result.size;
  const bool limited = request.fps_fixed || request.size_fixed || request.min_fps > 0 ||
                       request.min_size.width > 0 || request.min_size.height > 0;
  if (limited && !first_fitting(true, result.would_fit)) result.result = outcome::unreadable;
  result.size = least;
  return result;
}

std::string budget_text(std::int64_t bytes) {
  constexpr std::int64_t kib = 1024, mib = kib * kib;
  if (bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace rqv
