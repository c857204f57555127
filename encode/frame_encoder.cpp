#include "encode/frame_encoder.h"

#include <algorithm>

#include "encode/frame_buffers.h"
#include "encode/frame_coders.h"
#include "encode/levels.h"

namespace reelquad {

// Made once per movie: some 30 KB, and the stateful mapping's own (310 KB for the search one).
struct frame_encoder::state {
  frame_bytes work_frame{};  // the greys, then the level codes
  packed_bytes packed_frame{};
  packed_bytes previous_frame{};
  packed_bytes payload{};
  std::unique_ptr<frame_mapping> stateful;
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
  state& s = *state_;
  const std::size_t pixels =
      std::min(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), grey.size());
  if (s.stateful) {
    // Mapped against the frame the reader holds, which the coder choice codes against too.
    s.stateful->map(grey.first(pixels), width_, height_, s.previous_frame, s.packed_frame);
  } else {
    std::copy_n(grey.begin(), pixels, s.work_frame.begin());
    reduce(mapping_, s.work_frame, width_, height_);
    pack_levels(s.work_frame, s.packed_frame, width_, height_);
  }
  return code();
}

frame_record frame_encoder::encode_packed(std::span<const std::uint8_t> packed) {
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
