// What the viewer verbs share: an open .rqv movie read with the format library's reader, the four
// greys, the drawing of one frame row, and the output file the pictures are written through.
//
// Takes: a file name; a rebuilt packed frame.
// Gives: the movie's frames one at a time, each fault as one line naming the file and the byte
// offset; rows of pixels, each pixel repeated `scale` times.
// Never: holds more than one frame of the movie, or allocates from a size the file declares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "files/native_files.h"
#include "files/shown_name.h"
#include "rqv/byte_io.h"
#include "rqv/file_failure.h"
#include "rqv/format.h"
#include "rqv/reader.h"
#include "rqv/writer.h"

namespace rqv {

// The grey each level code is drawn in: 0 white, 1 light grey, 2 dark grey, 3 black.
using reelquad::level_greys;
// The level codes themselves, for pictures that index a palette of the four greys.
inline constexpr std::array<std::uint8_t, 4> level_codes{0, 1, 2, 3};

// The level code of pixel (x, y) of a packed frame `width` pixels wide: rows of width / 4 bytes
// from the top, four pixels a byte, the leftmost in the two highest bits.
inline std::uint8_t level_at(const reelquad::packed_bytes& frame, std::int32_t width,
                             std::int32_t x, std::int32_t y) {
  return reelquad::level_code(frame, static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                         static_cast<std::size_t>(x));
}

// Row y of the frame into the first width × scale bytes of `out`, each pixel `scale` times, each
// level code c written as palette[c].
void draw_row(const reelquad::packed_bytes& frame, std::int32_t width, std::int32_t y, int scale,
              const std::array<std::uint8_t, 4>& palette, std::span<std::uint8_t> out);

// A .rqv file read from front to back, one record at a time; "-" reads standard input. Any other
// name is opened on `files`: the disk, or a test's memory.
class movie {
 public:
  explicit movie(std::string file, reelquad::file_system& files = reelquad::native_files())
      : file_(std::move(file)), name_(input_name(file_)), files_(files) {}
  movie(const movie&) = delete;
  movie& operator=(const movie&) = delete;

  // Every byte the file delivers, in order, is handed to `tap` as well: the whole file, whatever
  // the reader makes of it. Set before open().
  using byte_tap = std::function<void(std::span<const std::uint8_t>)>;
  void tap(byte_tap tap) { tap_ = std::move(tap); }
  // Opens the file and reads the file header and the stream block. On failure error() says why.
  bool open();
  // Reads the next record and rebuilds its frame; false at the end of the file, or at a fault
  // (then error() says which, and where).
  bool next_frame();
  // Reads whatever is left of the file, without looking at it, and returns the file's size.
  std::uint64_t size_to_end();

  // The name as messages give it ("standard input" for "-").
  const std::string& name() const { return name_; }
  const reelquad::rqv_stream& stream() const { return reader_->stream(); }
  const reelquad::rqv_reader& reader() const { return *reader_; }
  const reelquad::packed_bytes& frame() const { return reader_->frame(); }
  std::int64_t frames_read() const { return reader_->records_read(); }
  bool faulted() const { return failure_.has_value(); }
  // Once faulted(): "cannot open NAME: reason", or "NAME: at byte N: what is wrong there"; NAME
  // as shown_name shows it.
  const file_failure& error() const { return *failure_; }
  // What a verb that needs a frame says when there is none: the fault, or that there are none.
  file_failure no_frames() const {
    return failure_.value_or(file_failure{file_failure::step::no_frames, name_, {}});
  }

  // The records a file of this stream block holds: the frame count, or none when the count is
  // negative (the converter writes no record then).
  std::int64_t announced_frames() const;

 private:
  // Counts every byte the file delivers, so the size is known even past a fault. Its error() is
  // the file's, so that the reader tells a failed read from a file that ends too soon.
  class counting_source final : public reelquad::byte_source {
   public:
    counting_source(std::unique_ptr<reelquad::byte_source> inner, const byte_tap& tap)
        : inner_(std::move(inner)), tap_(tap) {}
    std::size_t read_some(std::span<std::uint8_t> dest) override {
      const std::size_t n = inner_->read_some(dest);
      delivered_ += n;
      if (tap_ && n != 0) tap_(dest.first(n));
      return n;
    }
    reelquad::file_error error() const override { return inner_->error(); }
    std::uint64_t delivered() const { return delivered_; }

   private:
    std::unique_ptr<reelquad::byte_source> inner_;
    const byte_tap& tap_;
    std::uint64_t delivered_ = 0;
  };

  void take_fault();

  std::string file_;
  std::string name_;
  reelquad::file_system& files_;
  byte_tap tap_;
  std::unique_ptr<counting_source> source_;
  std::unique_ptr<reelquad::rqv_reader> reader_;
  std::optional<file_failure> failure_;
};

// An output file written through the project's byte layer: buffered, every write checked, and
// removed when it could not be written whole. Named "-", the bytes go to `standard_output`
// instead, as they come: a pipe cannot take back what it was given, so a failure there leaves
// whatever got through.
class picture_file {
 public:
  // The file is written on `files`: the disk, or a test's memory.
  picture_file(std::string name, std::ostream& standard_output,
               reelquad::file_system& files = reelquad::native_files())
      : name_(std::move(name)), standard_output_(standard_output), files_(files) {}
  picture_file(const picture_file&) = delete;
  picture_file& operator=(const picture_file&) = delete;
  // Creates the file, to be put in place by close(); refused when it would replace `input`, and,
  // unless `force`, when a file stands under the name, now or when it is put in place. On failure
  // error() says why. Destroyed before close() succeeded, it leaves nothing behind.
  bool create(const std::string& input, bool force);
  bool write(std::span<const std::uint8_t> bytes);
  // Flushes and closes; true when every byte reached the file.
  bool close();

  // The name as messages give it ("standard output" for "-").
  std::string name() const { return output_name(name_); }
  bool to_standard_output() const { return name_ == standard_stream; }
  // True once a write, the flush or the close failed.
  bool failed() const { return failed_; }
  // Once create() or failed(): why the file could not be created (it exists, it is the input,
  // the system's reason) or written.
  file_failure error() const;

 private:
  bool write_standard_output(std::span<const std::uint8_t> bytes);

  std::string name_;
  std::ostream& standard_output_;
  reelquad::file_system& files_;
  std::optional<file_failure> refused_;  // by create()
  int standard_output_error_ = 0;        // errno when a write to standard output failed
  std::unique_ptr<reelquad::output_file> file_;
  std::unique_ptr<reelquad::byte_writer> writer_;
  bool failed_ = false;
  bool done_ = false;
};

// A file name as every message shows it (files/shown_name.h).
using reelquad::shown_name;

// Prints "rqv: " and the message as one line on `err`; returns exit_failed.
int fail(std::ostream& err, const std::string& message);
// The same for a failure, and what follows from it ("; the GIF holds the 3 frames before it").
int fail(std::ostream& err, const file_failure& failure, const std::string& then = {});

}  // namespace rqv
