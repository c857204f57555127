#include "rqv/make/make_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "rqv/make/make_mp4_index.h"

namespace rqv {

namespace {

// FFmpeg reads the input through a buffer of this size.
constexpr int io_buffer_bytes = 64 * 1024;

// The demuxers that exist to open other resources than the bytes they are given:
//   hls, dash, webm_dash_manifest  playlists and manifests of segments or other files
//   concat                         a list of files to be played one after another
//   imf                            an IMF composition naming its asset files
//   image2                         a numbered sequence of pictures, one file each (image2pipe
//                                  and the *_pipe demuxers read one stream and stay allowed)
//   sdp, rtsp, rtp, sap            network sessions described or named by the input
//   vobsub                         an .idx whose pictures are in the .sub file beside it
// mov (external data references) and mlv (further .M00... parts) stay allowed: both hold their
// own pictures, and reach for anything else only through the nested open that is refused.
constexpr std::array<std::string_view, 12> refused_demuxers{
    "hls", "dash",   "webm_dash_manifest", "concat", "imf", "image2", "sdp", "rtsp", "rtp",
    "sap", "vobsub", "applehttp"};

int read_callback(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<input_source*>(opaque);
  const int n = source->read(std::span(buffer, static_cast<std::size_t>(std::max(size, 0))));
  if (n == 0) return AVERROR_EOF;
  return n < 0 ? AVERROR(-n) : n;
}

std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<input_source*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return source->size();
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
  // The offset comes from the file: it may be anything, so the sum is checked.
  const std::int64_t from = whence == SEEK_CUR   ? source->position()
                            : whence == SEEK_END ? source->size()
                                                 : 0;
  std::int64_t target = 0;
  if (__builtin_add_overflow(from, offset, &target)) return AVERROR(EINVAL);
  const std::int64_t r = source->seek(target);
  return r < 0 ? AVERROR(static_cast<int>(-r)) : r;
}

// Every further file, URL or segment a demuxer asks for is refused: the input is the bytes given.
int refuse_open(AVFormatContext* /*format*/, AVIOContext** /*pb*/, const char* /*url*/,
                int /*flags*/, AVDictionary** /*options*/) {
  return AVERROR(EPERM);
}

}  // namespace

bool refused_demuxer(std::string_view name) {
  // A demuxer's name may list several ("mov,mp4,m4a"); any one refused refuses it.
  while (!name.empty()) {
    const std::size_t comma = name.find(',');
    const std::string_view one = name.substr(0, comma);
    if (std::find(refused_demuxers.begin(), refused_demuxers.end(), one) != refused_demuxers.end())
      return true;
    if (comma == std::string_view::npos) break;
    name.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<file_failure> file_input::open(const std::string& name) {
  const auto failed = [&](int error) {
    return system_failure(file_failure::step::open, input_name(name), error);
  };
  if (name == standard_stream) {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return failed(errno);
    owned_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  regular_ = S_ISREG(st.st_mode);
  size_ = regular_ ? static_cast<std::int64_t>(st.st_size) : -1;
  if (regular_) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    position_ = at < 0 ? 0 : static_cast<std::int64_t>(at);
  }
  return std::nullopt;
}

file_input::~file_input() {
  if (owned_) static_cast<void>(::close(fd_));
}

int file_input::read(std::span<std::uint8_t> buffer) {
  const std::size_t want = std::min<std::size_t>(buffer.size(), INT_MAX);
  while (true) {
    const ssize_t n = ::read(fd_, buffer.data(), want);
    if (n >= 0) {
      position_ += n;
      return static_cast<int>(n);
    }
    if (errno != EINTR) {
      read_error_ = errno;
      return -errno;
    }
  }
}

std::int64_t file_input::seek(std::int64_t offset) {
  if (!regular_) return -ESPIPE;
  if (offset < 0) return -EINVAL;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (at < 0) return -errno;
  position_ = at;
  return at;
}

int memory_input::read(std::span<std::uint8_t> buffer) {
  // Past the end (a seek may go there, as on a file) there is nothing to read.
  const std::size_t left = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
  const std::size_t n = std::min({buffer.size(), left, std::size_t{INT_MAX}});
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_ < bytes_.size() ? at_ : 0), n,
              buffer.begin());
  at_ += n;
  return static_cast<int>(n);
}

std::int64_t memory_input::seek(std::int64_t offset) {
  if (offset < 0) return -EINVAL;
  at_ = static_cast<std::size_t>(offset);
  return offset;
}

demuxer::demuxer() = default;

demuxer::~demuxer() {
  // The format context first: it reads through the AVIOContext, which is ours to free (a custom
  // AVIOContext is left alone by avformat_close_input), with its buffer (which FFmpeg may have
  // replaced by a larger one).
  avformat_close_input(&format_);
  if (io_ != nullptr) av_freep(static_cast<void*>(&io_->buffer));
  avio_context_free(&io_);
}

bool mp4_demuxer(std::string_view name) {
  return name.substr(0, 4) == "mov,";
}

bool demuxer::open(std::unique_ptr<input_source> source, const std::string& name,
                   std::int64_t max_pixels, const std::function<bool(std::int64_t)>& take_index) {
  source_ = std::move(source);
  name_ = name;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_bytes));
  if (buffer == nullptr) {
    failure_ = {.what = decode_failure::kind::ffmpeg, .code = AVERROR(ENOMEM)};
    return false;
  }
  io_ = avio_alloc_context(buffer, io_buffer_bytes, 0, source_.get(), read_callback, nullptr,
                           source_->seekable() ? seek_callback : nullptr);
  if (io_ == nullptr) {
    av_free(buffer);
    failure_ = {.what = decode_failure::kind::ffmpeg, .code = AVERROR(ENOMEM)};
    return false;
  }
  // The demuxer is chosen here, before any is opened, so that one that would open other
  // resources is refused before it reads a line.
  const AVInputFormat* found = nullptr;
  int r = av_probe_input_buffer2(io_, &found, name_.c_str(), nullptr, 0, 0);
  // A picture's name ("still.jpg", "img%03d.png") makes FFmpeg choose the demuxer of numbered
  // pictures, which would open the files the name stands for; the bytes alone choose that of a
  // single picture (the *_pipe demuxers), which reads only them.
  if (r >= 0 && found != nullptr && std::string_view(found->name) == "image2") {
    const AVInputFormat* by_bytes = nullptr;
    const int again = av_probe_input_buffer2(io_, &by_bytes, "", nullptr, 0, 0);
    if (again >= 0 && by_bytes != nullptr) {
      found = by_bytes;
      r = again;
    }
  }
  if (r < 0) {
    failure_ = {.what = decode_failure::kind::not_a_video, .code = r};
    return false;
  }
  const int score = r;
  if (found == nullptr || refused_demuxer(found->name)) {
    failure_ = {.what = decode_failure::kind::playlist};
    return false;
  }
  // The MP4 demuxer builds the index of every sample its tables declare as it opens, in blocks
  // no budget sees: the declared count is weighed first.
  if (take_index && mp4_demuxer(found->name)) {
    const std::int64_t samples = mp4_declared_samples(*source_);
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(samples, mp4_index_bytes_per_sample, &bytes)) bytes = INT64_MAX;
    if (bytes > 0 && !take_index(bytes)) return false;
  }
  format_ = avformat_alloc_context();
  if (format_ == nullptr) {
    failure_ = {.what = decode_failure::kind::ffmpeg, .code = AVERROR(ENOMEM)};
    return false;
  }
  format_->pb = io_;
  format_->io_open = refuse_open;
  format_->opaque = &name_;  // names the input in the log
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  r = avformat_open_input(&format_, name_.c_str(), found, &options);
  av_dict_free(&options);
  if (r < 0) {  // format_ was freed and set to null
    // An MP4 known by its boxes, not by its name alone, that fails to open lacks its index.
    const bool mp4 = mp4_demuxer(found->name) && score > AVPROBE_SCORE_EXTENSION;
    failure_ = r == AVERROR_INVALIDDATA && mp4
                   ? decode_failure{.what = decode_failure::kind::no_index}
                   : decode_failure{.what = decode_failure::kind::not_a_video, .code = r};
    return false;
  }
  return find_streams(max_pixels);
}

void demuxer::pass_over_other_videos() {
  // FFmpeg's choice of a video stream (av_find_best_stream) from what the container says: the
  // most preferred disposition (not for the hearing or visually impaired, then the default), then
  // the highest bit rate, then the first; only after those the pictures decoded, so that the
  // stream chosen now, the only one decoded, is the one chosen again afterwards. A cover picture
  // is never the one.
  const auto rank = [](const AVStream* st) {
    const int disposition =
        ((st->disposition & (AV_DISPOSITION_HEARING_IMPAIRED | AV_DISPOSITION_VISUAL_IMPAIRED)) ==
         0) +
        ((st->disposition & AV_DISPOSITION_DEFAULT) != 0);
    return std::pair{disposition, st->codecpar->bit_rate};
  };
  const auto is_video = [](const AVStream* st) {
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
  };
  int chosen = -1;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* st = format_->streams[i];
    if (!is_video(st) || avcodec_find_decoder(st->codecpar->codec_id) == nullptr) continue;
    if (chosen < 0 || rank(st) > rank(format_->streams[chosen])) chosen = static_cast<int>(i);
  }
  if (chosen < 0) return;
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != chosen && is_video(format_->streams[i]))
      format_->streams[i]->discard = AVDISCARD_ALL;
}

bool demuxer::find_streams(std::int64_t max_pixels) {
  // Finding the streams decodes a few pictures of each with decoders of FFmpeg's own, which
  // must not decode a picture larger than rqv's decoder would: a few bytes can declare one of
  // gigabytes. Only the one video stream that will be read is decoded: sixty copies of a large
  // picture in sixty streams would each hold their decoder's picture and tables at once.
  pass_over_other_videos();
  std::vector<AVDictionary*> stream_options(format_->nb_streams, nullptr);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVDictionary*& o = stream_options[i];
    av_dict_set(&o, "max_pixels", std::to_string(max_pixels).c_str(), 0);
    // A decoder is opened for every stream, even one passed over, and H.264's alone takes
    // 0.75 MiB before it decodes anything: a stream passed over allows no decoder (the open
    // fails, and gives back what it took).
    if (format_->streams[i]->discard == AVDISCARD_ALL)
      av_dict_set(&o, "codec_whitelist", "none", 0);
  }
  // A decoder that refuses a picture's size leaves its size 0, and finding the streams copies
  // that over the size the container declared: the declared size is kept, to be named.
  std::vector<std::pair<int, int>> declared;
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    declared.emplace_back(format_->streams[i]->codecpar->width,
                          format_->streams[i]->codecpar->height);
  const int r = avformat_find_stream_info(format_, stream_options.data());
  for (AVDictionary*& o : stream_options) av_dict_free(&o);
  for (std::size_t i = 0; i < declared.size() && i < format_->nb_streams; ++i) {
    AVCodecParameters* p = format_->streams[i]->codecpar;
    if (p->width == 0 && p->height == 0) std::tie(p->width, p->height) = declared[i];
  }
  if (r < 0) {
    failure_ = {.what = decode_failure::kind::not_a_video, .code = r};
    return false;
  }
  return true;
}

}  // namespace rqv
