// rqv html: a movie as one web page that plays it, with nothing else needed: the movie's bytes
// and the WebAssembly build of the portable decoder (player/) are inlined in base64, with a few
// lines of plain JavaScript that feed the decoder and paint a canvas.
//
// Takes: the .rqv file, read once from front to back (so a pipe serves), the page's name, or
// none for the movie's name with .html in place of its extension, and whether an existing page
// may be replaced.
// Gives: the page, put in place under its name only when whole (files/native_files.h); one line
// on `out` for the page made; "rqv: " lines on `err` for a failure (status exit_failed, nothing
// left behind) or for a fault part-way through the movie, which the page shows after the frames
// before it (status exit_ok).
// Never: holds more than one record of the movie, or more than a line of the page, whatever
// the file declares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "files/native_files.h"

namespace rqv {

// `greys` are those the page paints levels 0 to 3 in. The page is written on `files`.
int html(const std::string& file, const std::optional<std::string>& html_file, bool force,
         const std::array<std::uint8_t, 4>& greys, std::ostream& out, std::ostream& err,
         reelquad::file_system& files = reelquad::native_files());

}  // namespace rqv
