// From any video that FFmpeg's libraries read to grey frames of the movie's size and rate.
//
// Takes: the input's name, the time span and frame rate wanted, and how to size the picture.
// Gives: the clip's facts (movie size, frame rate, an estimate of the frame count), then one grey
// frame per call: width x height bytes, 0 black .. 255 white, the luma of the picture shown at
// that frame's time (the decoder's Y plane, expanded to full range when the stream is limited
// range), its area averaged down to the movie's size. Damaged pictures are counted and left out:
// the picture before them stays in their slots.
// Never: holds more than two decoded pictures and one grey frame, whatever the clip's length;
// counts input frames to convert the rate (each output frame's time picks its picture); prints
// anything (FFmpeg's own log is silenced by silence_ffmpeg_log()).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "make_size.h"

namespace rqv {

inline constexpr std::int32_t max_default_fps = 30;
inline constexpr std::int32_t max_fps = 60;

struct decode_options {
  std::int64_t start_us = 0;                // from the start of the clip, microseconds
  std::optional<std::int64_t> duration_us;  // no limit when absent
  std::int32_t fps = 0;                     // 0: the source's rate, rounded, at most 30
  box_fill fill = box_fill::fit;
  std::optional<picture_size> size;  // forced size
};

struct clip_facts {
  picture_size size;
  std::int32_t fps = 0;
  std::int64_t expected_frames = 0;  // an estimate from the container's duration; 0 unknown
};

// Sets FFmpeg's own log to quiet: rqv's errors are its own single lines.
void silence_ffmpeg_log();

class grey_decoder {
 public:
  grey_decoder();
  ~grey_decoder();
  grey_decoder(const grey_decoder&) = delete;
  grey_decoder& operator=(const grey_decoder&) = delete;

  // Opens the input and its best video stream. False with error() when it cannot be read, holds
  // no video stream, or has no decoder here.
  bool open(const std::string& input, const decode_options& options);
  const clip_facts& facts() const;
  // The next frame into `grey` (at least width x height bytes). False at the end of the clip's
  // span, or on an error (then error() is set).
  bool next(std::span<std::uint8_t> grey);
  // Pictures and packets the decoder found damaged.
  std::int64_t damaged() const;
  const std::string& error() const;

 private:
  struct impl;
  std::unique_ptr<impl> d_;
};

}  // namespace rqv
