// The .rqv payload decoder: one record's payload rebuilt into a packed frame.
//
// Takes: the coder_id, the payload bytes as read, the packed length of the stream's frames and
// the frame rebuilt from the record before (all zero before the first record).
// Gives: the new frame in place, in the first packed_length bytes; or the first fault, with its
// offset counted from the start of the payload.
// Never: reads past the payload or writes past packed_length (clamped to 0..max_packed_length).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "rqv/fault.h"
#include "rqv/format.h"

namespace reelquad {

std::optional<rqv_fault> rebuild_frame(std::uint8_t coder_id, std::span<const std::uint8_t> payload,
                                       std::int32_t packed_length, packed_bytes& frame);

}  // namespace reelquad
