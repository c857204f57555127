// Which pictures the decoder may pass over: those that no frame of the movie shows and no other
// picture refers to. A lower rate than the source's (15 frames a second from 60) shows one picture
// in four; of the three others, those that are no reference for another picture (most B-pictures)
// need not be decoded at all, and the movie stays the same byte for byte.
//
// Takes: each packet's time as it goes to the decoder, the times of the packets read ahead of it,
// and the frame clock (make_clock.h) as the pictures decoded so far left it.
// Gives: for the packet about to go, whether the decoder is told to drop it if it is no reference
// (AVDISCARD_NONREF); the decoder itself knows which pictures are references. Counts of packets
// sent and marked.
// Never: marks a packet whose picture could fill a frame: only one before the start, or one whose
// slot a later picture already read takes, with every step between the last picture given and that
// later one too short for the clock to mend (so no jump moves a slot); once a picture comes out
// whose time is not its packet's, out of order, or damaged, it marks none for the rest of the clip.
// Holds a fixed number of times, whatever the clip's length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "rqv/make/make_clock.h"

namespace rqv {

class picture_skipper {
 public:
  // The packets read ahead of the one sent, enough to find its successor in presentation order
  // behind the B-pictures of one group.
  static constexpr std::size_t read_ahead = 4;

  void enable(bool on) { on_ = on; }
  bool enabled() const { return on_; }
  // Whether the packet at `time` (none: no time) may be passed over if it is no reference, given
  // the times of the packets read ahead of it (those with one).
  bool may_skip(const frame_clock& clock, std::optional<std::int64_t> time,
                std::span<const std::int64_t> ahead) const;
  // The packet was sent, marked or not.
  void sent(std::optional<std::int64_t> time, bool marked);
  // A picture came out with `time` (none: no time), which its packet gave as `packet_time`;
  // damage, or a time other than the packet's, or one earlier than the last, ends skipping.
  void given(std::optional<std::int64_t> time, std::optional<std::int64_t> packet_time);
  void damaged() { on_ = false; }
  // Forgets the times sent, for a seek.
  void restart();

  // Packets sent, and those marked whose picture did not come out: passed over.
  std::int64_t sent_count() const { return sent_; }
  std::int64_t skipped_count() const { return marked_ - decoded_marked_; }

 private:
  struct entry {
    std::int64_t time = 0;
    bool marked = false;
  };
  // The last times sent, oldest overwritten: more than a decoder holds back (16 frame threads
  // and 16 pictures of reordering).
  std::array<entry, 64> recent_{};
  std::size_t count_ = 0, next_ = 0;
  bool on_ = false;
  std::optional<std::int64_t> last_given_;
  std::int64_t sent_ = 0, marked_ = 0, decoded_marked_ = 0;
};

}  // namespace rqv
