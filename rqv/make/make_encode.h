// From grey frames to a .rqv file: the level mapping, the packing, the coder choice and the
// container, all of them the converter's own, and the output file written beside its final name.
//
// Takes: the movie's size and frame rate, the level mapping, the output name; then grey frames
// (one byte per pixel, 0 black .. 255 white, width x height, rows top first) one at a time.
// Gives: the .rqv file under its final name once finish() succeeds, with the number of frames
// written patched into the stream block; the bytes and frames so far for a progress display.
// Never: leaves a half-written file under the final name, or touches an existing file of that
// name before the new one is complete; holds more than one frame.
//
// This is the only unit of rqv make that uses the converter's library, so that its names
// change here alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "make_size.h"

namespace reelquad {
class file_system;
class output_file;
}  // namespace reelquad

namespace rqv {

// How grey becomes the four levels: the converter's three mappings exactly, and the stable levels
// mapping (stable_levels.h), rqv make's own default.
enum class level_mapping { none, ordered, diffuse, stable };

// Installs the handlers that remove every output not yet in place when the program is
// interrupted (SIGINT, SIGTERM, SIGHUP). Call once, before any thread.
void remove_outputs_on_signal();

// One grey frame to one record: mapped to level codes, packed, and coded by the shortest coder
// given the frame before (none before the first).
class frame_encoder {
 public:
  frame_encoder(picture_size size, level_mapping mapping, double quality);
  ~frame_encoder();
  frame_encoder(const frame_encoder&) = delete;
  frame_encoder& operator=(const frame_encoder&) = delete;

  // The record (header and payload) of `grey`, width x height bytes; valid until the next call.
  std::span<const std::uint8_t> encode(std::span<const std::uint8_t> grey);

 private:
  struct buffers;
  picture_size size_;
  level_mapping mapping_;
  std::unique_ptr<buffers> buffers_;
};

class movie_writer {
 public:
  movie_writer(picture_size size, std::int32_t frame_rate, level_mapping mapping, double quality);
  ~movie_writer();
  movie_writer(const movie_writer&) = delete;
  movie_writer& operator=(const movie_writer&) = delete;

  // Makes the temporary file and writes the headers (frame count 0 until finish()), on the disk
  // or on `files` (the fuzz target's memory).
  bool create(const std::string& name);
  bool create(const std::string& name, reelquad::file_system& files);
  // Maps, packs, codes and writes one frame of width x height grey bytes.
  bool add_frame(std::span<const std::uint8_t> grey);
  // Writes the frame count into the stream block and puts the file in place.
  bool finish();

  std::int64_t frames() const { return frames_; }
  std::uint64_t bytes() const { return bytes_; }
  // "cannot create NAME: reason" or "cannot write NAME: reason".
  const std::string& error() const { return error_; }

 private:
  bool flush();
  bool fail(const std::string& what, const std::string& reason);

  picture_size size_;
  std::int32_t frame_rate_;
  std::string name_;
  std::unique_ptr<reelquad::output_file> out_;
  frame_encoder encoder_;
  std::vector<std::uint8_t> pending_;  // records not yet handed to the file
  std::int64_t frames_ = 0;
  std::uint64_t bytes_ = 0;
  std::string error_;
};

}  // namespace rqv
