// rqv html, in a build made without what it needs (RQV_HTML_MISSING names it): says so.
#include "rqv/view/html.h"
#include "rqv/view/verbs.h"

namespace rqv {

int html(const std::string& /*file*/, const std::optional<std::string>& /*html_file*/,
         bool /*force*/, const std::array<std::uint8_t, 4>& /*greys*/, std::ostream& /*out*/,
         std::ostream& err, reelquad::file_system& /*files*/) {
  err << "rqv: html: this rqv was built without " RQV_HTML_MISSING "\n";
  return exit_failed;
}

}  // namespace rqv
