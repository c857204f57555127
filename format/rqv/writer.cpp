/*
 * Builds the header bytes in memory and does no output itself. Each function starts from a zeroed
 * array and sets fields at the offsets of format.h, so reserved bytes stay zero without being
 * written. rqv_reader compares the fixed part of a file with file_header(), so a change there also
 * changes which files it accepts.
 */
#include "rqv/writer.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace reelquad {

namespace {

void put_tag(std::span<std::uint8_t> at, std::string_view tag) {
  std::copy(tag.begin(), tag.end(), at.begin());
}

// Higher bits are dropped silently: 70000 would be stored as 4464.
void put_u16(std::span<std::uint8_t> at, std::int32_t v) {
  at[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  at[1] = static_cast<std::uint8_t>(v & 0xFF);
}

void put_u32(std::span<std::uint8_t> at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::array<std::uint8_t, file_header_size> file_header() {
  std::array<std::uint8_t, file_header_size> h{};
  put_tag(h, file_tag);
  put_u32(std::span(h).subspan(file_version_at), file_version);
  return h;
}

std::array<std::uint8_t, stream_block_size> stream_block(std::int32_t width, std::int32_t height,
                                                         std::int32_t frame_count,
                                                         std::int32_t frame_rate) {
  std::array<std::uint8_t, stream_block_size> b{};
  put_tag(b, stream_tag);
  put_u16(std::span(b).subspan(width_at), width);
  put_u16(std::span(b).subspan(height_at), height);
  // The cast keeps all 32 bits of a negative count: -1 is stored as FF FF FF FF.
  put_u32(std::span(b).subspan(frame_count_at), static_cast<std::uint32_t>(frame_count));
  put_u16(std::span(b).subspan(frame_rate_at), frame_rate);
  put_tag(std::span(b).subspan(stream_end_tag_at), stream_end_tag);
  return b;
}

std::array<std::uint8_t, 4> frame_count_field(std::int32_t frame_count) {
  std::array<std::uint8_t, 4> f{};
  // Same encoding as in stream_block(), so these bytes can replace the announced count in place.
  put_u32(f, static_cast<std::uint32_t>(frame_count));
  return f;
}

std::array<std::uint8_t, record_header_size> record_header(std::uint8_t coder_id,
                                                           std::int32_t payload_length) {
  // next_frame() refuses a record unless bytes 0, 1 and 4 are zero, which this fill provides.
  std::array<std::uint8_t, record_header_size> r{};
  put_u16(std::span(r).subspan(payload_length_at), payload_length);
  r[coder_id_at] = coder_id;
  return r;
}

}  // namespace reelquad
