// The conversion loop.
//
// Takes: the input reader standing at the first chunk of the movie list, the validated
// stream_info, the dither mode, the input name (for diagnostics), the output name and the files
// of the platform.
// Gives: the .rqv file, with one record per frame the AVI header announces, and the report lines
// "Saving as", "Frame" (one per frame) and "Final size". Returns true when the file was written
// whole; on a failure it prints "Error saving!", says why on the error stream, and removes an
// output file it left incomplete.
// Never: allocates per frame, or reads a chunk into more than its fixed payload buffer.
#pragma once

#include <ostream>
#include <string>

#include "avi_header.h"
#include "byte_io.h"
#include "levels.h"
#include "report.h"

namespace reelquad {

bool convert_movie(byte_reader& in, const stream_info& info, dither_mode mode,
                   const std::string& input_name, const std::string& output_name, report& out,
                   std::ostream& err, file_system& files);

}  // namespace reelquad
