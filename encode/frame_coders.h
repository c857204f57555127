// Frame coders, their size counts, the coder choice and the previous-frame store.
//
// Takes: the packed frame, its length n (width × height / 4, 0..4000 bytes) and the previous
// frame (what a reader of the output holds before this record).
// Gives: the shortest payload of the four forms (stored, or one of the three codings below), and
// the previous frame updated.
// Never: allocates, or writes past the output area: each coder writes exactly the count that its
// twin *_size function returns, and the caller sizes the area from that count.
//
// The payload forms and the coder ids are those of rqv/format.h.
#pragma once

#include <cstdint>
#include <span>

#include "rqv/format.h"

namespace reelquad {

std::int32_t run_length_size(const packed_bytes& frame, std::int32_t n);
std::int32_t encode_run_length(const packed_bytes& frame, packed_bytes& previous_frame,
                               std::int32_t n, std::span<std::uint8_t> out);

std::int32_t delta_run_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                            std::int32_t n);
std::int32_t encode_delta_run(const packed_bytes& frame, packed_bytes& previous_frame,
                              std::int32_t n, std::span<std::uint8_t> out);

std::int32_t skip_literal_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                               std::int32_t n);
std::int32_t encode_skip_literal(const packed_bytes& frame, packed_bytes& previous_frame,
                                 std::int32_t n, std::span<std::uint8_t> out);

struct coder_choice {
  std::uint8_t coder_id = coder_stored;
  std::int32_t length = 0;  // payload bytes, 0..n
};

// Measures the three codings and runs the shortest into out (4000 bytes); a tie goes to the
// lower coder_id, and the frame is stored when no coding is shorter than n. Afterwards the
// previous frame equals the frame.
coder_choice choose_coder(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                          packed_bytes& out);

}  // namespace reelquad
