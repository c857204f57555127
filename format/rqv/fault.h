// What can be wrong with a .rqv file: a small fixed set of named faults, each with the offset of
// the byte that shows it, and the one place where a fault becomes a message.
//
// Takes: nothing. Gives: rqv_fault and describe(). Used by the payload decoder (decode.h) and
// the streaming reader (reader.h).
#pragma once

#include <cstdint>
#include <string>

namespace reelquad {

enum class rqv_fault_kind {
  // the file as a whole
  read_error,              // the system could not read the file
  not_rqv,                 // no "cyvd" tag
  file_header_cut_short,   // the file ends inside the file header
  unknown_version,         // bytes 4..11 of the file header are not 00 00 00 00 00 00 00 01
  stream_block_cut_short,  // the file ends inside the stream block
  no_stream_tag,           // no "vido"
  no_stream_end_tag,       // the stream block does not end in "cyv1"
  unsupported_size,        // value: width, limit: height; not valid_frame_size
  // a record header
  record_header_cut_short,  // the file ends inside a record header
  length_over_65535,        // bytes 0..1 are not zero
  length_over_frame,        // value: the payload length, over max_packed_length
  nonzero_byte_4,
  unknown_coder,      // value: the coder_id
  payload_cut_short,  // value: payload bytes present, limit: the payload length
  // a payload (offsets of these count from the start of the payload until the reader adds
  // where it lies)
  stored_length,       // value: payload bytes, limit: packed length
  bad_run_count,       // value: the count byte (0, or over 126)
  bad_skip_byte,       // value: the skip byte (0x80 or 0x81 in a delta run)
  bad_literal_length,  // value: the length byte (0, or over 126)
  run_cut_short,       // a run's value byte is missing
  literal_cut_short,   // a literal's bytes are missing
  run_overrun,         // value: the run, limit: packed length; passes the frame's end
  rebuilds_short,      // value: bytes rebuilt, limit: packed length
};

struct rqv_fault {
  rqv_fault_kind kind = rqv_fault_kind::read_error;
  std::uint64_t offset = 0;  // of the byte that shows the fault
  std::int64_t value = 0;    // what the kind's comment says, else 0
  std::int64_t limit = 0;
  std::string reason;  // the system's words, for read_error
};

// The fault in words, without its offset: "bad run count 0".
std::string describe(const rqv_fault& fault);

}  // namespace reelquad
