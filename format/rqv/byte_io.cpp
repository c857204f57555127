#include "rqv/byte_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace reelquad {

namespace {

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

long process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<long>(::getpid());
#endif
}

// True when nothing is under the name, or a regular file; a symbolic link is looked at itself,
// not followed. A name that cannot be looked at passes: creating the file then fails with the
// system's own reason.
bool regular_or_absent(const std::string& name) {
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(name, ec).type();
  return ec || type == std::filesystem::file_type::not_found ||
         type == std::filesystem::file_type::regular;
}

// Inputs through the C library, in binary mode so that no byte is ever translated, its own
// buffering switched off: the reader above buffers already (should that fail, the library merely
// buffers twice). Closing an input cannot lose data.
class file_source final : public byte_source {
 public:
  explicit file_source(std::FILE* file) : file_(file) {
    static_cast<void>(std::setvbuf(file_, nullptr, _IONBF, 0));
  }
  ~file_source() override { static_cast<void>(std::fclose(file_)); }
  file_source(const file_source&) = delete;
  file_source& operator=(const file_source&) = delete;

  std::size_t read_some(std::span<std::uint8_t> dest) override {
#if defined(_WIN32)
    errno = 0;
    const std::size_t n = std::fread(dest.data(), 1, dest.size(), file_);
    if (n == 0 && std::ferror(file_) != 0 && reason_.empty())
      reason_ = system_reason(errno != 0 ? errno : EIO);
    return n;
#else
    // Straight to the system: the buffering is the reader's.
    for (;;) {
      const ssize_t n = ::read(::fileno(file_), dest.data(), dest.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (reason_.empty()) reason_ = system_reason(errno);
      return 0;
    }
#endif
  }
  bool failed() const override {
    return !reason_.empty();
  }
  std::string reason() const override {
    return reason_;
  }

 private:
  std::FILE* file_;
  std::string reason_;
};

// The temporary files of outputs not yet committed, for the signal handler to remove. The
// handler may only read what is here: a slot is filled before it is marked in use and cleared
// after, and the paths are fixed arrays, so nothing it reads is ever freed under it.
constexpr std::size_t max_pending = 64;
constexpr std::size_t max_path = 4096;
struct pending_slot {
  std::array<char, max_path> path{};
  volatile std::sig_atomic_t in_use = 0;
};
std::array<pending_slot, max_pending> pending;
// Outputs are made from several threads at once (rqv make -j); a spin lock guards the slots for a
// few instructions, and needs no thread library (the Windows build has none).
std::atomic_flag pending_lock = ATOMIC_FLAG_INIT;

class pending_guard {
 public:
  pending_guard() {
    while (pending_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~pending_guard() { pending_lock.clear(std::memory_order_release); }
  pending_guard(const pending_guard&) = delete;
  pending_guard& operator=(const pending_guard&) = delete;
};
std::array<char, 64> program_name{};

int hold_pending(const std::string& path) {
  if (path.size() >= max_path) return -1;
  const pending_guard guard;
  for (std::size_t i = 0; i < max_pending; ++i) {
    if (pending[i].in_use != 0) continue;
    std::copy(path.begin(), path.end(), pending[i].path.begin());
    pending[i].path[path.size()] = '\0';
    pending[i].in_use = 1;
    return static_cast<int>(i);
  }
  return -1;  // not removed on a signal; removed on every other path all the same
}

void release_pending(int slot) {
  if (slot < 0) return;
  const pending_guard guard;
  pending[static_cast<std::size_t>(slot)].in_use = 0;
}

void write_stderr(const char* text) {
#if defined(_WIN32)
  static_cast<void>(std::fputs(text, stderr));
#else
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
#endif
}

extern "C" void remove_pending_and_die(int signal_number) {
  for (auto& slot : pending) {
    if (slot.in_use == 0) continue;
    slot.in_use = 0;
#if defined(_WIN32)
    static_cast<void>(std::remove(slot.path.data()));
#else
    static_cast<void>(::unlink(slot.path.data()));
#endif
    write_stderr(program_name.data());
    write_stderr(": interrupted; removed the unfinished ");
    write_stderr(slot.path.data());
    write_stderr("\n");
  }
  static_cast<void>(std::signal(signal_number, SIG_DFL));
  static_cast<void>(std::raise(signal_number));
}

// A name for the temporary file beside `name`: the same folder, so that the rename into place
// never crosses file systems, and a leading dot and a tail that say what it is.
std::string temporary_name(const std::string& name, unsigned attempt) {
  static std::atomic<unsigned> serial{0};
  const std::filesystem::path path(name);
  std::string tail = ".";
  tail += path.filename().string();
  tail += ".part-";
  tail += std::to_string(process_id());
  tail += '-';
  tail += std::to_string(serial++);
  tail += '-';
  tail += std::to_string(attempt);
  return (path.parent_path() / tail).string();
}

class native_output final : public output_file {
 public:
  // `slot` holds the temporary name for the signal handler already: it was taken before the
  // file was created, so that no signal finds the file on the disk and not in the slots.
  native_output(std::FILE* file, std::string temporary, std::string final_name, int slot)
      : file_(file),
        temporary_(std::move(temporary)),
        final_name_(std::move(final_name)),
        slot_(slot) {
    static_cast<void>(std::setvbuf(file_, nullptr, _IONBF, 0));
  }
  ~native_output() override {
    if (committed_) return;
    if (file_ != nullptr) static_cast<void>(std::fclose(file_));
    static_cast<void>(std::remove(temporary_.c_str()));
    release_pending(slot_);
  }
  native_output(const native_output&) = delete;
  native_output& operator=(const native_output&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override {
    if (file_ == nullptr) return fail(EBADF);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return true;
    return fail(errno != 0 ? errno : EIO);
  }

  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (file_ == nullptr) return fail(EBADF);
    errno = 0;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
      return fail(errno != 0 ? errno : EINVAL);
    const bool written = write(bytes);
    if (std::fseek(file_, 0, SEEK_END) != 0) return fail(errno != 0 ? errno : EIO);
    return written;
  }

  bool commit() override {
    if (file_ == nullptr || !reason_.empty()) return false;
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const int flush_error = errno;
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    const int close_error = errno;
    file_ = nullptr;
    if (!flushed) return fail(flush_error != 0 ? flush_error : EIO);
    if (!closed) return fail(close_error != 0 ? close_error : EIO);
    // Another run may have planted something under the name since the output was created.
    if (!regular_or_absent(final_name_)) {
      reason_ = not_regular_reason;
      return false;
    }
    if (!replace(temporary_, final_name_)) return false;
    committed_ = true;
    release_pending(slot_);
    return true;
  }

  std::string reason() const override { return reason_; }

 private:
  bool fail(int error) {
    if (reason_.empty()) reason_ = system_reason(error);
    return false;
  }

  bool replace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    return fail(EACCES);
#else
    errno = 0;
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    return fail(errno != 0 ? errno : EIO);
#endif
  }

  std::FILE* file_;
  std::string temporary_;
  std::string final_name_;
  int slot_;
  std::string reason_;
  bool committed_ = false;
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

  std::unique_ptr<output_file> create_output(const std::string& name,
                                             std::string& reason) override {
    if (!regular_or_absent(name)) {
      reason = not_regular_reason;
      return nullptr;
    }
    // A folder that does not exist or cannot be written fails here, as creating the file itself
    // would, and with the same reason.
    for (unsigned attempt = 0;; ++attempt) {
      const std::string temporary = temporary_name(name, attempt);
      const int slot = hold_pending(temporary);
      errno = 0;
      std::FILE* file = open_new(temporary);
      const int error = errno != 0 ? errno : EACCES;
      if (file != nullptr) return std::make_unique<native_output>(file, temporary, name, slot);
      release_pending(slot);
      if (error != EEXIST || attempt == 16) {
        reason = system_reason(error);
        return nullptr;
      }
    }
  }

 private:
  // Creates a file that did not exist, readable and writable by all as the umask allows.
  static std::FILE* open_new(const std::string& path) {
#if defined(_WIN32)
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) static_cast<void>(_close(fd));
#else
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) static_cast<void>(::close(fd));
#endif
    return file;
  }
};

}  // namespace

file_system& native_files() {
  static native_file_system files;
  return files;
}

void remove_outputs_on_signal(std::string_view program) {
  const std::size_t n = std::min(program.size(), program_name.size() - 1);
  std::copy_n(program.begin(), n, program_name.begin());
  program_name[n] = '\0';
  for (const int signal_number : {
         SIGINT, SIGTERM
#if defined(SIGHUP)
             ,
             SIGHUP
#endif
       })
    static_cast<void>(std::signal(signal_number, remove_pending_and_die));
#if defined(SIGXFSZ)
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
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

std::span<const std::uint8_t> byte_reader::take(std::size_t n) {
  n = std::min(n, buffer_size);
  if (len_ - pos_ < n) {
    // Move what is left to the front and fill up behind it.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(len_), buffer_.begin());
    len_ -= pos_;
    pos_ = 0;
    while (len_ < n && !ended_) {
      const std::size_t got = source_.read_some(std::span(buffer_).subspan(len_));
      if (got == 0) ended_ = true;
      len_ += got;
    }
  }
  const std::size_t got = std::min(n, len_ - pos_);
  const auto view = std::span<const std::uint8_t>(buffer_).subspan(pos_, got);
  pos_ += got;
  consumed_ += got;
  return view;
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

}  // namespace reelquad
