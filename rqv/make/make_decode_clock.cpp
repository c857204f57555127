// The clock of the decoder: where the clip's time starts, the span and rate the frame clock
// (make_clock.h) is set to, the seek to the start, and the notes of the source clock's jumps.
#include "rqv/make/make_decode_impl.h"

#include <algorithm>
#include <cstdio>

namespace rqv {

namespace {

// Seconds for a message: whole, or with the hundredths that matter.
std::string seconds_text(double seconds) {
  return short_decimal(seconds) + " s";
}

// The decoders whose AVDISCARD_NONREF drops exactly the pictures no other refers to, and gives
// every other picture as it would have (checked on the test clips with B-pictures).
bool skips_exactly(AVCodecID id) {
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG2VIDEO ||
         id == AV_CODEC_ID_MPEG1VIDEO;
}

}  // namespace

std::string short_decimal(double value) {
  char text[48];
  if (std::snprintf(text, sizeof text, "%.2f", value) <= 0) return "?";
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

clock_options grey_decoder::impl::set_clock(const AVStream* st) {
  // Times count from the clip's start, the earliest of all its streams, as ffmpeg counts them
  // (a video that starts after its sound starts after 0).
  if (format->start_time != AV_NOPTS_VALUE)
    origin = av_rescale_q(format->start_time, microseconds, time_base);
  else if (st->start_time != AV_NOPTS_VALUE)
    origin = st->start_time;
  clock_options timing;
  timing.base = {time_base.num, time_base.den};
  timing.fps = facts.fps;
  timing.default_duration = default_duration;
  // A limit beyond what 64 bits of the stream's units hold (av_rescale_q gives INT64_MIN) is
  // no limit.
  const std::int64_t max_gap = av_rescale_q(options.max_gap_us, microseconds, time_base);
  timing.max_gap = max_gap < 0 ? 0 : std::max<std::int64_t>(max_gap, 1);
  timing.restarts = (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
  restarts = timing.restarts;
  if (options.start_us > 0 || options.duration_us) {
    timing.start = av_rescale_q(options.start_us, microseconds, time_base);
    if (options.duration_us)
      timing.duration = av_rescale_q(*options.duration_us, microseconds, time_base);
  }
  clock.emplace(timing);
  skipper.enable(options.skip_unseen && skips_exactly(codec->codec_id));
  max_frames = std::clamp<std::int64_t>(av_rescale(options.max_length_us, facts.fps, AV_TIME_BASE),
                                        1, INT32_MAX);
  return timing;
}

void grey_decoder::impl::seek_to_start(const clock_options& timing) {
  if (options.start_us > 0 && !timing.restarts && timing.start) {
    const std::int64_t target = origin + *timing.start;
    if (avformat_seek_file(format, stream, INT64_MIN, target, target, 0) >= 0) {
      avcodec_flush_buffers(codec.get());
      seek_check = timing.start;
    }
  }
}

std::vector<std::string> grey_decoder::notes() const {
  const impl& d = *d_;
  std::vector<std::string> notes;
  if (!d.clock) return notes;
  const auto seconds = [&](std::int64_t t) {
    return seconds_text(static_cast<double>(t) * av_q2d(d.time_base));
  };
  const auto more = [](std::int64_t count) {
    return count > 1 ? " (" + std::to_string(count) + " such jumps)" : std::string();
  };
  if (const auto& gap = d.clock->first_gap())
    notes.push_back("a gap of " + seconds(gap->length) + " in the source's time after " +
                    seconds(gap->at) + " closed up (--max-gap " +
                    seconds_text(static_cast<double>(d.options.max_gap_us) / 1e6) +
                    (d.restarts ? "; an MPEG stream's clock may start again after 10 s" : "") +
                    ")" + more(d.clock->gaps()));
  if (const auto& restart = d.clock->first_restart())
    notes.push_back("the source's clock goes back " + seconds(restart->length) + " after " +
                    seconds(restart->at) + "; the pictures after it follow on" +
                    more(d.clock->restarts()));
  if (d.cut)
    notes.push_back("the movie is cut at " +
                    seconds_text(static_cast<double>(d.options.max_length_us) / 1e6) +
                    ", the longest made (--max-length)");
  return notes;
}

}  // namespace rqv
