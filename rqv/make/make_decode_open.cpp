// Opening and probing: the input's best video stream found within the memory budget, its
// decoder opened, the movie's rate, size and expected length from the stream's parameters.
#include "rqv/make/make_decode_impl.h"
#include "rqv/make/make_processors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace rqv {

namespace {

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

}  // namespace

bool grey_decoder::impl::open_input(std::unique_ptr<input_source> source,
                                    const std::string& input_name) {
  std::int64_t probe_pixels = options.max_source_pixels;
  std::int64_t share = 0;
  if (account) {
    share = account->limit() / 2;
    probe_pixels = std::clamp<std::int64_t>(share / probe_bytes_per_pixel, 1, probe_pixels);
    if (!account->take(share)) {
      failure = account->refusal();
      return false;
    }
  }
  const auto take_index = [&](std::int64_t bytes) { return account->take_index(bytes); };
  const bool opened = input.open(std::move(source), input_name, probe_pixels,
                                 account ? take_index : std::function<bool(std::int64_t)>());
  if (account) account->give_back(share);
  if (!opened)
    failure = !input.failure().failed() && account ? account->refusal() : input.failure();
  return opened;
}

const AVCodec* grey_decoder::impl::choose_stream() {
  const AVCodec* decoder = nullptr;
  int r = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (r == AVERROR_STREAM_NOT_FOUND) {
    failure = {.what = decode_failure::kind::no_video_stream};
    return nullptr;
  }
  if (r == AVERROR_DECODER_NOT_FOUND) {
    failure = {.what = decode_failure::kind::no_decoder};
    return nullptr;
  }
  if (r < 0) {
    fail(decode_failure::kind::ffmpeg, r);
    return nullptr;
  }
  stream = r;
  const AVStream* st = format->streams[stream];
  if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
    failure = {.what = decode_failure::kind::only_a_cover};
    return nullptr;
  }
  const std::int64_t width = st->codecpar->width, height = st->codecpar->height;
  if (width * height > options.max_source_pixels) {
    failure = {.what = decode_failure::kind::too_large,
               .width = width,
               .height = height,
               .limit = options.max_source_pixels};
    return nullptr;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
  return decoder;
}

int grey_decoder::impl::thread_count(std::int64_t width, std::int64_t height) const {
  if (options.decoder_threads != 0 || width <= 0 || height <= 0) return options.decoder_threads;
  // As FFmpeg counts them: the processors this process may use, one more when there are several.
  const std::int64_t processors = usable_processors();
  const std::int64_t automatic =
      processors > 1 ? std::min<std::int64_t>(processors + 1, max_auto_threads) : 1;
  const std::int64_t most = std::max<std::int64_t>(1, max_source_pixels / (width * height));
  return most < automatic ? static_cast<int>(most) : 0;
}

bool grey_decoder::impl::open_decoder(const AVCodec* decoder, const std::string& input_name) {
  const AVStream* st = format->streams[stream];
  // A decoder builds the tables of a picture's size before it asks for the picture, where no
  // account sees them: a picture the budget could never hold is refused before that, from the
  // size the stream declares, at the least a picture counts (one byte a pixel, and its tables).
  if (account) {
    const std::int64_t pixels = std::int64_t{st->codecpar->width} * st->codecpar->height;
    const std::int64_t least = 2 * std::max<std::int64_t>(pixels, 0);
    if (!account->take(least)) {
      failure = account->refusal();
      return false;
    }
    account->give_back(least);
  }
  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec) return fail(decode_failure::kind::ffmpeg, AVERROR(ENOMEM));
  int r = avcodec_parameters_to_context(codec.get(), st->codecpar);
  if (r < 0) return fail(decode_failure::kind::ffmpeg, r);
  codec->thread_count = thread_count(st->codecpar->width, st->codecpar->height);
  // Damage is the decoder's to conceal and to flag: nothing here makes it an error that ends
  // the clip. (AV_EF_EXPLODE did: with frame threads, FFmpeg 5.1's MPEG-4 Visual decoder then
  // hands back an error with an empty picture, and an assertion in avcodec_receive_frame
  // aborts the program.) Flagged pictures are left out in decode().
  codec->max_pixels = options.max_source_pixels;
  codec->pkt_timebase = st->time_base;
  name = input_name;
  tag.name = &name;  // names the input in FFmpeg's log
  codec->opaque = &tag;
  if (account) count_pictures(codec.get());
  r = avcodec_open2(codec.get(), decoder, nullptr);
  if (r < 0) return fail(decode_failure::kind::refused_coding, r);
  return true;
}

void grey_decoder::impl::set_rates(const AVStream* st) {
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

void grey_decoder::impl::set_size(AVStream* st) {
  const turn turned = options.rotate ? orientation_of(st) : turn{};
  facts.turned = turned.shown;
  facts.not_turned = turned.not_turned;
  AVRational sar = av_guess_sample_aspect_ratio(format, st, nullptr);
  picture_size coded{st->codecpar->width, st->codecpar->height};
  if (turned.transpose) {
    std::swap(coded.width, coded.height);
    std::swap(sar.num, sar.den);
  }
  facts.size = choose_size(coded, sar.num, sar.den, options.fill, options.size).movie;
  scaler.set(turned, facts.size, options.fill, account ? &*account : nullptr);
}

void grey_decoder::impl::estimate_frames(const AVStream* st) {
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

bool grey_decoder::open(std::unique_ptr<input_source> input, const std::string& name,
                        const decode_options& options) {
  impl& d = *d_;
  d.options = options;
  if (!d.packet || !d.held || !d.ahead || !d.scaler.allocated())
    return d.fail(decode_failure::kind::ffmpeg, AVERROR(ENOMEM));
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

}  // namespace rqv
