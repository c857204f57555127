// The checks of rqv make's command line: each option's value read (a time, a number of bytes, a
// picture size, a number), and the command line taken whole, the arguments through the option
// table (make_options.h) and then the checks that concern more than one option or the inputs
// together.
//
// Takes: an option's value as given; the arguments after "make".
// Gives: the value, or nothing when it is not one; the request, or the first usage problem as
// one phrase ("make: no INPUT given").
// Never: opens a file: whether the inputs exist is the conversion's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rqv/make/make_size.h"

namespace rqv {

struct make_request;

// A number as written, finite; nothing for anything else.
std::optional<double> option_number(std::string_view text);
// A number of bytes, whole, with an optional K (1024) or M (1048576), or G (1073741824) where
// `giga` allows it.
std::optional<std::int64_t> byte_count(std::string_view text, bool giga);
// A time as seconds ("12", "2.5") or [hh:]mm:ss[.fraction] ("1:30", "0:01:02.5"), in
// microseconds; nothing when it is not one.
std::optional<std::int64_t> parse_time(std::string_view text);
// A time for a message, to the tenth: "0:10.0", "1:30.5", "1:02:03.0".
std::string time_text(std::int64_t us);
// WxH, W, Wx or xH: W a multiple of 4 from 4 to 160, H from 1 to 100; a side left out is 0, to
// follow the picture's shape.
std::optional<picture_size> size_text(std::string_view v);

// Parses the arguments after "make" into `request`; the first usage problem as one phrase
// ("make: no INPUT given"), nothing when there is none.
std::optional<std::string> parse_make(std::span<const std::string> args, make_request& request);

}  // namespace rqv
