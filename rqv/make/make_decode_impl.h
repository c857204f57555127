// The inside of grey_decoder (make_decode.h), shared by the files of its stages: opening and
// probing the input (make_decode_open.cpp), the clock that picks each frame's picture
// (make_decode_clock.cpp), and decoding (make_decode.cpp); orientation and scale are their own
// unit (make_scale.h).
//
// Takes: what grey_decoder::open and next are given.
// Gives: the decoder's state, and its steps.
// Never: is included outside those files.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "rqv/make/make_av.h"
#include "rqv/make/make_clock.h"
#include "rqv/make/make_decode.h"
#include "rqv/make/make_input.h"
#include "rqv/make/make_memory.h"
#include "rqv/make/make_scale.h"
#include "rqv/make/make_skip.h"

namespace rqv {

struct grey_decoder::impl {
  // First, so that it outlives the decoder and every picture it lent.
  std::optional<memory_account> account;
  demuxer input;
  std::string name;                   // the input's, for FFmpeg's log
  decoder_tag tag;                    // the codec's opaque: the name and the account
  AVFormatContext* format = nullptr;  // input's
  codec_ptr codec;
  packet_ptr packet{av_packet_alloc()};
  frame_ptr held{av_frame_alloc()};   // the picture shown now
  frame_ptr ahead{av_frame_alloc()};  // the next picture kept, shown after `held`
  grey_scaler scaler;                 // the held picture, upright, at the movie's size
  int stream = -1;
  AVRational time_base{1, 1};
  std::int64_t default_duration = 1;  // of a picture that gives none, in time_base units
  // The clip's start, which ffmpeg takes away from every time (the earliest of its streams).
  std::int64_t origin = 0;
  std::optional<frame_clock> clock;
  bool restarts = false;  // the format's clock may start again partway (MPEG streams)
  // After a seek, the time (from the clip's start) the first picture must be at or before.
  std::optional<std::int64_t> seek_check;
  decode_options options;
  clip_facts facts;
  std::int64_t given = 0;               // output frames given
  std::int64_t max_frames = INT32_MAX;  // the frames of max_length_us
  bool cut = false;                     // frames were left out past max_frames
  // Refused memory while frame threads held pictures of their own: one thread may fit.
  bool fewer_threads = false;
  bool repeated = false;     // the last frame given showed the held picture again
  std::int64_t pending = 0;  // frames `held` fills before `ahead` takes its place
  bool held_valid = false, ahead_valid = false, held_scaled = false;
  bool draining = false, ended = false;
  bool packet_waiting = false;  // `packet` read, not yet taken by the decoder
  bool packet_marked = false;   // `packet` may be dropped if it is no reference
  // Packets of the stream read after `packet` (picture_skipper::read_ahead when skipping),
  // and whether the input has no more.
  std::deque<packet_ptr> ahead_packets;
  bool input_done = false;
  picture_skipper skipper;
  std::int64_t pictures = 0;  // decoded pictures the decoder gave, damaged or not
  std::int64_t shown = 0;     // pictures that filled a frame
  std::int64_t damaged = 0;
  decode_failure failure;

  // Keeps the first failure: its kind and FFmpeg's code. Always false.
  bool fail(decode_failure::kind what, int code);

  // Opening and probing (make_decode_open.cpp).
  // Opens the demuxer, finding its streams within the share of the budget held for it.
  bool open_input(std::unique_ptr<input_source> source, const std::string& input_name);
  // The input's best video stream, whose pictures are within max_source_pixels, and its decoder;
  // every other stream is passed over. Null with `failure` when there is none.
  const AVCodec* choose_stream();
  // Each frame thread holds pictures of its own: for large pictures fewer threads, so that
  // memory stays near that of one decoder of the largest picture allowed (one thread for
  // 8192 x 8192, at most eight for 3840 x 2160), and otherwise FFmpeg's own choice (0).
  int thread_count(std::int64_t width, std::int64_t height) const;
  // The decoder of the chosen stream, opened, its pictures counted in the account.
  bool open_decoder(const AVCodec* decoder, const std::string& input_name);
  // The stream's time base, its mean and base rates, and the movie's rate from them.
  void set_rates(const AVStream* st);
  // How the picture is turned upright, and the movie's size, from the stream's parameters;
  // pictures of another size later are scaled to it.
  void set_size(AVStream* st);
  // An estimate of the frames, for the progress display only.
  void estimate_frames(const AVStream* st);

  // The clock (make_decode_clock.cpp).
  // The clock that chooses each frame's picture, and the cut at max_length_us.
  clock_options set_clock(const AVStream* st);
  // Straight to the start: the key picture at or before it, then decoded up to it (the clock
  // drops what comes before). Where the clock may start again partway, a time names no one
  // place, so such a clip is read from its beginning.
  void seek_to_start(const clock_options& timing);

  // Decoding (make_decode.cpp).
  // The next good picture into `into`; false at the end or an error.
  //
  // Damage never ends the clip: an error from sending a packet, receiving a picture or the flush
  // at the end is one damaged picture, counted, and decoding goes on with the next packet. The
  // only errors are a failed read of the input itself and a decoder that stops (max_stalls).
  bool decode(AVFrame* into);
  // Reads packets of the stream until `ahead_packets` holds as many as wanted or the input ends.
  // False with `failure` on a failed read of the input itself.
  bool read_ahead();
  // The next packet into `packet`, marked for skipping or not; false at the end of the input.
  bool take_packet();
  // Each frame thread holds pictures of its own, chosen at the start from the stream's first
  // size: a stream that grows later (16 x 16, then 8192 x 8192) may be refused with them where
  // one thread would fit. Read again from the start, which only a file allows, with one thread.
  void note_fewer_threads();
  // The held picture scaled into the scaler's frame; false with `failure` when it cannot be.
  bool scale_held();
};

}  // namespace rqv
