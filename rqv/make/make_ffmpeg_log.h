// FFmpeg's log in rqv make: where its lines go, named by the input they come from.
//
// Takes: whether to show FFmpeg's warnings and errors, and the stream they go to; the name an
// FFmpeg object (a demuxer whose `opaque` is its input's name, a decoder whose `opaque` is a
// decoder_tag) carries.
// Gives: each log line whole, begun "rqv: NAME: ffmpeg: " (or "rqv: ffmpeg: " where no name is
// known), written under one lock that the progress display takes too.
// Never: prints anything while quiet (the default), or interleaves two lines.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>

namespace rqv {

// What the `opaque` of a decoder of rqv make points to: the input's name, for the log, and the
// decoder's memory account (make_memory.h).
struct decoder_tag {
  const std::string* name = nullptr;
  void* account = nullptr;
};

// FFmpeg's own log: off (the default), or its warnings and errors written to `err` (which must
// outlive the decoding), each line beginning "rqv: NAME: ffmpeg: " where it comes from the
// demuxer or a decoder whose `opaque` is a decoder_tag, "rqv: ffmpeg: " elsewhere. FFmpeg logs
// from its own threads: each line is written holding log_lock(), which anything else that writes
// to `err` while inputs are decoded holds too.
void set_ffmpeg_log(bool verbose, std::ostream& err);
std::unique_lock<std::mutex> log_lock();

}  // namespace rqv
