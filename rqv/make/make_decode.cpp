// The decoding of grey_decoder: packets read and decoded, damage counted and passed over, each
// picture kept until the clock has filled its frames, and scaled once however many it fills.
#include "rqv/make/make_decode_impl.h"

#include <algorithm>

namespace rqv {

// A decoder that keeps failing without taking a packet or giving a picture this many times in a
// row has stopped; the clip ends there.
constexpr int max_stalls = 1000;

bool grey_decoder::impl::fail(const std::string& what, int code) {
  if (error.empty()) error = what + av_message(code);
  return false;
}

bool grey_decoder::impl::decode(AVFrame* into) {
  int stalls = 0;
  while (true) {
    if (++stalls > max_stalls) return false;
    if (account && account->refused_at() > 0) {
      error = account->refusal();
      note_fewer_threads();
      return false;
    }
    int r = avcodec_receive_frame(codec.get(), into);
    if (r == 0) {
      if ((into->flags & AV_FRAME_FLAG_CORRUPT) != 0 || into->decode_error_flags != 0) {
        ++damaged;
        av_frame_unref(into);
        continue;
      }
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (r != AVERROR(EAGAIN)) {
      ++damaged;
      if (draining) continue;  // the pictures still held come out one by one
    } else if (draining) {
      return false;  // a decoder being drained never asks for more
    }

    if (!packet_waiting) {
      r = av_read_frame(format, packet.get());
      if (r == AVERROR(EAGAIN)) continue;
      if (r >= 0) stalls = 0;
      if (r < 0) {
        // The end, or damage past which the demuxer finds no more packets: the pictures
        // decoded so far are the clip's. A failed read of the file itself is an error.
        if (const int e = input.source()->read_error(); e != 0)
          return fail("cannot read: ", AVERROR(e));
        draining = true;
        if (avcodec_send_packet(codec.get(), nullptr) < 0) return false;
        continue;
      }
      if (packet->stream_index != stream) {
        av_packet_unref(packet.get());
        continue;
      }
      packet_waiting = true;
    }
    r = avcodec_send_packet(codec.get(), packet.get());
    if (r == AVERROR(EAGAIN)) continue;  // pictures to take first; the packet waits
    av_packet_unref(packet.get());
    packet_waiting = false;
    stalls = 0;
    if (r < 0) ++damaged;
  }
}

void grey_decoder::impl::note_fewer_threads() {
  fewer_threads = codec && codec->thread_count > 1 &&
                  (codec->active_thread_type & FF_THREAD_FRAME) != 0 &&
                  input.source()->seekable() && !account->crowded_out();
}

bool grey_decoder::impl::scale_held() {
  if (scaler.scale(held.get())) return true;
  error = scaler.error();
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
const std::string& grey_decoder::error() const {
  return d_->error;
}

bool grey_decoder::next(std::span<std::uint8_t> grey) {
  impl& d = *d_;
  if (!d.error.empty() || !d.codec || !d.clock) return false;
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
      if (!d.error.empty()) return false;
      d.pending = d.clock->finish();
      d.ended = true;
      continue;
    }
    AVFrame* f = d.ahead.get();
    std::optional<std::int64_t> time;
    if (f->best_effort_timestamp != AV_NOPTS_VALUE) time = f->best_effort_timestamp - d.origin;
    // A seek that landed after the start: read again from the beginning.
    if (d.seek_check) {
      const std::int64_t start = *d.seek_check;
      d.seek_check.reset();
      if (time && *time > start &&
          avformat_seek_file(d.format, d.stream, INT64_MIN, INT64_MIN, INT64_MIN, 0) >= 0) {
        avcodec_flush_buffers(d.codec.get());
        av_frame_unref(f);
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
