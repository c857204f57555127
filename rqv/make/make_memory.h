// The memory that decoding may hold: one budget for a whole run of rqv make, shared by its jobs.
//
// Takes: the limit in bytes; each decoder's picture buffers as FFmpeg's get_buffer2 takes them
// (count_pictures() sets a decoder up so) and gives them back.
// Gives: the picture bytes held by all the decoders at once (and the index each one's demuxer
// declares, make_mp4_index.h) kept under the limit: a decoder whose
// own pictures would pass it is refused its next buffer, and one whose pictures fit alone waits
// while the others hold the memory (if every decoder is waiting, the one that asks last is
// crowded out instead, so that none waits for ever: its job runs again once the others are
// done). A refused decoder's account says how much it needed, for the message "needs N MiB of
// pictures, over the limit of M MiB".
// Never: counts anything but the picture buffers handed out by FFmpeg's default get_buffer2; frees
// or allocates a picture itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "rqv/make/make_failure.h"

struct AVCodecContext;

namespace rqv {

inline constexpr std::int64_t default_max_memory = std::int64_t{1} << 30;
inline constexpr std::int64_t mebibyte = std::int64_t{1} << 20;

// Bytes in whole MiB, rounded up: what a refusal says was needed.
constexpr std::int64_t mebibytes_up(std::int64_t bytes) {
  return (bytes + mebibyte - 1) / mebibyte;
}

class memory_budget {
 public:
  explicit memory_budget(std::int64_t limit) : limit_(limit) {}
  std::int64_t limit() const { return limit_; }
  // The most held at once, for measurements. Kept because the budget's own count is the only
  // measure of the decoded pictures held, which the memory tests and bench/ read.
  std::int64_t peak() const;
  // Returns once no decoder holds an account.
  void wait_until_idle();

 private:
  friend class memory_account;
  std::int64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::int64_t held_ = 0;
  std::int64_t peak_ = 0;
  int decoders_ = 0;  // accounts open
  int waiting_ = 0;   // accounts with a thread waiting
};

// One decoder's share of a budget.
class memory_account {
 public:
  explicit memory_account(memory_budget& budget);
  ~memory_account();
  memory_account(const memory_account&) = delete;
  memory_account& operator=(const memory_account&) = delete;

  // Takes `bytes`, waiting while other decoders hold the memory; false when refused.
  bool take(std::int64_t bytes);
  // Takes the bytes of the demuxer's index, as take(), for as long as the account lasts; a
  // refusal names the index.
  bool take_index(std::int64_t bytes);
  void give_back(std::int64_t bytes);
  // The bytes this decoder asked for when it was refused; 0 while it never was.
  std::int64_t refused_at() const;
  // Whether it was refused only because the other decoders held the memory while waiting for
  // more themselves: alone, it might fit.
  bool crowded_out() const;
  // The refusal: over_memory, with the bytes asked for, the limit, and whether they were the
  // index's (worded "needs N MiB of pictures, over the limit of M MiB; see --max-memory").
  decode_failure refusal() const;
  std::int64_t limit() const { return budget_.limit(); }

 private:
  memory_budget& budget_;
  std::int64_t held_ = 0;
  std::int64_t refused_at_ = 0;
  bool crowded_out_ = false;
  bool index_refused_ = false;
  int waiting_threads_ = 0;
};

// No single block FFmpeg allocates may be larger than `bytes` (av_max_alloc): a demuxer that
// believes a size its file declares (a tag of gigabytes in a file of bytes) is refused it.
void limit_each_allocation(std::int64_t bytes);

// Makes `codec` (not yet opened) take its picture buffers through the account that its `opaque`,
// a decoder_tag (make_input.h), names, and refuse a picture size the account could never hold
// before it builds anything of that size; the account must outlive the codec and its pictures.
void count_pictures(AVCodecContext* codec);

}  // namespace rqv
