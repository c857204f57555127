// rqv play: the player (frames, pace, keys) over play_terminal, and the real terminal.
//
// The frames come from the file read forwards; going back reads it again from its start, which
// for a movie of 160 x 100 costs microseconds a frame. Frame k of a lap is due k / rate seconds
// after the lap began, on the terminal's clock, and the player waits for a key until then.
#include "rqv/view/play.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rqv/view/movie.h"
#include "rqv/view/verbs.h"

namespace rqv {

namespace {

// The movie's frames, any of them on request.
class frame_reader {
 public:
  explicit frame_reader(std::string file) : file_(std::move(file)) {}
  // Reads the whole movie once: the frames up to the end or to a fault.
  bool open(std::ostream& err) {
    if (!restart()) {
      fail(err, movie_->error());
      return false;
    }
    while (movie_->next_frame()) {
    }
    count_ = movie_->frames_read();
    if (movie_->faulted()) fault_ = movie_->error();
    if (count_ == 0) {
      fail(err, movie_->no_frames());
      return false;
    }
    return restart() && seek(0);
  }
  // Frame k, 0 <= k < count().
  bool seek(std::int64_t k) {
    if (k < movie_->frames_read() - 1 && !restart()) return false;
    while (movie_->frames_read() - 1 < k)
      if (!movie_->next_frame()) return false;
    return true;
  }
  const reelquad::packed_bytes& frame() const { return movie_->frame(); }
  const reelquad::rqv_stream& stream() const { return movie_->stream(); }
  std::int64_t count() const { return count_; }
  const std::optional<file_failure>& fault() const { return fault_; }

 private:
  bool restart() {
    movie_ = std::make_unique<movie>(file_);
    return movie_->open();
  }

  std::string file_;
  std::unique_ptr<movie> movie_;
  std::int64_t count_ = 0;
  std::optional<file_failure> fault_;
};

// "1:02.40": frames at the rate as minutes, seconds and hundredths.
std::string clock_text(std::int64_t frames, std::int64_t rate) {
  const std::int64_t hundredths = frames * 100 / rate;
  const std::int64_t seconds = hundredths / 100;
  char text[48];
  static_cast<void>(std::snprintf(
      text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(seconds / 60),
      static_cast<long long>(seconds % 60), static_cast<long long>(hundredths % 100)));
  return text;
}

// The status line's parts, two blanks apart, as many of them as the terminal's width holds (a
// part cut short would mislead: "1 / 2" of 270): a line that wrapped would scroll the picture
// up. Every character of the parts takes one column.
std::string status_line(std::span<const std::string> parts, int columns) {
  const auto width = [](std::string_view text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  std::string line;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    const std::string next = line.empty() ? part : line + "  " + part;
    if (width(next) > columns) break;
    line = next;
  }
  return line;
}

// The escape sequence that sets the foreground (38) or background (48) to a grey.
std::string grey_colour(int layer, std::uint8_t grey, bool true_colour) {
  if (true_colour) {
    const std::string g = std::to_string(grey);
    return "\x1b[" + std::to_string(layer) + ";2;" + g + ";" + g + ";" + g + "m";
  }
  // The 256-colour greys: 16 black, 231 white, and 232 to 255 for 8, 18, ..., 238.
  int index = 16;
  if (grey >= 243)
    index = 231;
  else if (grey >= 4)
    index = 232 + std::min(23, (grey - 3) / 10);
  return "\x1b[" + std::to_string(layer) + ";5;" + std::to_string(index) + "m";
}

// The frame as rows of upper half blocks, from the top left of the screen, every `step`-th
// pixel across and down so that it fits in `cells` (the last row of cells is the status line's).
std::string draw_frame(const frame_reader& frames, const std::array<std::uint8_t, 4>& greys,
                       std::array<int, 2> cells, bool true_colour) {
  const reelquad::rqv_stream& s = frames.stream();
  int step = 1;
  while (step < 16 && (s.width / step > cells[0] ||
                       (s.height + 2 * step - 1) / (2 * step) > std::max(1, cells[1] - 1)))
    ++step;
  std::string text = "\x1b[H";
  for (std::int32_t y = 0; y < s.height; y += 2 * step) {
    int fg = -1, bg = -1;
    for (std::int32_t x = 0; x < s.width && x / step < cells[0]; x += step) {
      const int top = greys[level_at(frames.frame(), s.width, x, y)];
      const int bottom =
          y + step < s.height ? greys[level_at(frames.frame(), s.width, x, y + step)] : 0;
      if (top != fg) text += grey_colour(38, static_cast<std::uint8_t>(fg = top), true_colour);
      if (bottom != bg)
        text += grey_colour(48, static_cast<std::uint8_t>(bg = bottom), true_colour);
      text += "\u2580";
    }
    text += "\x1b[0m\x1b[K\r\n";
  }
  return text;
}

class player {
 public:
  player(frame_reader& frames, const std::array<std::uint8_t, 4>& greys, play_terminal& terminal)
      : frames_(frames),
        greys_(greys),
        terminal_(terminal),
        rate_(frames.stream().frame_rate != 0 ? frames.stream().frame_rate : 10) {}

  void run() {
    play_from(0);
    for (;;) {
      std::optional<std::int64_t> until;
      if (playing_) until = lap_start_ + (shown_ + 1) * 1000 / rate_;
      const std::optional<play_key> key = terminal_.wait(until);
      if (!key) {
        if (!playing_) return;  // no more keys will come
        catch_up();
        continue;
      }
      if (*key == play_key::quit) return;
      act(*key);
    }
  }

 private:
  void act(play_key key) {
    const std::int64_t count = frames_.count();
    switch (key) {
      case play_key::play_pause:
        if (playing_)
          playing_ = false, show(shown_);
        else
          play_from(shown_);
        break;
      case play_key::back:
        go((shown_ + count - 1) % count);
        break;
      case play_key::forward:
        go((shown_ + 1) % count);
        break;
      case play_key::first:
        go(0);
        break;
      case play_key::last:
        go(count - 1);
        break;
      case play_key::redraw:
        terminal_.write("\x1b[2J");
        show(shown_);
        break;
      case play_key::quit:
        break;
    }
  }
  void go(std::int64_t k) {
    playing_ = false;
    show(k);
  }
  void play_from(std::int64_t k) {
    playing_ = true;
    lap_start_ = terminal_.now() - k * 1000 / rate_;
    show(k);
  }
  // Shows the frame due now, starting a new lap past the last.
  void catch_up() {
    std::int64_t due = (terminal_.now() - lap_start_) * rate_ / 1000;
    if (due >= frames_.count()) {
      const std::int64_t laps = due / frames_.count();
      lap_start_ += laps * frames_.count() * 1000 / rate_;
      due -= laps * frames_.count();
    }
    show(due);
  }
  void show(std::int64_t k) {
    if (!frames_.seek(k)) return;
    shown_ = k;
    const std::array<int, 2> cells = terminal_.size();
    std::string text = draw_frame(frames_, greys_, cells, terminal_.true_colour());
    const std::string parts[] = {std::to_string(k + 1) + " / " + std::to_string(frames_.count()),
                                 clock_text(k, rate_) + " / " + clock_text(frames_.count(), rate_),
                                 playing_ ? "playing" : "paused ",
                                 "space play/pause, \u2190 \u2192 step, Home End, q quit",
                                 frames_.fault() ? "(the movie stops at a fault)" : ""};
    text += "\x1b[0m" + status_line(parts, cells[0]);
    terminal_.write(text + "\x1b[K");
  }

  frame_reader& frames_;
  std::array<std::uint8_t, 4> greys_;
  play_terminal& terminal_;
  std::int64_t rate_;
  std::int64_t shown_ = 0;
  std::int64_t lap_start_ = 0;
  bool playing_ = false;
};

}  // namespace

int play(const std::string& file, const std::array<std::uint8_t, 4>& greys, play_terminal& terminal,
         std::ostream& err) {
  frame_reader frames(file);
  if (!frames.open(err)) return exit_failed;
  player(frames, greys, terminal).run();
  if (frames.fault())
    err << "rqv: warning: " << describe(*frames.fault()) << "; played the " << frames.count()
        << (frames.count() == 1 ? " frame" : " frames") << " before it\n";
  return exit_ok;
}

}  // namespace rqv
