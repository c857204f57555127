// rqv header: the header is written as the movie is read, its bytes going into the array as the
// reader delivers them; the numbers that only the whole movie gives (its length, its frames) are
// macros after the array, so one pass serves and nothing of the movie is held.
#include "rqv/view/header.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rqv/command_line.h"
#include "rqv/view/movie.h"

namespace rqv {

namespace {

// What the verb's options set.
struct header_request {
  // header_main moves it into the list of operands, so the code after that sees a single way of
  // naming OUT.
  std::optional<std::string> output;  // -o OUT, where OUT is not given as an operand
  // When unset, header_main makes a name from the file names.
  std::optional<std::string> name;    // --name NAME
  bool force = false;
  bool help = false;
};

// One table serves the parsing, the help text, the list of option names and the search for --help,
// so an option added here reaches them all. The function in each entry stores the value and
// returns whether it is acceptable; for a switch, the assignment itself gives the true.
const option<header_request> header_options[] = {
    {"", "--output", 'o', "OUT", "",
     "the header to write, as the operand OUT.h does; - writes to standard output", "",
     [](header_request& r, std::string_view v) {
       r.output = std::string(v);
       return true;
     }},
    {"", "--name", 0, "NAME", "made from OUT.h's name",
     "the C identifier of the array, and in capitals the start of its macros' names "
     "(NAME_LENGTH ...)",
     "takes a C identifier: a letter, then letters, digits and single underscores, not a keyword",
     [](header_request& r, std::string_view v) {
       // Tested before it is stored, because the name goes into the C text as it is.
       if (!good_identifier(v)) return false;
       r.name = std::string(v);
       return true;
     }},
    {"", "--force", 'f', "", "", "replace an existing OUT.h (default: leave it and fail)", "",
     [](header_request& r, std::string_view) { return r.force = true; }},
    {"", "--help", 'h', "", "", "this help", "",
     [](header_request& r, std::string_view) { return r.help = true; }},
};

std::span<const option<header_request>> table() {
  return header_options;
}

// The naming rules told here are carried out by header_identifier() and is_keyword(), the macros
// by opening() and closing(); a change there has to be told here too.
constexpr std::string_view header_usage =
    "Usage: rqv header FILE [OUT.h] [--name NAME] [-f]\n"
    "Writes the movie as a C header for firmware that plays it from flash with the portable\n"
    "decoder rqv_play (rqv_play.h, the Arduino library RqvPlay): the movie's bytes as one\n"
    "array, static const uint8_t NAME[], kept in flash with PROGMEM on the AVR, then the\n"
    "macros NAME_LENGTH (bytes), NAME_FRAMES, NAME_WIDTH, NAME_HEIGHT (pixels) and NAME_RATE\n"
    "(frames per second, 0 when unknown), in capitals, all guarded against a second\n"
    "inclusion. OUT.h is FILE with its extension replaced by .h (clip.rqv gives clip.h)\n"
    "unless named; for FILE -, the header goes to standard output. NAME is made from OUT.h's\n"
    "name (FILE's for standard output): its letters, digits and underscores, every run of\n"
    "other characters one underscore, and movie_ before a digit or a keyword (\"2 clips.h\"\n"
    "gives movie_2_clips). A movie with a fault is refused with status 1, as firmware would\n"
    "stop at it. avr-gcc takes arrays of at most 32767 bytes. The header is put in place only\n"
    "when whole, and an existing OUT.h is replaced only with -f.\n";

// The keywords of C (C23 included) and C++ (C++20), which no identifier may be, each between
// spaces.
constexpr std::string_view keywords =
    " "
    "alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t "
    "char16_t char32_t class co_await co_return co_yield compl concept const const_cast "
    "consteval constexpr constinit continue decltype default delete do double "
    "dynamic_cast else enum explicit export extern false float for friend goto if inline "
    "int long mutable namespace new noexcept not not_eq nullptr operator or or_eq "
    "private protected public register reinterpret_cast requires restrict return short "
    "signed sizeof static static_assert static_cast struct switch template this "
    "thread_local throw true try typedef typeid typename typeof typeof_unqual union "
    "unsigned using virtual void volatile wchar_t while xor xor_eq ";

// A keyword, or the name of the type the header itself uses.
bool is_keyword(std::string_view name) {
  // With a space on both sides only whole words match: "int" is found, while "in" is not, though
  // "int" and "inline" begin with it.
  std::string spaced(1, ' ');
  spaced.append(name).append(1, ' ');
  return keywords.find(spaced) != std::string_view::npos || name == "uint8_t";
}

// Plain range tests, so the locale has no say, and the bytes of a UTF-8 character outside ASCII
// are not letters.
bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only a to z change, so an identifier stays one: clip_2 gives CLIP_2.
std::string capitals(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Text for the inside of a C comment: the name as messages show it, which holds no control
// character, with every "*/" broken so that it cannot end the comment.
std::string comment_text(const std::string& name) {
  std::string text = shown_name(name);
  for (std::size_t at = 0; (at = text.find("*/", at)) != std::string::npos; at += 2)
    text.replace(at, 2, "* /");
  return text;
}

// The array's bytes as C, written as they come: "0x63, " twelve to a line.
class byte_lines {
 public:
  // A full line is 9 + 11 × 6 = 75 characters wide before its line break.
  static constexpr std::size_t per_line = 12;

  // Keeps a reference, so the file must outlive this object.
  explicit byte_lines(picture_file& file) : file_(file) {}
  // An unfinished line is kept from call to call, so the layout does not depend on how the reader
  // cuts up the movie: chunks of 5 and 10 bytes give one line of 12 and leave 3 bytes held.
  void write(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view hex = "0123456789abcdef";
    for (const std::uint8_t b : bytes) {
      line_ += held_ == 0 ? "    0x" : " 0x";
      // The high four bits come first: 0x63 gives the digits 6 and 3.
      line_ += hex[b >> 4];
      line_ += hex[b & 15];
      line_ += ',';
      ++total_;
      if (++held_ == per_line) finish();
    }
  }
  // Writes the line in progress, full or not. With nothing held it does nothing, so a movie of
  // exactly 24 bytes gets two lines and no empty third.
  void finish() {
    if (held_ == 0) return;
    line_ += '\n';
    put(line_);
    line_.clear();
    held_ = 0;
  }
  // Goes straight to the file, past line_, so finish() must come first when bytes are held. The
  // result of the write is not passed on here; write_header() asks the file for a failure at the
  // end.
  void put(std::string_view text) {
    file_.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  std::uint64_t total() const { return total_; }

 private:
  picture_file& file_;
  std::string line_;
  // Bytes now in line_; below per_line between calls.
  std::size_t held_ = 0;
  // Bytes of the whole movie so far, which finish() does not reset; it becomes NAME_LENGTH.
  std::uint64_t total_ = 0;
};

// The text up to the array's opening brace. name goes in unescaped, so it must already be a C
// identifier, while the movie's name passes through comment_text(). The include guard is made from
// name, so that headers for movies named clip and intro can be included together. The _IN_FLASH
// macro is empty off the AVR, which lets one declaration serve every target.
std::string opening(const std::string& name, const std::string& movie_name) {
  const std::string upper = capitals(name);
  return "/* The movie " + comment_text(movie_name) +
         " as C data, made by rqv header.\n"
         "   Its bytes: the array " +
         name + ", " + upper +
         "_LENGTH of them, kept in flash on the AVR (PROGMEM:\n"
         "   copy them to RAM a chunk at a time with memcpy_P). Play them with the portable\n"
         "   decoder rqv_play (rqv_play.h), fed in chunks of any size. */\n"
         "#ifndef RQV_MOVIE_" +
         upper + "_H\n#define RQV_MOVIE_" + upper +
         "_H\n\n"
         "#include <stdint.h>\n\n"
         "#if defined(__AVR__)\n"
         "#include <avr/pgmspace.h>\n"
         "#define " +
         upper + "_IN_FLASH PROGMEM\n#else\n#define " + upper +
         "_IN_FLASH\n#endif\n\n"
         "static const uint8_t " +
         name + "[] " + upper + "_IN_FLASH = {\n";
}

// The text from the array's closing brace on. It is right only after the last next_frame(), when
// frames_read() and the count of bytes are final. length must be the number of bytes written into
// the array, as the macro's comment equates it with sizeof.
std::string closing(const std::string& name, const movie& m, std::uint64_t length) {
  const std::string upper = capitals(name);
  const reelquad::rqv_stream& s = m.stream();
  return "};\n\n"
         "#define " +
         upper + "_LENGTH " + std::to_string(length) + "UL /* bytes: sizeof " + name +
         " */\n"
         "#define " +
         upper + "_FRAMES " + std::to_string(m.frames_read()) +
         "UL /* frames, each read and checked by rqv */\n"
         "#define " +
         upper + "_WIDTH " + std::to_string(s.width) +
         " /* pixels */\n"
         "#define " +
         upper + "_HEIGHT " + std::to_string(s.height) +
         " /* pixels */\n"
         "#define " +
         upper + "_RATE " + std::to_string(s.frame_rate) +
         " /* frames per second; 0 when unknown */\n\n"
         "#endif /* RQV_MOVIE_" +
         upper + "_H */\n";
}

// Writes the header in one pass: opening(), the movie's bytes through the tap, closing(), then
// close(). A failure returns before the header is closed. name must already be a valid identifier.
int write_header(const std::string& file, const std::string& header_file, const std::string& name,
                 bool force, std::ostream& out, std::ostream& err) {
  // The header is created first, so that the movie's bytes go into it as they are read; a movie
  // that is refused leaves nothing behind, since the header is only put in place at the end, and
  // neither does an interruption.
  picture_file header(header_file, out);
  if (!header.create(file, force)) return fail(err, header.error());
  byte_lines bytes(header);
  movie m(file);
  // Set before open(), so that bytes read while opening reach the array too. The lambda refers to
  // bytes, which is declared before m and so outlives it.
  m.tap([&](std::span<const std::uint8_t> b) { bytes.write(b); });
  // Only the last part of the path goes into the header, without the directories it lay in.
  const std::string movie_name =
      file == standard_stream ? m.name() : std::filesystem::path(file).filename().string();
  // Has to precede open(), since the first bytes of the movie belong after the opening brace.
  bytes.put(opening(name, movie_name));
  if (!m.open()) return fail(err, m.error());
  // The frames themselves are not used: reading them drives the tap and checks the records.
  while (m.next_frame()) {
  }
  // next_frame() gives false at the end and at a fault alike, so the two are told apart here.
  if (m.faulted()) return fail(err, m.error(), "; no header written");
  // Without this the last line, of up to 11 bytes, would be missing from the array although
  // total() counts it.
  bytes.finish();
  bytes.put(closing(name, m, bytes.total()));
  // Catches any write that failed along the way, as byte_lines does not report them; close() is
  // tried only when none did.
  if (header.failed() || !header.close()) return fail(err, header.error());
  // Here out carries the header itself, so a summary line would end up in the C text.
  if (header.to_standard_output()) return exit_ok;
  const reelquad::rqv_stream& s = m.stream();
  out << header.name() << ": " << name << ", " << m.frames_read()
      << (m.frames_read() == 1 ? " frame" : " frames") << " of " << s.width << " x " << s.height
      << ", " << s.frame_rate << " frames per second, " << bytes.total() << " bytes\n";
  return exit_ok;
}

}  // namespace

// Makes a C identifier from a file's name without its directory and last extension: "clip--v1.2.h"
// has the stem "clip--v1.2" and gives clip_v1_2. An underscore in the name is treated like any
// other separator, so none starts or ends the result and no two stand together, as
// good_identifier() demands of a name given by the user.
std::string header_identifier(std::string_view file_name) {
  const std::string stem = std::filesystem::path(file_name).stem().string();
  std::string name;
  for (const char c : stem) {
    if (ascii_letter(c) || ascii_digit(c))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  // Nothing usable was left, as with a name made of punctuation alone.
  if (name.empty()) return "movie";
  // The prefix cures both cases at once: "int.h" gives movie_int.
  if (ascii_digit(name.front()) || is_keyword(name)) return "movie_" + name;
  return name;
}

// Judges a name given with --name, which is refused where header_identifier() would mend it.
// Beyond C's own rules it bars an underscore at either end and "__", which C++ reserves.
bool good_identifier(std::string_view name) {
  // The test for an empty name comes first, because front() and back() need a character.
  if (name.empty() || !ascii_letter(name.front()) || name.back() == '_' ||
      name.find("__") != std::string_view::npos || is_keyword(name))
    return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; });
}

std::string header_help(std::string_view /*verb*/) {
  return std::string(header_usage) + options_help(table());
}

std::vector<std::string> header_option_names() {
  return option_names(table());
}

// Lets rqv_main find a --help that is an option and not the value of another one, by the same
// table that parses the line.
bool header_option_stands(std::string_view /*verb*/, std::span<const std::string> args,
                          std::string_view option) {
  return option_stands(table(), args, option);
}

// Settles FILE, OUT and NAME from the arguments, then leaves the work to write_header(). The
// checks run in order and each is skipped once there is a problem, so the first one found is the
// one reported.
int header_main(std::string_view /*verb*/, std::span<const std::string> args, std::ostream& out,
                std::ostream& err) {
  header_request request;
  std::vector<std::string> files;
  std::optional<std::string> problem = parse_options(table(), args, request, files);
  // Looked at before problem, so help that was asked for wins over a fault in the line.
  if (request.help) {
    out << header_help("header");
    return exit_ok;
  }
  // From here -o OUT counts as the second operand. With no FILE it is left out of the list, or OUT
  // would be taken for FILE; the next check then reports the missing FILE.
  if (!problem && request.output) {
    if (files.size() > 1)
      problem = "OUT given twice: " + quoted_argument(files[1]) + " and -o " +
                quoted_argument(*request.output);
    else if (!files.empty())
      files.push_back(*request.output);
  }
  if (!problem && files.empty()) problem = "no FILE given";
  if (!problem && files.size() > 2) problem = "unexpected argument " + quoted_argument(files[2]);
  if (problem) {
    err << "rqv: header: " << *problem << " (see \"rqv header --help\")\n";
    return exit_usage;
  }
  // The checks above leave one or two entries in files.
  const std::string& file = files[0];
  // Standard input has no name to give the header: its header goes to standard output.
  const std::string header_file =
      files.size() > 1          ? files[1]
      : file == standard_stream ? file
                                : std::filesystem::path(file).replace_extension(".h").string();
  // The first source that has a name wins: --name, then OUT, then FILE. "rqv header clip.rqv -"
  // has no name in OUT and so gives clip; with both on the standard streams it is movie.
  const std::string name = request.name                     ? *request.name
                           : header_file != standard_stream ? header_identifier(header_file)
                           : file != standard_stream        ? header_identifier(file)
                                                            : "movie";
  return write_header(file, header_file, name, request.force, out, err);
}

}  // namespace rqv
