// Fuzz target: one whole run of the tool, command line to final size, over any bytes.
//
// The fuzzer's bytes are the input file, served from memory; the output file is made in memory
// too. Byte 0 of the input (the 'R' of "RIFF", which the tool never reads: it starts at byte 12)
// chooses the option on the command line, so the same corpus reaches all three reductions:
//   byte 0 % 4:  0 -nodither   1 -ordered   2 -diffuse   3 no option (ordered by default)
//
// The properties checked after every run:
//   - the exit status is 0 or 1 (2 would mean no input name, and there is always one);
//   - status 0: the output exists; the last report line is "Final size" with its exact length;
//     the output reads back with rqv_reader without a fault, its stream block holds the frame
//     count, size and rate the header walk printed, and it has exactly max(frame count, 0)
//     records, as many as the report has "Frame" lines;
//   - status 1: no output is left behind, and the run said why: a validation line of the report
//     or a message on the error stream.
//
// The AVI main header decides how many records are written, and the last picture repeats once
// the input ends, so a tiny input can ask for 2^31 - 1 records. The in-memory disk is therefore
// small (memory_files): a write past its capacity fails with "No space left on device", which ends
// the run with "Error saving!" and status 1. The writer hands over 4096-byte blocks, so a run stops
// at most one block past the capacity: with 8 KiB, about 300 records of a 160x100 picture that
// repeats (38 bytes each), some 60 ms under the sanitizers. Every clip seed converts within it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "memory_files.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "run.h"

namespace {

using namespace reelquad;
using fuzzing::require;

const std::string input_name = "clip.avi";
const std::string output_name = input_name + ".rqv";

bool is_validation_line(const std::string& line) {
  // The handler is printed as its bytes stand, so a newline among them splits the line.
  return line.starts_with("Unsupported compression [") ||
         line.ends_with("], video must be uncompressed..") ||
         line == "Resolution must be 160x100 or lower." ||
         line == "AVI width must be divisible by 4";
}

void check_output(std::span<const std::uint8_t> file, const fuzzing::report_tail& report) {
  require(report.last_line() == "Final size  " + std::to_string(file.size()) + " bytes",
          "last line gives the output's length", report.last_line());
  // A converted stream has a video stream header, whose rate line was printed; a clip without a
  // main header or a stream format converts with a frame count or a size of 0.
  require(report.rate().has_value(), "a converted stream printed its rate line");
  const std::int64_t declared = report.frames().value_or(0);
  const std::int64_t records = declared > 0 ? declared : 0;
  require(report.frame_lines() == records, "one Frame line per record",
          std::to_string(report.frame_lines()) + " for " + std::to_string(declared));

  memory_source source(file);
  rqv_reader reader(source);
  require(reader.read_headers(), "output headers read back",
          reader.fault() ? describe(*reader.fault()) : "");
  const rqv_stream& s = reader.stream();
  require(s.frame_count == declared, "stream block holds the frame count");
  require(s.width == report.width().value_or(0) && s.height == report.height().value_or(0),
          "stream block holds the frame size");
  require(s.frame_rate == static_cast<std::uint16_t>(*report.rate()),
          "stream block holds the frame rate");
  while (reader.next_frame()) {
  }
  require(!reader.fault(), "output records read back",
          reader.fault() ? describe(*reader.fault()) + " at " + std::to_string(reader.fault()->offset)
                         : "");
  require(reader.records_read() == records, "one record per declared frame",
          std::to_string(reader.records_read()) + " for " + std::to_string(declared));
  require(reader.position() == file.size(), "nothing after the last record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  static const std::array<const char*, 4> options{"-nodither", "-ordered", "-diffuse", nullptr};
  std::vector<std::string> args{"reelquad"};
  if (const char* option = options[size > 0 ? data[0] % 4 : 3]) args.emplace_back(option);
  args.push_back(input_name);

  memory_files files(input_name, input);
  fuzzing::report_tail report;
  std::ostream out(&report);
  std::ostringstream err;
  const int status = run(args, out, err, files);

  require(status == exit_converted || status == exit_failed, "exit status 0 or 1",
          std::to_string(status));
  require(files.misuse().empty(), "the run uses its files soundly", files.misuse());
  require(files.output_name().empty() || files.output_name() == output_name,
          "output named after the input", files.output_name());
  if (status == exit_converted) {
    require(files.output_exists(), "a conversion leaves its output");
    check_output(files.output(), report);
  } else {
    require(!files.output_exists(), "a failed run leaves no output behind");
    require(!err.str().empty() || is_validation_line(report.last_line()), "a failed run says why",
            report.last_line());
  }
  return 0;
}
