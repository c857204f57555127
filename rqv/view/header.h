// rqv header: a movie as a C header, for firmware that plays it from flash with the portable
// decoder (player/rqv_play.h). The header holds the movie's bytes as one const array (kept in
// flash with PROGMEM on the AVR) and macros for its length in bytes, its frames, its size and
// its rate, all named after one C identifier and guarded against a second inclusion.
//
// Takes: the .rqv file, read once from front to back (so a pipe serves); the header's name, or
// none for the movie's name with .h in place of its extension; the identifier, or none for one
// made from the header's name; whether an existing header may be replaced.
// Gives: the header, put in place under its name only when whole; one line on `out` for the
// header made; "rqv: " lines on `err` for a failure (status exit_failed, nothing left behind):
// a movie the reader finds a fault in is refused, since firmware would stop at it.
// Never: holds more than one record of the movie or one line of the header, whatever the file
// declares.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rqv {

// The command line of the verb, as rqv_main's table calls it: its run, its help, whether an
// option stands on its line (command_line.h, option_stands), and its options' names for the test
// that holds the manual page and the completion to the table.
int header_main(std::string_view verb, std::span<const std::string> args, std::ostream& out,
                std::ostream& err);
std::string header_help(std::string_view verb);
bool header_option_stands(std::string_view verb, std::span<const std::string> args,
                          std::string_view option);
std::vector<std::string> header_option_names();

// The identifier a header named `file_name` (a path; only its last part counts, without its
// extension) gives its array: the name's letters, digits and underscores, every run of other
// bytes (a space, a dot, a byte of a non-ASCII letter) one underscore, none at either end;
// "movie_" before a name that starts with a digit or is a keyword of C or C++, and "movie" for a
// name with nothing left. "2 clips (café).h" gives "movie_2_clips_caf".
std::string header_identifier(std::string_view file_name);

// Whether `name` may be given as the identifier: a letter, then letters, digits and single
// underscores, not ending in one, and no keyword of C or C++.
bool good_identifier(std::string_view name);

}  // namespace rqv
