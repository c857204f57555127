#include "movie.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "files/native_files.h"
#include "verbs.h"

namespace rqv {

void draw_row(const reelquad::packed_bytes& frame, std::int32_t width, std::int32_t y, int scale,
              const std::array<std::uint8_t, 4>& palette, std::span<std::uint8_t> out) {
  auto at = out.begin();
  for (std::int32_t x = 0; x < width; ++x) {
    at = std::fill_n(at, scale, palette[level_at(frame, width, x, y)]);
  }
}

bool movie::open() {
  std::error_code ec;
  if (std::filesystem::is_directory(name_, ec)) {
    error_ = "cannot open " + shown_name(name_) + ": " +
             std::make_error_code(std::errc::is_a_directory).message();
    return false;
  }
  std::string reason;
  auto file = reelquad::native_files().open_input(name_, reason);
  if (!file) {
    error_ = "cannot open " + shown_name(name_) + ": " + reason;
    return false;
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
  error_ =
      shown_name(name_) + ": at byte " + std::to_string(f.offset) + ": " + reelquad::describe(f);
}

bool picture_file::create(const std::string& input, bool force) {
  // The output replaces whatever is under its name only once it is whole; the input itself under
  // that name (the same file, or a hard link to it) would be lost, so it is refused.
  std::error_code ec;
  if (std::filesystem::equivalent(input, name_, ec)) {
    open_reason_ = "it is the input file itself; not replaced";
    return false;
  }
  // Said before any work; the commit keeps a file that appears meanwhile all the same.
  if (!force && std::filesystem::is_regular_file(std::filesystem::symlink_status(name_, ec))) {
    open_reason_ = reelquad::exists_reason;
    return false;
  }
  file_ = reelquad::native_files().create_output(
      name_, open_reason_, force ? reelquad::if_exists::replace : reelquad::if_exists::keep);
  if (!file_) return false;
  writer_ = std::make_unique<reelquad::byte_writer>(*file_);
  return true;
}

bool picture_file::write(std::span<const std::uint8_t> bytes) {
  if (!writer_->write(bytes)) failed_ = true;
  return !failed_;
}

bool picture_file::close() {
  done_ = writer_->flush() && file_->commit();
  failed_ = !done_;
  return done_;
}

std::string picture_file::error() const {
  const std::string name = shown_name(name_);
  const std::string& reason = file_ ? file_->reason() : open_reason_;
  if (reason == reelquad::exists_reason) return name + " " + reason + " (-f replaces it)";
  if (!file_) {
    if (open_reason_ == reelquad::not_regular_reason || open_reason_.starts_with("it is the input"))
      return name + ": " + open_reason_;
    return "cannot create " + name + ": " + open_reason_;
  }
  return "cannot write " + name + ": " + reason;
}

int fail(std::ostream& err, const std::string& message) {
  err << "rqv: " << message << '\n';
  return exit_failed;
}

}  // namespace rqv
