/*
 * Makes a randomly named file in TMPDIR, or in /tmp when that is unset or empty, unlinks it at
 * once, and hands its open stream to the caller's pointer, which closes it.
 */
#include "rqv/make/make_temporary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/shown_name.h"

namespace rqv {

std::optional<file_failure> make_temporary_file(const std::string& what, temporary_file& file) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string path = dir + "/rqv-work-XXXXXX";
  const auto failed = [&](int error) {
    return system_failure(file_failure::step::create,
                          "a temporary file for " + what + " in " + reelquad::shown_name(dir),
                          error);
  };
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return failed(errno);
  static_cast<void>(::unlink(path.c_str()));
  file.reset(::fdopen(fd, "w+b"));
  if (!file) {
    // Kept before close, which may overwrite errno; with no stream made, the descriptor is still
    // ours to close.
    const int error = errno;
    static_cast<void>(::close(fd));
    return failed(error);
  }
  return std::nullopt;
}

}  // namespace rqv
