#include "rqv/make/make_clock.h"

#include <algorithm>

namespace rqv {

namespace {

// Products of a time, a rate and a time base need more than 64 bits before they are divided.
__extension__ using wide = __int128;

// Times further than this from zero (in time-base units) end the clip: far beyond any real
// clip, and far enough from the limits of 64 bits that sums of two of them cannot overflow.
constexpr std::int64_t time_limit = std::int64_t{1} << 61;

// a / b rounded to the nearest, halves away from zero (FFmpeg's AV_ROUND_NEAR_INF); b > 0.
std::int64_t divide_nearest(wide a, wide b) {
  const wide half = b / 2;
  const wide q = a >= 0 ? (a + half) / b : -((-a + half) / b);
  return static_cast<std::int64_t>(std::clamp<wide>(q, -time_limit, time_limit));
}

}  // namespace

frame_clock::frame_clock(const clock_options& options) : options_(options) {
  if (options_.base.num <= 0 || options_.base.den <= 0) options_.base = {1, 1};
  options_.fps = std::max(options_.fps, 1);
  const auto per_second = [&](std::int64_t num, std::int64_t den) {
    return std::max<std::int64_t>(divide_nearest(static_cast<wide>(num) * options_.base.den,
                                                 static_cast<wide>(den) * options_.base.num),
                                  1);
  };
  tenth_ = per_second(1, 10);
  restart_limit_ = per_second(10, 1);
  frame_ = per_second(1, options_.fps);
  options_.default_duration = std::max<std::int64_t>(options_.default_duration, 1);
}

std::int64_t frame_clock::slot_of(std::int64_t time) const {
  return divide_nearest(static_cast<wide>(time) * options_.base.num * options_.fps,
                        options_.base.den);
}

std::int64_t frame_clock::fill_until(std::int64_t end_slot) {
  if (!holding_) return 0;
  if (!next_slot_) next_slot_ = held_slot_;
  std::int64_t repeat = std::max<std::int64_t>(end_slot - *next_slot_, 0);
  // A clip whose every picture falls between two frames' slots (one picture of 40 ms at 10
  // frames a second) would give no frame at all, as it does in ffmpeg: it gives its last one.
  if (ended_ && written_ == 0 && repeat == 0) repeat = 1;
  *next_slot_ += repeat;
  written_ += repeat;
  return repeat;
}

frame_clock::picture_length frame_clock::length_of(std::int64_t duration) const {
  const std::int64_t given =
      std::min(duration > 0 ? duration : options_.default_duration, time_limit);
  // The last picture is held no longer than the longest jump kept.
  return {given, options_.max_gap > 0 ? std::min(given, options_.max_gap) : given};
}

std::int64_t frame_clock::mended_time(std::optional<std::int64_t> time) {
  std::int64_t at = last_time_ ? last_end_ : 0;
  if (!time || (!last_time_ && (*time <= -time_limit || *time >= time_limit))) return at;
  // A time beyond the limits is a jump as long as the limits allow.
  at = std::clamp(*time, -time_limit, time_limit);
  if (at > -time_limit && at < time_limit) at = std::clamp(at + offset_, -time_limit, time_limit);
  if (!last_time_) return at;
  std::int64_t forward_limit = options_.max_gap;
  if (options_.restarts)
    forward_limit = forward_limit > 0 ? std::min(forward_limit, restart_limit_) : restart_limit_;
  // A jump is the time from one picture to the next, however long the first one lasts: a GIF's
  // picture lasts as long as its delay.
  const bool backwards = at + tenth_ < *last_time_;
  const bool forwards = forward_limit > 0 && at - *last_time_ > forward_limit;
  if (!backwards && !forwards) return at;
  const clock_jump jump{forwards, *last_time_, forwards ? at - *last_time_ : *last_time_ - at};
  std::optional<clock_jump>& first = forwards ? first_gap_ : first_restart_;
  if (!first) first = jump;
  ++(forwards ? gaps_ : restarts_);
  // Closed up, the picture before lasts its own duration when that ends before the jump (a
  // video's picture, then nothing for an hour), otherwise one frame of the movie (a GIF's
  // picture, whose duration is the jump): the next picture follows at once.
  std::int64_t to = last_end_;
  if (forwards && last_duration_ >= jump.length) to = *last_time_ + frame_;
  offset_ += to - at;
  return to;
}

clock_step frame_clock::picture(std::optional<std::int64_t> time, std::int64_t duration) {
  clock_step step;
  if (ended_) {
    step.ended = true;
    return step;
  }
  const picture_length length = length_of(duration);
  const std::int64_t d = length.held;
  const std::int64_t at = mended_time(time);
  if (at >= time_limit - d || at <= -time_limit) {
    ended_ = true;
    step.ended = true;
    step.repeat = fill_until(slot_of(held_end_));
    return step;
  }
  last_time_ = at;
  last_end_ = at + d;
  last_duration_ = length.given;

  // Trim: before the start nothing is kept; the first picture kept is the movie's time 0.
  const bool trimmed = options_.start.has_value() || options_.duration.has_value();
  if (options_.start && at < *options_.start) return step;
  if (trimmed && !first_kept_) first_kept_ = at;
  const std::int64_t movie_time = trimmed ? at - *first_kept_ : at;
  if (options_.duration && movie_time >= *options_.duration) {
    ended_ = true;
    end_time_ = movie_time;
    step.ended = true;
    step.repeat = fill_until(slot_of(movie_time));
    return step;
  }

  // The fps rule: the picture held fills every slot before this one's.
  const std::int64_t slot = slot_of(movie_time);
  if (holding_) step.repeat = fill_until(slot);
  holding_ = true;
  held_slot_ = slot;
  held_end_ = movie_time + d;
  step.keep = true;
  return step;
}

bool frame_clock::passes_over(std::int64_t time, std::int64_t next) const {
  if (ended_ || gaps_ > 0 || restarts_ > 0 || !last_time_ || next <= time) return false;
  // Far from the limits, where no time ends the clip.
  constexpr std::int64_t near = time_limit / 4;
  if (time <= -near || next >= near) return false;
  const std::int64_t at = time + offset_;
  // Trim drops it, whichever picture follows.
  if (options_.start && at < *options_.start) return true;
  // The first picture kept sets the movie's time 0; with nothing written, the last picture may
  // fill a frame of its own at the end (fill_until).
  const bool trimmed = options_.start.has_value() || options_.duration.has_value();
  if ((trimmed && !first_kept_) || written_ == 0) return false;
  const std::int64_t zero = trimmed ? *first_kept_ : 0;
  return slot_of(next + offset_ - zero) <= slot_of(at - zero);
}

std::int64_t frame_clock::steady_step() const {
  return options_.max_gap > 0 ? std::min(tenth_, options_.max_gap) : tenth_;
}

std::int64_t frame_clock::finish() {
  if (ended_) return 0;
  ended_ = true;
  return fill_until(slot_of(held_end_));
}

}  // namespace rqv
