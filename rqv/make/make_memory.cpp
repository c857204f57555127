#include "rqv/make/make_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <new>

#include "rqv/make/make_ffmpeg_log.h"

namespace rqv {

namespace {

// One picture buffer of FFmpeg's, lent out under a reference of ours whose end gives the bytes
// back to the account.
struct lent_buffer {
  AVBufferRef* original;
  memory_account* account;
  std::int64_t bytes;
};

void give_back_buffer(void* opaque, std::uint8_t* /*data*/) {
  auto* lent = static_cast<lent_buffer*>(opaque);
  av_buffer_unref(&lent->original);
  lent->account->give_back(lent->bytes);
  delete lent;
}

// Puts buffer `i` of `frame` under a reference of ours, which gives back its size and `beside`.
// False when out of memory (the buffer is then left as it was, and counted by nobody).
bool lend(AVFrame* frame, int i, memory_account& account, std::int64_t beside) {
  AVBufferRef* original = frame->buf[i];
  auto* lent = new (std::nothrow)
      lent_buffer{original, &account, static_cast<std::int64_t>(original->size) + beside};
  if (lent == nullptr) return false;
  AVBufferRef* ours = av_buffer_create(original->data, original->size, give_back_buffer, lent, 0);
  if (ours == nullptr) {
    delete lent;
    return false;
  }
  frame->buf[i] = ours;
  return true;
}

// The bytes of the planes of a picture like `frame`, before they are allocated; 0 when the
// format has no planes of its own (a hardware frame).
std::int64_t planes_bytes(const AVFrame* frame) {
  const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width,
                                            frame->height, 1);
  return std::max(size, 0);
}

// What a decoder keeps beside each picture it may refer to, counted with the picture: H.264 and
// HEVC keep its motion vectors, reference indexes and block types (about 0.6 bytes a pixel for
// H.264), which for 16 pictures of 8192 x 8192 come to 600 MiB. One byte a pixel.
std::int64_t tables_bytes(const AVFrame* frame) {
  return std::int64_t{std::max(frame->width, 0)} * std::max(frame->height, 0);
}

int counted_get_buffer2(AVCodecContext* codec, AVFrame* frame, int flags) {
  auto* account = static_cast<memory_account*>(static_cast<decoder_tag*>(codec->opaque)->account);
  // Taken before the buffers are: FFmpeg's pools clear what they allocate, so a picture refused
  // only afterwards would already have cost its memory.
  const std::int64_t tables = tables_bytes(frame);
  const std::int64_t planned = planes_bytes(frame) + tables;
  if (!account->take(planned)) return AVERROR(ENOMEM);
  const int r = avcodec_default_get_buffer2(codec, frame, flags);
  if (r < 0) {
    account->give_back(planned);
    return r;
  }
  std::int64_t bytes = tables;
  for (const AVBufferRef* b : frame->buf)
    if (b != nullptr) bytes += static_cast<std::int64_t>(b->size);
  for (int i = 0; i < frame->nb_extended_buf; ++i)
    bytes += static_cast<std::int64_t>(frame->extended_buf[i]->size);
  // The buffers' padding and alignment beyond the planes.
  if (bytes > planned && !account->take(bytes - planned)) {
    account->give_back(planned);
    av_frame_unref(frame);
    return AVERROR(ENOMEM);
  }
  if (bytes < planned) account->give_back(planned - bytes);
  // Each buffer gives its own bytes back when its last reference goes.
  std::int64_t lent = 0;
  for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i] != nullptr; ++i) {
    const std::int64_t beside = i == 0 ? tables : 0;
    if (!lend(frame, i, *account, beside)) break;
    lent += static_cast<std::int64_t>(frame->buf[i]->size) + beside;
  }
  account->give_back(bytes - lent);  // extended buffers, and any not lent, are not followed
  return 0;
}

// A decoder asks for its pictures' format when their size is set, before it builds the tables of
// that size: a size the budget could never hold (at the least one byte a pixel and its tables)
// is refused there, with no format, as get_buffer2 would refuse its first picture. A stream that
// starts small and grows to 8192 x 8192 is so refused before its tables are built.
AVPixelFormat counted_get_format(AVCodecContext* codec, const AVPixelFormat* formats) {
  auto* account = static_cast<memory_account*>(static_cast<decoder_tag*>(codec->opaque)->account);
  const std::int64_t least =
      2 * std::int64_t{std::max(codec->width, 0)} * std::max(codec->height, 0);
  if (!account->take(least)) return AV_PIX_FMT_NONE;
  account->give_back(least);
  return avcodec_default_get_format(codec, formats);
}

}  // namespace

std::int64_t memory_budget::peak() const {
  const std::lock_guard lock(mutex_);
  return peak_;
}

memory_account::memory_account(memory_budget& budget) : budget_(budget) {
  const std::lock_guard lock(budget_.mutex_);
  ++budget_.decoders_;
}

memory_account::~memory_account() {
  const std::lock_guard lock(budget_.mutex_);
  --budget_.decoders_;
  budget_.held_ -= held_;
  budget_.freed_.notify_all();
}

bool memory_account::take(std::int64_t bytes) {
  std::unique_lock lock(budget_.mutex_);
  if (held_ + bytes > budget_.limit_) {
    refused_at_ = std::max(refused_at_, held_ + bytes);
    return false;
  }
  while (budget_.held_ + bytes > budget_.limit_) {
    // Every other decoder is waiting too: none would ever give memory back.
    const int others_waiting = budget_.waiting_ - (waiting_threads_ > 0 ? 1 : 0);
    if (others_waiting + 1 >= budget_.decoders_) {
      refused_at_ = std::max(refused_at_, budget_.held_ + bytes);
      crowded_out_ = true;
      return false;
    }
    if (waiting_threads_++ == 0) ++budget_.waiting_;
    budget_.freed_.wait(lock);
    if (--waiting_threads_ == 0) --budget_.waiting_;
  }
  held_ += bytes;
  budget_.held_ += bytes;
  budget_.peak_ = std::max(budget_.peak_, budget_.held_);
  return true;
}

bool memory_account::take_index(std::int64_t bytes) {
  if (take(bytes)) return true;
  const std::lock_guard lock(budget_.mutex_);
  index_refused_ = true;
  return false;
}

void memory_account::give_back(std::int64_t bytes) {
  if (bytes == 0) return;
  const std::lock_guard lock(budget_.mutex_);
  held_ -= bytes;
  budget_.held_ -= bytes;
  budget_.freed_.notify_all();
}

std::int64_t memory_account::refused_at() const {
  const std::lock_guard lock(budget_.mutex_);
  return refused_at_;
}

bool memory_account::crowded_out() const {
  const std::lock_guard lock(budget_.mutex_);
  return crowded_out_;
}

void memory_budget::wait_until_idle() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return decoders_ == 0; });
}

decode_failure memory_account::refusal() const {
  decode_failure refusal{.what = decode_failure::kind::over_memory};
  refusal.needed = refused_at();
  refusal.limit = budget_.limit();
  const std::lock_guard lock(budget_.mutex_);
  refusal.index = index_refused_;
  return refusal;
}

void limit_each_allocation(std::int64_t bytes) {
  av_max_alloc(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0)));
}

void count_pictures(AVCodecContext* codec) {
  codec->get_buffer2 = counted_get_buffer2;
  codec->get_format = counted_get_format;
  // The callback is safe to call from the decoder's frame threads (the account is locked): said
  // so to the FFmpeg of before version 60, which otherwise warns of it and waits for each call.
  // From 60 on every callback must be, and the field is gone.
#if FF_API_THREAD_SAFE_CALLBACKS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

}  // namespace rqv
