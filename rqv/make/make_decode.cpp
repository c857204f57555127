// The decoding of grey_decoder: packets read and decoded, damage counted and passed over, each
// picture kept until the clock has filled its frames, and scaled once however many it fills.
#include "rqv/make/make_decode_impl.h"

#include <algorithm>

namespace rqv {

// A decoder that keeps failing without taking a packet or giving a picture this many times in a
// row has stopped; the clip ends there.
constexpr int max_stalls = 1000;

bool grey_decoder::impl::fail(decode_failure::kind what, int code) {
  if (!failure.failed()) failure = {.what = what, .code = code};
  return false;
}

bool grey_decoder::impl::decode(AVFrame* into) {
  int stalls = 0;
  while (true) {
    if (++stalls > max_stalls) return false;
    if (account && account->refused_at() > 0) {
      failure = account->refusal();
      note_fewer_threads();
      return false;
    }
    int r = avcodec_receive_frame(codec.get(), into);
    if (r == 0) {
      ++pictures;
      if ((into->flags & AV_FRAME_FLAG_CORRUPT) != 0 || into->decode_error_flags != 0) {
        ++damaged;
        skipper.damaged();
        av_frame_unref(into);
        continue;
      }
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (r != AVERROR(EAGAIN)) {
      ++damaged;
      skipper.damaged();
      if (draining) continue;  // the pictures still held come out one by one
    } else if (draining) {
      return false;  // a decoder being drained never asks for more
    }

    if (!packet_waiting) {
      if (!read_ahead()) return false;
      if (!take_packet()) {
        if (!input_done) continue;  // the demuxer asked to be called again
        // The end, or damage past which the demuxer finds no more packets: the pictures
        // decoded so far are the clip's.
        draining = true;
        if (avcodec_send_packet(codec.get(), nullptr) < 0) return false;
        continue;
      }
      stalls = 0;
    }
    // Set for each packet: frame threads take it with the packet.
    codec->skip_frame = packet_marked ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    r = avcodec_send_packet(codec.get(), packet.get());
    if (r == AVERROR(EAGAIN)) continue;  // pictures to take first; the packet waits
    av_packet_unref(packet.get());
    packet_waiting = false;
    stalls = 0;
    if (r < 0) {
      ++damaged;
      skipper.damaged();
    }
  }
}

bool grey_decoder::impl::read_ahead() {
  const std::size_t wanted = skipper.enabled() ? picture_skipper::read_ahead : 0;
  while (!input_done && ahead_packets.size() <= wanted) {
    packet_ptr next{av_packet_alloc()};
    if (!next) return fail(decode_failure::kind::ffmpeg, AVERROR(ENOMEM));
    const int r = av_read_frame(format, next.get());
    if (r == AVERROR(EAGAIN)) return true;
    if (r < 0) {
      // A failed read of the file itself is an error; the end or damage ends the clip.
      if (const int e = input.source()->read_error(); e != 0)
        return fail(decode_failure::kind::read, AVERROR(e));
      input_done = true;
      return true;
    }
    if (next->stream_index == stream) ahead_packets.push_back(std::move(next));
  }
  return true;
}

bool grey_decoder::impl::take_packet() {
  if (ahead_packets.empty()) return false;
  av_packet_move_ref(packet.get(), ahead_packets.front().get());
  ahead_packets.pop_front();
  packet_waiting = true;
  const auto time_of = [&](const AVPacket* p) -> std::optional<std::int64_t> {
    if (p->pts == AV_NOPTS_VALUE) return std::nullopt;
    return p->pts - origin;
  };
  const std::optional<std::int64_t> time = time_of(packet.get());
  packet_marked = false;
  if (skipper.enabled() && (packet->flags & AV_PKT_FLAG_KEY) == 0) {
    std::int64_t times[picture_skipper::read_ahead];
    std::size_t n = 0;
    for (const packet_ptr& p : ahead_packets)
      if (const auto t = time_of(p.get()); t && n < std::size(times)) times[n++] = *t;
    packet_marked = skipper.may_skip(*clock, time, std::span(times, n));
  }
  skipper.sent(time, packet_marked);
  return true;
}

void grey_decoder::impl::note_fewer_threads() {
  fewer_threads = codec && codec->thread_count > 1 &&
                  (codec->active_thread_type & FF_THREAD_FRAME) != 0 &&
                  input.source()->seekable() && !account->crowded_out();
}

bool grey_decoder::impl::scale_held() {
  if (scaler.scale(held.get())) return true;
  failure = scaler.failure();
  return false;
}

grey_decoder::grey_decoder() : d_(std::make_unique<impl>()) {}
grey_decoder::~grey_decoder() = default;

const clip_facts& grey_decoder::facts() const {
  return d_->facts;
}
bool grey_decoder::crowded_out() const {
  return d_->account && d_->account->crowded_out();
}
bool grey_decoder::fewer_threads() const {
  return d_->fewer_threads;
}
bool grey_decoder::repeated() const {
  return d_->repeated;
}
std::int64_t grey_decoder::damaged() const {
  return d_->damaged;
}
picture_counts grey_decoder::counts() const {
  const impl& d = *d_;
  return {d.pictures, d.skipper.skipped_count(), d.shown};
}
const decode_failure& grey_decoder::failure() const {
  return d_->failure;
}

bool grey_decoder::next(std::span<std::uint8_t> grey) {
  impl& d = *d_;
  if (d.failure.failed() || !d.codec || !d.clock) return false;
  while (true) {
    if (d.pending > 0 && d.held_valid) {
      if (d.given >= d.max_frames) {
        d.cut = true;
        return false;
      }
      d.repeated = d.held_scaled;
      if (!d.held_scaled) {
        if (!d.scale_held()) return false;
        d.held_scaled = true;
        ++d.shown;
      }
      const std::vector<std::uint8_t>& shown = d.scaler.frame();
      std::copy_n(shown.begin(), std::min(shown.size(), grey.size()), grey.begin());
      --d.pending;
      ++d.given;
      return true;
    }
    d.pending = 0;
    if (d.ahead_valid) {
      av_frame_unref(d.held.get());
      av_frame_move_ref(d.held.get(), d.ahead.get());
      d.held_valid = true;
      d.held_scaled = false;
      d.ahead_valid = false;
    }
    if (d.ended) return false;
    if (!d.decode(d.ahead.get())) {
      if (d.failure.failed()) return false;
      d.pending = d.clock->finish();
      d.ended = true;
      continue;
    }
    AVFrame* f = d.ahead.get();
    std::optional<std::int64_t> time;
    if (f->best_effort_timestamp != AV_NOPTS_VALUE) time = f->best_effort_timestamp - d.origin;
    std::optional<std::int64_t> packet_time;
    if (f->pts != AV_NOPTS_VALUE) packet_time = f->pts - d.origin;
    d.skipper.given(time, packet_time);
    // A seek that landed after the start: read again from the beginning.
    if (d.seek_check) {
      const std::int64_t start = *d.seek_check;
      d.seek_check.reset();
      if (time && *time > start &&
          avformat_seek_file(d.format, d.stream, INT64_MIN, INT64_MIN, INT64_MIN, 0) >= 0) {
        avcodec_flush_buffers(d.codec.get());
        av_frame_unref(f);
        // The packets read ahead were of the place left.
        d.ahead_packets.clear();
        d.input_done = false;
        d.skipper.restart();
        continue;
      }
    }
    const clock_step step = d.clock->picture(time, frame_duration(f));
    d.pending = step.repeat;
    d.ahead_valid = step.keep;
    if (!step.keep) av_frame_unref(f);
    if (step.ended) d.ended = true;
  }
}

}  // namespace rqv
