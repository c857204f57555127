// rqv play: a movie played in a terminal, for people on a remote shell who cannot open a page.
//
// Takes: the .rqv file ("-" for standard input), the greys to paint the levels in, and the
// terminal: its size, its keys and a clock, behind play_terminal, so that the player's pace and
// keys can be driven by a test.
// Gives: the movie at its frame rate (10 frames per second when it gives 0), looping, two movie
// rows to a character cell (the upper half block, its foreground the upper pixel and its
// background the lower one, in 24-bit colour or the 256-colour greys), a status line with the
// frame, the time and the keys; space plays and pauses, the arrows step one frame, Home and End
// go to the first and the last, q or Escape quits. A fault part-way plays the frames before it.
// Never: holds more than one frame of the movie: a step back reads the file again from its
// start (standard input is first copied to an unnamed temporary file for that).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace rqv {

enum class play_key { play_pause, back, forward, first, last, quit, redraw };

// What the player needs of a terminal. The real one is the process's own (play_main below).
class play_terminal {
 public:
  virtual ~play_terminal() = default;
  // Milliseconds on the terminal's clock, from any start.
  virtual std::int64_t now() = 0;
  // Waits for a key until the clock reads `until` (forever for nothing); nothing at that time.
  virtual std::optional<play_key> wait(std::optional<std::int64_t> until) = 0;
  virtual void write(std::string_view text) = 0;
  // Character cells across and down.
  virtual std::array<int, 2> size() = 0;
  // True for 24-bit colour, false for the 256-colour greys.
  virtual bool true_colour() = 0;
};

// Plays the movie on `terminal` until q (or the end of its keys); status exit_ok, or exit_failed
// with one "rqv: " line on `err` for a movie that cannot be read or has no frame.
int play(const std::string& file, const std::array<std::uint8_t, 4>& greys, play_terminal& terminal,
         std::ostream& err);

// rqv play FILE: on the process's own terminal, set up for it and put back as it was on every
// way out (q, an error, SIGINT, SIGTERM, SIGHUP; SIGTSTP puts it back before the stop and
// SIGCONT sets it up again). Refused with status exit_failed when standard output is not a
// terminal.
int play_main(const std::string& file, const std::array<std::uint8_t, 4>& greys, std::ostream& err);

}  // namespace rqv
