#include "rqv/make/make_stdout.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <span>

#include "rqv/file_failure.h"

namespace rqv {

namespace {

class copied_out final : public reelquad::output_file {
 public:
  copied_out(int fd, std::ostream& out) : fd_(fd), out_(out) {}
  ~copied_out() override {
    if (fd_ >= 0) static_cast<void>(::close(fd_));
  }
  copied_out(const copied_out&) = delete;
  copied_out& operator=(const copied_out&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(errno);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    const auto n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    return n == static_cast<ssize_t>(bytes.size()) || fail(errno);
  }

  // The whole movie, from its first byte, onto the stream.
  bool commit() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(errno);
    std::array<char, 65536> block{};
    while (true) {
      const ssize_t n = ::read(fd_, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno);
      if (n == 0) break;
      if (!put(std::span(block.data(), static_cast<std::size_t>(n)))) return false;
    }
    if (&out_ != &std::cout && !out_.flush()) return fail(EIO);
    static_cast<void>(::close(fd_));
    fd_ = -1;
    return true;
  }

  reelquad::file_error error() const override { return error_; }

 private:
  // Onto the stream. The process's own standard output is written to its descriptor, so that a
  // failed write gives the system's reason (a full disk's, a closed pipe's): a stream says only
  // that it failed.
  bool put(std::span<const char> bytes) {
    if (&out_ != &std::cout) return out_.write(bytes.data(), std::ssize(bytes)) || fail(EIO);
    if (!out_.flush()) return fail(EIO);
    // A pipe closed by its reader is a failed write named "Broken pipe", like any other, rather
    // than a SIGPIPE that ends the whole batch: the signal, sent to the writing thread, is held
    // back while this thread writes and taken away if it came.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t was;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &was);
    int error = 0;
    while (!bytes.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    if (error == EPIPE) {
      const timespec now{};
      static_cast<void>(sigtimedwait(&pipe_signal, nullptr, &now));
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return error == 0 || fail(error);
  }

  bool fail(int code) {
    if (error_.code == 0) error_.code = code != 0 ? code : EIO;
    return false;
  }

  int fd_;
  std::ostream& out_;
  reelquad::file_error error_{reelquad::file_error::step::write,
                              std::string(standard_stream),
                              0,
                              reelquad::output_refusal::none,
                              {}};
};

}  // namespace

std::unique_ptr<reelquad::byte_source> standard_output_files::open_input(
    const std::string& name, reelquad::file_error& error) {
  error = {reelquad::file_error::step::open, name, EACCES, reelquad::output_refusal::none, {}};
  return nullptr;
}

// Standard output replaces nothing: `existing` has nothing to keep.
std::unique_ptr<reelquad::output_file> standard_output_files::create_output(
    const std::string& name, reelquad::file_error& error, reelquad::if_exists) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string path = dir + "/rqv-movie-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    error = {reelquad::file_error::step::create, name, errno, reelquad::output_refusal::none,
             "cannot make a temporary file in " + dir};
    return nullptr;
  }
  static_cast<void>(::unlink(path.c_str()));
  return std::make_unique<copied_out>(fd, out_);
}

}  // namespace rqv
