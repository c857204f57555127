// What rqv make's decoding stages share of FFmpeg's libraries: owners of its objects, its error
// codes in words, its units of time.
//
// Takes: FFmpeg's contexts, frames, packets, error codes and rationals.
// Gives: unique_ptr owners that free each with FFmpeg's own function; an error code as FFmpeg's
// words; the microsecond unit; whether a rational is a usable rate or unit; a frame's duration
// under either version of the field's name.
// Never: allocates or frees by any rule but FFmpeg's.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <memory>
#include <string>

namespace rqv {

struct codec_freer {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct frame_freer {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct packet_freer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using codec_ptr = std::unique_ptr<AVCodecContext, codec_freer>;
using frame_ptr = std::unique_ptr<AVFrame, frame_freer>;
using packet_ptr = std::unique_ptr<AVPacket, packet_freer>;

inline std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

// AV_TIME_BASE_Q is a C compound literal, which C++ lacks.
inline constexpr AVRational microseconds{1, AV_TIME_BASE};

inline bool valid(AVRational r) {
  return r.num > 0 && r.den > 0;
}

inline std::int64_t frame_duration(const AVFrame* f) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return f->duration;
#else
  return f->pkt_duration;
#endif
}

}  // namespace rqv
