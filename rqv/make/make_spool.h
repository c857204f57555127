// The spool of rqv make: a clip's grey frames kept in an anonymous temporary file
// (make_temporary.h), for --levels auto (the tone table depends on the whole clip) and for
// --max-size (the clip is made several times over).
//
// Takes: the grey frames of the movie's size as the decoder gives them, each marked when it shows
// the same picture as the one before; later, the tone table to play them back through.
// Gives: the histogram of every frame; the frames again, as often as asked, through the table;
// the one failure of reading them back.
// Never: holds more than one frame in memory, whatever the clip's length; keeps a picture held
// over a long gap of the source's clock more than once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "encode/quality_budget.h"
#include "rqv/file_failure.h"
#include "rqv/make/make_tone.h"

namespace rqv {

// The spool's file: see make_temporary.h.
inline constexpr const char* spool_file = "the temporary file of the frames";

// The spool holds each picture of the clip once, with the number of frames it stays: a record
// is the count (4 bytes, native order) and then the frame. A picture held over a long gap of the
// source's clock costs one record, so the spool follows the source's pictures, never its gaps.
using frame_count = std::uint32_t;

// Writes the spool's records, taking the histogram of every frame on the way.
class spool_writer {
 public:
  spool_writer(std::FILE* file, std::size_t frame_bytes) : file_(file), held_(frame_bytes) {}

  // The next frame; `repeated` when it shows the same picture as the one before.
  bool add(std::span<const std::uint8_t> frame, bool repeated);
  // The last record out; false when a write failed.
  bool finish() { return flush() && std::fflush(file_) == 0; }
  std::int64_t frames() const { return frames_; }
  const grey_histogram& histogram() const { return histogram_; }

 private:
  bool flush();

  std::FILE* file_;
  std::vector<std::uint8_t> held_;
  frame_count count_ = 0;
  std::int64_t frames_ = 0;
  grey_histogram histogram_{};
};

// The spooled frames played back through the tone table.
class spooled_clip final : public reelquad::grey_replay {
 public:
  spooled_clip(std::FILE* file, std::int64_t frames, std::size_t frame_bytes)
      : file_(file), frames_(frames), held_(frame_bytes) {}

  void set_tone(const tone_table& table) {
    table_ = table;
    identity_ = is_identity(table);
  }
  // Called after each frame read back, with the times the clip was played again (1 during the
  // first replay) and the frames read in this replay: for the progress display.
  void on_frame(std::function<void(int, std::int64_t)> call) { on_frame_ = std::move(call); }
  bool rewind() override;
  bool next(std::span<std::uint8_t> frame) override;
  std::int64_t frames() const { return frames_; }
  int replays() const { return replays_; }
  // What went wrong when the frames could not be read back: the one message for every pass.
  file_failure unreadable() const;

 private:
  std::FILE* file_;
  std::int64_t frames_;
  std::vector<std::uint8_t> held_;  // the picture of the record being read
  frame_count left_ = 0;            // its frames not yet given
  std::int64_t read_ = 0;
  int replays_ = 0;
  std::function<void(int, std::int64_t)> on_frame_;
  tone_table table_{};
  bool identity_ = true;
  int failure_ = 0;  // the system's error number (errno); 0: the file ended too soon
};

}  // namespace rqv
