#include "rqv/movie_file.h"

#include "rqv/writer.h"

namespace reelquad {

bool movie_file::fail(const char* what, const std::string& reason, output_refusal refusal) {
  if (error_.empty()) {
    // A name that exists as a folder, a link or a device is not written through: that is no
    // failure of creating or writing, so it is said as it is.
    const std::string name = files_.shown(name_);
    refusal_ = refusal;
    if (refusal == output_refusal::not_regular)
      error_ = name + ": " + reason;
    else if (refusal == output_refusal::exists)
      error_ = name + " " + reason;
    else
      error_ = std::string(what) + " " + name + ": " + reason;
  }
  writer_.reset();
  file_.reset();  // removes what was written
  return false;
}

bool movie_file::file_failed(const char* what) {
  return fail(what, file_->reason(), file_->refusal());
}

bool movie_file::create(const std::string& name, const rqv_stream& stream, if_exists existing) {
  name_ = name;
  announced_ = stream.frame_count;
  if (!valid_frame_size(stream.width, stream.height))
    return fail("cannot create", "frame size " + std::to_string(stream.width) + " x " +
                                     std::to_string(stream.height) +
                                     " is not one a .rqv file holds");
  std::string reason;
  file_ = files_.create_output(name, reason, existing);
  // create_output says its refusal of a name that is not a regular file only in its reason.
  if (!file_)
    return fail("cannot create", reason,
                reason == not_regular_reason ? output_refusal::not_regular : output_refusal::none);
  writer_ = std::make_unique<byte_writer>(*file_);
  bytes_ = static_cast<std::int64_t>(headers_size);
  const bool written = writer_->write(file_header()) &&
                       writer_->write(stream_block(stream.width, stream.height, stream.frame_count,
                                                   stream.frame_rate));
  return written || file_failed("cannot write");
}

bool movie_file::write_record(std::uint8_t coder_id, std::span<const std::uint8_t> payload) {
  if (!writer_) return false;
  const auto length = static_cast<std::int32_t>(payload.size());
  bytes_ += static_cast<std::int64_t>(record_header_size) + length;
  const bool written = writer_->write(record_header(coder_id, length)) && writer_->write(payload);
  return written || file_failed("cannot write");
}

bool movie_file::finish(std::int32_t frames_written) {
  if (!writer_) return false;
  if (!writer_->flush()) return file_failed("cannot write");
  if (frames_written != announced_ &&
      !file_->write_at(stream_block_at + frame_count_at, frame_count_field(frames_written)))
    return file_failed("cannot write");
  if (!file_->commit()) return file_failed("cannot write");
  writer_.reset();
  return true;
}

}  // namespace reelquad
