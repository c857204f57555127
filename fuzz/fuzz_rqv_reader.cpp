// Fuzz target: the .rqv reader over any bytes.
//
// The reader parses the headers and rebuilds every frame until the end of the file or the first
// fault. The properties checked:
//   - a fault lies where the reader stopped: at or after the start of the record (or header) it
//     names, and within the file;
//   - writing back what was read (the file header, the stream block from the values read, and
//     every record header and payload read whole) gives the file's own bytes, up to the faulty
//     record, or all of them when there was no fault;
//   - every rebuilt frame, coded again by the frame encoder (whose frame before is the frame read
//     before it), rebuilds to the same picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encode/frame_encoder.h"
#include "fuzz_common.h"
#include "rqv/decode.h"
#include "rqv/reader.h"
#include "rqv/writer.h"

namespace {

using namespace reelquad;
using fuzzing::require;

void append(std::vector<std::uint8_t>& to, std::span<const std::uint8_t> bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Codes `frame` with the encoder, whose frame before is `before`, rebuilds it from that record on
// top of `before`, and checks the picture comes back.
void check_round_trip(frame_encoder& encoder, const packed_bytes& frame, const packed_bytes& before,
                      std::int32_t n) {
  const frame_record record =
      encoder.encode_packed(std::span(frame).first(static_cast<std::size_t>(n)));
  require(record.payload.size() <= static_cast<std::size_t>(n), "coded length within the frame");
  require(std::equal(frame.begin(), frame.begin() + n, encoder.previous_frame().begin()),
          "the encoder keeps the frame as the frame before the next");
  packed_bytes rebuilt = before;
  const auto fault = rebuild_frame(record.coder_id, record.payload, n, rebuilt);
  require(!fault, "coded frame rebuilds", fault ? describe(*fault) : "");
  require(std::equal(frame.begin(), frame.begin() + n, rebuilt.begin()),
          "coded frame rebuilds to the same picture", "coder " + std::to_string(record.coder_id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  memory_source source(file);
  rqv_reader reader(source);

  if (!reader.read_headers()) {
    require(reader.fault().has_value(), "a refused header has a fault");
    require(reader.fault() && reader.fault()->offset <= size, "header fault within the file");
    return 0;
  }
  const rqv_stream& s = reader.stream();
  const std::int32_t n = s.packed_length();
  require(n >= 0 && n <= static_cast<std::int32_t>(max_packed_length), "frame length in bounds");

  std::vector<std::uint8_t> written;
  append(written, file_header());
  append(written, stream_block(s.width, s.height, s.frame_count, s.frame_rate));

  packed_bytes before{};
  frame_encoder encoder(s.width, s.height, level_mapping::none);
  std::int64_t records = 0;
  while (reader.next_frame()) {
    const auto& r = reader.last_record();
    require(r.offset == written.size(), "records follow one another");
    append(written, record_header(r.coder_id, r.payload_length));
    append(written, reader.payload());
    check_round_trip(encoder, reader.frame(), before, n);
    before = reader.frame();
    ++records;
  }
  require(reader.records_read() == records, "records counted");

  if (const auto& fault = reader.fault()) {
    const std::uint64_t at = reader.last_record().offset;
    require(at == written.size(), "the faulty record follows the last good one");
    require(fault->offset >= at && fault->offset <= size, "fault within the faulty record",
            std::to_string(fault->offset));
  } else {
    require(reader.position() == size, "a clean end reads the whole file");
  }
  require(written.size() <= size && std::equal(written.begin(), written.end(), data),
          "what was read writes back as the file's own bytes");
  return 0;
}
