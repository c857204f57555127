// The .rqv movie format: the one description of its bytes, and the constants every reader and
// writer of it shares.
//
// Takes: nothing. Gives: the picture limits and the packed frame buffer, the level codes and the
// grey each stands for, the coder ids and their limits, and the offset of every header field.
// The header bytes (writer.h), the movie file writer (movie_file.h), the payload decoder
// (decode.h) and the streaming reader (reader.h) build on it; the encoder, the converter and the
// rqv tool build on those.
//
// Every number of more than one byte is big-endian; there is no padding anywhere.
//
//   file header, 12 bytes, the same in every file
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
// No index, no trailer: the file ends with the last payload. A frame is packed_length = width ×
// height / 4 bytes: rows of width / 4 bytes, top row first, four pixels a byte with the leftmost
// pixel in the two highest bits, each pixel a level code:
//
//   code  00 white (grey 255)   01 light grey (171)   10 dark grey (85)   11 black (0)
//
// Payload forms, by coder_id. "Unchanged" compares byte i of the frame with byte i of the frame
// rebuilt from the record before (all zero before the first record); runs, skips and literals go
// on across the ends of rows.
//
//   0 stored              the packed_length bytes as they are
//   1 run-length          [count 1..126][value]                 count bytes equal to value
//   2 delta run           [1xxxxxxx] 0x82..0xFF = 256 - k        k unchanged bytes, k 1..126
//                         [0xxxxxxx][value] count 1..126         count changed bytes, all value
//   3 skip and literal    [1xxxxxxx] 0x81..0xFF = 256 - s        s unchanged bytes, s 1..127
//                         [0xxxxxxx] L 1..126, then L bytes      L changed bytes, copied
//
// A payload must rebuild exactly packed_length bytes: no run may pass the end of the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reelquad {

// The largest picture: every frame buffer is sized for it, whatever a file declares.
inline constexpr std::int32_t max_width = 160;   // pixels
inline constexpr std::int32_t max_height = 100;  // pixels
inline constexpr std::size_t max_pixels = std::size_t{max_width} * max_height;
inline constexpr std::int32_t pixels_per_byte = 4;                              // two bits a pixel
inline constexpr std::size_t max_packed_length = max_pixels / pixels_per_byte;  // bytes

// A packed frame: the first packed_length bytes are the picture.
using packed_bytes = std::array<std::uint8_t, max_packed_length>;

// Pixel k (0 to 3) of a packed byte: four pixels a byte, the first in the two highest bits.
constexpr std::uint8_t code_in_byte(std::uint8_t byte, std::size_t k) {
  return static_cast<std::uint8_t>(byte >> (6 - 2 * k) & 3);
}

// Pixel i of a packed frame, counted in reading order: rows are whole bytes, so pixel i lies in
// byte i / 4 whatever the width.
constexpr std::uint8_t level_code(const packed_bytes& frame, std::size_t i) {
  return code_in_byte(frame[i / pixels_per_byte], i % pixels_per_byte);
}

// The frame sizes this format holds, and the one test of them that the writer, the reader, the
// converter and rqv make all ask: a width that is a multiple of 4 from 4 to 160 (rows of whole
// bytes) and a height from 1 to 100.
constexpr bool valid_frame_size(std::int32_t width, std::int32_t height) {
  return width >= pixels_per_byte && width <= max_width && width % pixels_per_byte == 0 &&
         height >= 1 && height <= max_height;
}

// Bytes of a packed frame of this size: width × height / 4 (width is a multiple of 4).
constexpr std::int32_t packed_length(std::int32_t width, std::int32_t height) {
  return width * height / pixels_per_byte;
}

// What the stream block says.
struct rqv_stream {
  std::int32_t width = 0;        // pixels
  std::int32_t height = 0;       // pixels
  std::int32_t frame_count = 0;  // records; negative when the writer knew none
  std::uint16_t frame_rate = 0;  // whole frames per second
  std::int32_t packed_length() const { return reelquad::packed_length(width, height); }
};

// Level codes, white to black, and the grey each stands for on the screen.
inline constexpr std::uint8_t level_white = 0;
inline constexpr std::uint8_t level_light = 1;
inline constexpr std::uint8_t level_dark = 2;
inline constexpr std::uint8_t level_black = 3;
inline constexpr std::array<std::uint8_t, 4> level_greys{255, 171, 85, 0};

// Coder ids: byte 5 of a record header.
inline constexpr std::uint8_t coder_stored = 0;
inline constexpr std::uint8_t coder_run_length = 1;
inline constexpr std::uint8_t coder_delta_run = 2;
inline constexpr std::uint8_t coder_skip_literal = 3;
inline constexpr std::uint8_t last_coder_id = coder_skip_literal;

// The longest run, delta run, unchanged stretch of a delta run and literal: a count byte keeps
// its top bit clear for these, and 256 - 126 = 0x82 keeps the skip bytes of a delta run apart
// from 0x81.
inline constexpr std::int32_t max_run = 126;
// The longest skip of the skip-and-literal form: 256 - 127 = 0x81.
inline constexpr std::int32_t max_skip = 127;
// Marks a skip byte in both delta forms.
inline constexpr std::uint8_t skip_flag = 0x80;

// The file header.
inline constexpr std::size_t file_header_size = 12;
inline constexpr std::string_view file_tag = "cyvd";  // bytes 0..3
inline constexpr std::size_t file_version_at = 8;     // u32 version, 1; bytes 4..7 are zero
inline constexpr std::uint32_t file_version = 1;

// The stream block, offsets within it (it starts at byte 12 of the file).
inline constexpr std::size_t stream_block_at = file_header_size;
inline constexpr std::size_t stream_block_size = 18;
inline constexpr std::string_view stream_tag = "vido";  // bytes 0..3
inline constexpr std::size_t width_at = 4;              // u16, pixels
inline constexpr std::size_t height_at = 6;             // u16, pixels
inline constexpr std::size_t frame_count_at = 8;        // s32, records that follow
inline constexpr std::size_t frame_rate_at = 12;        // u16, whole frames per second
inline constexpr std::size_t stream_end_tag_at = 14;    // bytes 14..17
inline constexpr std::string_view stream_end_tag = "cyv1";

// Both headers; the first record starts here.
inline constexpr std::size_t headers_size = file_header_size + stream_block_size;

// The record header, offsets within it.
inline constexpr std::size_t record_header_size = 6;
inline constexpr std::size_t payload_length_at = 2;  // u16, bytes; bytes 0..1 are zero
inline constexpr std::size_t record_zero_at = 4;     // always zero
inline constexpr std::size_t coder_id_at = 5;

}  // namespace reelquad
