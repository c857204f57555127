/*
 * Walks a movie from front to back and stops at the first fault, located by its offset in the
 * file. read_headers() has to succeed before next_frame() is called, since it sets the frame size
 * that each payload is rebuilt to. frame_ is carried from one record to the next because the delta
 * forms change only parts of it. Once fault_ is set, next_frame() reads nothing more.
 */
#include "rqv/reader.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "rqv/decode.h"
#include "rqv/writer.h"

namespace reelquad {

namespace {

// `at` must hold at least as many bytes as the tag, as only the tag's length bounds the
// comparison.
bool has_tag(std::span<const std::uint8_t> at, std::string_view tag) {
  return std::equal(tag.begin(), tag.end(), at.begin());
}

// Takes at most 4 bytes, the width of the result: 00 A0 gives 0 << 8 | 160 = 160.
std::uint32_t big_endian(std::span<const std::uint8_t> at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | at[i];
  return v;
}

}  // namespace

bool rqv_reader::fail(rqv_fault_kind kind, std::uint64_t offset, std::int64_t value,
                      std::int64_t limit) {
  fault_ = rqv_fault{kind, offset, value, limit, {}};
  return false;
}

bool rqv_reader::short_read(rqv_fault_kind kind, std::uint64_t offset, std::int64_t value,
                            std::int64_t limit) {
  // A failing source also delivers too few bytes, so it is ruled out before the file is called cut
  // short.
  if (in_.failed()) {
    fault_ = rqv_fault{rqv_fault_kind::read_error, in_.position(), 0, 0, reason(in_.error())};
    return false;
  }
  return fail(kind, offset, value, limit);
}

bool rqv_reader::read_headers() {
  std::array<std::uint8_t, headers_size> h{};
  const std::size_t got = in_.read_exactly(h);
  const auto head = std::span(h).first<file_header_size>();
  const auto block = std::span(h).subspan<stream_block_at>();
  const auto expected = file_header();

  // The tag is judged as soon as its 4 bytes are there: 8 bytes of some other format are reported
  // as not_rqv, not as a header cut short.
  if (got < file_tag.size()) return short_read(rqv_fault_kind::file_header_cut_short, got);
  if (!has_tag(head, file_tag)) return fail(rqv_fault_kind::not_rqv, 0);
  if (got < file_header_size) return short_read(rqv_fault_kind::file_header_cut_short, got);
  // Covers the zero bytes 4..7 as well as the version, so a nonzero byte 4 is also an unknown
  // version.
  for (std::size_t i = file_tag.size(); i < file_header_size; ++i)
    if (head[i] != expected[i]) return fail(rqv_fault_kind::unknown_version, i);
  if (got < h.size()) return short_read(rqv_fault_kind::stream_block_cut_short, got);
  if (!has_tag(block, stream_tag)) return fail(rqv_fault_kind::no_stream_tag, stream_block_at);
  if (!has_tag(block.subspan<stream_end_tag_at>(), stream_end_tag))
    return fail(rqv_fault_kind::no_stream_end_tag, stream_block_at + stream_end_tag_at);

  stream_.width = static_cast<std::int32_t>(big_endian(block.subspan(width_at), 2));
  stream_.height = static_cast<std::int32_t>(big_endian(block.subspan(height_at), 2));
  // The cast keeps the sign, so FF FF FF FF reads as -1. The count is not checked here, and
  // next_frame() goes by the end of the file instead.
  stream_.frame_count = static_cast<std::int32_t>(big_endian(block.subspan(frame_count_at), 4));
  stream_.frame_rate = static_cast<std::uint16_t>(big_endian(block.subspan(frame_rate_at), 2));
  // The reader's buffers hold frames of up to 160 x 100 pixels, rows of whole bytes; a frame of
  // no pixels is no picture.
  const bool width_ok = valid_frame_size(stream_.width, 1);
  // The fault points at the field to blame: 150 x 50 at the width, byte 16, and 160 x 101 at the
  // height, byte 18.
  if (!valid_frame_size(stream_.width, stream_.height))
    return fail(rqv_fault_kind::unsupported_size,
                stream_block_at + (width_ok ? height_at : width_at), stream_.width, stream_.height);
  frame_.fill(0);
  return true;
}

bool rqv_reader::next_frame() {
  if (fault_) return false;
  // Clearing the record keeps payload() empty until a new payload has arrived whole.
  record_ = record{};
  record_.offset = in_.position();
  std::array<std::uint8_t, record_header_size> h{};
  const std::size_t got = in_.read_exactly(h);
  if (got == 0)
    return in_.failed() ? short_read(rqv_fault_kind::read_error, record_.offset)
                        : false;  // the clean end of the file
  if (got < h.size())
    return short_read(rqv_fault_kind::record_header_cut_short, record_.offset + got);
  if (h[0] != 0 || h[1] != 0) return fail(rqv_fault_kind::length_over_65535, record_.offset);
  const auto length =
      static_cast<std::int32_t>(big_endian(std::span(h).subspan(payload_length_at), 2));
  // Must come before the read, since payload_ holds 4000 bytes and first(want) may not exceed
  // that. The bound is the buffer, not this movie's frame size.
  if (length > static_cast<std::int32_t>(max_packed_length))
    return fail(rqv_fault_kind::length_over_frame, record_.offset + payload_length_at, length);
  if (h[record_zero_at] != 0)
    return fail(rqv_fault_kind::nonzero_byte_4, record_.offset + record_zero_at);
  if (h[coder_id_at] > last_coder_id)
    return fail(rqv_fault_kind::unknown_coder, record_.offset + coder_id_at, h[coder_id_at]);
  record_.coder_id = h[coder_id_at];

  const auto want = static_cast<std::size_t>(length);
  const std::size_t delivered = in_.read_exactly(std::span(payload_).first(want));
  // The offset is where the bytes ran out: a record at 30 with 40 of 100 payload bytes faults at
  // 30 + 6 + 40 = 76.
  if (delivered < want)
    return short_read(rqv_fault_kind::payload_cut_short,
                      record_.offset + record_header_size + delivered,
                      static_cast<std::int64_t>(delivered), length);
  // Set before the rebuild because payload() takes its length from here.
  record_.payload_length = length;

  if (auto fault = rebuild_frame(record_.coder_id, payload(), stream_.packed_length(), frame_)) {
    // The decoder counts from the start of the payload; byte 5 of a record at 30 becomes 41 in the
    // file.
    fault->offset += record_.offset + record_header_size;
    fault_ = std::move(fault);
    return false;
  }
  ++records_;
  return true;
}

}  // namespace reelquad
