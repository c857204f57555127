// Pictures turned upright: how a video stream asks for its pictures to be shown, and a grey
// plane turned so.
//
// Takes: the stream (its display matrix, or in files older than it the "rotate" tag); a grey
// plane with its stride.
// Gives: the turn as ffmpeg's command line applies it by default (a transpose and flips), and as
// the summary tells it (degrees clockwise, mirrored); the plane turned into another.
// Never: allocates: the caller gives the turned plane its room.
#pragma once

#include <cstdint>
#include <string>

struct AVStream;

namespace rqv {

// How the coded picture is turned to be shown: a rotation clockwise, then a mirror flip.
struct orientation {
  std::int32_t degrees = 0;  // 0, 90, 180 or 270, clockwise
  bool mirrored = false;     // flipped besides
  bool operator==(const orientation&) const = default;
};

// How a picture is turned for showing, as the ffmpeg command line turns it by default: from the
// display matrix of the stream (or, in files older than it, the "rotate" tag). ffmpeg's transpose
// filter, read as "swap rows and columns, then mirror": these are the same pictures.
struct turn {
  orientation shown;
  bool transpose = false;  // rows become columns
  bool flip_x = false;     // then mirrored left to right
  bool flip_y = false;     // and top to bottom
  // What the stream asks for that is no quarter turn or flip (45°, a shear), which the picture
  // is shown without, as coded: words for a remark; empty when there is none.
  std::string not_turned;
};

// The turn the stream asks for.
turn orientation_of(const AVStream* st);

// `in` (width x height, rows `stride` bytes apart) turned into `out`, which holds the turned
// picture with rows `out_stride` bytes apart.
void turn_plane(const turn& t, const std::uint8_t* in, int stride, int width, int height,
                std::uint8_t* out, int out_stride);

}  // namespace rqv
