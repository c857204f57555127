#include "rqv/make/make_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <new>

#include "rqv/make/make_input.h"

namespace rqv {

namespace {

constexpr std::int64_t mebibyte = std::int64_t{1} << 20;

std::int64_t mebibytes_up(std::int64_t bytes) {
  return (bytes + mebibyte - 1) / mebibyte;
}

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

// Puts buffer `i` of `frame` under a reference of ours. False when out of memory (the buffer is
// then left as it was, and counted by nobody).
bool lend(AVFrame* frame, int i, memory_account& account) {
  AVBufferRef* original = frame->buf[i];
  auto* lent =
      new (std::nothrow) lent_buffer{original, &account, static_cast<std::int64_t>(original->size)};
  if (lent == nullptr) return false;
  AVBufferRef* ours = av_buffer_create(original->data, original->size, give_back_buffer, lent, 0);
  if (ours == nullptr) {
    delete lent;
    return false;
  }
  frame->buf[i] = ours;
  return true;
}

int counted_get_buffer2(AVCodecContext* codec, AVFrame* frame, int flags) {
  auto* account = static_cast<memory_account*>(static_cast<decoder_tag*>(codec->opaque)->account);
  const int r = avcodec_default_get_buffer2(codec, frame, flags);
  if (r < 0) return r;
  std::int64_t bytes = 0;
  for (const AVBufferRef* b : frame->buf)
    if (b != nullptr) bytes += static_cast<std::int64_t>(b->size);
  for (int i = 0; i < frame->nb_extended_buf; ++i)
    bytes += static_cast<std::int64_t>(frame->extended_buf[i]->size);
  if (!account->take(bytes)) {
    av_frame_unref(frame);
    return AVERROR(ENOMEM);
  }
  // Each buffer gives its own bytes back when its last reference goes.
  std::int64_t lent = 0;
  for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i] != nullptr; ++i) {
    if (!lend(frame, i, *account)) break;
    lent += static_cast<std::int64_t>(frame->buf[i]->size);
  }
  account->give_back(bytes - lent);  // extended buffers, and any not lent, are not followed
  return 0;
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

std::string memory_account::refusal() const {
  return "needs " + std::to_string(mebibytes_up(refused_at())) +
         " MiB of pictures, over the limit of " + std::to_string(budget_.limit() / mebibyte) +
         " MiB; see --max-memory";
}

void limit_each_allocation(std::int64_t bytes) {
  av_max_alloc(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0)));
}

void count_pictures(AVCodecContext* codec) {
  codec->get_buffer2 = counted_get_buffer2;
}

}  // namespace rqv
