/*
 * Puts a movie on disk as a work file that gains its final name only at commit. create() opens the
 * file, builds the block buffer over it and writes both headers; write_record() appends, and
 * finish() flushes, corrects the frame count and commits. File failures go through fail(), which
 * drops buffer and file together. A null writer_ therefore means there is no movie in progress,
 * before create(), after a failure or after finish(), and makes write_record() and finish() return
 * false.
 */
#include "rqv/movie_file.h"

#include "rqv/writer.h"

namespace reelquad {

// A name that exists as a folder, a link or a device is not written through, and a file kept by
// if_exists::keep is not replaced: neither is a failure of creating or writing, so each is said
// as it is.
std::string movie_file::words(const file_error& failure) const {
  const std::string name = files_.shown(failure.file);
  if (failure.refusal == output_refusal::not_regular) return name + ": " + reason(failure);
  if (failure.refusal == output_refusal::exists) return name + " " + reason(failure);
  const char* what = failure.what == file_error::step::create ? "cannot create " : "cannot write ";
  return what + name + ": " + reason(failure);
}

bool movie_file::fail(const file_error& failure, const std::string& words) {
  if (!failed_) {
    failed_ = true;
    failure_ = failure;
    error_ = words;
  }
  // The buffer was built over *file_, so it goes before the file it refers to.
  writer_.reset();
  file_.reset();  // removes what was written
  return false;
}

bool movie_file::file_failed() {
  // The error is copied because fail() destroys file_.
  file_error failure = file_->error();
  failure.what = file_error::step::write;
  failure.file = name_;
  return fail(failure, words(failure));
}

bool movie_file::create(const std::string& name, const rqv_stream& stream, if_exists existing) {
  name_ = name;
  announced_ = stream.frame_count;
  if (!valid_frame_size(stream.width, stream.height))
    return fail({file_error::step::create, name, 0, output_refusal::none, {}},
                "cannot create " + files_.shown(name) + ": frame size " +
                    std::to_string(stream.width) + " x " + std::to_string(stream.height) +
                    " is not one a .rqv file holds");
  file_error failure;
  file_ = files_.create_output(name, failure, existing);
  if (!file_) {
    failure.what = file_error::step::create;
    failure.file = name;
    return fail(failure, words(failure));
  }
  writer_ = std::make_unique<byte_writer>(*file_);
  bytes_ = static_cast<std::int64_t>(headers_size);
  const bool written = writer_->write(file_header()) &&
                       writer_->write(stream_block(stream.width, stream.height, stream.frame_count,
                                                   stream.frame_rate));
  return written || file_failed();
}

bool movie_file::write_record(std::uint8_t coder_id, std::span<const std::uint8_t> payload) {
  if (!writer_) return false;
  const auto length = static_cast<std::int32_t>(payload.size());
  // Counted before the write, so bytes() includes a record whose write fails; a 100-byte payload
  // adds 106.
  bytes_ += static_cast<std::int64_t>(record_header_size) + length;
  const bool written = writer_->write(record_header(coder_id, length)) && writer_->write(payload);
  return written || file_failed();
}

bool movie_file::finish(std::int32_t frames_written) {
  if (!writer_) return false;
  // The flush comes first because a short movie's headers may still be in the buffer, and the
  // count at byte 12 + 8 = 20 can only be overwritten once it has reached the file.
  if (!writer_->flush()) return file_failed();
  if (frames_written != announced_ &&
      !file_->write_at(stream_block_at + frame_count_at, frame_count_field(frames_written)))
    return file_failed();
  if (!file_->commit()) return file_failed();
  writer_.reset();
  return true;
}

}  // namespace reelquad
