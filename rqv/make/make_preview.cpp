/*
 * Records a preview as two zlib streams, the source greys and the movie's levels painted as greys,
 * then pours both as base64 into the page template. start() must succeed before the first add(),
 * since it opens both streams and sizes the frame buffer. write() comes last: it ends the streams
 * before it reads their files back, and no frame can follow.
 */
#include "rqv/make/make_preview.h"

#include <array>
#include <cstdio>
#include <vector>

#include "files/shown_name.h"
#include "rqv/byte_io.h"
#include "rqv/make/make_temporary.h"
#include "rqv/page/deflate_file.h"
#include "rqv/page/page_text.h"

namespace rqv {

namespace {

// A zlib stream of frames into an anonymous file.
struct deflated_frames {
  // Declared before the stream, which is given its handle: members are destroyed in reverse order,
  // so the file outlives the stream.
  temporary_file file;
  deflate_file stream;

  std::optional<file_failure> start() {
    if (auto failure = make_temporary_file("the preview", file)) return failure;
    if (!stream.start(file.get()))
      return file_failure{file_failure::step::write, preview_work_file, "zlib cannot start"};
    return std::nullopt;
  }
};

}  // namespace

struct preview_recorder::impl {
  picture_size size;
  reelquad::file_system* files = nullptr;
  deflated_frames source, movie;
  std::array<std::uint8_t, 4> greys{};  // what each level code shows, lightest first
  std::vector<std::uint8_t> shown;      // one frame of the movie, as greys
  std::int64_t frames = 0;
};

// Only the address of `files` is kept, so the file system must still exist when write() creates
// the page.
preview_recorder::preview_recorder(reelquad::file_system& files) : d_(std::make_unique<impl>()) {
  d_->files = &files;
}
preview_recorder::~preview_recorder() = default;

std::optional<file_failure> preview_recorder::start(picture_size size,
                                                    const std::array<std::uint8_t, 4>& greys) {
  d_->size = size;
  d_->greys = greys;
  // The buffer's length is also the pixel count that add() works with: 160 x 120 gives 19200
  // bytes, one per pixel.
  d_->shown.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  if (auto failure = d_->source.start()) return failure;
  return d_->movie.start();
}

// Both streams get the same number of pixels per frame, which keeps them in step. A `grey` shorter
// than a frame is refused before anything is counted or written; a longer one is cut to the frame.
bool preview_recorder::add(std::span<const std::uint8_t> grey,
                           const reelquad::packed_bytes& levels) {
  impl& d = *d_;
  const std::size_t pixels = d.shown.size();
  if (grey.size() < pixels) return false;
  // Each packed code is an index into the greys: with {255, 170, 85, 0}, code 2 paints 85.
  for (std::size_t i = 0; i < pixels; ++i) d.shown[i] = d.greys[reelquad::level_code(levels, i)];
  ++d.frames;
  return d.source.stream.add(grey.first(pixels)) && d.movie.stream.add(d.shown);
}

std::optional<file_failure> preview_recorder::write(const std::string& name,
                                                    const std::string& title, std::int32_t fps) {
  impl& d = *d_;
  if (!d.source.stream.finish() || !d.movie.stream.finish())
    return file_failure{file_failure::step::write, preview_work_file, {}};
  reelquad::file_error error;
  std::unique_ptr<reelquad::output_file> page =
      d.files->create_output(name, error, reelquad::if_exists::replace);
  if (!page) return failure_of(error, reelquad::shown_name(name));
  const page_out text = [&](std::string_view t) {
    return page->write(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  };
  const auto frames_base64 = [&](std::FILE* frames) {
    base64_writer base64(text);
    return copy_base64(frames, base64);
  };
  const bool ok = fill_template(preview_page(), text, [&](std::string_view place) {
    if (place == "title") return text(html_text(title));
    if (place == "facts")
      return text("{\"width\": " + std::to_string(d.size.width) + ", \"height\": " +
                  std::to_string(d.size.height) + ", \"fps\": " + std::to_string(fps) +
                  ", \"frames\": " + std::to_string(d.frames) + "}");
    if (place == "source") return frames_base64(d.source.file.get());
    if (place == "movie") return frames_base64(d.movie.file.get());
    // A place with another name is left empty and does not fail the page.
    return true;
  });
  // commit() is reached only when every place was filled, so a failed fill does not put the page
  // under its name.
  if (!ok || !page->commit()) {
    error = page->error();
    error.what = reelquad::file_error::step::write;
    return failure_of(error, reelquad::shown_name(name));
  }
  return std::nullopt;
}

}  // namespace rqv
