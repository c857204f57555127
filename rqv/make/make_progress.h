// rqv make's progress display: one line on standard error, redrawn in place, over every input
// running or done.
//
// Takes: each input's work done and planned (frames times passes), its frames, pass and bytes,
// from any of the job threads; the time from the steady clock.
// Gives: a bar and a percentage that run once from 0 to 100 % over all the work, the frames of
// the input and its pass when there is one input (the count of inputs done when there are
// several), the pace, the time left at that pace, and the bytes written.
// Never: draws more often than the interval, shows a share going back, or draws at all when it
// is not shown (a pipe, --quiet).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

namespace rqv {

// Each input's share of the bar is its work done over its work planned (every pass over its
// frames), held below 100 % until its movie is written; the bar is the mean of the inputs'
// shares. As a total becomes better known (the frames counted by the first pass, a search of
// --max-size that needs fewer or more passes) the share is recomputed, but never shown going
// back: a share that would fall holds until the work catches up with it.
class progress_bar {
 public:
  using clock_type = std::chrono::steady_clock;

  progress_bar(std::ostream& err, bool shown, std::size_t inputs,
               std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : err_(err), shown_(shown), jobs_(inputs), interval_(interval), start_(clock_type::now()) {}

  // Work done and planned (frames times passes), the frames of the movie known so far, the pass
  // running (of `passes`, 0 when the number of passes is not known yet), the bytes written.
  void update(std::size_t job, std::int64_t done, std::int64_t planned, std::int64_t frames,
              int pass, int passes, std::uint64_t bytes, std::uint64_t trial = 0);

  // The input is over: its movie written (or the input failed, and there is nothing left to do).
  void finish(std::size_t job, std::uint64_t bytes);

  // Erases the bar, so that the summary lines start on a clean line.
  void clear();

 private:
  // The most an input's share reaches before its movie is written.
  static constexpr double almost_all = 0.999;

  struct job_state {
    double share = 0;
    std::int64_t frames = 0;
    int pass = 0, passes = 0;
    std::uint64_t bytes = 0;
    std::uint64_t trial = 0;  // the movie measured so far by a trial of a budget
    bool finished = false;
  };

  void draw(clock_type::time_point now);

  std::ostream& err_;
  bool shown_;
  std::vector<job_state> jobs_;
  std::chrono::milliseconds interval_;
  clock_type::time_point start_;
  clock_type::time_point last_draw_{};
  bool drawn_ = false;
  std::mutex mutex_;
};

}  // namespace rqv
