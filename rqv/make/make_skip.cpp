#include "rqv/make/make_skip.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace rqv {

bool picture_skipper::may_skip(const frame_clock& clock, std::optional<std::int64_t> time,
                               std::span<const std::int64_t> ahead) const {
  if (!on_ || !time || !clock.last_time()) return false;
  const std::int64_t p = *time;
  const std::int64_t last = *clock.last_time();
  if (p <= last) return false;
  // Every time known from the last picture given on, but this one's and those marked (which may
  // never come out): the pictures that will come out around it.
  std::vector<std::int64_t> known;
  known.reserve(count_ + ahead.size() + 1);
  known.push_back(last);
  for (std::size_t i = 0; i < count_; ++i)
    if (!recent_[i].marked && recent_[i].time > last) known.push_back(recent_[i].time);
  for (const std::int64_t t : ahead)
    if (t > last) known.push_back(t);
  std::sort(known.begin(), known.end());
  // The next picture after this one, in presentation order.
  const auto after = std::upper_bound(known.begin(), known.end(), p);
  if (after == known.end()) return false;
  const std::int64_t next = *after;
  // No step from the last picture given to that one is mended, with this one left out.
  const std::int64_t steady = clock.steady_step();
  for (auto it = known.begin(); it + 1 != known.end() && *it < next; ++it)
    if (it[1] - it[0] > steady) return false;
  return clock.passes_over(p, next);
}

void picture_skipper::sent(std::optional<std::int64_t> time, bool marked) {
  ++sent_;
  if (marked) ++marked_;
  if (!time) return;
  recent_[next_] = {*time, marked};
  next_ = (next_ + 1) % recent_.size();
  count_ = std::min(count_ + 1, recent_.size());
}

void picture_skipper::given(std::optional<std::int64_t> time,
                            std::optional<std::int64_t> packet_time) {
  if (!time || time != packet_time || (last_given_ && *time <= *last_given_)) on_ = false;
  if (time) last_given_ = time;
  // A marked packet whose picture came out was a reference, decoded after all.
  if (packet_time)
    for (std::size_t i = 0; i < count_; ++i)
      if (recent_[i].marked && recent_[i].time == *packet_time) {
        recent_[i].marked = false;
        ++decoded_marked_;
        break;
      }
}

void picture_skipper::restart() {
  count_ = next_ = 0;
  last_given_.reset();
}

}  // namespace rqv
