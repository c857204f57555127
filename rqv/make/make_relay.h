// The grey frames between the thread that decodes and scales and the one that maps and writes:
// two slots, so that the decoder works on the next frame while the writer maps this one.
//
// Takes: the frame's size in bytes; frames filled by one thread (the producer), taken in the same
// order by another (the consumer).
// Gives: each frame once, in order, and the end; a consumer that stops early wakes a producer that
// waits for a slot, and a producer then gets no more slots.
// Never: holds more than two frames, whatever the clip's length; copies a frame.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace rqv {

class frame_relay {
 public:
  explicit frame_relay(std::size_t frame_bytes);

  // The producer's side. The slot to fill next, waiting while both are full; empty once the
  // consumer stopped.
  std::span<std::uint8_t> to_fill();
  // The slot to_fill gave is whole.
  void filled();
  // No more frames come.
  void finish();

  // The consumer's side. The next frame, waiting for it, the consumer's to change until taken();
  // empty at the end (or after stop).
  std::span<std::uint8_t> to_take();
  // The frame to_take gave is done with: its slot may be filled again.
  void taken();
  // No more frames are wanted.
  void stop();

 private:
  std::array<std::vector<std::uint8_t>, 2> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;  // frames filled so far
  std::size_t taken_ = 0;   // frames taken so far; filled_ - taken_ is 0, 1 or 2
  bool finished_ = false, stopped_ = false;
};

}  // namespace rqv
