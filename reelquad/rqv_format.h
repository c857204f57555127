// The .rqv movie file: its headers, and a reader that rebuilds every frame.
//
// Takes (writer side): the stream's width, height, frame count and frame rate; each record's
// coder_id and payload length. Takes (reader side): any bytes.
// Gives: the header bytes to write; the rebuilt packed frames of a file, or the first fault with
// its byte offset.
// Never: allocates from a size the file declares; every buffer is sized for 160 x 100.
//
// Every number of more than one byte is big-endian; there is no padding anywhere.
//
//   file header, 12 bytes
//   +------+------+------+------+-------------+-------------+
//   | 'c'  | 'y'  | 'v'  | 'd'  | 00 00 00 00 | 00 00 00 01 |
//   +------+------+------+------+-------------+-------------+
//   stream block, 18 bytes
//   +-----------------+-------+--------+-------------+------------+-----------------+
//   | 'v' 'i' 'd' 'o' | width | height | frame_count | frame_rate | 'c' 'y' 'v' '1' |
//   |                 | u16   | u16    | s32         | low 16 bits|                 |
//   +-----------------+-------+--------+-------------+------------+-----------------+
//   frame record, one per frame, 6 + L bytes
//   +-------+-----------+----+----------+-----------------------+
//   | 00 00 | L (u16)   | 00 | coder_id | L bytes of payload    |
//   +-------+-----------+----+----------+-----------------------+
//
// No index, no trailer: the file ends with the last payload. A frame is width × height / 4
// bytes, rows of width / 4 bytes top row first, four pixels a byte with the leftmost in the two
// highest bits; level codes 0 white, 1 grey 171, 2 grey 85, 3 black. The payload forms are those
// of frame_coders.h; delta payloads are rebuilt on top of the frame rebuilt before (zeros before
// the first record).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "byte_io.h"
#include "frame_buffers.h"

namespace reelquad {

inline constexpr std::size_t file_header_size = 12;
inline constexpr std::size_t stream_block_size = 18;
inline constexpr std::size_t record_header_size = 6;
inline constexpr std::int32_t headers_size = file_header_size + stream_block_size;

std::array<std::uint8_t, file_header_size> file_header();
std::array<std::uint8_t, stream_block_size> stream_block(std::int32_t width, std::int32_t height,
                                                         std::int32_t frame_count,
                                                         std::int32_t frame_rate);
std::array<std::uint8_t, record_header_size> record_header(std::uint8_t coder_id,
                                                           std::int32_t payload_length);

// What the stream block of a .rqv file says.
struct rqv_stream {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t frame_count = 0;
  std::uint16_t frame_rate = 0;
  std::int32_t frame_length() const { return width * height / 4; }  // packed bytes
};

// The first thing wrong with a file, and where: the offset of the byte that shows it.
struct rqv_fault {
  std::string message;
  std::uint64_t offset = 0;
};

// Rebuilds one frame in place from a record's payload: `frame` holds the frame rebuilt before
// (for the delta forms) and receives the new one in its first n bytes. Returns the fault, with
// its offset counted from the start of the payload, when the payload does not rebuild exactly
// n bytes.
std::optional<rqv_fault> rebuild_frame(std::uint8_t coder_id, std::span<const std::uint8_t> payload,
                                       std::int32_t n, packed_bytes& frame);

// Reads a .rqv file from front to back.
class rqv_reader {
 public:
  struct record {
    std::uint64_t offset = 0;  // of the record header
    std::uint8_t coder_id = 0;
    std::int32_t payload_length = 0;
  };

  explicit rqv_reader(byte_source& source) : in_(source) {}

  // Reads and checks the file header and the stream block.
  bool read_headers();
  // Reads the next record and rebuilds its frame. False at the end of the file, or at a fault.
  bool next_frame();

  const rqv_stream& stream() const { return stream_; }
  const record& last_record() const { return record_; }
  std::span<const std::uint8_t> payload() const {
    return std::span(payload_).first(static_cast<std::size_t>(record_.payload_length));
  }
  // The frame rebuilt last: its first frame_length() bytes are the picture.
  const packed_bytes& frame() const { return frame_; }
  std::int64_t records_read() const { return records_; }
  // Set when reading stopped at a fault rather than at the end of the file.
  const std::optional<rqv_fault>& fault() const { return fault_; }
  // Bytes of the file read so far.
  std::uint64_t position() const { return in_.position(); }

 private:
  bool fail(std::string message, std::uint64_t offset);

  byte_reader in_;
  rqv_stream stream_;
  record record_;
  packed_bytes payload_{};
  packed_bytes frame_{};
  std::int64_t records_ = 0;
  std::optional<rqv_fault> fault_;
};

}  // namespace reelquad
