#include "rqv/make/make_preview.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/native_files.h"
#include "files/shown_name.h"
#include "rqv/byte_io.h"
#include "rqv/make/make_temporary.h"

namespace rqv {

namespace {

// A zlib stream of frames into an anonymous file.
class deflated_file {
 public:
  ~deflated_file() {
    if (open_) deflateEnd(&z_);
  }
  std::optional<file_failure> start() {
    if (auto failure = make_temporary_file("the preview", file_)) return failure;
    if (deflateInit(&z_, 6) != Z_OK)
      return file_failure{file_failure::step::write, preview_work_file, "zlib cannot start"};
    open_ = true;
    return std::nullopt;
  }
  bool add(std::span<const std::uint8_t> bytes) { return run(bytes, Z_NO_FLUSH); }
  bool finish() { return run({}, Z_FINISH) && std::fflush(file_.get()) == 0; }
  std::FILE* file() const { return file_.get(); }

 private:
  bool run(std::span<const std::uint8_t> bytes, int flush) {
    z_.next_in = const_cast<Bytef*>(bytes.data());
    z_.avail_in = static_cast<uInt>(bytes.size());
    std::array<std::uint8_t, 16384> out{};
    int r = Z_OK;
    do {
      z_.next_out = out.data();
      z_.avail_out = static_cast<uInt>(out.size());
      r = deflate(&z_, flush);
      if (r == Z_STREAM_ERROR) return false;
      const std::size_t n = out.size() - z_.avail_out;
      if (std::fwrite(out.data(), 1, n, file_.get()) != n) return false;
    } while (z_.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    return true;
  }

  temporary_file file_;
  z_stream z_{};
  bool open_ = false;
};

// Base64 of a file's bytes from its start, in lines of 100 digits (the page's atob() skips them).
bool write_base64(std::FILE* from, reelquad::output_file& to) {
  static constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (std::fseek(from, 0, SEEK_SET) != 0) return false;
  constexpr std::size_t block_bytes = std::size_t{3} * 25 * 64;  // whole lines of 100 digits
  std::array<std::uint8_t, block_bytes> block{};
  std::string text;
  std::size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), from)) > 0) {
    text.clear();
    for (std::size_t i = 0; i < n; i += 3) {
      const std::size_t held = std::min<std::size_t>(3, n - i);
      const std::uint32_t bits = std::uint32_t{block[i]} << 16 |
                                 std::uint32_t{held > 1 ? block[i + 1] : 0u} << 8 |
                                 std::uint32_t{held > 2 ? block[i + 2] : 0u};
      for (std::size_t k = 0; k < 4; ++k)
        text += k <= held ? digits[bits >> (18 - 6 * k) & 63] : '=';
      if ((i / 3 + 1) % 25 == 0) text += '\n';
    }
    if (!to.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
      return false;
  }
  return std::ferror(from) == 0;
}

std::string html_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else if (c == '"')
      escaped += "&quot;";
    else
      escaped += c;
  }
  return escaped;
}

}  // namespace

struct preview_recorder::impl {
  picture_size size;
  deflated_file source, movie;
  std::array<std::uint8_t, 4> greys{};  // what each level code shows, lightest first
  std::vector<std::uint8_t> shown;      // one frame of the movie, as greys
  std::int64_t frames = 0;
};

preview_recorder::preview_recorder() : d_(std::make_unique<impl>()) {}
preview_recorder::~preview_recorder() = default;

std::optional<file_failure> preview_recorder::start(picture_size size,
                                                    const std::array<std::uint8_t, 4>& greys) {
  d_->size = size;
  d_->greys = greys;
  d_->shown.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  if (auto failure = d_->source.start()) return failure;
  return d_->movie.start();
}

bool preview_recorder::add(std::span<const std::uint8_t> grey,
                           const reelquad::packed_bytes& levels) {
  impl& d = *d_;
  const std::size_t pixels = d.shown.size();
  if (grey.size() < pixels) return false;
  for (std::size_t i = 0; i < pixels; ++i)
    d.shown[i] = d.greys[levels[i / 4] >> (6 - 2 * (i % 4)) & 3];
  ++d.frames;
  return d.source.add(grey.first(pixels)) && d.movie.add(d.shown);
}

std::optional<file_failure> preview_recorder::write(const std::string& name,
                                                    const std::string& title, std::int32_t fps) {
  impl& d = *d_;
  if (!d.source.finish() || !d.movie.finish())
    return file_failure{file_failure::step::write, preview_work_file, {}};
  std::string reason;
  std::unique_ptr<reelquad::output_file> page =
      reelquad::native_files().create_output(name, reason, reelquad::if_exists::replace);
  if (!page) return file_failure{file_failure::step::create, reelquad::shown_name(name), reason};
  const auto text = [&](std::string_view t) {
    return page->write(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  };
  const std::string_view tmpl = preview_page();
  bool ok = true;
  std::size_t at = 0;
  while (ok) {
    const std::size_t open = tmpl.find("{{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = tmpl.find("}}", open);
    if (close == std::string_view::npos) break;
    ok = text(tmpl.substr(at, open - at));
    const std::string_view place = tmpl.substr(open + 2, close - open - 2);
    at = close + 2;
    if (place == "title")
      ok = ok && text(html_text(title));
    else if (place == "facts")
      ok = ok && text("{\"width\": " + std::to_string(d.size.width) + ", \"height\": " +
                      std::to_string(d.size.height) + ", \"fps\": " + std::to_string(fps) +
                      ", \"frames\": " + std::to_string(d.frames) + "}");
    else if (place == "source")
      ok = ok && write_base64(d.source.file(), *page);
    else if (place == "movie")
      ok = ok && write_base64(d.movie.file(), *page);
  }
  ok = ok && text(tmpl.substr(at)) && page->commit();
  if (!ok)
    return file_failure{file_failure::step::write, reelquad::shown_name(name), page->reason()};
  return std::nullopt;
}

}  // namespace rqv
