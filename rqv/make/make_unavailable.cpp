// rqv make, in a build made without FFmpeg's libraries: says so.
#include <ostream>

#include "rqv/command_line.h"
#include "rqv/make/make_options.h"

namespace rqv {

int make(std::span<const std::string> /*args*/, std::ostream& /*out*/, std::ostream& err) {
  err << "rqv: make: this rqv was built without FFmpeg's libraries (libavformat, libavcodec, "
         "libavutil, libswscale), which make needs\n";
  return exit_failed;
}

int make_showing_progress(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                          bool /*progress_shown*/, std::chrono::milliseconds /*redraw_interval*/) {
  return make(args, out, err);
}

}  // namespace rqv
