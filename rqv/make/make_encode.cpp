/*
 * Turns grey pictures into the records of one movie file: the encoder makes a record of each
 * picture, which goes straight to the file, and the count kept here is handed over last. Calls run
 * create(), add_frame() per picture, then finish().
 */
#include "rqv/make/make_encode.h"

#include "files/native_files.h"

namespace rqv {

void remove_outputs_on_signal() {
  reelquad::remove_outputs_on_signal("rqv");
}

movie_writer::movie_writer(picture_size size, std::int32_t frame_rate, level_mapping mapping,
                           double quality, reelquad::file_system& files,
                           const std::array<std::uint8_t, 4>& greys)
    : size_(size),
      frame_rate_(frame_rate),
      encoder_(size.width, size.height, mapping, quality, greys),
      file_(files) {}

bool movie_writer::create(const std::string& name, reelquad::if_exists existing) {
  // The cast keeps 16 bits, so the rate must be at most 65535: 65560 would be stored as 24.
  const reelquad::rqv_stream stream{size_.width, size_.height, 0,
                                    static_cast<std::uint16_t>(frame_rate_)};
  return file_.create(name, stream, existing);
}

bool movie_writer::add_frame(std::span<const std::uint8_t> grey) {
  const reelquad::frame_record record = encoder_.encode_held(grey);
  if (!file_.write_record(record.coder_id, record.payload)) return false;
  ++frames_;
  return true;
}

bool movie_writer::finish() {
  return file_.finish(static_cast<std::int32_t>(frames_));
}

}  // namespace rqv
