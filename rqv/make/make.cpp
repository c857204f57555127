// rqv make: from any video to a .rqv movie.
//
// Each input runs through three stages, one frame at a time: the decoder (make_decode.h) gives
// grey frames of the movie's size and rate; the tone table (make_tone.h) is applied to them; the
// movie writer (make_encode.h) maps, codes and writes them. With --levels auto the tone table
// depends on the whole clip, so the grey frames are first spooled to an anonymous temporary file
// (in TMPDIR, or /tmp) while their histogram is taken, and then read back through the table:
// memory stays the same whatever the clip's length, and the spool holds the movie's small grey
// frames, each picture once however long it stays, never the source's pictures. Several inputs run
// on as many threads as -j allows; each one's outcome is reported at the end in the order of the
// command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "encode/quality_budget.h"
#include "files/shown_name.h"
#include "rqv/command_line.h"
#include "rqv/file_failure.h"
#include "rqv/make/make_decode.h"
#include "rqv/make/make_encode.h"
#include "rqv/make/make_fit.h"
#include "rqv/make/make_input.h"
#include "rqv/make/make_options.h"
#include "rqv/make/make_preview.h"
#include "rqv/make/make_stdout.h"
#include "rqv/make/make_temporary.h"
#include "rqv/make/make_tone.h"

namespace rqv {

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using reelquad::shown_name;

// One line on standard error, redrawn in place, over every input running or done: a bar and a
// percentage that run once from 0 to 100 % over all the work, the frames of the input and its
// pass when there is one input (the count of inputs done when there are several), the pace, the
// time left at that pace, and the bytes written.
//
// Each input's share of the bar is its work done over its work planned (every pass over its
// frames), held below 100 % until its movie is written; the bar is the mean of the inputs'
// shares. As a total becomes better known (the frames counted by the first pass, a search of
// --max-size that needs fewer or more passes) the share is recomputed, but never shown going
// back: a share that would fall holds until the work catches up with it.
class progress_bar {
 public:
  progress_bar(std::ostream& err, bool shown, std::size_t inputs,
               std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : err_(err), shown_(shown), jobs_(inputs), interval_(interval), start_(clock_type::now()) {}

  // Work done and planned (frames times passes), the frames of the movie known so far, the pass
  // running (of `passes`, 0 when the number of passes is not known yet), the bytes written.
  void update(std::size_t job, std::int64_t done, std::int64_t planned, std::int64_t frames,
              int pass, int passes, std::uint64_t bytes, std::uint64_t trial = 0) {
    if (!shown_) return;
    const std::lock_guard lock(mutex_);
    job_state& j = jobs_[job];
    if (j.finished) return;
    const double share =
        planned > 0 ? static_cast<double>(std::min(done, planned)) / static_cast<double>(planned)
                    : 0;
    j.share = std::max(j.share, std::min(share, almost_all));
    j.frames = frames;
    j.pass = pass;
    j.passes = passes;
    j.bytes = bytes;
    j.trial = trial;
    const auto now = clock_type::now();
    if (now - last_draw_ < interval_) return;
    last_draw_ = now;
    draw(now);
  }

  // The input is over: its movie written (or the input failed, and there is nothing left to do).
  void finish(std::size_t job, std::uint64_t bytes) {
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

  // Erases the bar, so that the summary lines start on a clean line.
  void clear() {
    if (!shown_ || !drawn_) return;
    const std::lock_guard lock(mutex_);
    const auto log = log_lock();
    err_ << "\r\x1b[K" << std::flush;
  }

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

  void draw(clock_type::time_point now) {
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
    const int percent =
        finished == jobs_.size() ? 100 : std::min(static_cast<int>(share * 100), 99);
    constexpr int bar_width = 24;
    const int filled = bar_width * percent / 100;
    std::ostringstream line;
    line << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(bar_width - filled), '.') << "] " << percent
         << " %";
    if (jobs_.size() == 1) {
      const job_state& j = jobs_.front();
      line << "  " << j.frames << (j.frames == 1 ? " frame" : " frames");
      if (j.passes > 1)
        line << "  pass " << j.pass << " of " << j.passes;
      else if (j.passes == 0 && j.pass > 0)
        line << "  pass " << j.pass;
      if (j.trial > 0 && !j.finished) line << " (trial " << j.trial / 1024 << " KiB)";
    } else {
      line << "  " << finished << '/' << jobs_.size() << " inputs done";
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    if (percent < 100 && share > 0 && seconds >= 1) {
      const std::int64_t left = std::llround(seconds * (1 - share) / share);
      line << "  " << left / 60 << ':' << (left % 60 < 10 ? "0" : "") << left % 60 << " left";
    }
    line << "  " << bytes / 1024 << " KiB\x1b[K";
    const auto log = log_lock();  // FFmpeg's log lines go to the same stream
    err_ << line.str() << std::flush;
    drawn_ = true;
  }

  std::ostream& err_;
  bool shown_;
  std::vector<job_state> jobs_;
  std::chrono::milliseconds interval_;
  clock_type::time_point start_;
  clock_type::time_point last_draw_{};
  bool drawn_ = false;
  std::mutex mutex_;
};

// The movie's rate, after the source's when it was changed: "25 fps", "29.97 → 15 fps"; and of
// a source of variable rate, the mean beside the base rate the default was made from:
// "30 fps (the source's base rate; 12.86 fps on average)".
std::string rate_text(const clip_facts& facts, std::int32_t fps) {
  std::string text = std::to_string(fps) + " fps";
  if (facts.source_fps > 0 && std::fabs(facts.source_fps - fps) >= 0.005)
    text = short_decimal(facts.source_fps) + " → " + text;
  if (facts.mean_fps > 0 && facts.mean_fps < facts.source_fps * 0.99)
    text += " (the source's base rate; " + short_decimal(facts.mean_fps) + " fps on average)";
  return text;
}

// How the picture was turned upright, for the summary: ", turned 90° clockwise", ", turned 180°",
// ", turned 90° anticlockwise", each perhaps followed by ", mirrored"; nothing when it was not.
std::string turn_text(const orientation& turned) {
  std::string text;
  if (turned.degrees == 90) text = ", turned 90° clockwise";
  if (turned.degrees == 180) text = ", turned 180°";
  if (turned.degrees == 270) text = ", turned 90° anticlockwise";
  if (turned.mirrored) text += ", mirrored";
  return text;
}

// The shortest text that reads back as this very quality: --quality given it makes the same
// movie, byte for byte.
std::string quality_text(double quality) {
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), quality);
  return std::string(text.data(), written.ptr);
}

// Why an output may not be written: it is the input itself.
std::string replaces_input(const std::string& output) {
  return "the output " + shown_name(output) + " would replace the input (name another with -o)";
}

struct job {
  std::string input;
  std::string output;
  // Why the input failed, when it did, printed as "rqv: " and its words: its opening ("cannot
  // open INPUT: reason"), a fault of the input ("INPUT: reason"), or the failure of another file
  // while it was made, after the input's name ("INPUT: cannot write the temporary file of the
  // frames: reason").
  std::optional<file_failure> failure;
  std::vector<std::string> notes;  // printed as "rqv: INPUT: note" whether it failed or not
  std::string summary;

  void fail(std::string reason) {
    failure = file_failure{file_failure::step::fault, shown_name(input), std::move(reason)};
  }
  void fail(const file_failure& other_file) { fail(describe(other_file)); }
};

// The spool's file: see make_temporary.h.
const char* const spool_file = "the temporary file of the frames";

// The spool holds each picture of the clip once, with the number of frames it stays: a record
// is the count (4 bytes, native order) and then the frame. A picture held over a long gap of the
// source's clock costs one record, so the spool follows the source's pictures, never its gaps.
using frame_count = std::uint32_t;

// Writes the spool's records, taking the histogram of every frame on the way.
class spool_writer {
 public:
  spool_writer(std::FILE* file, std::size_t frame_bytes) : file_(file), held_(frame_bytes) {}

  // The next frame; `repeated` when it shows the same picture as the one before.
  bool add(std::span<const std::uint8_t> frame, bool repeated) {
    ++frames_;
    if (repeated && count_ > 0 && count_ < UINT32_MAX) {
      ++count_;
      return true;
    }
    if (!flush()) return false;
    std::copy_n(frame.begin(), std::min(frame.size(), held_.size()), held_.begin());
    count_ = 1;
    return true;
  }
  // The last record out; false when a write failed.
  bool finish() { return flush() && std::fflush(file_) == 0; }
  std::int64_t frames() const { return frames_; }
  const grey_histogram& histogram() const { return histogram_; }

 private:
  bool flush() {
    if (count_ == 0) return true;
    for (const std::uint8_t p : held_) histogram_[p] += count_;
    const bool ok = std::fwrite(&count_, sizeof count_, 1, file_) == 1 &&
                    std::fwrite(held_.data(), 1, held_.size(), file_) == held_.size();
    count_ = 0;
    return ok;
  }

  std::FILE* file_;
  std::vector<std::uint8_t> held_;
  frame_count count_ = 0;
  std::int64_t frames_ = 0;
  grey_histogram histogram_{};
};

// The grey frames of a clip kept in an anonymous temporary file, played back through the tone
// table: for --levels auto (the table depends on the whole clip) and for --max-size (the clip is
// made several times over).
class spooled_clip final : public reelquad::grey_replay {
 public:
  spooled_clip(std::FILE* file, std::int64_t frames, std::size_t frame_bytes)
      : file_(file), frames_(frames), held_(frame_bytes) {}

  void set_tone(const tone_table& table) {
    table_ = table;
    identity_ = is_identity(table);
  }
  // Called after each frame read back, with the times the clip was played again (1 during the
  // first replay) and the frames read in this replay: for the progress display.
  void on_frame(std::function<void(int, std::int64_t)> call) { on_frame_ = std::move(call); }
  bool rewind() override {
    read_ = 0;
    left_ = 0;
    ++replays_;
    if (std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0) return true;
    failure_ = std::strerror(errno);
    return false;
  }
  bool next(std::span<std::uint8_t> frame) override {
    if (read_ == frames_ || frame.size() < held_.size()) return false;
    if (left_ == 0 && (std::fread(&left_, sizeof left_, 1, file_) != 1 || left_ == 0 ||
                       std::fread(held_.data(), 1, held_.size(), file_) != held_.size())) {
      failure_ = std::ferror(file_) != 0 ? std::strerror(errno) : "it ends before its last frame";
      return false;
    }
    --left_;
    ++read_;
    std::copy(held_.begin(), held_.end(), frame.begin());
    if (!identity_) apply_tone(table_, frame.first(held_.size()));
    if (on_frame_) on_frame_(replays_, read_);
    return true;
  }
  std::int64_t frames() const { return frames_; }
  int replays() const { return replays_; }
  // What went wrong when the frames could not be read back: the one message for every pass.
  file_failure unreadable() const {
    return {file_failure::step::read, spool_file,
            failure_.empty() ? std::string("it ends before its last frame") : failure_};
  }

 private:
  std::FILE* file_;
  std::int64_t frames_;
  std::vector<std::uint8_t> held_;  // the picture of the record being read
  frame_count left_ = 0;            // its frames not yet given
  std::int64_t read_ = 0;
  int replays_ = 0;
  std::function<void(int, std::int64_t)> on_frame_;
  tone_table table_{};
  bool identity_ = true;
  std::string failure_;  // the system's reason, or what was wrong with the file
};

class job_runner {
 public:
  // `to_standard_output` is where a movie named "-" goes.
  job_runner(const make_request& request, progress_bar& progress,
             reelquad::file_system& to_standard_output)
      : request_(request), progress_(progress), to_standard_output_(to_standard_output) {}

  void run(job& j, std::size_t index) {
    index_ = index;
    decode_ = request_.decode;
    // An input crowded out of the memory budget by the others runs again once they are done;
    // one refused while its decoding threads held pictures each runs again with one thread.
    while (true) {
      bytes_ = 0;
      crowded_out_ = false;
      fewer_threads_ = false;
      run_one(j);
      if (request_.decode.memory == nullptr || !(crowded_out_ || fewer_threads_)) break;
      j.failure.reset();
      j.notes.clear();
      if (fewer_threads_) {
        decode_.decoder_threads = 1;
      } else {
        request_.decode.memory->wait_until_idle();
      }
    }
    progress_.finish(index_, j.failure ? 0 : bytes_);
  }

 private:
  // A search of --max-size plays the clip about ten times; the bar plans for that many passes
  // until the search is over.
  static constexpr int planned_search_passes = 10;

  // What the passes over one input share: the clip's frames, spooled or not, and the movie's
  // setting and quality once a budget chose them.
  struct passes_state {
    std::vector<std::uint8_t> frame;   // one grey frame of the clip's size
    std::optional<spooled_clip> clip;  // the spooled frames, with --levels auto or --max-size
    int passes = 1;                    // over the frames; 0 while not known
    int planned = 1;                   // the passes the bar plans for meanwhile
    std::int64_t trial_bytes = 0;      // of the trial of a budget running, for the bar
    double quality = 0;
    movie_setting setting;  // the movie's, after a budget
    std::string fit_note;
  };

  void run_one(job& j) {
    auto input = std::make_unique<file_input>();
    if (auto failure = input->open(j.input)) {
      j.failure = std::move(failure);
      return;
    }
    // The output is compared with the file actually open, whatever its name.
    struct stat out_stat {};
    if (j.output != standard_stream && ::stat(j.output.c_str(), &out_stat) == 0 &&
        input->is_file(out_stat.st_dev, out_stat.st_ino)) {
      j.fail(replaces_input(j.output));
      return;
    }
    grey_decoder decoder;
    // Noted on every way out, while the decoder is still there.
    const struct crowding {
      const grey_decoder& decoder;
      bool& crowded;
      bool& fewer_threads;
      ~crowding() {
        crowded = decoder.crowded_out();
        fewer_threads = decoder.fewer_threads();
      }
    } note_crowding{decoder, crowded_out_, fewer_threads_};
    if (!decoder.open(std::move(input), j.input, decode_)) {
      j.fail(decoder.error());
      return;
    }
    const clip_facts& facts = decoder.facts();
    expected_ = facts.expected_frames;
    passes_state state;
    state.frame.resize(static_cast<std::size_t>(facts.size.width) *
                       static_cast<std::size_t>(facts.size.height));
    state.quality = request_.quality;
    state.setting = {facts.size, facts.fps};
    // With --levels auto or --max-size the clip is decoded once into the spool first.
    const bool spooled = request_.tone.auto_levels || request_.max_size.has_value();
    temporary_file spool;
    if (spooled) {
      if (auto failure = make_temporary_file("the frames", spool)) {
        j.fail(*failure);
        return;
      }
      if (!spool_clip(j, decoder, spool.get(), state)) return;
    }
    write_movie(j, decoder, state);
  }

  // The first pass with a spool: the clip decoded into it, its tone table, and the search of
  // --max-size over it; then rewound for the pass that writes the movie.
  bool spool_clip(job& j, grey_decoder& decoder, std::FILE* spool, passes_state& state) {
    state.passes = request_.max_size ? 0 : 2;
    state.planned = request_.max_size ? 2 + planned_search_passes : 2;
    spool_writer writer(spool, state.frame.size());
    while (decoder.next(state.frame)) {
      if (!writer.add(state.frame, decoder.repeated())) {
        j.fail(system_failure(file_failure::step::write, spool_file, errno));
        return false;
      }
      const std::int64_t frames = writer.frames();
      progress_.update(index_, frames, state.planned * std::max(expected_, frames), frames, 1,
                       state.passes, 0);
    }
    if (!decoder.error().empty()) {
      j.fail(decoder.error());
      return false;
    }
    if (!writer.finish()) {
      j.fail(system_failure(file_failure::step::write, spool_file, errno));
      return false;
    }
    const std::int64_t frames = writer.frames();
    spooled_clip& clip = state.clip.emplace(spool, frames, state.frame.size());
    // Pass 1 was the decoding; each replay is the next.
    clip.on_frame([this, &state, frames](int replays, std::int64_t read) {
      const int pass = 1 + replays;
      const std::int64_t total =
          state.passes > 0 ? state.passes : std::max(state.planned, pass + 1);
      progress_.update(index_, frames * (pass - 1) + read, frames * total, frames, pass,
                       state.passes, bytes_, static_cast<std::uint64_t>(state.trial_bytes));
    });
    clip.set_tone(make_tone_table(
        request_.tone, request_.tone.auto_levels ? clip_ends(writer.histogram()) : grey_ends{}));
    if (request_.max_size && frames > 0 && !fit_budget(j, decoder.facts(), state)) return false;
    if (!clip.rewind()) {
      j.fail(clip.unreadable());
      return false;
    }
    return true;
  }

  // The search of --max-size: the setting and quality whose movie fits.
  bool fit_budget(job& j, const clip_facts& facts, passes_state& state) {
    spooled_clip& clip = *state.clip;
    const fit_request wanted{{facts.size, facts.fps},
                             clip.frames(),
                             request_.decode.fps > 0,
                             request_.decode.size.has_value(),
                             *request_.max_size};
    const fit_result fit =
        fit_always(clip, wanted, [&](std::int64_t bytes) { state.trial_bytes = bytes; });
    state.trial_bytes = 0;
    if (fit.result == reelquad::budget_result::outcome::over_budget) {
      j.fail(over_budget(fit, facts));
      return false;
    }
    if (fit.result != reelquad::budget_result::outcome::fits) {
      j.fail(clip.unreadable());
      return false;
    }
    state.quality = fit.quality;
    state.setting = fit.setting;
    if (state.setting != wanted.made)
      state.fit_note = fitted_text(state.setting, facts, state.quality);
    state.passes = 2 + clip.replays();  // and the replay that writes the movie
    return true;
  }

  // The last pass: the movie written from the decoder or the spool, its preview, its summary.
  void write_movie(job& j, grey_decoder& decoder, passes_state& state) {
    const clip_facts& facts = decoder.facts();
    const movie_setting& setting = state.setting;
    const bool piped = j.output == standard_stream;
    movie_writer writer(setting.size, setting.fps, request_.mapping, state.quality,
                        piped ? to_standard_output_ : reelquad::native_files());
    if (!writer.create(piped ? standard_output_name : j.output,
                       request_.force ? reelquad::if_exists::replace : reelquad::if_exists::keep)) {
      j.fail(writer.error());
      return;
    }
    std::optional<preview_recorder> preview;
    if (request_.preview) {
      if (auto failure = preview.emplace().start(
              setting.size, request_.preview_greys.value_or(reelquad::level_greys))) {
        j.fail(*failure);
        return;
      }
    }
    preview_ = preview ? &*preview : nullptr;
    preview_failed_ = false;
    std::optional<resampled_clip> fitted;
    if (state.clip)
      fitted.emplace(*state.clip, state.clip->frames(), movie_setting{facts.size, facts.fps},
                     setting);
    const bool ok = fitted ? replay(*fitted, *state.clip, writer, state.frame, j)
                           : one_pass(decoder, writer, state.frame);
    j.notes = decoder.notes();
    if (!state.fit_note.empty()) j.notes.push_back(state.fit_note);
    if (!ok) {
      if (!j.failure && preview_failed_) j.fail({file_failure::step::write, preview_work_file, {}});
      if (!j.failure) j.fail(!decoder.error().empty() ? decoder.error() : writer.error());
      return;
    }
    if (writer.frames() == 0) {
      j.fail(no_pictures(facts));
      return;
    }
    if (preview) {
      if (auto failure = preview->write(
              *request_.preview, std::filesystem::path(j.input).filename().string(), setting.fps)) {
        j.fail(*failure);
        return;
      }
    }
    if (!writer.finish()) {
      // A file that appeared under the name while this one was made is kept, as one there
      // before would have been.
      if (writer.error().ends_with(reelquad::exists_reason))
        j.fail({file_failure::step::exists, shown_name(j.output), {}});
      else
        j.fail(writer.error());
      return;
    }
    bytes_ = writer.bytes();
    j.summary = summary_line(j, writer, decoder, state);
  }

  // "NAME: BYTES bytes, N frames at RATE, W x H" and what else was done to the clip.
  std::string summary_line(const job& j, const movie_writer& writer, const grey_decoder& decoder,
                           const passes_state& state) const {
    const clip_facts& facts = decoder.facts();
    const movie_setting& setting = state.setting;
    std::ostringstream s;
    s << output_name(j.output) << ": " << writer.bytes() << " bytes, " << writer.frames()
      << (writer.frames() == 1 ? " frame" : " frames") << " at " << rate_text(facts, setting.fps)
      << ", " << setting.size.width << " x " << setting.size.height;
    s << turn_text(facts.turned);
    if (request_.max_size) {
      s << ", quality " << quality_text(state.quality);
    }
    if (decoder.damaged() > 0)
      s << ", " << decoder.damaged() << " damaged "
        << (decoder.damaged() == 1 ? "picture" : "pictures") << " skipped";
    return s.str();
  }

  // A budget that even the smallest movie is over: what was tried, and what would fit.
  std::string over_budget(const fit_result& fit, const clip_facts& facts) const {
    std::ostringstream text;
    text << "even the smallest setting makes " << fit.size << " bytes, over the budget of "
         << *request_.max_size;
    if (!fit.would_fit) return text.str();
    const movie_setting& s = *fit.would_fit;
    text << ';';
    if (s.fps != facts.fps) text << " --fps " << s.fps;
    if (s.size != facts.size) text << " --size " << s.size.width << 'x' << s.size.height;
    text << " would fit";
    return text.str();
  }

  // What a budget changed: "to fit 30 KiB: 12 fps instead of 25, quality 31".
  std::string fitted_text(const movie_setting& s, const clip_facts& facts, double quality) const {
    std::ostringstream text;
    text << "to fit " << budget_text(*request_.max_size) << ':';
    if (s.fps != facts.fps) text << ' ' << s.fps << " fps instead of " << facts.fps << ',';
    if (s.size != facts.size)
      text << ' ' << s.size.width << " x " << s.size.height << " instead of " << facts.size.width
           << " x " << facts.size.height << ',';
    text << " quality " << quality_text(quality);
    return text.str();
  }

  // The frame just written, into the preview page when there is one.
  bool record(const movie_writer& writer, std::span<const std::uint8_t> frame) {
    if (preview_ == nullptr || preview_->add(frame, writer.last_levels())) return true;
    preview_failed_ = true;
    return false;
  }

  // Why a clip gave no picture, as far as can be told.
  std::string no_pictures(const clip_facts& facts) const {
    const std::int64_t start = request_.decode.start_us;
    if (start > 0 && facts.length_us >= 0 && start >= facts.length_us)
      return "--start " + request_.start_text + " is past the end of the clip (" +
             time_text(facts.length_us) + ")";
    if (start > 0) return "no pictures from the start time on";
    if (facts.mp4_through_pipe) return std::string(index_missing);
    return "no pictures decoded";
  }

  bool one_pass(grey_decoder& decoder, movie_writer& writer, std::vector<std::uint8_t>& frame) {
    const tone_table table = make_tone_table(request_.tone, {});
    const bool identity = is_identity(table);
    while (decoder.next(frame)) {
      if (!identity) apply_tone(table, frame);
      if (!writer.add_frame(frame) || !record(writer, frame)) return false;
      bytes_ = writer.bytes();
      progress_.update(index_, writer.frames(), std::max(expected_, writer.frames()),
                       writer.frames(), 1, 1, bytes_);
    }
    return decoder.error().empty();
  }

  // The second pass over the spooled frames, through the tone table.
  bool replay(resampled_clip& clip, const spooled_clip& spool, movie_writer& writer,
              std::vector<std::uint8_t>& frame, job& j) {
    const std::int64_t frames = clip.frames();
    for (std::int64_t k = 0; k < frames; ++k) {
      if (!clip.next(frame)) {
        j.fail(spool.unreadable());
        return false;
      }
      if (!writer.add_frame(frame) || !record(writer, frame)) return false;
      bytes_ = writer.bytes();
    }
    return true;
  }

  const make_request& request_;
  progress_bar& progress_;
  reelquad::file_system& to_standard_output_;
  preview_recorder* preview_ = nullptr;  // of the input running, when --preview asks for one
  bool preview_failed_ = false;
  std::size_t index_ = 0;
  std::int64_t expected_ = 0;
  std::uint64_t bytes_ = 0;     // of the movie being written
  bool crowded_out_ = false;    // the input failed only for the memory the other inputs held
  bool fewer_threads_ = false;  // the input failed for memory that one thread may not need
  decode_options decode_;       // the request's, with the threads of a run again
};

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// The jobs of a request, each input with its output; false for an input that fails before any
// decoding (its output would replace it, is that of an earlier input, is a folder, or exists
// without -f), with its reason.
std::vector<bool> plan_jobs(const make_request& request, std::vector<job>& jobs) {
  jobs.assign(request.inputs.size(), job{});
  std::vector<bool> runnable(jobs.size(), false);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    job& j = jobs[i];
    j.input = request.inputs[i];
    j.output = request.output ? *request.output : default_output_name(j.input);
    std::error_code ec;
    if (j.output == standard_stream) {  // standard output: no file to compare or keep
      runnable[i] = true;
      continue;
    }
    const bool taken_before =
        std::any_of(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const job& o) { return same_file(o.output, j.output); });
    if (same_file(j.input, j.output))
      j.fail(replaces_input(j.output));
    else if (taken_before)
      j.fail("the output " + shown_name(j.output) + " is also that of an earlier input");
    else if (fs::is_directory(j.output, ec))
      j.fail(shown_name(j.output) + " is a folder");
    else if (!request.force && fs::exists(fs::symlink_status(j.output, ec)))
      j.fail({file_failure::step::exists, shown_name(j.output), {}});
    else
      runnable[i] = true;
  }
  return runnable;
}

// Each input's notes and error on `err`, each movie's summary on `summary`, in the order of the
// command line; the run's status.
int report(const std::vector<job>& jobs, std::ostream& summary, std::ostream& err) {
  int status = exit_ok;
  for (const job& j : jobs) {
    const std::string input = shown_name(j.input);
    for (const std::string& note : j.notes) err << "rqv: " << input << ": " << note << '\n';
    if (j.failure) {
      err << "rqv: " << describe(*j.failure) << '\n';
      status = exit_failed;
    } else {
      summary << j.summary << '\n';
    }
  }
  return status;
}

}  // namespace

int make(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const bool terminal = &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;

  return make_showing_progress(args, out, err, terminal, std::chrono::milliseconds(100));
}

int make_showing_progress(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                          bool progress_shown, std::chrono::milliseconds redraw_interval) {
  make_request request;
  if (const auto problem = parse_make(args, request)) {
    err << "rqv: " << *problem << " (see \"rqv make --help\")\n";
    return exit_usage;
  }
  // A movie on standard output takes it: the summary goes to standard error. A movie is bytes,
  // not text: it goes to a terminal only by mistake.
  const bool movie_out = request.output && *request.output == standard_stream;
  if (movie_out && &out == &std::cout && ::isatty(STDOUT_FILENO) == 1) {
    err << "rqv: make: standard output is a terminal; -o - wants it sent to a file or a pipe\n";
    return exit_usage;
  }
  set_ffmpeg_log(request.verbose, err);
  // One budget for the decoded pictures of every job.
  memory_budget memory(request.max_memory);
  // No one block is larger than the budget, nor than 1 GiB under a smaller one, which the
  // budget refuses with its own message.
  limit_each_allocation(std::max(request.max_memory, default_max_memory));
  make_request counted = request;
  counted.decode.memory = &memory;
  remove_outputs_on_signal();

  std::vector<job> jobs;
  const std::vector<bool> runnable = plan_jobs(request, jobs);

  standard_output_files to_standard_output(out);
  std::ostream& summary = movie_out ? err : out;
  progress_bar progress(err, progress_shown && !request.quiet, jobs.size(), redraw_interval);
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(
      request.jobs > 0 ? static_cast<std::size_t>(request.jobs) : processors, jobs.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    job_runner runner(counted, progress, to_standard_output);
    for (std::size_t i = next++; i < jobs.size(); i = next++)
      if (runnable[i]) runner.run(jobs[i], i);
  };
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  }
  progress.clear();

  return report(jobs, summary, err);
}

}  // namespace rqv
