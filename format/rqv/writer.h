// The .rqv container writer: the bytes of the two headers and of each record header.
//
// Takes: the stream's width, height, frame count and frame rate; each record's coder_id and
// payload length (format.h gives the layout).
// Gives: the header bytes to write, big-endian; the caller writes them, then each record's
// payload after its header.
// Never: checks the values: the caller has validated the stream (width and height fit 16 bits),
// and a payload length is at most max_packed_length.
#pragma once

#include <array>
#include <cstdint>

#include "rqv/format.h"

namespace reelquad {

std::array<std::uint8_t, file_header_size> file_header();

// width, height and frame_rate keep their low 16 bits; frame_count all 32.
std::array<std::uint8_t, stream_block_size> stream_block(std::int32_t width, std::int32_t height,
                                                         std::int32_t frame_count,
                                                         std::int32_t frame_rate);

// The four bytes of a frame count, for writing it again once the true count is known; they
// belong at stream_block_at + frame_count_at in the file.
std::array<std::uint8_t, 4> frame_count_field(std::int32_t frame_count);

std::array<std::uint8_t, record_header_size> record_header(std::uint8_t coder_id,
                                                           std::int32_t payload_length);

}  // namespace reelquad
