// rqv html, in a build made without clang and wasm-ld: says so.
#include "html.h"
#include "verbs.h"

namespace rqv {

int html(const std::string& /*file*/, const std::optional<std::string>& /*html_file*/,
         bool /*force*/, std::ostream& /*out*/, std::ostream& err) {
  err << "rqv: html: this rqv was built without its WebAssembly decoder (clang and wasm-ld were "
         "not found when it was configured), which the page needs\n";
  return exit_failed;
}

}  // namespace rqv
