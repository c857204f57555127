#include "files/native_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <system_error>

#include "files/pending_outputs.h"
#include "files/shown_name.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace reelquad {

namespace {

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

#if !defined(_WIN32)
// The folder a name is in, as a name the system can open.
std::string folder_of(const std::string& name) {
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}
#endif

// The longest name of one entry of a folder. Checked before any work: a work file with no name,
// or one whose temporary name is shortened, would otherwise only meet the limit at the commit.
bool name_fits(const std::string& name) {
  long longest = 255;
#if !defined(_WIN32)
  errno = 0;
  const long limit = ::pathconf(folder_of(name).c_str(), _PC_NAME_MAX);
  if (limit > 0) longest = limit;
#endif
  return std::filesystem::path(name).filename().string().size() <=
         static_cast<std::size_t>(longest);
}

// A name for a work file beside `name`: the same folder, so that the rename into place never
// crosses file systems, and a leading dot and a tail that say what it is. The final name's part
// is cut short where the whole would pass 255 bytes, the usual limit on one name.
std::string temporary_name(const std::string& name, unsigned attempt) {
  static std::atomic<unsigned> serial{0};
  constexpr std::size_t longest = 255;
  const std::filesystem::path path(name);
  const std::string tail = ".part-" + std::to_string(process_id()) + '-' +
                           std::to_string(serial++) + '-' + std::to_string(attempt);
  std::string base = path.filename().string();
  const std::size_t room = longest - 1 - tail.size();
  if (base.size() > room) base.resize(room);
  return (path.parent_path() / ("." + base + tail)).string();
}

// The few calls to the system that differ between the platforms. Each returns 0 or the error.
#if defined(_WIN32)
using handle = int;

int open_named(const std::string& path, handle& fd) {
  fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
  return fd >= 0 ? 0 : (errno != 0 ? errno : EACCES);
}

int write_all(handle fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = _write(fd, bytes.data(), chunk);
    if (n <= 0) return errno != 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_all_at(handle fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ||
      _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
    return EINVAL;
  const int error = write_all(fd, bytes);
  if (_lseeki64(fd, 0, SEEK_END) < 0 && error == 0) return EIO;
  return error;
}

int close_handle(handle fd) {
  return _close(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

void remove_name(const std::string& path) {
  static_cast<void>(std::remove(path.c_str()));
}

int move_into_place(const std::string& from, const std::string& to, if_exists existing) {
  const DWORD flags = existing == if_exists::replace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (MoveFileExA(from.c_str(), to.c_str(), flags) != 0) return 0;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
}
#else
using handle = int;

int open_named(const std::string& path, handle& fd) {
  fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  return fd >= 0 ? 0 : errno;
}

int write_all(handle fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_all_at(handle fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EINVAL;
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

int close_handle(handle fd) {
  return ::close(fd) == 0 ? 0 : errno;
}

void remove_name(const std::string& path) {
  static_cast<void>(::unlink(path.c_str()));
}

// Moves `from` to `to` unless something stands there (EEXIST), in one step where the system has
// one: renameat2 with RENAME_NOREPLACE, or a link, which never replaces, then the unlink of the
// old name. Only a file system with neither (no hard links) gets a look and a rename, two steps.
int move_keeping(const std::string& from, const std::string& to) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  if (::link(from.c_str(), to.c_str()) == 0) {
    remove_name(from);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int move_into_place(const std::string& from, const std::string& to, if_exists existing) {
  if (existing == if_exists::keep) return move_keeping(from, to);
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
#endif

// Gives a work file with no name (handle open) a name: through /proc, which needs no privilege,
// or AT_EMPTY_PATH where /proc is not mounted. Never replaces: EEXIST when the name is taken.
#if defined(O_TMPFILE)
int link_unnamed(handle fd, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error != ENOENT) return error;
  if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == EEXIST ? EEXIST : error;
}
#endif

class native_output final : public output_file {
 public:
  // `work` is the temporary name of the file, empty when it has none; `slot` holds that name for
  // the signal handlers already: it was taken before the file was created, so that no signal
  // finds the file on the disk and not in the slots.
  native_output(handle fd, std::string final_name, std::string work, int slot, if_exists existing)
      : fd_(fd),
        final_(std::move(final_name)),
        work_(std::move(work)),
        slot_(slot),
        existing_(existing),
        error_{file_error::step::write, final_, 0, output_refusal::none, {}} {}
  ~native_output() override {
    if (fd_ >= 0) static_cast<void>(close_handle(fd_));
    if (!committed_ && !work_.empty()) remove_name(work_);
    pending_outputs::release(slot_);
  }
  native_output(const native_output&) = delete;
  native_output& operator=(const native_output&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return fail(EBADF);
    const int error = write_all(fd_, bytes);
    return error == 0 || fail(error);
  }

  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return fail(EBADF);
    const int error = write_all_at(fd_, offset, bytes);
    return error == 0 || fail(error);
  }

  bool commit() override {
    if (fd_ < 0 || error_.failed()) return false;
    if (existing_ == if_exists::replace && !regular_or_absent(final_)) {
      // Something other than a file was planted under the name since the output was created.
      error_.refusal = output_refusal::not_regular;
      return false;
    }
#if defined(O_TMPFILE)
    if (work_.empty()) return commit_unnamed();
#endif
    const int closed = close_handle(fd_);
    fd_ = -1;
    if (closed != 0) return fail(closed);
    const int moved = move_into_place(work_, final_, existing_);
    if (moved != 0) return fail(moved);
    committed_ = true;
    return true;
  }

  file_error error() const override {
    return error_;
  }

 private:
  // A name taken at the commit is the file kept by if_exists::keep (or planted since): the
  // layer's refusal, not the system's failure.
  bool fail(int error) {
    if (!error_.failed()) {
      if (error == EEXIST)
        error_.refusal = output_refusal::exists;
      else
        error_.code = error;
    }
    return false;
  }

#if defined(O_TMPFILE)
  // The link never replaces. To replace a file, the work file is linked under a temporary name
  // first, held for the signal handlers, and renamed over it.
  bool commit_unnamed() {
    int linked = link_unnamed(fd_, final_);
    if (linked == EEXIST && existing_ == if_exists::replace) linked = link_and_rename();
    if (linked != 0) return fail(linked);
    // The bytes are under the name now; a close that reports a lost write takes them away again.
    const int closed = close_handle(fd_);
    fd_ = -1;
    if (closed != 0) {
      remove_name(final_);
      return fail(closed);
    }
    committed_ = true;
    return true;
  }

  int link_and_rename() {
    for (unsigned attempt = 0;; ++attempt) {
      const std::string temporary = temporary_name(final_, attempt);
      const int slot = pending_outputs::hold(temporary);
      const int linked = link_unnamed(fd_, temporary);
      if (linked == 0) {
        const int renamed = move_into_place(temporary, final_, if_exists::replace);
        if (renamed != 0) remove_name(temporary);
        pending_outputs::release(slot);
        return renamed;
      }
      pending_outputs::release(slot);
      if (linked != EEXIST || attempt == 16) return linked;
    }
  }
#endif

  handle fd_;
  std::string final_;
  std::string work_;
  int slot_;
  if_exists existing_;
  file_error error_;
  bool committed_ = false;
};

// Inputs through the C library, in binary mode so that no byte is ever translated, its own
// buffering switched off: the reader above buffers already (should that fail, the library merely
// buffers twice). Closing an input cannot lose data.
class file_source final : public byte_source {
 public:
  file_source(std::FILE* file, const std::string& name)
      : file_(file), error_{file_error::step::read, name, 0, output_refusal::none, {}} {
    static_cast<void>(std::setvbuf(file_, nullptr, _IONBF, 0));
  }
  ~file_source() override { static_cast<void>(std::fclose(file_)); }
  file_source(const file_source&) = delete;
  file_source& operator=(const file_source&) = delete;

  std::size_t read_some(std::span<std::uint8_t> dest) override {
#if defined(_WIN32)
    errno = 0;
    const std::size_t n = std::fread(dest.data(), 1, dest.size(), file_);
    if (n == 0 && std::ferror(file_) != 0 && error_.code == 0)
      error_.code = errno != 0 ? errno : EIO;
    return n;
#else
    // Straight to the system: the buffering is the reader's.
    for (;;) {
      const ssize_t n = ::read(::fileno(file_), dest.data(), dest.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (error_.code == 0) error_.code = errno;
      return 0;
    }
#endif
  }
#if !defined(_WIN32)
  std::size_t read_some_then(std::span<std::uint8_t> first, std::span<std::uint8_t> then) override {
    std::array<iovec, 2> parts{iovec{first.data(), first.size()}, iovec {
                                 then.data(),
                                 then.size()
                               }};
    for (;;) {
      const ssize_t n = ::readv(::fileno(file_), parts.data(), static_cast<int>(parts.size()));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (error_.code == 0) error_.code = errno;
      return 0;
    }
  }
#endif
  file_error error() const override {
    return error_;
  }

 private:
  std::FILE* file_;
  file_error error_;
};

class native_file_system final : public file_system {
 public:
  explicit native_file_system(bool unnamed_work_files) : unnamed_(unnamed_work_files) {}

  std::unique_ptr<byte_source> open_input(const std::string& name, file_error& error) override {
    error = {file_error::step::open, name, 0, output_refusal::none, {}};
    errno = 0;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      error.code = errno != 0 ? errno : ENOENT;
      return nullptr;
    }
    // Some systems open a directory for reading and only fail at the first read, which the walk
    // would take for an empty file.
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
      static_cast<void>(std::fclose(file));
      error.code = EISDIR;
      return nullptr;
    }
    return std::make_unique<file_source>(file, name);
  }

  // A folder that does not exist or cannot be written fails here, as creating the file itself
  // would, and with the same reason.
  std::unique_ptr<output_file> create_output(const std::string& name, file_error& error,
                                             if_exists existing) override {
    error = {file_error::step::create, name, 0, output_refusal::none, {}};
    if (!regular_or_absent(name)) {
      error.refusal = output_refusal::not_regular;
      return nullptr;
    }
    if (!name_fits(name)) {
      error.code = ENAMETOOLONG;
      return nullptr;
    }
#if defined(O_TMPFILE)
    if (unnamed_) {
      const int fd = ::open(folder_of(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
      if (fd >= 0) return std::make_unique<native_output>(fd, name, "", -1, existing);
      // A file system without unnamed files, or a kernel older than them (which takes the flag
      // for a folder opened to be written), falls back on a temporary name.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error.code = errno;
        return nullptr;
      }
    }
#endif
    return create_named(name, error, existing);
  }

  std::string shown(const std::string& name) const override {
    return shown_name(name);
  }

 private:
  static std::unique_ptr<output_file> create_named(const std::string& name, file_error& failure,
                                                   if_exists existing) {
    for (unsigned attempt = 0;; ++attempt) {
      const std::string temporary = temporary_name(name, attempt);
      const int slot = pending_outputs::hold(temporary);
      handle fd = -1;
      const int error = open_named(temporary, fd);
      if (error == 0) return std::make_unique<native_output>(fd, name, temporary, slot, existing);
      pending_outputs::release(slot);
      if (error != EEXIST || attempt == 16) {
        failure.code = error;
        return nullptr;
      }
    }
  }

  [[maybe_unused]] bool unnamed_;  // read where the system has unnamed files
};

}  // namespace

file_system& native_files() {
  static native_file_system files(true);
  return files;
}

file_system& native_files_with_named_work_files() {
  static native_file_system files(false);
  return files;
}

bool standard_output_is_terminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return ::isatty(STDOUT_FILENO) == 1;
#endif
}

void remove_outputs_on_signal(std::string_view program) {
  pending_outputs::remove_on_signal(program);
}

}  // namespace reelquad
