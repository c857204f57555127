// The movie on standard output (-o -): written whole to a hidden file first, then copied out.
//
// Takes: the stream the movie goes to (standard output, or a test's string stream).
// Gives: a file_system whose one output is an anonymous temporary file in TMPDIR (or /tmp); its
// commit() copies the finished movie to the stream and flushes it.
// Never: writes a byte to the stream before the movie is whole: the frame count in the stream
// block is only known at the end, and a pipe cannot be gone back into, so a failed or
// interrupted run leaves the stream empty rather than holding half a movie. The temporary file
// has no name from the start, so nothing is left behind however the program ends.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "rqv/byte_io.h"

namespace rqv {

class standard_output_files final : public reelquad::file_system {
 public:
  explicit standard_output_files(std::ostream& out) : out_(out) {}
  // Reads nothing: the movie writer only creates.
  std::unique_ptr<reelquad::byte_source> open_input(const std::string& name,
                                                    reelquad::file_error& error) override;
  std::unique_ptr<reelquad::output_file> create_output(const std::string& name,
                                                       reelquad::file_error& error,
                                                       reelquad::if_exists existing) override;

 private:
  std::ostream& out_;
};

}  // namespace rqv
