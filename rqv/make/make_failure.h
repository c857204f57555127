// Why rqv make could not make a movie of an input: the decoder's failure, typed, and the one place
// where it becomes words.
//
// Takes: what each stage of the decoder found (make_input.h, make_decode.h, make_scale.h,
// make_memory.h): the kind of failure, FFmpeg's error code where there is one, and the sizes a
// message names.
// Gives: decode_failure, which callers decide by (its kind), and describe(), the phrase said after
// the input's name ("cannot read: Input/output error", "no video stream").
// Never: prints, or keeps FFmpeg's words: they are asked for when the failure is described.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rqv {

// The words of a demuxer refused because it opens other resources.
inline constexpr std::string_view playlist_refused =
    "a playlist that names other files; only self-contained video files are read";

// An MP4 or QuickTime file whose index cannot be read: cut short before it, or written at the end
// of a file that came through a pipe, where the pictures before it cannot be gone back to.
inline constexpr std::string_view index_missing =
    "no index (moov) found: the file is cut short, or its index is at the end and it came "
    "through a pipe";

struct decode_failure {
  enum class kind {
    none,
    read,             // a read of the input's bytes failed ("cannot read: " and `code`'s words)
    not_a_video,      // FFmpeg found no format it reads in the bytes, or could not open it: `code`
    ffmpeg,           // a call of FFmpeg's failed (out of memory, mostly): `code`'s words alone
    playlist,         // the demuxer found opens other resources
    no_index,         // an MP4 or QuickTime file without its index
    no_video_stream,  // nothing but sound, subtitles or data
    only_a_cover,     // the one video stream is an attached picture
    no_decoder,       // no decoder here for its video stream
    too_large,        // pictures of `width` x `height`, over `limit` pixels
    over_memory,      // needs `needed` bytes of the budget's `limit`, for `index` or pictures
    refused_coding,   // the decoder would not open for the stream's coding: `code`
    no_grey,          // libswscale cannot turn pictures of pixel format `code` to grey
    cannot_scale,     // libswscale refused `width` x `height` to `to_width` x `to_height`
  };
  kind what = kind::none;
  // FFmpeg's error code (a negative AVERROR, errno's for a failed read); for no_grey the
  // pixel format.
  int code = 0;
  std::int64_t width = 0, height = 0;        // too_large, cannot_scale: the source picture's
  std::int64_t to_width = 0, to_height = 0;  // cannot_scale: the movie's
  std::int64_t needed = 0;                   // over_memory: the bytes asked for when refused
  std::int64_t limit = 0;  // too_large: the pixels allowed; over_memory: the budget's bytes
  bool index = false;      // over_memory: it was the demuxer's index that did not fit

  bool failed() const { return what != kind::none; }
};

// The failure in words, said after the input's name; "" for none.
std::string describe(const decode_failure& failure);

}  // namespace rqv
