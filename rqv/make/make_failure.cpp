/*
 * Turns a typed failure into one phrase through a single switch on its kind, which settles which
 * of the other fields are read and what they mean.
 */
#include "rqv/make/make_failure.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "rqv/make/make_av.h"
#include "rqv/make/make_decode.h"
#include "rqv/make/make_memory.h"

namespace rqv {

std::string describe(const decode_failure& failure) {
  using kind = decode_failure::kind;
  const auto number = [](std::int64_t n) { return std::to_string(n); };
  // Having no default lets a compiler warn of a kind added without its words.
  switch (failure.what) {
    case kind::none:
      return {};
    case kind::read:
      return "cannot read: " + av_message(failure.code);
    case kind::not_a_video:
    case kind::ffmpeg:
      return av_message(failure.code);
    case kind::playlist:
      return std::string(playlist_refused);
    case kind::no_index:
      return std::string(index_missing);
    case kind::no_video_stream:
      return "no video stream";
    case kind::only_a_cover:
      return "no video stream (only an attached picture)";
    case kind::no_decoder:
      return "no decoder here for its video stream";
    case kind::too_large: {
      std::string text = "its pictures are " + number(failure.width) + " x " +
                         number(failure.height) + ", over the limit of " + number(failure.limit) +
                         " pixels";
      // The sides are spelled out for the built-in limit alone, as another limit need not be a
      // square.
      if (failure.limit == max_source_pixels)
        text += " (" + number(max_picture_side) + " x " + number(max_picture_side) + ")";
      return text;
    }
    case kind::over_memory:
      // The limit is divided downwards, so the need is rounded up: one byte over a 256 MiB limit
      // reads 257 against 256, not 256 against 256.
      return "needs " + number(mebibytes_up(failure.needed)) +
             (failure.index ? " MiB for its index" : " MiB of pictures") + ", over the limit of " +
             number(failure.limit / mebibyte) + " MiB; see --max-memory";
    case kind::refused_coding:
      return "cannot open the decoder: " + av_message(failure.code);
    case kind::no_grey: {
      // The name is null for a format FFmpeg does not know, and a null pointer must not be
      // appended to a string.
      const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(failure.code));
      return std::string("cannot turn ") + (format != nullptr ? format : "unknown") +
             " pictures to grey";
    }
    case kind::cannot_scale:
      return "cannot scale a picture of " + number(failure.width) + "x" + number(failure.height) +
             " to " + number(failure.to_width) + "x" + number(failure.to_height);
  }
  return {};
}

}  // namespace rqv
