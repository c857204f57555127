// Fuzz target: the portable C decoder (player/rqv_play.c) against the C++ reader, on any bytes.
//
// The same bytes go to both. The C decoder is fed them in chunks whose sizes come from a hash of
// the input (one byte at a time, a few bytes, whole records, everything at once, and empty
// feeds between), so every input is also a new chunking. The properties checked:
//   - both accept the same headers, with the same width, height, frame count and rate;
//   - both give the same number of frames, and every frame is the same, byte for byte, with the
//     same coder_id and payload length;
//   - both stop the same way: at the end of the file, or at a fault of the same kind, offset,
//     value and limit;
//   - the C decoder takes every byte it is given, and never writes outside the frame buffer: the
//     buffer it is lent is exactly the movie's frame length, with guard bytes around it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_common.h"
#include "rqv/reader.h"
#include "rqv_play.h"

namespace {

using namespace reelquad;
using fuzzing::require;

// The C decoder's code for each kind of the C++ reader.
int c_fault_kind(rqv_fault_kind kind) {
  switch (kind) {
    case rqv_fault_kind::read_error:
      return RQV_FAULT_READ_ERROR;
    case rqv_fault_kind::not_rqv:
      return RQV_FAULT_NOT_RQV;
    case rqv_fault_kind::file_header_cut_short:
      return RQV_FAULT_FILE_HEADER_CUT_SHORT;
    case rqv_fault_kind::unknown_version:
      return RQV_FAULT_UNKNOWN_VERSION;
    case rqv_fault_kind::stream_block_cut_short:
      return RQV_FAULT_STREAM_BLOCK_CUT_SHORT;
    case rqv_fault_kind::no_stream_tag:
      return RQV_FAULT_NO_STREAM_TAG;
    case rqv_fault_kind::no_stream_end_tag:
      return RQV_FAULT_NO_STREAM_END_TAG;
    case rqv_fault_kind::unsupported_size:
      return RQV_FAULT_UNSUPPORTED_SIZE;
    case rqv_fault_kind::record_header_cut_short:
      return RQV_FAULT_RECORD_HEADER_CUT_SHORT;
    case rqv_fault_kind::length_over_65535:
      return RQV_FAULT_LENGTH_OVER_65535;
    case rqv_fault_kind::length_over_frame:
      return RQV_FAULT_LENGTH_OVER_FRAME;
    case rqv_fault_kind::nonzero_byte_4:
      return RQV_FAULT_NONZERO_BYTE_4;
    case rqv_fault_kind::unknown_coder:
      return RQV_FAULT_UNKNOWN_CODER;
    case rqv_fault_kind::payload_cut_short:
      return RQV_FAULT_PAYLOAD_CUT_SHORT;
    case rqv_fault_kind::stored_length:
      return RQV_FAULT_STORED_LENGTH;
    case rqv_fault_kind::bad_run_count:
      return RQV_FAULT_BAD_RUN_COUNT;
    case rqv_fault_kind::bad_skip_byte:
      return RQV_FAULT_BAD_SKIP_BYTE;
    case rqv_fault_kind::bad_literal_length:
      return RQV_FAULT_BAD_LITERAL_LENGTH;
    case rqv_fault_kind::run_cut_short:
      return RQV_FAULT_RUN_CUT_SHORT;
    case rqv_fault_kind::literal_cut_short:
      return RQV_FAULT_LITERAL_CUT_SHORT;
    case rqv_fault_kind::run_overrun:
      return RQV_FAULT_RUN_OVERRUN;
    case rqv_fault_kind::rebuilds_short:
      return RQV_FAULT_REBUILDS_SHORT;
  }
  return -1;
}

// Chunk sizes from a hash of the input, so that each input has its own chunking.
class chunking {
 public:
  explicit chunking(std::span<const std::uint8_t> data) {
    for (const std::uint8_t b : data) state_ = (state_ ^ b) * 0x100000001B3u;  // FNV-1a
    state_ |= 1;
  }
  std::size_t next(std::size_t left) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    switch (state_ >> 61) {
      case 0:
        return 0;  // an empty feed
      case 1:
        return left;
      case 2:
        return std::min<std::size_t>(left, 1 + (state_ & 4095));
      default:
        return std::min<std::size_t>(left, 1 + (state_ & 7));
    }
  }

 private:
  std::uint64_t state_ = 0xCBF29CE484222325u;
};

constexpr std::size_t guard = 16;  // bytes on each side of the lent frame buffer
constexpr std::uint8_t guard_byte = 0xA5;

struct c_decoder {
  rqv_play p{};
  std::array<std::uint8_t, guard + RQV_PLAY_MAX_FRAME + guard> buffer{};
  std::size_t lent = RQV_PLAY_MAX_FRAME;

  std::uint8_t* frame() { return buffer.data() + guard; }
  bool guards_intact() const {
    const auto after = buffer.begin() + static_cast<std::ptrdiff_t>(guard + lent);
    return std::all_of(buffer.begin(), buffer.begin() + guard,
                       [](std::uint8_t b) { return b == guard_byte; }) &&
           std::all_of(after, buffer.end(), [](std::uint8_t b) { return b == guard_byte; });
  }
};

// The frame length that the stream block declares when the reader can hold it, or the largest
// buffer. Read here from the bytes rather than by a second reader: a reader's buffers cost more
// to set up than most inputs cost to read.
std::size_t frame_length_of(std::span<const std::uint8_t> data) {
  if (data.size() < headers_size) return RQV_PLAY_MAX_FRAME;
  const auto at = [&](std::size_t i) { return std::size_t{data[stream_block_at + i]}; };
  const std::size_t width = at(width_at) << 8 | at(width_at + 1);
  const std::size_t height = at(height_at) << 8 | at(height_at + 1);
  if (width > max_width || width % pixels_per_byte != 0 || height > max_height)
    return RQV_PLAY_MAX_FRAME;
  return width * height / pixels_per_byte;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  memory_source source(file);
  rqv_reader reader(source);

  c_decoder c;
  c.buffer.fill(guard_byte);
  c.lent = frame_length_of(file);
  rqv_play_init(&c.p, c.frame(), c.lent);
  chunking chunks(file);
  std::size_t fed = 0;
  // The C decoder's next event other than RQV_PLAY_MORE, feeding chunks as it needs them.
  const auto next_event = [&] {
    for (;;) {
      if (fed == size) return rqv_play_end(&c.p);
      const std::size_t chunk = chunks.next(size - fed);
      std::size_t used = 0;
      const int event = rqv_play_feed(&c.p, data + fed, chunk, &used);
      require(used <= chunk, "the decoder takes no more than it is given");
      fed += used;
      if (event != RQV_PLAY_MORE) return event;
      require(used == chunk, "the decoder takes every byte until an event");
    }
  };

  const bool headers = reader.read_headers();
  int event = next_event();
  require(headers == (event == RQV_PLAY_HEADERS), "both accept the same headers",
          "event " + std::to_string(event));
  if (headers) {
    const rqv_stream& s = reader.stream();
    require(c.p.width == s.width && c.p.height == s.height, "same frame size");
    require(c.p.frame_count == s.frame_count && c.p.frame_rate == s.frame_rate,
            "same frame count and rate");
    require(c.p.frame_length == s.packed_length(), "same frame length");
    while (reader.next_frame()) {
      event = next_event();
      require(event == RQV_PLAY_FRAME, "the C decoder gives the same frame",
              "event " + std::to_string(event) + " at record " +
                  std::to_string(reader.records_read() - 1));
      require(c.p.coder_id == reader.last_record().coder_id &&
                  c.p.payload_length == reader.last_record().payload_length,
              "same record header");
      require(
          std::equal(reader.frame().begin(), reader.frame().begin() + s.packed_length(), c.frame()),
          "same frame, byte for byte", "record " + std::to_string(reader.records_read() - 1));
      require(c.p.frames == static_cast<std::uint64_t>(reader.records_read()), "frames counted");
    }
    event = next_event();
  }
  require(c.guards_intact(), "no write outside the frame buffer");

  if (const auto& fault = reader.fault()) {
    require(event == RQV_PLAY_FAULT, "both refuse", "event " + std::to_string(event));
    require(c.p.fault == c_fault_kind(fault->kind), "same fault kind",
            describe(*fault) + "; C decoder: " + std::to_string(c.p.fault));
    require(c.p.fault_offset == fault->offset, "same fault offset",
            describe(*fault) + " at " + std::to_string(fault->offset) +
                "; C decoder: " + std::to_string(c.p.fault_offset));
    require(c.p.fault_value == fault->value && c.p.fault_limit == fault->limit,
            "same fault value and limit", describe(*fault));
  } else {
    require(event == RQV_PLAY_END, "both end cleanly", "event " + std::to_string(event));
    require(fed == size, "a clean end takes the whole file");
  }
  size_t used = 1;
  require(rqv_play_feed(&c.p, data, size, &used) == event && used == 0,
          "after the last event the decoder takes nothing");
  return 0;
}
