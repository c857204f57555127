// rqv make --preview: a page that shows the source as the encoder saw it beside the movie.
//
// Takes: each frame as it goes to the encoder (its greys, after the tone table, at the movie's
// size) and the four levels the movie shows for it; then the page's name, title, size and rate.
// Gives: one self-contained web page (preview_page.html filled in) that plays both in step, each
// set of frames compressed with zlib and inflated by the browser's own DecompressionStream, so
// that it opens from file:// with no network; or the failure.
// Never: keeps the frames in memory (they are compressed as they come into anonymous temporary
// files in TMPDIR), or leaves a half-written page under its name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/native_files.h"
#include "rqv/file_failure.h"
#include "rqv/format.h"
#include "rqv/make/make_size.h"

namespace rqv {

// The preview's temporary files (make_temporary.h) in messages.
inline constexpr const char* preview_work_file = "the temporary file of the preview";

// The page template, with places {{name}} filled in order. Made at build time from
// preview_page.html.
std::string_view preview_page();

class preview_recorder {
 public:
  // The page is written on `files`: the disk, or a test's memory.
  explicit preview_recorder(reelquad::file_system& files = reelquad::native_files());
  ~preview_recorder();
  preview_recorder(const preview_recorder&) = delete;
  preview_recorder& operator=(const preview_recorder&) = delete;

  // Makes the temporary files; the failure when it cannot (or zlib is missing). The movie's
  // levels are drawn in `greys` (lightest level first).
  std::optional<file_failure> start(picture_size size, const std::array<std::uint8_t, 4>& greys);
  // One frame: `grey` (width x height) as the encoder took it, `levels` packed as the movie holds
  // them (four codes a byte, the first in the top bits; 0 white .. 3 black).
  bool add(std::span<const std::uint8_t> grey, const reelquad::packed_bytes& levels);
  // Writes the page under `name`; the failure when it cannot.
  std::optional<file_failure> write(const std::string& name, const std::string& title,
                                    std::int32_t fps);

 private:
  struct impl;
  std::unique_ptr<impl> d_;
};

}  // namespace rqv
