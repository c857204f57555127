#include "rqv/make/make_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "rqv/make/make_clock.h"
#include "rqv/make/make_picture.h"
#include "rqv/make/make_tone.h"

namespace rqv {

namespace {

struct codec_freer {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct frame_freer {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct packet_freer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct scaler_freer {
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};

using codec_ptr = std::unique_ptr<AVCodecContext, codec_freer>;
using frame_ptr = std::unique_ptr<AVFrame, frame_freer>;
using packet_ptr = std::unique_ptr<AVPacket, packet_freer>;

std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

// AV_TIME_BASE_Q is a C compound literal, which C++ lacks.
constexpr AVRational microseconds{1, AV_TIME_BASE};

bool valid(AVRational r) {
  return r.num > 0 && r.den > 0;
}

std::int64_t frame_duration(const AVFrame* f) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
  return f->duration;
#else
  return f->pkt_duration;
#endif
}

// A frame whose luma lies whole in plane 0, one byte per pixel, can be scaled straight from
// there as grey; any other (RGB, palette, packed YUV, deeper samples) is turned to grey first.
bool luma_plane_is_grey(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return false;
  const auto other = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                     AV_PIX_FMT_FLAG_HWACCEL;
  const AVComponentDescriptor& y = d->comp[0];
  return (d->flags & other) == 0 && y.plane == 0 && y.step == 1 && y.depth == 8 && y.offset == 0 &&
         y.shift == 0;
}

// Whether the luma of a frame is limited range (16 black .. 235 white). Unspecified counts as
// limited for colour YUV, as FFmpeg takes it; the JPEG formats and grey are full range.
bool limited_range(const AVFrame* f) {
  if (f->color_range == AVCOL_RANGE_JPEG) return false;
  if (f->color_range == AVCOL_RANGE_MPEG) return true;
  const auto format = static_cast<AVPixelFormat>(f->format);
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_GRAY8:
      return false;
    default:
      break;
  }
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && d->nb_components >= 3;
}

// How a picture is turned for showing, as the ffmpeg command line turns it by default: from the
// display matrix of the stream (or, in files older than it, the "rotate" tag). ffmpeg's transpose
// filter, read as "swap rows and columns, then mirror": these are the same pictures.
struct turn {
  orientation shown;
  bool transpose = false;  // rows become columns
  bool flip_x = false;     // then mirrored left to right
  bool flip_y = false;     // and top to bottom
};

turn orientation_of(const AVStream* st) {
  turn t;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  double theta = 0;
  if (matrix != nullptr) {
    theta = -std::round(av_display_rotation_get(matrix));
  } else if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
    char* end = nullptr;
    theta = std::strtod(tag->value, &end);
    if (end == tag->value || !std::isfinite(theta)) theta = 0;
  }
  if (!std::isfinite(theta)) return t;
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  if (std::fabs(theta - 90) < 1) {
    // transpose=clock, or cclock_flip when the matrix mirrors too
    t.transpose = true;
    t.flip_x = matrix == nullptr || matrix[3] <= 0;
    t.shown = {90, !t.flip_x};
  } else if (std::fabs(theta - 180) < 1) {
    t.flip_x = matrix == nullptr || matrix[0] < 0;
    t.flip_y = matrix == nullptr || matrix[4] < 0;
    t.shown = {t.flip_x && t.flip_y ? 180 : 0, t.flip_x != t.flip_y};
  } else if (std::fabs(theta - 270) < 1) {
    // transpose=cclock, or clock_flip when the matrix mirrors too
    t.transpose = true;
    t.flip_y = true;
    t.flip_x = matrix != nullptr && matrix[3] < 0;
    t.shown = {t.flip_x ? 90 : 270, t.flip_x};
  } else if (std::fabs(theta) < 1 && matrix != nullptr && matrix[4] < 0) {
    t.flip_y = true;
    t.shown = {0, true};
  }
  return t;
}

// The stream's base rate: the lowest rate at which every picture's time falls on a frame, as
// the container gives it or FFmpeg finds it from the first pictures (r_frame_rate). A clip of
// variable rate, such as a screen recording at 30 fps that holds still pictures between its
// moving parts, has a mean far below it, and made at its mean its motion would be thinned. A
// rate that is only the container's clock (a GIF's hundredths of a second, a Matroska file's
// milliseconds), faster than any movie's, says nothing of the pictures: then 0/0.
AVRational base_rate(const AVStream* st) {
  const AVRational r = st->r_frame_rate;
  if (!valid(r)) return {0, 0};
  const bool clock_tick =
      valid(st->time_base) && av_cmp_q(r, av_inv_q(st->time_base)) == 0 && av_q2d(r) > max_fps;
  return clock_tick ? AVRational{0, 0} : r;
}

// `in` (width x height, rows `stride` bytes apart) turned into `out`, which holds the turned
// picture with rows `out_stride` bytes apart.
void turn_plane(const turn& t, const std::uint8_t* in, int stride, int width, int height,
                std::uint8_t* out, int out_stride) {
  const int out_width = t.transpose ? height : width;
  const int out_height = t.transpose ? width : height;
  for (int y = 0; y < out_height; ++y) {
    const int sy = t.flip_y ? out_height - 1 - y : y;
    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * out_stride;
    for (int x = 0; x < out_width; ++x) {
      const int sx = t.flip_x ? out_width - 1 - x : x;
      const int col = t.transpose ? sy : sx;
      const int row_in = t.transpose ? sx : sy;
      row[x] = in[static_cast<std::ptrdiff_t>(row_in) * stride + col];
    }
  }
}

// Seconds for a message: whole, or with the hundredths that matter.
std::string seconds_text(double seconds) {
  return short_decimal(seconds) + " s";
}

}  // namespace

// A decoder that keeps failing without taking a packet or giving a picture this many times in a
// row has stopped; the clip ends there.
constexpr int max_stalls = 1000;

// FFmpeg's own choice of threads (thread_count 0) is the processors and one, up to 16.
constexpr std::int64_t max_auto_threads = 16;

// Finding the streams decodes a few pictures with decoders of FFmpeg's own, which take their
// buffers where no account sees them. While it runs, half the budget is held for it, and it
// decodes no picture larger than that half allows at this many bytes a pixel: a handful of
// pictures held for reference (H.264 keeps up to 16, the few decoded by then are what counts),
// each of up to 4:4:4 samples, and the decoder's tables beside them. Under the default budget
// that still takes in 3840 x 2160; the size of a larger picture is then the container's or the
// parser's, and rqv's own decoder, whose buffers are counted, decodes it.
constexpr std::int64_t probe_bytes_per_pixel = 64;

std::string short_decimal(double value) {
  char text[48];
  if (std::snprintf(text, sizeof text, "%.2f", value) <= 0) return "?";
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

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
  SwsContext* to_grey = nullptr;      // any format to grey at the source's size
  SwsContext* area = nullptr;         // grey, cropped, to the movie's size
  // The pictures libswscale writes and reads, allocated by FFmpeg's rules (make_picture.h).
  frame_ptr full_grey{av_frame_alloc()};  // a frame turned to grey before scaling
  frame_ptr upright{av_frame_alloc()};    // a grey frame turned as the display matrix says
  frame_ptr scaled{av_frame_alloc()};     // the held picture at the movie's size
  turn turned;
  std::array<int, 4> to_grey_key{};  // width, height, format, range of to_grey's setting
  std::vector<std::uint8_t> shown;   // `scaled`, its rows packed: width x height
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
  std::int64_t copies_held = 0;         // the bytes of full_grey, upright and scaled in the account
  // Refused memory while frame threads held pictures of their own: one thread may fit.
  bool fewer_threads = false;
  bool repeated = false;     // the last frame given showed the held picture again
  std::int64_t pending = 0;  // frames `held` fills before `ahead` takes its place
  bool held_valid = false, ahead_valid = false, held_scaled = false;
  bool draining = false, ended = false;
  bool packet_waiting = false;  // `packet` read, not yet taken by the decoder
  std::int64_t damaged = 0;
  std::string error;

  ~impl() {
    sws_freeContext(to_grey);
    sws_freeContext(area);
  }

  bool fail(const std::string& what, int code) {
    if (error.empty()) error = what + av_message(code);
    return false;
  }

  // The next good picture into `into`; false at the end or an error.
  //
  // Damage never ends the clip: an error from sending a packet, receiving a picture or the flush
  // at the end is one damaged picture, counted, and decoding goes on with the next packet. The
  // only errors are a failed read of the input itself and a decoder that stops (max_stalls).
  bool decode(AVFrame* into) {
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

  // The input's best video stream, whose pictures are within max_pixels, and its decoder;
  // every other stream is passed over. Null with `error` when there is none.
  const AVCodec* choose_stream() {
    const AVCodec* decoder = nullptr;
    int r = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (r == AVERROR_STREAM_NOT_FOUND) {
      error = "no video stream";
      return nullptr;
    }
    if (r == AVERROR_DECODER_NOT_FOUND) {
      error = "no decoder here for its video stream";
      return nullptr;
    }
    if (r < 0) {
      fail("", r);
      return nullptr;
    }
    stream = r;
    const AVStream* st = format->streams[stream];
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
      error = "no video stream (only an attached picture)";
      return nullptr;
    }
    const std::int64_t width = st->codecpar->width, height = st->codecpar->height;
    if (width * height > options.max_pixels) {
      error = "its pictures are " + std::to_string(width) + " x " + std::to_string(height) +
              ", over the limit of " + std::to_string(options.max_pixels) + " pixels";
      if (options.max_pixels == max_pixels)
        error += " (" + std::to_string(max_picture_side) + " x " +
                 std::to_string(max_picture_side) + ")";
      return nullptr;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
    return decoder;
  }

  // Each frame thread holds pictures of its own: for large pictures fewer threads, so that
  // memory stays near that of one decoder of the largest picture allowed (one thread for
  // 8192 x 8192, at most eight for 3840 x 2160), and otherwise FFmpeg's own choice (0).
  int thread_count(std::int64_t width, std::int64_t height) const {
    if (options.decoder_threads != 0 || width <= 0 || height <= 0) return options.decoder_threads;
    const std::int64_t processors = std::thread::hardware_concurrency();
    const std::int64_t automatic = std::clamp<std::int64_t>(processors + 1, 1, max_auto_threads);
    const std::int64_t most = std::max<std::int64_t>(1, max_pixels / (width * height));
    return most < automatic ? static_cast<int>(most) : 0;
  }

  // The decoder of the chosen stream, opened, its pictures counted in the account.
  bool open_decoder(const AVCodec* decoder, const std::string& input_name) {
    const AVStream* st = format->streams[stream];
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) return fail("", AVERROR(ENOMEM));
    int r = avcodec_parameters_to_context(codec.get(), st->codecpar);
    if (r < 0) return fail("", r);
    codec->thread_count = thread_count(st->codecpar->width, st->codecpar->height);
    // Damage is the decoder's to conceal and to flag: nothing here makes it an error that ends
    // the clip. (AV_EF_EXPLODE did: with frame threads, FFmpeg 5.1's MPEG-4 Visual decoder then
    // hands back an error with an empty picture, and an assertion in avcodec_receive_frame
    // aborts the program.) Flagged pictures are left out in decode().
    codec->max_pixels = options.max_pixels;
    codec->pkt_timebase = st->time_base;
    name = input_name;
    tag.name = &name;  // names the input in FFmpeg's log
    codec->opaque = &tag;
    if (account) count_pictures(codec.get());
    r = avcodec_open2(codec.get(), decoder, nullptr);
    if (r < 0) return fail("cannot open the decoder: ", r);
    return true;
  }

  // The stream's time base, its mean and base rates, and the movie's rate from them.
  void set_rates(const AVStream* st) {
    time_base = valid(st->time_base) ? st->time_base : AVRational{1, AV_TIME_BASE};
    // The mean rate; for a stream that gives none (a GIF of uneven delays), its pictures over its
    // duration; only then the container's guess, which for a GIF is its 1/100 s clock.
    AVRational rate = st->avg_frame_rate;
    if (!valid(rate) && st->nb_frames > 0 && st->duration > 0 && valid(st->time_base))
      av_reduce(&rate.num, &rate.den, st->nb_frames * st->time_base.den,
                st->duration * st->time_base.num, INT32_MAX);
    const bool mean_known = valid(rate);
    if (!valid(rate)) rate = st->r_frame_rate;
    if (!valid(rate)) rate = AVRational{10, 1};
    facts.mean_fps = mean_known ? av_q2d(rate) : 0;
    const AVRational base = base_rate(st);
    // A base rate under the mean is a poor guess from the first pictures: the mean is nearer.
    facts.source_fps = valid(base) ? std::max(av_q2d(base), facts.mean_fps) : av_q2d(rate);
    if (options.fps > 0) {
      facts.fps = options.fps;
    } else {
      const long rounded = std::lround(facts.source_fps);
      facts.fps = static_cast<std::int32_t>(std::clamp<long>(rounded, 1, max_default_fps));
    }
    default_duration = std::max<std::int64_t>(av_rescale_q(1, av_inv_q(rate), time_base), 1);
  }

  // The clock that chooses each frame's picture, and the cut at max_length_us.
  clock_options set_clock(const AVStream* st) {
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
    max_frames = std::clamp<std::int64_t>(
        av_rescale(options.max_length_us, facts.fps, AV_TIME_BASE), 1, INT32_MAX);
    return timing;
  }

  // How the picture is turned upright, and the movie's size, from the stream's parameters;
  // pictures of another size later are scaled to it.
  void set_size(AVStream* st) {
    turned = options.rotate ? orientation_of(st) : turn{};
    facts.turned = turned.shown;
    AVRational sar = av_guess_sample_aspect_ratio(format, st, nullptr);
    picture_size coded{st->codecpar->width, st->codecpar->height};
    if (turned.transpose) {
      std::swap(coded.width, coded.height);
      std::swap(sar.num, sar.den);
    }
    facts.size = choose_size(coded, sar.num, sar.den, options.fill, options.size).movie;
    shown.assign(
        static_cast<std::size_t>(facts.size.width) * static_cast<std::size_t>(facts.size.height),
        0);
  }

  // An estimate of the frames, for the progress display only.
  void estimate_frames(const AVStream* st) {
    std::int64_t length_us = AV_NOPTS_VALUE;
    if (st->duration != AV_NOPTS_VALUE)
      length_us = av_rescale_q(st->duration, time_base, microseconds);
    else if (format->duration != AV_NOPTS_VALUE)
      length_us = format->duration;
    if (length_us != AV_NOPTS_VALUE) {
      facts.length_us = length_us;
      std::int64_t span_us = std::max<std::int64_t>(length_us - options.start_us, 0);
      if (options.duration_us) span_us = std::min(span_us, *options.duration_us);
      facts.expected_frames =
          std::min(av_rescale_rnd(span_us, facts.fps, AV_TIME_BASE, AV_ROUND_UP), max_frames);
    }
  }

  // Straight to the start: the key picture at or before it, then decoded up to it (the clock
  // drops what comes before). Where the clock may start again partway, a time names no one
  // place, so such a clip is read from its beginning.
  void seek_to_start(const clock_options& timing) {
    if (options.start_us > 0 && !timing.restarts && timing.start) {
      const std::int64_t target = origin + *timing.start;
      if (avformat_seek_file(format, stream, INT64_MIN, target, target, 0) >= 0) {
        avcodec_flush_buffers(codec.get());
        seek_check = *timing.start;
      }
    }
  }

  // Each frame thread holds pictures of its own, chosen at the start from the stream's first
  // size: a stream that grows later (16 x 16, then 8192 x 8192) may be refused with them where
  // one thread would fit. Read again from the start, which only a file allows, with one thread.
  void note_fewer_threads() {
    fewer_threads = codec && codec->thread_count > 1 &&
                    (codec->active_thread_type & FF_THREAD_FRAME) != 0 &&
                    input.source()->seekable() && !account->crowded_out();
  }

  // Opens the demuxer, finding its streams within the share of the budget held for it.
  bool open_input(std::unique_ptr<input_source> source, const std::string& input_name) {
    std::int64_t probe_pixels = options.max_pixels;
    std::int64_t share = 0;
    if (account) {
      share = account->limit() / 2;
      probe_pixels = std::clamp<std::int64_t>(share / probe_bytes_per_pixel, 1, probe_pixels);
      if (!account->take(share)) {
        error = account->refusal();
        return false;
      }
    }
    const bool opened = input.open(std::move(source), input_name, probe_pixels);
    if (account) account->give_back(share);
    if (!opened) error = input.error();
    return opened;
  }

  // Our own pictures (turned grey, upright, scaled) counted in the account as the decoder's are,
  // after each change of their sizes.
  bool count_copies() {
    if (!account) return true;
    std::int64_t bytes = 0;
    for (const AVFrame* f : {full_grey.get(), upright.get(), scaled.get()})
      for (const AVBufferRef* b : f->buf)
        if (b != nullptr) bytes += static_cast<std::int64_t>(b->size);
    if (bytes > copies_held && !account->take(bytes - copies_held)) {
      error = account->refusal();
      return false;
    }
    if (bytes < copies_held) account->give_back(copies_held - bytes);
    copies_held = bytes;
    return true;
  }

  // Sets to_grey for frames like `f`: full range grey out, from YUV of the frame's own range.
  bool set_to_grey(const AVFrame* f, bool limited) {
    const auto format = static_cast<AVPixelFormat>(f->format);
    to_grey = sws_getCachedContext(to_grey, f->width, f->height, format, f->width, f->height,
                                   AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
    if (to_grey == nullptr) {
      error = std::string("cannot turn ") + av_get_pix_fmt_name(format) + " pictures to grey";
      return false;
    }
    // Set once per context.
    const std::array<int, 4> key{f->width, f->height, f->format, limited ? 0 : 1};
    if (key == to_grey_key) return true;
    to_grey_key = key;
    int* inv_table = nullptr;
    int* table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool yuv = d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0;
    if (sws_getColorspaceDetails(to_grey, &inv_table, &src_range, &table, &dst_range, &brightness,
                                 &contrast, &saturation) >= 0)
      sws_setColorspaceDetails(to_grey, inv_table, yuv ? (limited ? 0 : 1) : src_range, table, 1,
                               brightness, contrast, saturation);
    return true;
  }

  bool out_of_memory() {
    error = av_message(AVERROR(ENOMEM));
    return false;
  }

  // The held picture into `shown`: luma, cropped, area-averaged, in full range.
  bool scale_held() {
    const AVFrame* f = held.get();
    const picture_size movie = facts.size;
    const std::uint8_t* plane = f->data[0];
    int stride = f->linesize[0];
    bool limited = limited_range(f);
    if (!luma_plane_is_grey(static_cast<AVPixelFormat>(f->format))) {
      if (!set_to_grey(f, limited)) return false;
      if (!fit_picture(full_grey.get(), f->width, f->height, AV_PIX_FMT_GRAY8))
        return out_of_memory();
      if (!count_copies()) return false;
      sws_scale(to_grey, f->data, f->linesize, 0, f->height, full_grey->data, full_grey->linesize);
      plane = full_grey->data[0];
      stride = full_grey->linesize[0];
      limited = false;
    }
    // Upright before sizing: the crop and the shape are those of the picture as shown.
    int width = f->width, height = f->height;
    AVRational sar = f->sample_aspect_ratio;
    if (turned.transpose || turned.flip_x || turned.flip_y) {
      if (turned.transpose) {
        std::swap(width, height);
        std::swap(sar.num, sar.den);
      }
      if (!fit_picture(upright.get(), width, height, AV_PIX_FMT_GRAY8)) return out_of_memory();
      if (!count_copies()) return false;
      turn_plane(turned, plane, stride, f->width, f->height, upright->data[0],
                 upright->linesize[0]);
      plane = upright->data[0];
      stride = upright->linesize[0];
    }
    const sizing s = choose_size({width, height}, sar.num, sar.den, options.fill, movie);
    area =
        sws_getCachedContext(area, s.source.width, s.source.height, AV_PIX_FMT_GRAY8, movie.width,
                             movie.height, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    if (area == nullptr) {
      // libswscale gives no reason; the sizes say which scaling it refused.
      error = "cannot scale a picture of " + std::to_string(s.source.width) + "x" +
              std::to_string(s.source.height) + " to " + std::to_string(movie.width) + "x" +
              std::to_string(movie.height);
      return false;
    }
    if (!fit_picture(scaled.get(), movie.width, movie.height, AV_PIX_FMT_GRAY8))
      return out_of_memory();
    if (!count_copies()) return false;
    const std::uint8_t* src[4] = {
        plane + static_cast<std::ptrdiff_t>(s.source.y) * stride + s.source.x, nullptr, nullptr,
        nullptr};
    const int src_stride[4] = {stride, 0, 0, 0};
    sws_scale(area, src, src_stride, 0, s.source.height, scaled->data, scaled->linesize);
    pack_scaled(limited);
    return true;
  }

  // `scaled` into `shown`, row after row, in full range.
  void pack_scaled(bool limited) {
    const auto width = static_cast<std::size_t>(facts.size.width);
    for (int y = 0; y < facts.size.height; ++y) {
      const std::uint8_t* row =
          scaled->data[0] + static_cast<std::ptrdiff_t>(y) * scaled->linesize[0];
      std::uint8_t* out = shown.data() + static_cast<std::size_t>(y) * width;
      if (limited)
        std::transform(row, row + width, out, expand_limited);
      else
        std::copy_n(row, width, out);
    }
  }
};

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

bool grey_decoder::open(std::unique_ptr<input_source> input, const std::string& name,
                        const decode_options& options) {
  impl& d = *d_;
  d.options = options;
  if (!d.packet || !d.held || !d.ahead || !d.full_grey || !d.upright || !d.scaled)
    return d.fail("", AVERROR(ENOMEM));
  if (options.memory != nullptr) {
    d.account.emplace(*options.memory);
    d.tag.account = &*d.account;
  }
  if (!d.open_input(std::move(input), name)) return false;
  d.format = d.input.format();
  const AVCodec* decoder = d.choose_stream();
  if (decoder == nullptr || !d.open_decoder(decoder, name)) return false;
  AVStream* st = d.format->streams[d.stream];
  d.set_rates(st);
  const clock_options timing = d.set_clock(st);
  d.set_size(st);
  d.facts.mp4_through_pipe = mp4_demuxer(d.format->iformat->name) && !d.input.source()->seekable();
  d.estimate_frames(st);
  d.seek_to_start(timing);
  return true;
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
      std::copy_n(d.shown.begin(), std::min(d.shown.size(), grey.size()), grey.begin());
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
