#include "rqv/make/make_temporary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace rqv {

temporary_file make_temporary_file(const std::string& what, file_failure& failure) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string path = dir + "/rqv-work-XXXXXX";
  const std::string file = "a temporary file for " + what + " in " + dir;
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    failure = system_failure(file_failure::step::create, file, errno);
    return nullptr;
  }
  static_cast<void>(::unlink(path.c_str()));
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) {
    failure = system_failure(file_failure::step::create, file, errno);
    static_cast<void>(::close(fd));
  }
  return temporary_file(f);
}

}  // namespace rqv
