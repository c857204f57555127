#include "rqv/view/movie.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "files/native_files.h"
#include "rqv/view/verbs.h"

namespace rqv {

namespace {

// Standard input, read straight from its descriptor: the reader above buffers, and nothing else
// in the program reads it. It is left open, as it was found.
class standard_input final : public reelquad::byte_source {
 public:
  std::size_t read_some(std::span<std::uint8_t> dest) override {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, dest.data(), dest.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (error_.code == 0) error_.code = errno;
      return 0;
    }
  }
  reelquad::file_error error() const override { return error_; }

 private:
  reelquad::file_error error_{reelquad::file_error::step::read,
                              std::string(standard_stream),
                              0,
                              reelquad::output_refusal::none,
                              {}};
};

}  // namespace

void draw_row(const reelquad::packed_bytes& frame, std::int32_t width, std::int32_t y, int scale,
              const std::array<std::uint8_t, 4>& palette, std::span<std::uint8_t> out) {
  auto at = out.begin();
  for (std::int32_t x = 0; x < width; ++x) {
    at = std::fill_n(at, scale, palette[level_at(frame, width, x, y)]);
  }
}

bool movie::open() {
  std::unique_ptr<reelquad::byte_source> file;
  if (file_ == standard_stream) {
    file = std::make_unique<standard_input>();
  } else {
    std::error_code ec;
    if (std::filesystem::is_directory(file_, ec)) {
      failure_ = system_failure(file_failure::step::open, name_, EISDIR);
      return false;
    }
    reelquad::file_error error;
    file = files_.open_input(file_, error);
    if (!file) {
      failure_ = failure_of(error, name_);
      return false;
    }
  }
  source_ = std::make_unique<counting_source>(std::move(file), tap_);
  reader_ = std::make_unique<reelquad::rqv_reader>(*source_);
  if (!reader_->read_headers()) {
    take_fault();
    return false;
  }
  return true;
}

bool movie::next_frame() {
  if (reader_->next_frame()) return true;
  if (reader_->fault()) take_fault();
  return false;
}

std::uint64_t movie::size_to_end() {
  // Whatever the reader holds in its buffer has been delivered already; drain the rest.
  std::array<std::uint8_t, 4096> scratch;
  while (source_->read_some(scratch) != 0) {
  }
  return source_->delivered();
}

std::int64_t movie::announced_frames() const {
  return std::max<std::int64_t>(stream().frame_count, 0);
}

void movie::take_fault() {
  const reelquad::rqv_fault& f = *reader_->fault();
  failure_ = file_failure{file_failure::step::fault, name_,
                          "at byte " + std::to_string(f.offset) + ": " + reelquad::describe(f)};
}

bool picture_file::create(const std::string& input, bool force) {
  if (to_standard_output()) return true;
  // The output replaces whatever is under its name only once it is whole; the input itself under
  // that name (the same file, or a hard link to it) would be lost, so it is refused.
  std::error_code ec;
  if (input != standard_stream && std::filesystem::equivalent(input, name_, ec)) {
    refused_ = file_failure{file_failure::step::is_input, name(), {}};
    return false;
  }
  // Said before any work; the commit keeps a file that appears meanwhile all the same.
  if (!force && std::filesystem::is_regular_file(std::filesystem::symlink_status(name_, ec))) {
    refused_ = file_failure{file_failure::step::exists, name(), {}};
    return false;
  }
  reelquad::file_error error;
  file_ = files_.create_output(name_, error,
                               force ? reelquad::if_exists::replace : reelquad::if_exists::keep);
  if (!file_) {
    refused_ = failure_of(error, name());
    return false;
  }
  writer_ = std::make_unique<reelquad::byte_writer>(*file_);
  return true;
}

bool picture_file::write(std::span<const std::uint8_t> bytes) {
  if (to_standard_output()) return write_standard_output(bytes);
  if (!writer_->write(bytes)) failed_ = true;
  return !failed_;
}

bool picture_file::write_standard_output(std::span<const std::uint8_t> bytes) {
  errno = 0;
  if (!failed_ && !standard_output_.write(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<std::streamsize>(bytes.size()))) {
    failed_ = true;
    standard_output_error_ = errno;
  }
  return !failed_;
}

bool picture_file::close() {
  if (to_standard_output()) {
    errno = 0;
    done_ = !failed_ && standard_output_.flush().good();
    if (!failed_ && !done_) standard_output_error_ = errno;
  } else {
    done_ = writer_->flush() && file_->commit();
  }
  failed_ = !done_;
  return done_;
}

file_failure picture_file::error() const {
  if (to_standard_output())
    return system_failure(file_failure::step::write, name(), standard_output_error_);
  if (refused_) return *refused_;
  if (!file_) return {file_failure::step::write, name(), {}};
  // A failed commit is a failed write, whatever the file layer was doing.
  reelquad::file_error error = file_->error();
  error.what = reelquad::file_error::step::write;
  return failure_of(error, name());
}

int fail(std::ostream& err, const std::string& message) {
  err << "rqv: " << message << '\n';
  return exit_failed;
}

int fail(std::ostream& err, const file_failure& failure, const std::string& then) {
  return fail(err, describe(failure) + then);
}

}  // namespace rqv
