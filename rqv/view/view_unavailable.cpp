// rqv's viewer verbs, in a build made without giflib or libpng: each says so.
#include <ostream>

#include "verbs.h"

namespace rqv {

namespace {

int unavailable(std::ostream& err) {
  err << "rqv: this rqv was built without giflib and libpng, which info, check, gif and png "
         "need\n";
  return exit_failed;
}

}  // namespace

int info(const std::string& /*file*/, std::ostream& /*out*/, std::ostream& err) {
  return unavailable(err);
}

int check(const std::string& /*file*/, std::ostream& /*out*/, std::ostream& err) {
  return unavailable(err);
}

int gif(const std::string& /*file*/, const std::string& /*gif_file*/, int /*scale*/,
        std::ostream& /*out*/, std::ostream& err) {
  return unavailable(err);
}

int png(const std::string& /*file*/, const std::string& /*png_file*/,
        const png_request& /*request*/, std::ostream& /*out*/, std::ostream& err) {
  return unavailable(err);
}

}  // namespace rqv
