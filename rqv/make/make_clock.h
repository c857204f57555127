// Which source picture each frame of the movie shows: the frame-rate conversion of rqv make.
//
// Takes: the decoded pictures in presentation order, each with its time and duration in the
// stream's time base (already counted from the clip's start), or no time at all.
// Gives: for each picture, how many frames of the movie the picture before it fills, whether the
// picture is kept, and whether the clip's span ended with it; at the end, the frames of the last
// picture. Notes of the source's clock jumps, for the caller to print.
// Never: allocates, reads a picture, or counts pictures to convert the rate: every frame's source
// is found from times alone, so memory and work stay the same whatever the clip's length.
//
// The rules are those of ffmpeg's fps filter (and, with a start or a duration, of its trim filter
// followed by setpts=PTS-STARTPTS), so that frame k of a movie shows the picture that
// "ffmpeg -vf fps=N" gives as its frame k:
//   - a picture's slot is its time in frames of the movie, rounded to the nearest (halves away
//     from zero);
//   - the first slot written is the first picture's (0 with a start or a duration: the first
//     picture kept is moved to time 0);
//   - with two pictures in hand, the earlier is dropped when the later's slot is at or before the
//     next slot to write; otherwise the earlier fills that slot and the next slot comes;
//   - the end is the slot of the last picture's end (its time plus its duration) or, when the
//     duration ran out, the slot of the first picture at or past it; slots before it are filled.
//     Where that leaves no frame at all (a single short picture at a low rate), ffmpeg writes
//     nothing; here the last picture kept fills one frame.
// Before that, two faults of the source's clock are mended, where ffmpeg would write hours of a
// still picture or lose the pictures after a restart:
//   - a jump forwards (from one picture's time to the next's) longer than the limit (--max-gap)
//     is closed up: the next picture follows the one before it at the end of that picture's own
//     duration, or one frame later when that duration lasts the whole jump (a GIF's delay), and
//     a time beyond what 64 bits can reckon with is such a jump; the last picture is held no
//     longer than the limit;
//   - a jump backwards of more than a tenth of a second (joined files, a clock that wraps or
//     starts again) continues the clock: the pictures after it follow those before it.
#pragma once

#include <cstdint>
#include <optional>

namespace rqv {

// The stream's unit of time: num / den seconds.
struct time_unit {
  std::int32_t num = 1;
  std::int32_t den = 1;
};

struct clock_options {
  time_unit base;
  std::int32_t fps = 1;
  // Pictures before start are dropped; a duration ends the span: both in time-base units, from
  // the clip's start. Either one makes the first picture kept the movie's time 0.
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> duration;
  std::int64_t max_gap = 0;  // the longest forward jump kept, in time-base units; 0 no limit
  // Formats whose clock may start again (MPEG program and transport streams): there, as in
  // ffmpeg, any jump of more than 10 s either way continues the clock.
  bool restarts = false;
  // A duration for pictures that give none (one picture at the stream's mean rate).
  std::int64_t default_duration = 1;
};

// A jump of the source's clock that was mended.
struct clock_jump {
  bool forwards = false;
  std::int64_t at = 0;      // the time of the picture before the jump, after earlier mending
  std::int64_t length = 0;  // from the picture before to the one after, time-base units, > 0
};

struct clock_step {
  std::int64_t repeat = 0;  // frames the picture kept before this one fills now
  bool keep = false;        // this picture is kept (it may fill frames later)
  bool ended = false;       // the span ended with this picture: nothing after it is shown
};

class frame_clock {
 public:
  explicit frame_clock(const clock_options& options);

  // One decoded picture, in presentation order; its time may be absent (then it follows the one
  // before it). `duration` of 0 or less means none given.
  clock_step picture(std::optional<std::int64_t> time, std::int64_t duration);
  // The end of the stream: the frames the last picture kept fills.
  std::int64_t finish();

  // Whether a picture yet to come at `time` would fill no frame, when the picture after it in
  // presentation order is at `next` (> time) and no jump of the source's clock is mended before
  // either (the caller makes sure of that). True only where that holds whatever came before:
  // no jump mended yet, a frame written already, and the picture either before the start or in
  // the same slot as `next`, so that `next` takes its place. A decoder may then pass it over.
  bool passes_over(std::int64_t time, std::int64_t next) const;
  // The longest step between two pictures in a row that is never mended, either way.
  std::int64_t steady_step() const;
  // The time of the last picture given, after mending; none before the first.
  const std::optional<std::int64_t>& last_time() const { return last_time_; }

  // The first jump of each way and the number of jumps mended, for the caller's messages.
  const std::optional<clock_jump>& first_gap() const { return first_gap_; }
  const std::optional<clock_jump>& first_restart() const { return first_restart_; }
  std::int64_t gaps() const { return gaps_; }
  std::int64_t restarts() const { return restarts_; }

 private:
  // How long a picture lasts: `given`, its own duration (or the stream's default when it gives
  // none), and `held`, that no longer than the longest jump kept, which is how long the last
  // picture is held.
  struct picture_length {
    std::int64_t given = 0;
    std::int64_t held = 0;
  };
  picture_length length_of(std::int64_t duration) const;
  // The picture's time on the mended clock (the one before's end when it has none): a jump
  // forwards past the limit closed up, one backwards continued, each counted.
  std::int64_t mended_time(std::optional<std::int64_t> time);
  std::int64_t slot_of(std::int64_t time) const;
  std::int64_t fill_until(std::int64_t end_slot);

  clock_options options_;
  std::int64_t tenth_ = 0;          // a tenth of a second in time-base units
  std::int64_t restart_limit_ = 0;  // 10 s, for formats whose clock restarts
  std::int64_t frame_ = 1;          // one frame of the movie in time-base units
  // The mended clock: offset added to each time; the last picture's time and end.
  std::int64_t offset_ = 0;
  std::optional<std::int64_t> last_time_;
  std::int64_t last_end_ = 0;
  std::int64_t last_duration_ = 0;  // the last picture's own duration, before any limit
  // Trim: the time of the first picture kept (the movie's time 0), once known.
  std::optional<std::int64_t> first_kept_;
  // The fps rule: the slot of the picture kept, and the next slot to write.
  bool holding_ = false;
  std::int64_t held_slot_ = 0;
  std::int64_t held_end_ = 0;  // the end of the picture kept, in movie time, time-base units
  std::optional<std::int64_t> next_slot_;
  std::int64_t written_ = 0;  // frames filled so far
  bool ended_ = false;
  std::optional<std::int64_t> end_time_;  // the end set by the duration, in movie time
  std::optional<clock_jump> first_gap_, first_restart_;
  std::int64_t gaps_ = 0, restarts_ = 0;
};

}  // namespace rqv
