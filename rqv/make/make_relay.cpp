/*
 * Passes frames between two threads through reused slots, under one mutex and one condition
 * variable. Each to_fill() is paired with filled(), each to_take() with taken(). Both counts only
 * grow, and their difference tells full from empty.
 */
#include "rqv/make/make_relay.h"

namespace rqv {

frame_relay::frame_relay(std::size_t frame_bytes) {
  for (std::vector<std::uint8_t>& slot : slots_) slot.resize(frame_bytes);
}

std::span<std::uint8_t> frame_relay::to_fill() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || filled_ - taken_ < slots_.size(); });
  if (stopped_) return {};
  return slots_[filled_ % slots_.size()];
}

void frame_relay::filled() {
  {
    const std::lock_guard lock(mutex_);
    ++filled_;
  }
  changed_.notify_all();
}

void frame_relay::finish() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::span<std::uint8_t> frame_relay::to_take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || finished_ || taken_ < filled_; });
  // After finish(), frames still waiting are handed out first; the end shows once the counts are
  // equal.
  if (stopped_ || taken_ == filled_) return {};
  return slots_[taken_ % slots_.size()];
}

void frame_relay::taken() {
  {
    const std::lock_guard lock(mutex_);
    ++taken_;
  }
  changed_.notify_all();
}

void frame_relay::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace rqv
