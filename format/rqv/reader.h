// The .rqv streaming reader: a file read from front to back, one record at a time, every frame
// rebuilt on the way.
//
// Takes: any bytes, through a byte_source.
// Gives: the stream block, then each record and the frame it rebuilds; at the end of the file,
// or at the first fault (a named rqv_fault with the offset of the byte that shows it), it stops.
// Never: holds more than one record, or allocates from a size the file declares: every buffer is
// sized for 160 × 100.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "rqv/byte_io.h"
#include "rqv/fault.h"
#include "rqv/format.h"

namespace reelquad {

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
  // The frame rebuilt last: its first packed_length() bytes are the picture.
  const packed_bytes& frame() const { return frame_; }
  std::int64_t records_read() const { return records_; }
  // Set when reading stopped at a fault rather than at the end of the file.
  const std::optional<rqv_fault>& fault() const { return fault_; }
  // Bytes of the file read so far.
  std::uint64_t position() const { return in_.position(); }

 private:
  bool fail(rqv_fault_kind kind, std::uint64_t offset, std::int64_t value = 0,
            std::int64_t limit = 0);
  // A read that delivered less than asked: a read error, or else the given fault.
  bool short_read(rqv_fault_kind kind, std::uint64_t offset, std::int64_t value = 0,
                  std::int64_t limit = 0);

  byte_reader in_;
  rqv_stream stream_;
  record record_;
  packed_bytes payload_{};
  packed_bytes frame_{};
  std::int64_t records_ = 0;
  std::optional<rqv_fault> fault_;
};

}  // namespace reelquad
