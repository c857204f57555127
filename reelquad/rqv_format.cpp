/*
 * Builds the three fixed headers of a .rqv file, and reads such a file back one record at a time
 * into a single frame buffer that is updated in place. read_headers must succeed before the first
 * next_frame, because the frame length each payload is checked against comes from the stream
 * block. next_frame checks a record header, reads the payload and hands it to rebuild_frame, which
 * unpacks it over the frame left by the record before. The first fault is stored with its byte
 * offset in the file, and it ends the reading for good.
 */
#include "rqv_format.h"

#include <algorithm>
#include <string_view>

#include "frame_coders.h"

namespace reelquad {

namespace {

// Writer and reader share these tags. Each must stay four characters long: the field offsets and
// the four-byte test in read_headers count on it.
constexpr std::string_view file_tag = "cyvd";
constexpr std::string_view stream_tag = "vido";
constexpr std::string_view stream_end_tag = "cyv1";

void put_tag(std::span<std::uint8_t> at, std::string_view tag) {
  std::copy(tag.begin(), tag.end(), at.begin());
}

// Keeps only the low 16 bits of v: 160 is written as 0, 160, while 65536 would be written as 0, 0.
// Callers keep v in range.
void put_u16(std::span<std::uint8_t> at, std::int32_t v) {
  at[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  at[1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Compares exactly tag.size() bytes, so the caller must pass a span at least that long.
bool has_tag(std::span<const std::uint8_t> at, std::string_view tag) {
  return std::equal(tag.begin(), tag.end(), at.begin());
}

std::string number(std::int64_t v) {
  return std::to_string(v);
}

}  // namespace

// read_headers compares a file's bytes 4 to 11 with this same array, so a change here also changes
// which files the reader accepts.
std::array<std::uint8_t, file_header_size> file_header() {
  std::array<std::uint8_t, file_header_size> h{};
  put_tag(h, file_tag);
  h[11] = 1;
  return h;
}

std::array<std::uint8_t, stream_block_size> stream_block(std::int32_t width, std::int32_t height,
                                                         std::int32_t frame_count,
                                                         std::int32_t frame_rate) {
  std::array<std::uint8_t, stream_block_size> b{};
  put_tag(b, stream_tag);
  put_u16(std::span(b).subspan(4), width);
  put_u16(std::span(b).subspan(6), height);
  const auto count = static_cast<std::uint32_t>(frame_count);
  // Highest byte first: a count of 1000 is written as 0, 0, 3, 232.
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
  put_u16(std::span(b).subspan(12), frame_rate);
  put_tag(std::span(b).subspan(14), stream_end_tag);
  return b;
}

std::array<std::uint8_t, record_header_size> record_header(std::uint8_t coder_id,
                                                           std::int32_t payload_length) {
  std::array<std::uint8_t, record_header_size> r{};
  put_u16(std::span(r).subspan(2), payload_length);
  r[5] = coder_id;
  return r;
}

// Each code is checked against both the payload and the frame before its bytes are written, so
// neither is overrun. Codes before a faulty one have already been applied, so after a fault the
// frame may be part old and part new.
std::optional<rqv_fault> rebuild_frame(std::uint8_t coder_id, std::span<const std::uint8_t> payload,
                                       std::int32_t n, packed_bytes& frame) {
  // A negative n becomes 0 here; cast directly to an unsigned size, it would turn into a huge
  // length.
  const std::size_t length =
      static_cast<std::size_t>(std::clamp<std::int32_t>(n, 0, packed_frame_size));
  const std::size_t size = payload.size();
  std::size_t pos = 0;  // in the payload
  std::size_t j = 0;    // in the frame
  const auto fault = [](std::string message, std::size_t at) {
    return std::optional<rqv_fault>(rqv_fault{std::move(message), at});
  };
  // Captures pos by reference and reports the code being read, so it has to be called before pos
  // moves on.
  const auto overrun = [&](std::size_t count) {
    return fault("run of " + number(static_cast<std::int64_t>(count)) +
                     " bytes passes the end of the " + number(static_cast<std::int64_t>(length)) +
                     "-byte frame",
                 pos);
  };

  switch (coder_id) {
    case coder_stored:
      if (size != length)
        return fault("stored payload of " + number(static_cast<std::int64_t>(size)) +
                         " bytes for a " + number(static_cast<std::int64_t>(length)) +
                         "-byte frame",
                     std::min(size, length));
      std::copy(payload.begin(), payload.end(), frame.begin());
      return std::nullopt;

    case coder_rle:
      while (pos < size) {
        const std::uint8_t count = payload[pos];
        if (count == 0 || count > max_run) return fault("bad run count " + number(count), pos);
        if (pos + 1 >= size) return fault("run cut short by the end of the payload", pos);
        // A run may end exactly at the frame's end: with length 4000 and j at 3990, a count of 10
        // fits and 11 is refused.
        if (j + count > length) return overrun(count);
        std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(j), count, payload[pos + 1]);
        j += count;
        pos += 2;
      }
      break;

    case coder_delta1:
      while (pos < size) {
        const std::uint8_t c = payload[pos];
        if ((c & 0x80u) != 0) {
          // A byte with the high bit set is a negative count in two's complement: 253 gives 256 -
          // 253 = 3 bytes that keep their value from the frame before.
          const std::size_t unchanged = 256u - c;
          if (unchanged > static_cast<std::size_t>(max_run))
            return fault("bad skip byte " + number(c), pos);
          if (j + unchanged > length) return overrun(unchanged);
          j += unchanged;
          pos += 1;
        } else {
          if (c == 0 || c > max_run) return fault("bad run count " + number(c), pos);
          if (pos + 1 >= size) return fault("run cut short by the end of the payload", pos);
          if (j + c > length) return overrun(c);
          std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(j), c, payload[pos + 1]);
          j += c;
          pos += 2;
        }
      }
      break;

    case coder_delta2:
      while (pos < size) {
        const std::uint8_t c = payload[pos];
        if ((c & 0x80u) != 0) {
          const std::size_t skipped = 256u - c;
          if (skipped > static_cast<std::size_t>(max_skip))
            return fault("bad skip byte " + number(c), pos);
          if (j + skipped > length) return overrun(skipped);
          j += skipped;
          pos += 1;
        } else {
          if (c == 0 || c > max_run) return fault("bad literal length " + number(c), pos);
          // The literal's bytes follow its length byte: a length of 3 at pos 10 takes bytes 11 to
          // 13, so the payload must hold at least 14.
          if (pos + 1 + c > size) return fault("literal cut short by the end of the payload", pos);
          if (j + c > length) return overrun(c);
          std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(pos + 1), c,
                      frame.begin() + static_cast<std::ptrdiff_t>(j));
          j += c;
          pos += 1 + c;
        }
      }
      break;

    default:
      return fault("unknown coder_id " + number(coder_id), 0);
  }
  // The codes must cover the whole frame, even where nothing changed: an empty delta payload is a
  // fault unless the length is 0.
  if (j != length)
    return fault("payload rebuilds " + number(static_cast<std::int64_t>(j)) + " of " +
                     number(static_cast<std::int64_t>(length)) + " bytes",
                 size);
  return std::nullopt;
}

bool rqv_reader::fail(std::string message, std::uint64_t offset) {
  fault_ = rqv_fault{std::move(message), offset};
  return false;
}

bool rqv_reader::read_headers() {
  std::array<std::uint8_t, file_header_size + stream_block_size> h{};
  const std::size_t got = in_.read_exactly(h);
  const auto head = std::span(h).first<file_header_size>();
  const auto block = std::span(h).subspan<file_header_size>();
  const auto expected = file_header();

  // A short file is reported at offset got, the first byte it lacks; a wrong tag is reported
  // before a short header.
  if (got < 4 || !has_tag(head, file_tag)) {
    if (got < 4) return fail("file ends inside the file header", got);
    return fail("bad tag: not a .rqv file (no \"cyvd\")", 0);
  }
  if (got < file_header_size) return fail("file ends inside the file header", got);
  for (std::size_t i = 4; i < file_header_size; ++i)
    if (head[i] != expected[i]) return fail("bad file header: unknown version", i);
  if (got < h.size()) return fail("file ends inside the stream block", got);
  if (!has_tag(block, stream_tag)) return fail("bad tag: no \"vido\" stream block", 12);
  if (!has_tag(block.subspan<14>(), stream_end_tag))
    return fail("bad tag: stream block does not end in \"cyv1\"", 26);

  stream_.width = block[4] << 8 | block[5];
  stream_.height = block[6] << 8 | block[7];
  // Widened to unsigned first, so that a top byte of 128 or more is not shifted into the sign bit
  // of an int. next_frame runs to the end of the file, whatever this count says.
  stream_.frame_count = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(block[8]) << 24 | static_cast<std::uint32_t>(block[9]) << 16 |
      static_cast<std::uint32_t>(block[10]) << 8 | block[11]);
  stream_.frame_rate = static_cast<std::uint16_t>(block[12] << 8 | block[13]);
  // The reader's buffers hold frames of up to 160 x 100 pixels, rows of whole bytes.
  const bool width_ok = stream_.width <= max_width && stream_.width % 4 == 0;
  // The offset points at the field at fault: width is at byte 16 of the file, height at 18. When
  // both are bad, width is named.
  if (!width_ok || stream_.height > max_height)
    return fail("frame size " + number(stream_.width) + " x " + number(stream_.height) +
                    " is not one this format holds (at most 160 x 100, width a multiple of 4)",
                width_ok ? 18 : 16);
  frame_.fill(0);
  return true;
}

bool rqv_reader::next_frame() {
  // After a fault the frame may be half rebuilt, and a delta payload on top of it would give a
  // wrong picture.
  if (fault_) return false;
  // Cleared first, so that payload() is empty if this call stops before a whole payload has been
  // read.
  record_ = record{};
  record_.offset = in_.position();
  std::array<std::uint8_t, record_header_size> h{};
  const std::size_t got = in_.read_exactly(h);
  if (got == 0) return false;  // the clean end of the file
  if (got < h.size())
    return fail("record header cut short by the end of the file", record_.offset + got);
  if (h[0] != 0 || h[1] != 0)
    return fail("bad record header: payload length over 65535", record_.offset);
  const std::int32_t length = h[2] << 8 | h[3];
  // Must come before the read, since payload_ has room for only packed_frame_size bytes. Length
  // bytes 15, 160 give 15 * 256 + 160 = 4000, the largest accepted.
  if (length > static_cast<std::int32_t>(packed_frame_size))
    return fail("payload length " + number(length) + " is over 4000 bytes", record_.offset + 2);
  if (h[4] != 0) return fail("bad record header: byte 4 is not zero", record_.offset + 4);
  // Takes coder_delta2 as the highest id; a coder with a higher one needs this test changed as
  // well as a case in rebuild_frame.
  if (h[5] > coder_delta2) return fail("unknown coder_id " + number(h[5]), record_.offset + 5);
  record_.coder_id = h[5];

  const std::size_t want = static_cast<std::size_t>(length);
  const std::size_t delivered = in_.read_exactly(std::span(payload_).first(want));
  if (delivered < want)
    return fail("record cut short: " + number(static_cast<std::int64_t>(delivered)) + " of " +
                    number(length) + " payload bytes",
                record_.offset + record_header_size + delivered);
  // Set only once every byte has arrived, and before payload() is called below, which takes its
  // length from here.
  record_.payload_length = length;

  // Turns an offset within the payload into one within the file: for a record at 30, payload byte
  // 5 is file byte 30 + 6 + 5 = 41.
  const std::uint64_t payload_at = record_.offset + record_header_size;
  if (auto fault = rebuild_frame(record_.coder_id, payload(), stream_.frame_length(), frame_))
    return fail(fault->message, payload_at + fault->offset);
  ++records_;
  return true;
}

}  // namespace reelquad
