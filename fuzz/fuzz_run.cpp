// Fuzz target: one whole run of the tool, command line to final size, over any bytes.
//
// The fuzzer's bytes are the input file, served from memory; the output file is made in memory
// too. Byte 0 of the input (the 'R' of "RIFF", which the tool never reads: it starts at byte 12)
// chooses the option on the command line, so the same corpus reaches all three reductions:
//   byte 0 % 4:  0 -nodither   1 -ordered   2 -diffuse   3 no option (ordered by default)
//
// The properties checked after every run:
//   - the exit status is 0 or 1 (2 would mean no input name, and there is always one);
//   - status 0: the output exists and nothing is pending; the last report line is "Final size"
//     with its exact length; the output reads back with rqv_reader without a fault, its stream
//     block holds the size and rate the header walk printed and, as its frame count, the number
//     of records (the announced count when that is negative, with no record); there are as many
//     records as "Frame" lines, and never more than a positive announced count;
//   - status 1: no output is left behind, and the run said why: a validation line of the report
//     or a message on the error stream.
//
// Only the frames present are converted, so the length of a run follows the length of the
// input, whatever its header announces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "reelquad/run.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "tests/support/memory_files.h"

namespace {

using namespace reelquad;
using fuzzing::require;

constexpr std::string_view input_name = "clip.avi";
constexpr std::string_view output_name = "clip.avi.rqv";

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
  const std::int64_t records = report.frame_lines();
  require(declared <= 0 || records <= declared, "no more records than announced",
          std::to_string(records) + " for " + std::to_string(declared));
  require(declared >= 0 || records == 0, "no record for a negative count");

  memory_source source(file);
  rqv_reader reader(source);
  require(reader.read_headers(), "output headers read back",
          reader.fault() ? describe(*reader.fault()) : "");
  const rqv_stream& s = reader.stream();
  require(s.frame_count == (declared < 0 ? declared : records),
          "stream block holds the true frame count");
  require(s.width == report.width().value_or(0) && s.height == report.height().value_or(0),
          "stream block holds the frame size");
  require(s.frame_rate == static_cast<std::uint16_t>(report.rate().value_or(0)),
          "stream block holds the frame rate");
  while (reader.next_frame()) {
  }
  require(!reader.fault(), "output records read back",
          reader.fault()
              ? describe(*reader.fault()) + " at " + std::to_string(reader.fault()->offset)
              : "");
  require(reader.records_read() == records, "one record per Frame line",
          std::to_string(reader.records_read()) + " for " + std::to_string(declared));
  require(reader.position() == file.size(), "nothing after the last record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  static const std::array<const char*, 4> options{"-nodither", "-ordered", "-diffuse", nullptr};
  std::vector<std::string> args{"reelquad"};
  if (const char* option = options[size > 0 ? data[0] % 4 : 3]) args.emplace_back(option);
  args.emplace_back(input_name);

  memory_files files(std::string(input_name), input);
  fuzzing::report_tail report;
  std::ostream out(&report);
  std::ostringstream err;
  const int status = run(args, out, err, files);

  require(status == exit_ok || status == exit_failed, "exit status 0 or 1", std::to_string(status));
  require(files.misuse().empty(), "the run uses its files soundly", files.misuse());
  require(files.output_name().empty() || files.output_name() == output_name,
          "output named after the input", files.output_name());
  if (status == exit_ok) {
    require(files.output_exists(), "a conversion leaves its output");
    require(!files.pending(), "nothing pending after a conversion");
    check_output(files.output(), report);
  } else {
    require(!files.output_exists() && !files.pending(), "a failed run leaves no output behind");
    require(!err.str().empty() || is_validation_line(report.last_line()), "a failed run says why",
            report.last_line());
  }
  return 0;
}
