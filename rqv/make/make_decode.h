// From any video that FFmpeg's libraries read to grey frames of the movie's size and rate.
//
// Takes: the input's bytes (make_input.h opens them) and name, the time span and frame rate
// wanted, and how to size the picture.
// Gives: the clip's facts (movie size, frame rate, an estimate of the frame count), then one grey
// frame per call: width x height bytes, 0 black .. 255 white, the luma of the picture shown at
// that frame's time (the decoder's Y plane, expanded to full range when the stream is limited
// range), turned upright as the stream's display matrix says, its area averaged down to the
// movie's size. Which picture each frame shows is frame_clock's choice (make_clock.h), from the
// pictures' best-effort times, counted from the clip's start as ffmpeg counts them. Damaged
// pictures are counted and left out: the picture before them stays in their slots; only an input
// of no picture at all fails.
// Never: makes damage fatal; decodes a picture of more than max_source_pixels; holds more than two
// decoded pictures and one grey frame, whatever the clip's length; counts input frames to convert
// the rate; prints anything (FFmpeg's own log is set by set_ffmpeg_log(); the jumps of the
// source's clock are notes() for the caller).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rqv/make/make_failure.h"
#include "rqv/make/make_input.h"
#include "rqv/make/make_memory.h"
#include "rqv/make/make_orientation.h"
#include "rqv/make/make_size.h"

namespace rqv {

inline constexpr std::int32_t max_default_fps = 30;
inline constexpr std::int32_t max_fps = 60;
// The longest jump forwards of the source's clock that is kept: longer ones are closed up, so that
// a small file stamped with a gap of hours cannot make hours of a still picture.
inline constexpr std::int64_t default_max_gap_us = 60'000'000;
// The longest movie made: the frames past it are left out, so that no clip, whatever its clock
// says, makes more than an hour of movie.
inline constexpr std::int64_t default_max_length_us = 3'600'000'000;

// The largest picture decoded: 8192 x 8192 pixels, the side of an 8K film scan and twice that of
// UHD video. A stream that declares more is refused before a picture is decoded, and the decoder
// refuses any picture over it, so a few bytes cannot ask for gigabytes of frame buffers.
inline constexpr std::int64_t max_picture_side = 8192;
inline constexpr std::int64_t max_source_pixels = max_picture_side * max_picture_side;

struct decode_options {
  std::int64_t start_us = 0;                // from the start of the clip, microseconds
  std::optional<std::int64_t> duration_us;  // no limit when absent
  std::int32_t fps = 0;                     // 0: the stream's base rate, rounded, at most 30
  box_fill fill = box_fill::fit;
  std::optional<picture_size> size;  // forced size
  int decoder_threads = 0;           // 0: as many as the decoder finds useful
  // Of a source picture. A field, not a constant, so that the fuzz target can lower it: pictures
  // of 8192 x 8192 would make each of its runs take seconds.
  std::int64_t max_source_pixels = rqv::max_source_pixels;
  std::int64_t max_gap_us = default_max_gap_us;
  std::int64_t max_length_us = default_max_length_us;
  bool rotate = true;  // turn the picture as the display matrix says
  // Pass over the pictures that no frame shows and no other picture refers to, undecoded
  // (make_skip.h); the frames are the same either way.
  bool skip_unseen = true;
  // The run's budget for decoded pictures, shared by its decoders; none counted when null.
  memory_budget* memory = nullptr;
};

struct clip_facts {
  picture_size size;
  std::int32_t fps = 0;
  std::int64_t expected_frames = 0;  // an estimate from the container's duration; 0 unknown
  double source_fps = 0;             // the stream's rate the default is made from; 0 unknown
  double mean_fps = 0;               // its pictures over its duration; 0 unknown
  orientation turned;                // how the picture was turned upright
  std::string not_turned;            // what the stream asked that is no turn; "": nothing
  std::int64_t length_us = -1;       // the clip's length as the container gives it; -1 unknown
  // An MP4 through a pipe: its index, when at the end, comes too late to read the pictures.
  bool mp4_through_pipe = false;
};

// What the decoder did with the clip's pictures: decoded (damaged ones too), passed over undecoded
// (packets that gave no picture), and shown in at least one frame.
struct picture_counts {
  std::int64_t decoded = 0;
  std::int64_t skipped = 0;
  std::int64_t shown = 0;
};

// A number for a message: two decimals at most, no trailing zeros ("29.97", "25", "0.5").
std::string short_decimal(double value);

class grey_decoder {
 public:
  grey_decoder();
  ~grey_decoder();
  grey_decoder(const grey_decoder&) = delete;
  grey_decoder& operator=(const grey_decoder&) = delete;

  // Opens the input's best video stream. False with failure() when it cannot be read, is refused
  // (make_input.h), holds no video stream, declares pictures over max_source_pixels, or has no
  // decoder here.
  bool open(std::unique_ptr<input_source> input, const std::string& name,
            const decode_options& options);
  const clip_facts& facts() const;
  // The next frame into `grey` (at least width x height bytes). False at the end of the clip's
  // span, or on a failure (then failure() says which).
  bool next(std::span<std::uint8_t> grey);
  // Whether the last frame next() gave shows the same decoded picture as the one before it (a
  // picture held over several frames), so that a caller keeping the frames need not keep it
  // again.
  bool repeated() const;
  // Whether it failed only because other decoders held the memory budget (make_memory.h).
  bool crowded_out() const;
  // Whether it failed for memory with decoding threads that each held pictures, and the input,
  // a file, can be read again with decoder_threads 1.
  bool fewer_threads() const;
  // Pictures and packets the decoder found damaged, or failed to decode.
  std::int64_t damaged() const;
  // The pictures so far.
  picture_counts counts() const;
  // The jumps of the source's clock that were mended, and the cut at max_length_us, one phrase
  // each, once the clip is read.
  std::vector<std::string> notes() const;
  // Why it failed, typed (make_failure.h); nothing failed() while it has not.
  const decode_failure& failure() const;
  bool failed() const { return failure().failed(); }

 private:
  struct impl;
  std::unique_ptr<impl> d_;
};

}  // namespace rqv
