// rqv html: the page is the template of html_assets.h with its places filled in order: the
// movie's file name as the title, the movie itself in base64 (streamed through as the reader
// reads it, so that the whole file goes in, bytes past a fault included, and the page's decoder
// meets exactly what rqv met), the facts rqv found reading it (JSON), and the decoder in base64.
//
// The facts give the page the words for a fault: the page's decoder names the fault kind and the
// byte, and the page shows rqv's own description of it when both agree on them.
#include "rqv/view/html.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rqv/view/html_assets.h"
#include "rqv/view/movie.h"
#include "rqv/view/verbs.h"
#include "rqv_play.h"

namespace rqv {

namespace {

// The page's decoder numbers the fault kinds from 1 in the C++ reader's order (0 is no fault).
int fault_code(reelquad::rqv_fault_kind kind) {
  return static_cast<int>(kind) + 1;
}
static_assert(RQV_FAULT_READ_ERROR == 1 && RQV_FAULT_NOT_RQV == 2 &&
              RQV_FAULT_UNSUPPORTED_SIZE == 8 && RQV_FAULT_RECORD_HEADER_CUT_SHORT == 9 &&
              RQV_FAULT_PAYLOAD_CUT_SHORT == 14 && RQV_FAULT_STORED_LENGTH == 15);
static_assert(RQV_FAULT_REBUILDS_SHORT ==
              static_cast<int>(reelquad::rqv_fault_kind::rebuilds_short) + 1);

// The page as it is written: bytes counted, the first failure kept by the file.
class page_writer {
 public:
  explicit page_writer(picture_file& file) : file_(file) {}
  void write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void write(std::span<const std::uint8_t> bytes) {
    if (file_.write(bytes)) written_ += bytes.size();
  }
  std::uint64_t written() const { return written_; }

 private:
  picture_file& file_;
  std::uint64_t written_ = 0;
};

// Base64 (RFC 4648) of a stream of bytes, written as the bytes come, in lines of line_digits
// digits; the page's atob() skips the line breaks.
class base64_writer {
 public:
  static constexpr std::size_t line_digits = 100;  // a multiple of 4

  explicit base64_writer(page_writer& page) : page_(page) {}
  void write(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      group_[held_++] = b;
      if (held_ == 3) put_group();
    }
  }
  // Writes what is held, padded with '='.
  void finish() {
    if (held_ != 0) put_group();
    if (!line_.empty()) page_.write(line_);
    line_.clear();
  }

 private:
  static constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  void put_group() {
    const std::uint32_t bits = std::uint32_t{group_[0]} << 16 |
                               std::uint32_t{held_ > 1 ? group_[1] : 0u} << 8 |
                               std::uint32_t{held_ > 2 ? group_[2] : 0u};
    for (std::size_t i = 0; i < 4; ++i)
      line_ += i <= held_ ? digits[bits >> (18 - 6 * i) & 63] : '=';
    held_ = 0;
    if (line_.size() == line_digits) {
      line_ += '\n';
      page_.write(line_);
      line_.clear();
    }
  }

  page_writer& page_;
  std::array<std::uint8_t, 3> group_{};
  std::size_t held_ = 0;
  std::string line_;
};

// Text for an HTML element or attribute.
std::string html_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A JSON string that is safe inside a <script> element: no "</script>", no "<!--".
std::string json_string(std::string_view text) {
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
      quoted += "\\u00";
      quoted += hex[u >> 4];
      quoted += hex[u & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

// What the page is told about the movie: its name, the frames rqv read, the fault, and the greys
// to paint the levels in.
std::string facts(const std::string& name, const movie& m, const shades& greys) {
  std::string json = "{\"file\": " + json_string(name) +
                     ", \"frames\": " + std::to_string(m.frames_read()) + ", \"fault\": ";
  if (const auto& f = m.reader().fault()) {
    json += "{\"kind\": " + std::to_string(fault_code(f->kind)) +
            ", \"offset\": " + std::to_string(f->offset) +
            ", \"text\": " + json_string(reelquad::describe(*f)) + "}";
  } else {
    json += "null";
  }
  json += ", \"shades\": [";
  for (std::size_t i = 0; i < greys.size(); ++i)
    json += (i == 0 ? "" : ", ") + std::to_string(greys[i]);
  return json + "]}";
}

// The movie read through to its end, its bytes going into the page (as base64) as the reader
// reads them; what stops the page when it cannot hold the movie.
std::optional<file_failure> read_into_page(movie& m, base64_writer& movie_base64) {
  if (!m.open()) return m.error();
  while (m.next_frame()) {
  }
  // The page must hold the whole movie: a file that could not be read to its end is not one.
  if (m.faulted() && m.reader().fault()->kind == reelquad::rqv_fault_kind::read_error)
    return m.error();
  // A page of a movie that has no frame to show would show nothing but the fault.
  if (m.frames_read() == 0) return m.no_frames();
  m.size_to_end();
  movie_base64.finish();
  return std::nullopt;
}

// The template with its places filled in, in the order they come; what stopped it, if anything.
std::optional<file_failure> fill_page(page_writer& page, movie& m, base64_writer& movie_base64,
                                      const std::string& shown_name, const shades& greys) {
  const std::string_view page_template = html_page();
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = page_template.find("{{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = page_template.find("}}", open);
    if (close == std::string_view::npos) break;
    page.write(page_template.substr(at, open - at));
    const std::string_view place = page_template.substr(open + 2, close - open - 2);
    at = close + 2;
    if (place == "title") {
      page.write(html_text(shown_name));
    } else if (place == "movie") {
      if (auto failed = read_into_page(m, movie_base64)) return failed;
    } else if (place == "facts") {
      page.write(facts(shown_name, m, greys));
    } else if (place == "module") {
      base64_writer module_base64(page);
      module_base64.write(html_module());
      module_base64.finish();
    }
  }
  page.write(page_template.substr(at));
  return std::nullopt;
}

// The warning for a fault part-way, and the line for the page made.
int report(const movie& m, const picture_file& picture, std::uint64_t written, std::ostream& out,
           std::ostream& err) {
  const reelquad::rqv_stream& s = m.stream();
  const std::int64_t frames = m.frames_read();
  if (m.faulted())
    err << "rqv: warning: " << describe(m.error()) << "; the page plays the " << frames
        << (frames == 1 ? " frame" : " frames") << " before it and shows the fault\n";
  if (picture.to_standard_output()) return exit_ok;
  out << picture.name() << ": " << frames << (frames == 1 ? " frame" : " frames") << " of "
      << s.width << " x " << s.height << ", " << frames_per_second(s.frame_rate);
  if (s.frame_rate == 0) out << " (the page plays 10)";
  out << ", " << written << " bytes\n";
  return exit_ok;
}

}  // namespace

int html(const std::string& file, const std::optional<std::string>& html_file, bool force,
         const shades& greys, std::ostream& out, std::ostream& err) {
  namespace fs = std::filesystem;
  // Standard input has no name to give the page: its page goes to standard output.
  const std::string page_name = html_file ? *html_file
                                : file == standard_stream
                                    ? file
                                    : fs::path(file).replace_extension(".html").string();

  // The page is created first, so that the movie's bytes go into it as they are read; a movie
  // that cannot be shown leaves nothing behind, since the page is only put in place at the end,
  // and neither does an interruption.
  picture_file picture(page_name, out);
  if (!picture.create(file, force)) return fail(err, picture.error());
  page_writer page(picture);
  base64_writer movie_base64(page);
  movie m(file);
  m.tap([&](std::span<const std::uint8_t> bytes) { movie_base64.write(bytes); });

  const std::string shown_name =
      file == standard_stream ? m.name() : fs::path(file).filename().string();
  if (const auto failed = fill_page(page, m, movie_base64, shown_name, greys))
    return fail(err, *failed);
  if (picture.failed() || !picture.close()) return fail(err, picture.error());
  return report(m, picture, page.written(), out, err);
}

}  // namespace rqv
