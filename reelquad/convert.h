// The conversion loop.
//
// Takes: a conversion_job (the validated stream and where it goes), the input reader standing at
// the first chunk of the movie list, and the files of the platform.
// Gives: the .rqv file, with one record per video frame present (up to the count the AVI header
// announces; all of them when it announces 0), and the report lines "Saving as", "Frame" (one per
// frame) and "Final size". Returns true when the file was written whole and put in place; on a
// failure it prints "Error saving!" (for the output) or says why on the error stream, and leaves
// no output behind. An existing file under the output name is replaced only by a whole movie.
// Never: allocates per frame, or reads a chunk into more than its fixed payload buffer.
#pragma once

#include <ostream>
#include <string>

#include "encode/quality.h"
#include "reelquad/avi_header.h"
#include "reelquad/report.h"
#include "rqv/byte_io.h"

namespace reelquad {

struct conversion_job {
  std::string input_name;  // for diagnostics
  std::string output_name;
  stream_info stream;  // validated: dib 24-bit or msvc 16-bit, 4..160 x 1..100
  level_mapping mapping = level_mapping::ordered;
};

bool convert_movie(const conversion_job& job, byte_reader& in, report& out, std::ostream& err,
                   file_system& files);

}  // namespace reelquad
