#include "rqv/make/make_spool.h"

#include <algorithm>
#include <cerrno>

namespace rqv {

bool spool_writer::add(std::span<const std::uint8_t> frame, bool repeated) {
  ++frames_;
  if (repeated && count_ > 0 && count_ < UINT32_MAX) {
    ++count_;
    return true;
  }
  if (!flush()) return false;
  std::copy_n(frame.begin(), std::min(frame.size(), held_.size()), held_.begin());
  count_ = 1;
  return true;
}

bool spool_writer::flush() {
  if (count_ == 0) return true;
  for (const std::uint8_t p : held_) histogram_[p] += count_;
  const bool ok = std::fwrite(&count_, sizeof count_, 1, file_) == 1 &&
                  std::fwrite(held_.data(), 1, held_.size(), file_) == held_.size();
  count_ = 0;
  return ok;
}

bool spooled_clip::rewind() {
  read_ = 0;
  left_ = 0;
  ++replays_;
  if (std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0) return true;
  failure_ = errno != 0 ? errno : EIO;
  return false;
}

bool spooled_clip::next(std::span<std::uint8_t> frame) {
  if (read_ == frames_ || frame.size() < held_.size()) return false;
  if (left_ == 0 && (std::fread(&left_, sizeof left_, 1, file_) != 1 || left_ == 0 ||
                     std::fread(held_.data(), 1, held_.size(), file_) != held_.size())) {
    // A read error that left no number is said as the system's general one.
    failure_ = std::ferror(file_) == 0 ? 0 : errno != 0 ? errno : EIO;
    return false;
  }
  --left_;
  ++read_;
  std::copy(held_.begin(), held_.end(), frame.begin());
  if (!identity_) apply_tone(table_, frame.first(held_.size()));
  if (on_frame_) on_frame_(replays_, read_);
  return true;
}

file_failure spooled_clip::unreadable() const {
  if (failure_ != 0) return system_failure(file_failure::step::read, spool_file, failure_);
  return {file_failure::step::read, spool_file, "it ends before its last frame"};
}

}  // namespace rqv
