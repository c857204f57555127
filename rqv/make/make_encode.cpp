#include "rqv/make/make_encode.h"

#include <algorithm>

#include "files/native_files.h"

namespace rqv {

void remove_outputs_on_signal() {
  reelquad::remove_outputs_on_signal("rqv");
}

movie_writer::movie_writer(picture_size size, std::int32_t frame_rate, level_mapping mapping,
                           double quality, reelquad::file_system& files)
    : size_(size),
      frame_rate_(frame_rate),
      encoder_(size.width, size.height, mapping, quality),
      file_(files) {}

bool movie_writer::create(const std::string& name, reelquad::if_exists existing) {
  const reelquad::rqv_stream stream{size_.width, size_.height, 0,
                                    static_cast<std::uint16_t>(frame_rate_)};
  return file_.create(name, stream, existing);
}

bool movie_writer::add_frame(std::span<const std::uint8_t> grey) {
  const std::size_t pixels = std::min(
      static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height), grey.size());
  grey = grey.first(pixels);
  const bool repeat =
      frames_ > 0 && std::equal(grey.begin(), grey.end(), last_grey_.begin(), last_grey_.end());
  if (!repeat) {
    last_grey_.assign(grey.begin(), grey.end());
    repeat_coder_.reset();
    const reelquad::frame_record record = encoder_.encode(grey);
    if (!file_.write_record(record.coder_id, record.payload)) return false;
    ++frames_;
    return true;
  }
  if (!repeat_coder_) {
    // The reader's frame coded against itself: the coder choice finds the cheapest record that
    // changes nothing, the same for every repeat that follows.
    const reelquad::frame_record record = encoder_.encode_packed(encoder_.previous_frame());
    repeat_coder_ = record.coder_id;
    repeat_payload_.assign(record.payload.begin(), record.payload.end());
  }
  if (!file_.write_record(*repeat_coder_, repeat_payload_)) return false;
  ++frames_;
  return true;
}

bool movie_writer::finish() {
  return file_.finish(static_cast<std::int32_t>(frames_));
}

}  // namespace rqv
