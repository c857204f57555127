/*
 * Compresses bytes into an open file with zlib, and turns a file's bytes into base64 text. start()
 * must succeed first; add() and then finish() go through run(), which moves deflate's output to
 * the file a block at a time. copy_base64() reads from the start of the file, so it belongs after
 * finish(), which ends the stream and flushes it.
 */
#include "rqv/page/deflate_file.h"

#include <zlib.h>

#include <array>
#include <utility>

namespace rqv {

struct deflate_file::stream {
  z_stream z{};
};

deflate_file::deflate_file() = default;

deflate_file::~deflate_file() {
  if (z_) deflateEnd(&z_->z);
}

bool deflate_file::start(std::FILE* file) {
  file_ = file;
  auto s = std::make_unique<stream>();
  if (deflateInit(&s->z, 6) != Z_OK) return false;
  // Kept only once deflateInit has succeeded, so the destructor never ends a stream that was not
  // begun.
  z_ = std::move(s);
  return true;
}

bool deflate_file::finish() {
  return run({}, true) && std::fflush(file_) == 0;
}

bool deflate_file::run(std::span<const std::uint8_t> bytes, bool last) {
  if (!z_) return false;
  z_stream& z = z_->z;
  const int flush = last ? Z_FINISH : Z_NO_FLUSH;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  std::array<std::uint8_t, 16384> out{};
  int r = Z_OK;
  // A full output block may mean that more is waiting, so go round again; with Z_FINISH, go on
  // until zlib reports the end.
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    r = deflate(&z, flush);
    // Z_BUF_ERROR is let through: it only says that a call had nothing to do, as when no bytes are
    // added.
    if (r == Z_STREAM_ERROR) return false;
    const std::size_t n = out.size() - z.avail_out;
    if (std::fwrite(out.data(), 1, n, file_) != n) return false;
  } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  return true;
}

bool copy_base64(std::FILE* from, base64_writer& to) {
  if (std::fseek(from, 0, SEEK_SET) != 0) return false;
  std::array<std::uint8_t, 4800> block{};
  std::size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), from)) > 0)
    if (!to.write(std::span(block.data(), n))) return false;
  // fread gives 0 at the end and at an error alike; ferror tells them apart.
  return std::ferror(from) == 0 && to.finish();
}

}  // namespace rqv
