#include "encode/frame_encoder.h"

#include <algorithm>
#include <optional>

#include "encode/frame_buffers.h"
#include "encode/frame_coders.h"
#include "encode/levels.h"

namespace reelquad {

// Made once per movie: some 46 KB, and the stateful mapping's own (310 KB for the search one).
struct frame_encoder::state {
  frame_bytes work_frame{};  // the greys, then the level codes
  packed_bytes packed_frame{};
  packed_bytes previous_frame{};
  packed_bytes payload{};
  std::unique_ptr<frame_mapping> stateful;
  // For encode_held(): the greys of the frame it coded last, while no other call came since.
  frame_bytes held_grey{};
  std::optional<std::size_t> held_length;
  // The record of a repeat of that frame, once one was coded. Its payload is still in `payload`,
  // as nothing was coded since.
  std::optional<frame_record> repeat;
};

frame_encoder::frame_encoder(std::int32_t width, std::int32_t height, level_mapping mapping,
                             std::unique_ptr<frame_mapping> stateful)
    : width_(valid_frame_size(width, height) ? width : 0),
      height_(valid_frame_size(width, height) ? height : 0),
      mapping_(mapping),
      state_(std::make_unique<state>()) {
  state_->stateful = std::move(stateful);
}

frame_encoder::frame_encoder(std::int32_t width, std::int32_t height, level_mapping reduction)
    : frame_encoder(width, height, reduction, nullptr) {}

frame_encoder::~frame_encoder() = default;

const packed_bytes& frame_encoder::previous_frame() const {
  return state_->previous_frame;
}

frame_record frame_encoder::encode(std::span<const std::uint8_t> grey) {
  forget_held();
  return map_and_code(grey);
}

frame_record frame_encoder::encode_packed(std::span<const std::uint8_t> packed) {
  forget_held();
  return code_packed(packed);
}

frame_record frame_encoder::encode_held(std::span<const std::uint8_t> grey) {
  state& s = *state_;
  grey = within_frame(grey);
  const auto held = std::span(s.held_grey).first(s.held_length.value_or(0));
  if (!s.held_length || !std::equal(grey.begin(), grey.end(), held.begin(), held.end())) {
    const frame_record record = encode(grey);
    std::copy(grey.begin(), grey.end(), s.held_grey.begin());
    s.held_length = grey.size();
    return record;
  }
  // The reader's frame coded against itself: the coder choice finds the cheapest record that
  // changes nothing, the same for every repeat that follows.
  if (!s.repeat) s.repeat = code_packed(s.previous_frame);
  return *s.repeat;
}

void frame_encoder::forget_held() {
  state_->held_length.reset();
  state_->repeat.reset();
}

std::span<const std::uint8_t> frame_encoder::within_frame(
    std::span<const std::uint8_t> grey) const {
  return grey.first(
      std::min(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), grey.size()));
}

frame_record frame_encoder::map_and_code(std::span<const std::uint8_t> grey) {
  state& s = *state_;
  grey = within_frame(grey);
  if (s.stateful) {
    // Mapped against the frame the reader holds, which the coder choice codes against too.
    s.stateful->map(grey, width_, height_, s.previous_frame, s.packed_frame);
  } else if (mapping_ == level_mapping::ordered &&
             grey.size() == static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {
    // The converter's default on a whole frame: dithered and packed in one pass.
    ordered_packed(grey, s.packed_frame, width_, height_);
  } else {
    std::copy(grey.begin(), grey.end(), s.work_frame.begin());
    reduce(mapping_, s.work_frame, width_, height_);
    pack_levels(s.work_frame, s.packed_frame, width_, height_);
  }
  return code();
}

frame_record frame_encoder::code_packed(std::span<const std::uint8_t> packed) {
  const auto n = static_cast<std::size_t>(packed_length(width_, height_));
  std::copy_n(packed.begin(), std::min(n, packed.size()), state_->packed_frame.begin());
  return code();
}

// The coder choice, the one place it is called: the shortest payload against the frame before,
// which then becomes this frame.
frame_record frame_encoder::code() {
  state& s = *state_;
  const coder_choice choice =
      choose_coder(s.packed_frame, s.previous_frame, packed_length(width_, height_), s.payload);
  return {choice.coder_id, std::span(s.payload).first(static_cast<std::size_t>(choice.length))};
}

}  // namespace reelquad
