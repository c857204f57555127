#include "rqv/make/make_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include "files/shown_name.h"
#include "rqv/file_failure.h"
#include "rqv/make/make_input.h"
#include "rqv/make/make_processors.h"
#include "rqv/make/make_relay.h"
#include "rqv/make/make_summary.h"
#include "rqv/make/make_temporary.h"
#include "rqv/make/make_tone.h"

namespace rqv {

using reelquad::shown_name;

void job_runner::run(job& j, std::size_t index) {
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

void job_runner::run_one(job& j) {
  auto input = std::make_unique<file_input>();
  if (auto failure = input->open(j.input)) {
    j.fail_opening(std::move(*failure));
    return;
  }
  // The output is compared with the file actually open, whatever its name.
  struct stat out_stat {};
  if (j.output != standard_stream && ::stat(j.output.c_str(), &out_stat) == 0 &&
      input->is_file(out_stat.st_dev, out_stat.st_ino)) {
    j.refuse_output(job_failure::kind::replaces_input);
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
    j.fail(decoder.failure());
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

bool job_runner::spool_clip(job& j, grey_decoder& decoder, std::FILE* spool, passes_state& state) {
  state.passes = request_.max_size ? 0 : 2;
  state.planned = request_.max_size ? 2 + planned_search_passes : 2;
  spool_writer writer(spool, state.frame.size());
  const auto spooled = [&](bool repeated) {
    if (writer.add(state.frame, repeated)) return true;
    j.fail(system_failure(file_failure::step::write, spool_file, errno));
    return false;
  };
  while (decoder.next(state.frame)) {
    if (!spooled(decoder.repeated())) return false;
    const std::int64_t frames = writer.frames();
    progress_.update(index_, frames, state.planned * std::max(expected_, frames), frames, 1,
                     state.passes, 0);
  }
  if (decoder.failed()) {
    j.fail(decoder.failure());
    return false;
  }
  if (writer.frames() == 1)
    for (std::int64_t k = 1; k < still_frames(decoder.facts()); ++k)
      if (!spooled(true)) return false;
  if (!writer.finish()) {
    j.fail(system_failure(file_failure::step::write, spool_file, errno));
    return false;
  }
  const std::int64_t frames = writer.frames();
  spooled_clip& clip = state.clip.emplace(spool, frames, state.frame.size());
  // Pass 1 was the decoding; each replay is the next.
  clip.on_frame([this, &state, frames](int replays, std::int64_t read) {
    const int pass = 1 + replays;
    const std::int64_t total = state.passes > 0 ? state.passes : std::max(state.planned, pass + 1);
    progress_.update(index_, frames * (pass - 1) + read, frames * total, frames, pass, state.passes,
                     bytes_, static_cast<std::uint64_t>(state.trial_bytes));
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

bool job_runner::fit_budget(job& j, const clip_facts& facts, passes_state& state) {
  spooled_clip& clip = *state.clip;
  const fit_request wanted{
      {facts.size, facts.fps}, clip.frames(),
      request_.decode.fps > 0, request_.decode.size.has_value(),
      request_.min_fps,        request_.min_size.value_or(picture_size{}),
      *request_.max_size,      request_.screen_greys.value_or(reelquad::level_greys)};
  const fit_result fit =
      fit_always(clip, wanted, [&](std::int64_t bytes) { state.trial_bytes = bytes; });
  state.trial_bytes = 0;
  if (fit.result == reelquad::budget_result::outcome::over_budget) {
    j.fail(job_failure::kind::over_budget, over_budget(*request_.max_size, fit, facts));
    return false;
  }
  if (fit.result != reelquad::budget_result::outcome::fits) {
    j.fail(clip.unreadable());
    return false;
  }
  state.quality = fit.quality;
  state.setting = fit.setting;
  if (state.setting != wanted.made)
    state.fit_note = fitted_text(*request_.max_size, state.setting, facts, state.quality);
  state.passes = 2 + clip.replays();  // and the replay that writes the movie
  return true;
}

void job_runner::write_movie(job& j, grey_decoder& decoder, passes_state& state) {
  const clip_facts& facts = decoder.facts();
  const movie_setting& setting = state.setting;
  const bool piped = j.output == standard_stream;
  movie_writer writer(setting.size, setting.fps, request_.mapping, state.quality,
                      piped ? to_standard_output_ : reelquad::native_files(),
                      request_.screen_greys.value_or(reelquad::level_greys));
  if (!writer.create(piped ? standard_output_name : j.output,
                     request_.force ? reelquad::if_exists::replace : reelquad::if_exists::keep)) {
    j.fail_movie(writer.failure(), writer.error());
    return;
  }
  std::optional<preview_recorder> preview;
  if (request_.preview) {
    if (auto failure = preview.emplace().start(
            setting.size, request_.screen_greys.value_or(reelquad::level_greys))) {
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
  if (!facts.not_turned.empty()) j.notes.push_back(facts.not_turned);
  if (!state.fit_note.empty()) j.notes.push_back(state.fit_note);
  if (request_.verbose) {
    // What the decoder did, for the curious and for bench/make_compare.sh.
    const picture_counts counts = decoder.counts();
    j.notes.push_back("pictures: " + std::to_string(counts.decoded) + " decoded, " +
                      std::to_string(counts.skipped) + " passed over, " +
                      std::to_string(counts.shown) + " shown");
  }
  if (!ok) {
    if (!j.failure && preview_failed_) j.fail({file_failure::step::write, preview_work_file, {}});
    if (!j.failure && decoder.failed()) j.fail(decoder.failure());
    if (!j.failure) j.fail_movie(writer.failure(), writer.error());
    return;
  }
  if (writer.frames() == 0) {
    j.fail(job_failure::kind::no_pictures, no_pictures(request_, facts));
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
    if (writer.refusal() == reelquad::output_refusal::exists)
      j.fail({file_failure::step::exists, shown_name(j.output), {}});
    else
      j.fail_movie(writer.failure(), writer.error());
    return;
  }
  bytes_ = writer.bytes();
  j.summary = summary_line(
      request_, facts,
      {j.output, writer.bytes(), writer.frames(), setting, state.quality, decoder.damaged()});
}

bool job_runner::record(const movie_writer& writer, std::span<const std::uint8_t> frame) {
  if (preview_ == nullptr || preview_->add(frame, writer.last_levels())) return true;
  preview_failed_ = true;
  return false;
}

bool job_runner::one_pass(grey_decoder& decoder, movie_writer& writer,
                          std::vector<std::uint8_t>& frame) {
  const tone_table table = make_tone_table(request_.tone, {});
  const bool identity = is_identity(table);
  std::vector<std::uint8_t> first;  // the picture of a still, held over its duration
  // One frame mapped and written; false when that failed.
  const auto take = [&](std::span<std::uint8_t> grey) {
    if (!identity) apply_tone(table, grey);
    if (!writer.add_frame(grey) || !record(writer, grey)) return false;
    if (writer.frames() == 1) first.assign(grey.begin(), grey.end());
    bytes_ = writer.bytes();
    progress_.update(index_, writer.frames(), std::max(expected_, writer.frames()), writer.frames(),
                     1, 1, bytes_);
    return true;
  };
  bool written = true;
  if (usable_processors() <= 1) {
    // On one processor a second thread gains nothing and costs a hand-over and a switch a frame.
    while (written && decoder.next(frame)) written = take(frame);
  } else {
    // The decoder (and its scaling) on a thread of its own, a frame ahead of the mapping and the
    // writing here; the frames come in order, so the movie is the same as on one thread.
    frame_relay relay(frame.size());
    std::thread decoding([&] {
      for (std::span<std::uint8_t> slot; !(slot = relay.to_fill()).empty(); relay.filled())
        if (!decoder.next(slot)) break;
      relay.finish();
    });
    for (std::span<std::uint8_t> grey; !(grey = relay.to_take()).empty(); relay.taken()) {
      if (!take(grey)) {
        written = false;
        break;
      }
    }
    relay.stop();
    decoding.join();
  }
  if (!written || decoder.failed()) return false;
  if (writer.frames() == 1)
    for (std::int64_t k = 1; k < still_frames(decoder.facts()); ++k)
      if (!writer.add_frame(first) || !record(writer, first)) return false;
  return true;
}

std::int64_t job_runner::still_frames(const clip_facts& facts) const {
  // A single picture (a JPEG, a PNG, a GIF of one frame) shows for --duration at the movie's
  // rate; without --duration it is a movie of one frame.
  if (!request_.decode.duration_us) return 1;
  const std::int64_t duration =
      std::min(*request_.decode.duration_us, request_.decode.max_length_us);
  return std::max<std::int64_t>(1, (duration * facts.fps + 500'000) / 1'000'000);
}

bool job_runner::replay(resampled_clip& clip, const spooled_clip& spool, movie_writer& writer,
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

}  // namespace rqv
