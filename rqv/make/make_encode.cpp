#include "make_encode.h"

#include <algorithm>
#include <array>

#include "frame_buffers.h"
#include "frame_coders.h"
#include "levels.h"
#include "rqv/byte_io.h"
#include "rqv/format.h"
#include "rqv/writer.h"
#include "stable_levels.h"

namespace rqv {

namespace {

reelquad::dither_mode converter_mode(level_mapping mapping) {
  switch (mapping) {
    case level_mapping::none:
      return reelquad::dither_mode::none;
    case level_mapping::diffuse:
      return reelquad::dither_mode::diffuse;
    case level_mapping::ordered:
    case level_mapping::stable:
      break;
  }
  return reelquad::dither_mode::ordered;
}

// Records are handed to the file in blocks of about this size.
constexpr std::size_t write_block = std::size_t{64} * 1024;

}  // namespace

void remove_outputs_on_signal() {
  reelquad::remove_outputs_on_signal("rqv");
}

struct frame_encoder::buffers {
  explicit buffers(double quality) : stable(quality) {}
  reelquad::frame_buffers frames;
  reelquad::stable_levels stable;
  reelquad::packed_bytes payload{};
  std::array<std::uint8_t, reelquad::record_header_size + reelquad::max_packed_length> record{};
};

frame_encoder::frame_encoder(picture_size size, level_mapping mapping, double quality)
    : size_(size), mapping_(mapping), buffers_(std::make_unique<buffers>(quality)) {}

frame_encoder::~frame_encoder() = default;

std::span<const std::uint8_t> frame_encoder::encode(std::span<const std::uint8_t> grey) {
  buffers& b = *buffers_;
  reelquad::frame_buffers& f = b.frames;
  const auto pixels =
      static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height);
  if (mapping_ == level_mapping::stable) {
    // Mapped against the frame the reader holds, which is the coder choice's previous frame.
    b.stable.map(grey.first(std::min(pixels, grey.size())), size_.width, size_.height,
                 f.previous_frame, f.packed_frame);
  } else {
    std::copy_n(grey.begin(), std::min(pixels, grey.size()), f.work_frame.begin());
    reelquad::reduce(converter_mode(mapping_), f.work_frame, size_.width, size_.height);
    reelquad::pack_levels(f.work_frame, f.packed_frame, size_.width, size_.height);
  }
  const reelquad::coder_choice choice = reelquad::choose_coder(
      f.packed_frame, f.previous_frame, size_.width * size_.height / 4, b.payload);
  const auto header = reelquad::record_header(choice.coder_id, choice.length);
  const auto length = static_cast<std::size_t>(choice.length);
  std::copy(header.begin(), header.end(), b.record.begin());
  std::copy_n(b.payload.begin(), length, b.record.begin() + header.size());
  return std::span(b.record).first(header.size() + length);
}

movie_writer::movie_writer(picture_size size, std::int32_t frame_rate, level_mapping mapping,
                           double quality)
    : size_(size), frame_rate_(frame_rate), encoder_(size, mapping, quality) {
  pending_.reserve(write_block + reelquad::record_header_size + reelquad::max_packed_length);
}

movie_writer::~movie_writer() = default;

bool movie_writer::fail(const std::string& what, const std::string& reason) {
  if (error_.empty()) error_ = what + " " + name_ + ": " + reason;
  return false;
}

bool movie_writer::create(const std::string& name) {
  return create(name, reelquad::native_files());
}

bool movie_writer::create(const std::string& name, reelquad::file_system& files) {
  name_ = name;
  std::string reason;
  out_ = files.create_output(name, reason);
  if (!out_) return fail("cannot create", reason);
  const auto header = reelquad::file_header();
  const auto stream = reelquad::stream_block(size_.width, size_.height, 0, frame_rate_);
  pending_.insert(pending_.end(), header.begin(), header.end());
  pending_.insert(pending_.end(), stream.begin(), stream.end());
  bytes_ = pending_.size();
  return true;
}

bool movie_writer::flush() {
  if (!error_.empty()) return false;
  if (!out_->write(pending_)) return fail("cannot write", out_->reason());
  pending_.clear();
  return true;
}

bool movie_writer::add_frame(std::span<const std::uint8_t> grey) {
  if (!out_ || !error_.empty()) return false;
  const auto record = encoder_.encode(grey);
  pending_.insert(pending_.end(), record.begin(), record.end());
  bytes_ += record.size();
  ++frames_;
  return pending_.size() < write_block || flush();
}

bool movie_writer::finish() {
  if (!out_ || !flush()) return false;
  const auto count = reelquad::frame_count_field(static_cast<std::int32_t>(frames_));
  if (!out_->write_at(reelquad::stream_block_at + reelquad::frame_count_at, count))
    return fail("cannot write", out_->reason());
  if (!out_->commit()) return fail("cannot write", out_->reason());
  return true;
}

}  // namespace rqv
