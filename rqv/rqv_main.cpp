/*
 * Runs the rqv command line by looking up the word after the program's name in a table of verbs.
 * --version, and --help, -h or help in that place, are answered directly. Otherwise the verb's
 * stands() tells whether the rest of the line asks for help, and only if it does not does run()
 * get the arguments after the verb. The exit status of run() is passed on unchanged.
 */
#include "rqv/rqv_main.h"

#include <string_view>

#include "rqv/command_line.h"
#include "rqv/make/make_options.h"
#include "rqv/view/header.h"
#include "rqv/view/view_main.h"

namespace rqv {

namespace {

// This text is not built from the table of verbs, so a verb added there needs its lines here too.
constexpr std::string_view main_help =
    "Usage: rqv COMMAND FILE [ARGUMENTS]\n"
    "Makes, inspects, checks and previews .rqv movies.\n"
    "\n"
    "Commands:\n"
    "  make INPUT...      a .rqv movie from each video (MP4, WebM, GIF, ...) [options: see\n"
    "                     \"rqv make --help\"]\n"
    "  info FILE          the stream block, the records present, the total size, and what\n"
    "                     each coder_id took\n"
    "  check FILE         reads every record and rebuilds every frame; status 1 at a fault\n"
    "  gif FILE OUT.gif   the movie as a looping animated GIF [--scale N] [-f]\n"
    "  png FILE OUT.png   one frame, or a contact sheet of frames, as a PNG\n"
    "                     [--frame K | --sheet] [--scale N] [-f]\n"
    "  html FILE [OUT.html]\n"
    "                     a web page that plays the movie, with nothing else needed [-f]\n"
    "  play FILE          plays the movie in this terminal\n"
    "  header FILE [OUT.h]\n"
    "                     the movie as a C header, for firmware that plays it from flash\n"
    "                     [--name NAME] [-f]\n"
    "\n"
    "FILE - is standard input, OUT - standard output. Every command but play reads FILE\n"
    "once, from start to end, so it may be a pipe. A file that exists is replaced only with\n"
    "-f. A name with control characters or bytes that are not UTF-8 is shown in messages as\n"
    "the shell's $'...' quoting shows it.\n"
    "\"rqv COMMAND --help\" tells more about a command; \"rqv --version\" gives the version.\n"
    "Exit status: 0 done; 1 failed (a file that cannot be read, a fault in the movie, an output\n"
    "that cannot be written); 2 bad usage. Errors are one line on standard error.\n";

// The verbs: make from rqv_make, the viewer verbs from rqv_view.
struct verb {
  // What the user types, matched exactly; it is also handed to the functions below, so that one
  // function can serve several verbs.
  std::string_view name;
  // args holds only what follows the verb; the result becomes the exit status.
  int (*run)(std::string_view name, std::span<const std::string> args, std::ostream& out,
             std::ostream& err);
  // Returns the text instead of printing it, and rqv_main writes it to out.
  std::string (*help)(std::string_view name);
  // Whether an option ("--help") stands on the verb's line where its parser would read it.
  bool (*stands)(std::string_view name, std::span<const std::string> args, std::string_view option);
};

// Every entry fills in all three functions, as rqv_main calls them without testing for null. Those
// of make take no verb name, so lambdas drop it; having no captures, they convert to plain
// function pointers.
constexpr verb verbs[] = {
    {"make",
     [](std::string_view, std::span<const std::string> args, std::ostream& out, std::ostream& err) {
       return make_main(args, out, err);
     },
     [](std::string_view) { return make_help(); },
     [](std::string_view, std::span<const std::string> args, std::string_view option) {
       return option_stands(make_options(), args, option);
     }},
    {"info", view_main, view_help, view_option_stands},
    {"check", view_main, view_help, view_option_stands},
    {"gif", view_main, view_help, view_option_stands},
    {"png", view_main, view_help, view_option_stands},
    {"html", view_main, view_help, view_option_stands},
    {"play", view_main, view_help, view_option_stands},
    {"header", header_main, header_help, header_option_stands},
};

// Null when there is no such verb. Otherwise the pointer leads into the constant table, so it
// stays valid.
const verb* find_verb(std::string_view name) {
  for (const verb& v : verbs)
    if (v.name == name) return &v;
  return nullptr;
}

bool is_help(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

// Returns the status as well, so that a caller can report and leave in one statement.
int usage_error(std::ostream& err, const std::string& message) {
  err << "rqv: " << message << " (see \"rqv --help\")\n";
  return exit_usage;
}

}  // namespace

int rqv_main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // Past this check args[1] exists and subspan(2) is in range, empty when the verb stands alone.
  if (args.size() < 2) return usage_error(err, "no command given");
  const std::string& command = args[1];
  if (command == "--version") {
    out << version_line << '\n';
    return exit_ok;
  }
  if (is_help(command) || command == "help") {
    // "rqv help gif" gives the help of gif; with no second word, or one that is no verb, the main
    // help is printed, still with status 0.
    const verb* v = args.size() > 2 ? find_verb(args[2]) : nullptr;
    if (v != nullptr)
      out << v->help(v->name);
    else
      out << main_help;
    return exit_ok;
  }
  const verb* v = find_verb(command);
  if (v == nullptr) return usage_error(err, "unknown command " + quoted_argument(command));
  // --help wherever an option may stand after the verb: the verb's help, whatever else is on the
  // line. As the value of an option ("-o --help") it is that value.
  const auto rest = args.subspan(2);
  if (v->stands(v->name, rest, "--help")) {
    out << v->help(v->name);
    return exit_ok;
  }
  return v->run(v->name, rest, out, err);
}

}  // namespace rqv
