// The anonymous work files of rqv make: the spool of grey frames (--levels auto, --max-size) and
// the frames of --preview's page.
// Takes: what the file is for, in words ("the frames", "the preview").
// Gives: a file open for writing and reading in TMPDIR (or /tmp), already without a name, so that
// it is gone when closed however the program ends; or the failure, with the folder and the
// system's reason.
// Never: leaves a name behind in the folder.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "rqv/file_failure.h"

namespace rqv {

struct temporary_file_closer {
  void operator()(std::FILE* f) const { static_cast<void>(std::fclose(f)); }
};
using temporary_file = std::unique_ptr<std::FILE, temporary_file_closer>;

// Opens `file` as a new one; the failure when it cannot be made.
std::optional<file_failure> make_temporary_file(const std::string& what, temporary_file& file);

}  // namespace rqv
