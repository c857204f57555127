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

#include "rqv/page/page_text.h"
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
  // Always true: the file keeps its first failure, which the end of the run reports.
  bool write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return true;
  }
  void write(std::span<const std::uint8_t> bytes) {
    if (file_.write(bytes)) written_ += bytes.size();
  }
  std::uint64_t written() const { return written_; }

 private:
  picture_file& file_;
  std::uint64_t written_ = 0;
};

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
  std::optional<file_failure> failed;
  const page_out text = [&](std::string_view t) { return page.write(t); };
  fill_template(html_page(), text, [&](std::string_view place) {
    if (place == "title") return page.write(html_text(shown_name));
    if (place == "movie") {
      failed = read_into_page(m, movie_base64);
      return !failed;
    }
    if (place == "facts") return page.write(facts(shown_name, m, greys));
    if (place == "module") {
      base64_writer module_base64(text);
      module_base64.write(html_module());
      return module_base64.finish();
    }
    return true;
  });
  return failed;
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
         const shades& greys, std::ostream& out, std::ostream& err, reelquad::file_system& files) {
  namespace fs = std::filesystem;
  // Standard input has no name to give the page: its page goes to standard output.
  const std::string page_name = html_file ? *html_file
                                : file == standard_stream
                                    ? file
                                    : fs::path(file).replace_extension(".html").string();

  // The page is created first, so that the movie's bytes go into it as they are read; a movie
  // that cannot be shown leaves nothing behind, since the page is only put in place at the end,
  // and neither does an interruption.
  picture_file picture(page_name, out, files);
  if (!picture.create(file, force)) return fail(err, picture.error());
  page_writer page(picture);
  base64_writer movie_base64([&](std::string_view t) { return page.write(t); });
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
