#include "byte_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace reelquad {

namespace {

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

// Files through the C library, in binary mode so that no byte is ever translated. The library's
// own buffering is switched off: the reader and the writer above buffer already (should that
// fail, the library merely buffers twice). Closing an input cannot lose data; closing an output
// is checked in close(), and the destructor only closes one abandoned after a failure.
class file_source final : public byte_source {
 public:
  explicit file_source(std::FILE* file) : file_(file) {
    static_cast<void>(std::setvbuf(file_, nullptr, _IONBF, 0));
  }
  ~file_source() override { static_cast<void>(std::fclose(file_)); }
  file_source(const file_source&) = delete;
  file_source& operator=(const file_source&) = delete;

  std::size_t read_some(std::span<std::uint8_t> dest) override {
    return std::fread(dest.data(), 1, dest.size(), file_);
  }

 private:
  std::FILE* file_;
};

class file_sink final : public byte_sink {
 public:
  explicit file_sink(std::FILE* file) : file_(file) {
    static_cast<void>(std::setvbuf(file_, nullptr, _IONBF, 0));
  }
  ~file_sink() override {
    if (file_ != nullptr) static_cast<void>(std::fclose(file_));
  }
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override {
    if (file_ == nullptr) return fail(EBADF);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return true;
    return fail(errno != 0 ? errno : EIO);
  }

  bool close() override {
    if (file_ == nullptr) return reason_.empty();
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const int flush_error = errno;
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    const int close_error = errno;
    file_ = nullptr;
    if (!flushed) return fail(flush_error != 0 ? flush_error : EIO);
    if (!closed) return fail(close_error != 0 ? close_error : EIO);
    return true;
  }

  std::string reason() const override { return reason_; }

 private:
  bool fail(int error) {
    if (reason_.empty()) reason_ = system_reason(error);
    return false;
  }

  std::FILE* file_;
  std::string reason_;
};

class native_file_system final : public file_system {
 public:
  std::unique_ptr<byte_source> open_input(const std::string& name, std::string& reason) override {
    errno = 0;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      reason = system_reason(errno != 0 ? errno : ENOENT);
      return nullptr;
    }
    // Some systems open a directory for reading and only fail at the first read, which the walk
    // would take for an empty file.
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
      static_cast<void>(std::fclose(file));
      reason = system_reason(EISDIR);
      return nullptr;
    }
    return std::make_unique<file_source>(file);
  }

  std::unique_ptr<byte_sink> create_output(const std::string& name, std::string& reason) override {
    errno = 0;
    std::FILE* file = std::fopen(name.c_str(), "w+b");
    if (file == nullptr) {
      reason = system_reason(errno != 0 ? errno : EACCES);
      return nullptr;
    }
    return std::make_unique<file_sink>(file);
  }

  void remove_incomplete_output(const std::string& name) override {
    std::error_code ec;
    if (std::filesystem::symlink_status(name, ec).type() == std::filesystem::file_type::regular)
      std::filesystem::remove(name, ec);
  }
};

}  // namespace

file_system& native_files() {
  static native_file_system files;
  return files;
}

std::size_t memory_source::read_some(std::span<std::uint8_t> dest) {
  const std::size_t n = std::min(dest.size(), bytes_.size() - pos_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest.begin());
  pos_ += n;
  return n;
}

bool byte_reader::refill() {
  pos_ = 0;
  len_ = 0;
  if (ended_) return false;
  len_ = source_.read_some(buffer_);
  if (len_ == 0) ended_ = true;
  return len_ != 0;
}

std::size_t byte_reader::read_exactly(std::span<std::uint8_t> dest) {
  std::size_t done = 0;
  while (done < dest.size()) {
    if (pos_ == len_) {
      // A large read goes straight into its destination; the buffer serves the small ones.
      if (dest.size() - done >= buffer_size && !ended_) {
        const std::size_t n = source_.read_some(dest.subspan(done));
        if (n == 0) {
          ended_ = true;
          break;
        }
        done += n;
        continue;
      }
      if (!refill()) break;
    }
    const std::size_t n = std::min(dest.size() - done, len_ - pos_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_), n,
                dest.begin() + static_cast<std::ptrdiff_t>(done));
    pos_ += n;
    done += n;
  }
  consumed_ += done;
  return done;
}

std::uint64_t byte_reader::skip(std::uint64_t n) {
  std::uint64_t done = 0;
  while (done < n) {
    if (pos_ == len_ && !refill()) break;
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - done, len_ - pos_));
    pos_ += step;
    done += step;
  }
  consumed_ += done;
  return done;
}

bool byte_writer::write(std::span<const std::uint8_t> bytes) {
  // The buffer is filled to the brim before it is handed on, so the file receives whole blocks
  // of 4096 bytes and one last, shorter block at the final flush.
  while (!failed_ && !bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), buffer_size - len_);
    std::copy_n(bytes.begin(), n, buffer_.begin() + static_cast<std::ptrdiff_t>(len_));
    len_ += n;
    bytes = bytes.subspan(n);
    if (len_ == buffer_size) flush();
  }
  return !failed_;
}

bool byte_writer::flush() {
  if (failed_) return false;
  if (len_ != 0) {
    failed_ = !sink_.write(std::span(buffer_).first(len_));
    len_ = 0;
  }
  return !failed_;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace reelquad
