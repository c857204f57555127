// Frame coders, their size counts, the coder choice and the previous-frame store.
//
// Takes: the packed frame, its length n (width × height / 4, 0..4000 bytes) and the previous
// frame (what a reader of the output holds before this record).
// Gives: the shortest payload of the four forms below, and the previous frame updated.
// Never: allocates, or writes past the output area: each coder writes exactly the count that its
// twin *_size function returns, and the caller sizes the area from that count.
//
// Payload forms (coder_id):
//   0 stored          the n bytes as they are
//   1 run-length      pairs [count 1..126][value]; no previous frame involved
//   2 delta run       [0x82..0xFF] = 256 - k: k bytes unchanged (k 1..126)
//                     [k 1..126][value]: k changed bytes, all equal to value
//   3 delta skip/lit  [0x81..0xFF] = 256 - s: s bytes unchanged (s 1..127)
//                     [L 1..126][L bytes]: L changed bytes, copied
// "Unchanged" compares byte i of the frame with byte i of the previous frame. Runs, skips and
// literals all go on across the ends of rows.
#pragma once

#include <cstdint>
#include <span>

#include "frame_buffers.h"

namespace reelquad {

inline constexpr std::uint8_t coder_stored = 0;
inline constexpr std::uint8_t coder_rle = 1;
inline constexpr std::uint8_t coder_delta1 = 2;
inline constexpr std::uint8_t coder_delta2 = 3;

inline constexpr std::int32_t max_run = 126;   // run-length and delta runs, literals
inline constexpr std::int32_t max_skip = 127;  // skips of the skip-and-literal form

// Copies all 4000 bytes of the frame into the previous frame. Every coder ends with it.
void set_as_previous(const packed_bytes& frame, packed_bytes& previous_frame);

std::int32_t encode_none(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                         std::span<std::uint8_t> out);

std::int32_t encode_rle_size(const packed_bytes& frame, std::int32_t n);
std::int32_t encode_rle(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                        std::span<std::uint8_t> out);

std::int32_t encode_delta1_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                                std::int32_t n);
std::int32_t encode_delta1(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                           std::span<std::uint8_t> out);

std::int32_t encode_delta2_size(const packed_bytes& frame, const packed_bytes& previous_frame,
                                std::int32_t n);
std::int32_t encode_delta2(const packed_bytes& frame, packed_bytes& previous_frame, std::int32_t n,
                           std::span<std::uint8_t> out);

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
