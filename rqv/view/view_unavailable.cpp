// rqv's viewer verbs, in a build made without giflib or libpng: each says so.
#include <algorithm>
#include <ostream>

#include "rqv/command_line.h"
#include "rqv/view/header.h"
#include "rqv/view/view_main.h"

namespace rqv {

int view_main(std::string_view /*verb*/, std::span<const std::string> /*args*/,
              std::ostream& /*out*/, std::ostream& err) {
  err << "rqv: this rqv was built without giflib and libpng, which info, check, gif, png, "
         "html, play and header need\n";
  return exit_failed;
}

std::string view_help(std::string_view verb) {
  return "rqv " + std::string(verb) +
         ": this rqv was built without giflib and libpng, which it needs\n";
}

std::vector<std::string> view_option_names(std::string_view /*verb*/) {
  return {};
}

// The verb's help says what is missing, wherever --help stands.
bool view_option_stands(std::string_view /*verb*/, std::span<const std::string> args,
                        std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end() ||
         (option == "--help" && std::find(args.begin(), args.end(), "-h") != args.end());
}

// rqv header reads the movie as the viewer verbs do, and is left out with them.
int header_main(std::string_view verb, std::span<const std::string> args, std::ostream& out,
                std::ostream& err) {
  return view_main(verb, args, out, err);
}

std::string header_help(std::string_view verb) {
  return view_help(verb);
}

bool header_option_stands(std::string_view verb, std::span<const std::string> args,
                          std::string_view option) {
  return view_option_stands(verb, args, option);
}

std::vector<std::string> header_option_names() {
  return {};
}

}  // namespace rqv
