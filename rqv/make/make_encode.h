// rqv make's movie: grey frames through the frame encoder into the movie file.
//
// Takes: the movie's size and frame rate, the level mapping, its quality and the greys of the
// screen the movie is for, the output name;
// then grey frames (one byte per pixel, 0 black .. 255 white, width x height, rows top first) one
// at a time.
// Gives: the .rqv file under its final name once finish() succeeds, with the number of frames
// written in the stream block; the bytes and frames so far for a progress display.
// A frame equal to the one before (a picture held over several frames, as a long gap of the
// source's clock makes thousands) is written as the record that leaves the reader's frame as it
// is, made once and kept (frame_encoder::encode_held): such a frame costs a comparison and a
// write.
// Never: leaves a half-written file under the final name, or touches an existing file of that
// name before the new one is complete (movie_file.h); holds more than one frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "encode/frame_encoder.h"
#include "files/native_files.h"
#include "rqv/make/make_size.h"
#include "rqv/movie_file.h"

namespace rqv {

using reelquad::level_mapping;

// Installs the handlers that remove every output not yet in place when the program is
// interrupted (SIGINT, SIGTERM, SIGHUP), and that make a file-size limit a failed write. Call
// once, before any thread.
void remove_outputs_on_signal();

class movie_writer {
 public:
  // The movie is written on `files`: the disk, or the fuzz target's memory.
  // `greys`: the screen's, lightest first, which the search mapping chooses the levels for.
  movie_writer(picture_size size, std::int32_t frame_rate, level_mapping mapping, double quality,
               reelquad::file_system& files = reelquad::native_files(),
               const std::array<std::uint8_t, 4>& greys = reelquad::level_greys);

  // Makes the work file and writes the headers (frame count 0 until finish()). With
  // if_exists::keep, finish() fails rather than replace a file that stands under the name then.
  bool create(const std::string& name, reelquad::if_exists existing);
  // Maps, packs, codes and writes one frame of width x height grey bytes; one equal to the frame
  // before is written as an unchanged frame. False when the write failed (the frame is then not
  // counted).
  bool add_frame(std::span<const std::uint8_t> grey);
  // Writes the frame count into the stream block and puts the file in place.
  bool finish();

  std::int64_t frames() const { return frames_; }
  // The four levels of the last frame added, packed as the movie holds them.
  const reelquad::packed_bytes& last_levels() const { return encoder_.previous_frame(); }
  std::uint64_t bytes() const { return static_cast<std::uint64_t>(file_.bytes()); }
  // The movie file's message: "cannot create NAME: reason", "cannot write NAME: reason" or "NAME
  // exists; not overwritten".
  const std::string& error() const { return file_.error(); }
  // The failure typed (movie_file.h), and whether it was a refusal of the file layer.
  const reelquad::file_error& failure() const { return file_.failure(); }
  reelquad::output_refusal refusal() const { return file_.refusal(); }

 private:
  picture_size size_;
  std::int32_t frame_rate_;
  reelquad::frame_encoder encoder_;
  reelquad::movie_file file_;
  std::int64_t frames_ = 0;
};

}  // namespace rqv
