/*
 * Turns a fault's kind and its two numbers into one line of text. What `value` and `limit` mean
 * depends on the kind, so each case places them itself, and the offset is left for the caller to
 * report.
 */
#include "rqv/fault.h"

#include "rqv/format.h"

namespace reelquad {

std::string describe(const rqv_fault& f) {
  // Both numbers are worded in decimal before the kind is known; kinds that carry none ignore
  // them.
  const std::string value = std::to_string(f.value);
  const std::string limit = std::to_string(f.limit);
  switch (f.kind) {
    case rqv_fault_kind::read_error:
      return "cannot read: " + f.reason;
    case rqv_fault_kind::not_rqv:
      return "bad tag: not a .rqv file (no \"cyvd\")";
    case rqv_fault_kind::file_header_cut_short:
      return "file ends inside the file header";
    case rqv_fault_kind::unknown_version:
      return "bad file header: unknown version";
    case rqv_fault_kind::stream_block_cut_short:
      return "file ends inside the stream block";
    case rqv_fault_kind::no_stream_tag:
      return "bad tag: no \"vido\" stream block";
    case rqv_fault_kind::no_stream_end_tag:
      return "bad tag: stream block does not end in \"cyv1\"";
    case rqv_fault_kind::unsupported_size:
      // Here the pair is not a value and its bound but the width and the height; the permitted
      // range comes from the format's constants.
      return "frame size " + value + " x " + limit + " is not one this format holds (" +
             std::to_string(pixels_per_byte) + " to " + std::to_string(max_width) + " x 1 to " +
             std::to_string(max_height) + ", width a multiple of " +
             std::to_string(pixels_per_byte) + ")";
    case rqv_fault_kind::record_header_cut_short:
      return "record header cut short by the end of the file";
    case rqv_fault_kind::length_over_65535:
      return "bad record header: payload length over 65535";
    case rqv_fault_kind::length_over_frame:
      // The bound is the constant, not `limit`, so it is right even when the fault leaves `limit`
      // at 0.
      return "payload length " + value + " is over " + std::to_string(max_packed_length) + " bytes";
    case rqv_fault_kind::nonzero_byte_4:
      return "bad record header: byte 4 is not zero";
    case rqv_fault_kind::unknown_coder:
      return "unknown coder_id " + value;
    case rqv_fault_kind::payload_cut_short:
      return "record cut short: " + value + " of " + limit + " payload bytes";
    case rqv_fault_kind::stored_length:
      return "stored payload of " + value + " bytes for a " + limit + "-byte frame";
    case rqv_fault_kind::bad_run_count:
      return "bad run count " + value;
    case rqv_fault_kind::bad_skip_byte:
      // The raw byte, not the length it stands for: 0x81 in a delta run reads "bad skip byte 129",
      // though it would skip 256 - 129 = 127 bytes.
      return "bad skip byte " + value;
    case rqv_fault_kind::bad_literal_length:
      return "bad literal length " + value;
    case rqv_fault_kind::run_cut_short:
      return "run cut short by the end of the payload";
    case rqv_fault_kind::literal_cut_short:
      return "literal cut short by the end of the payload";
    case rqv_fault_kind::run_overrun:
      // Skips and literals that pass the end are worded as runs too. `limit` is the whole frame,
      // not the room left: 10 bytes at position 95 of 100 give "run of 10 bytes passes the end of
      // the 100-byte frame".
      return "run of " + value + " bytes passes the end of the " + limit + "-byte frame";
    case rqv_fault_kind::rebuilds_short:
      return "payload rebuilds " + value + " of " + limit + " bytes";
  }
  // Reached only by a kind outside the enumerators, since each of them returns above.
  return "unknown fault";
}

}  // namespace reelquad
