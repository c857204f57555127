/*
 * Keeps a small state for each input and turns all of them into one status line, redrawn over
 * itself. update() and finish() change an input's state under the mutex and then call draw(),
 * which expects the mutex to be held already. update() may skip the drawing when the last one was
 * too recent, while finish() draws at once.
 */
#include "rqv/make/make_progress.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "rqv/make/make_ffmpeg_log.h"

namespace rqv {

namespace {

// Bytes as the bar shows them: whole KiB from 1 KiB up, and no "0 KiB" below it.
std::string size_text(std::uint64_t bytes) {
  if (bytes >= 1024) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

void progress_bar::update(std::size_t job, std::int64_t done, std::int64_t planned,
                          std::int64_t frames, int pass, int passes, std::uint64_t bytes,
                          std::uint64_t trial) {
  if (!shown_) return;
  const std::lock_guard lock(mutex_);
  job_state& j = jobs_[job];
  // An update after finish() would otherwise replace the input's final byte count.
  if (j.finished) return;
  const double share =
      planned > 0 ? static_cast<double>(std::min(done, planned)) / static_cast<double>(planned) : 0;
  // Work beyond the plan counts as the plan, and the share only grows: at 50 of 100 it is 0.5, and
  // if the plan then becomes 200 it stays 0.5 until 100 are done.
  j.share = std::max(j.share, std::min(share, almost_all));
  j.frames = frames;
  j.pass = pass;
  j.passes = passes;
  j.bytes = bytes;
  j.trial = trial;
  const auto now = clock_type::now();
  // The new state is already stored, so the next drawing shows it even when this one is skipped.
  if (now - last_draw_ < interval_) return;
  last_draw_ = now;
  draw(now);
}

void progress_bar::finish(std::size_t job, std::uint64_t bytes) {
  if (!shown_) return;
  const std::lock_guard lock(mutex_);
  job_state& j = jobs_[job];
  j.share = 1;
  j.finished = true;
  j.bytes = bytes;
  const auto now = clock_type::now();
  last_draw_ = now;
  draw(now);
}

void progress_bar::clear() {
  if (!shown_ || !drawn_) return;
  const std::lock_guard lock(mutex_);
  // Taken after the bar's mutex, as draw() does; opposite orders in the two could deadlock.
  const auto log = log_lock();
  err_ << "\r\x1b[K" << std::flush;
}

void progress_bar::draw(clock_type::time_point now) {
  double share = 0;
  std::uint64_t bytes = 0;
  std::size_t finished = 0;
  for (const job_state& j : jobs_) {
    share += j.share;
    bytes += j.bytes;
    finished += j.finished ? 1 : 0;
  }
  share /= static_cast<double>(jobs_.size());
  // Whole percents, rounded down: 100 only when every input is over.
  const int percent = finished == jobs_.size() ? 100 : std::min(static_cast<int>(share * 100), 99);
  constexpr int bar_width = 24;
  // One input done and another halfway give a mean of 0.75, so 75 % and 18 of the 24 cells.
  const int filled = bar_width * percent / 100;
  std::ostringstream line;
  line << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
       << std::string(static_cast<std::size_t>(bar_width - filled), '.') << "] " << percent << " %";
  if (jobs_.size() == 1) {
    const job_state& j = jobs_.front();
    line << "  " << j.frames << (j.frames == 1 ? " frame" : " frames");
    // With a known single pass nothing is shown; with the total unknown (0), the pass stands
    // alone.
    if (j.passes > 1)
      line << "  pass " << j.pass << " of " << j.passes;
    else if (j.passes == 0 && j.pass > 0)
      line << "  pass " << j.pass;
    if (j.trial > 0 && !j.finished) line << " (trial " << size_text(j.trial) << ')';
  } else {
    line << "  " << finished << '/' << jobs_.size() << " inputs done";
  }
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (percent < 100 && share > 0 && seconds >= 1) {
    // Assumes the pace so far holds: 30 seconds at a share of 0.25 leave 30 * 0.75 / 0.25 = 90,
    // shown as 1:30.
    const std::int64_t left = std::llround(seconds * (1 - share) / share);
    line << "  " << left / 60 << ':' << (left % 60 < 10 ? "0" : "") << left % 60 << " left";
  }
  // What is written so far, once there is something: a first pass writes nothing.
  if (bytes > 0) line << "  " << size_text(bytes);
  // Erases the tail of a longer line drawn before.
  line << "\x1b[K";
  const auto log = log_lock();  // FFmpeg's log lines go to the same stream
  err_ << line.str() << std::flush;
  drawn_ = true;
}

}  // namespace rqv
