// A zlib stream written into a file, and the file's bytes read back into a page in base64: how
// rqv make --preview carries its frames, which the page inflates with the browser's own
// DecompressionStream.
//
// Takes: an open file, read and written (the caller's anonymous temporary file); bytes as they
// come.
// Gives: the zlib stream of those bytes in the file; then the file's bytes from its start through
// a base64_writer (page_text.h).
// Never: holds more than a block of the stream; owns or closes the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "rqv/page/page_text.h"

namespace rqv {

class deflate_file {
 public:
  deflate_file();
  ~deflate_file();
  deflate_file(const deflate_file&) = delete;
  deflate_file& operator=(const deflate_file&) = delete;

  // Starts the stream into `file`; false when zlib cannot start.
  bool start(std::FILE* file);
  // False when a write failed.
  bool add(std::span<const std::uint8_t> bytes) { return run(bytes, false); }
  bool finish();

 private:
  bool run(std::span<const std::uint8_t> bytes, bool last);

  std::FILE* file_ = nullptr;
  struct stream;
  std::unique_ptr<stream> z_;  // once started
};

// The bytes of `from` from its start into `to`, finished; false when reading or writing failed.
bool copy_base64(std::FILE* from, base64_writer& to);

}  // namespace rqv
