// The .rqv file writer: one movie, written so that only a whole one ever stands under its name.
//
// Takes: the output's name and the stream block (a valid_frame_size, the frame count announced,
// the frame rate); then the records, one coder_id and payload at a time; then the number of
// records written.
// Gives: the file under its name once finish() succeeds, its frame count made true when it
// differs from the one announced; the bytes handed over so far; after a failure, one message in
// one wording for every tool (error()), and nothing left behind.
// Never: leaves a half-written file under the final name, touches an existing file of that name
// before the new one is whole, or holds more than one 4096-byte block of the movie. The file is
// written as an output_file (byte_io.h) and put in place whole, so a failure, a signal or an
// early return leaves whatever was there before.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "rqv/byte_io.h"
#include "rqv/format.h"

namespace reelquad {

class movie_file {
 public:
  explicit movie_file(file_system& files) : files_(files) {}
  movie_file(const movie_file&) = delete;
  movie_file& operator=(const movie_file&) = delete;

  // Creates the work file and writes both headers. False, with error(), when it cannot be
  // created, or when the stream's size is not a valid_frame_size (nothing is created then).
  // `existing` says what finish() does about a file under the name then.
  bool create(const std::string& name, const rqv_stream& stream,
              if_exists existing = if_exists::replace);

  // Writes one record: its header and `payload` (at most max_packed_length bytes). Records are
  // buffered, so a failure may only show at a later call; false once anything has failed.
  bool write_record(std::uint8_t coder_id, std::span<const std::uint8_t> payload);

  // Flushes, writes `frames_written` into the stream block when it differs from the count
  // announced, and renames the file into place. False, with error(), when any of it failed;
  // then the work file is removed.
  bool finish(std::int32_t frames_written);

  // Bytes of the movie so far: the headers and every record handed over. 64 bits, since a long
  // clip can pass 2 GiB.
  std::int64_t bytes() const { return bytes_; }
  const std::string& name() const { return name_; }
  bool failed() const { return failed_; }
  // "cannot create NAME: reason", "cannot write NAME: reason", "NAME: not a regular file; not
  // replaced" for a name that exists as something else, or "NAME exists; not overwritten" for a
  // file kept by if_exists::keep. NAME as the file system shows it.
  const std::string& error() const { return error_; }
  // The failure of the file, typed (its step create or write, the name, the system's number or
  // the file layer's refusal): what a caller decides by. Nothing failed() in it when the movie
  // was refused before any file (a frame size the format does not hold).
  const file_error& failure() const { return failure_; }
  output_refusal refusal() const { return failure_.refusal; }

 private:
  // Keeps the first failure, in words and typed, and drops what was written.
  bool fail(const file_error& failure, const std::string& words);
  // A failure of the output file itself: its own error, worded here.
  bool file_failed();
  std::string words(const file_error& failure) const;

  file_system& files_;
  std::string name_;
  std::int32_t announced_ = 0;
  std::unique_ptr<output_file> file_;
  std::unique_ptr<byte_writer> writer_;
  std::int64_t bytes_ = 0;
  bool failed_ = false;
  std::string error_;
  file_error failure_;
};

}  // namespace reelquad
