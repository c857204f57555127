#include "reelquad/avi_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace reelquad {

namespace {

// The AVI main header and the stream header are always read as 56 bytes, whatever their size
// field says.
constexpr std::size_t fixed_body_size = 56;
// The part of a stream format (a BITMAPINFOHEADER) that the walk interprets: the size field,
// width, height, planes and bit count.
constexpr std::size_t format_head_size = 16;

using fourcc = std::array<std::uint8_t, 4>;

std::string_view text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is(std::span<const std::uint8_t> bytes, std::string_view tag) {
  return text(bytes) == tag;
}

// rate / scale, truncated toward zero. A scale of 0 gives no rate at all, so the frame rate is 0;
// a scale of -1 negates with wraparound, which leaves the most negative rate as it is.
std::int32_t whole_rate(std::int32_t rate, std::int32_t scale) {
  if (scale == 0) return 0;
  if (scale == -1) return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(rate));
  return rate / scale;
}

// Field offsets within the bodies the walk interprets.
constexpr std::size_t avih_total_frames_at = 16;
constexpr std::size_t strh_type_at = 0;
constexpr std::size_t strh_handler_at = 4;
constexpr std::size_t strh_scale_at = 20;
constexpr std::size_t strh_rate_at = 24;
constexpr std::size_t strf_width_at = 4;
constexpr std::size_t strf_height_at = 8;
constexpr std::size_t strf_bit_count_at = 14;

// The pad byte that follows a body of odd size.
std::uint64_t padded(std::uint64_t body_size) {
  return body_size + (body_size & 1u);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

namespace {

// One walk: the input, the report, what it learnt so far.
struct header_walk {
  byte_reader& in;
  report& out;
  stream_info info;
  std::string stream_type;  // of the last stream header: its format is read only for "vids"

  // A "LIST": its size and type. Returns the size; `movie` says whether it is the movie list.
  std::int64_t list(bool& movie) {
    std::array<std::uint8_t, 8> list{};
    in.read_exactly(list);
    const auto type = std::span(list).last<4>();
    out.line(appended("List : ", text(type)));
    if (is(type, "hdrl")) {
      out.line("Header List");
    } else if (is(type, "movi")) {
      out.line("Movie List!");
      movie = true;
    } else if (is(type, "strl")) {
      out.line("Stream List");
    } else {
      out.line(appended("Unknown List ", text(type)));
    }
    return read_le32(std::span(list).first<4>());
  }

  // Any other chunk: its size field, then its body by its id. Returns the size.
  std::int64_t chunk(const fourcc& id) {
    fourcc size_field{};
    in.read_exactly(size_field);
    const std::int64_t size = read_le32(size_field);
    // A body read by its declared size: a negative size reads nothing.
    const std::uint64_t body_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (is(id, "avih")) {
      main_header();
    } else if (is(id, "strh")) {
      stream_header();
    } else if (is(id, "strf")) {
      stream_format(body_size);
    } else if (is(id, "JUNK")) {
      out.line("+ Junk");
      in.skip(padded(body_size));
    } else {
      out.line("+ Unknown ", text(id), " Size:", size);
      in.skip(padded(body_size));
    }
    return size;
  }

  void main_header() {
    out.line("+ Avi Header");
    std::array<std::uint8_t, fixed_body_size> body{};
    in.read_exactly(body);
    info.frame_count = read_le32(std::span(body).subspan<avih_total_frames_at, 4>());
    out.line("  Frames: ", info.frame_count);
  }

  void stream_header() {
    out.line("+ Stream Header");
    std::array<std::uint8_t, fixed_body_size> body{};
    in.read_exactly(body);
    stream_type = text(std::span(body).subspan<strh_type_at, 4>());
    if (stream_type != "vids") {
      out.line(appended("  Ignoring: ", stream_type));
      return;
    }
    info.compression = ascii_lower(text(std::span(body).subspan<strh_handler_at, 4>()));
    out.line(appended(appended("  Format: [", info.compression), "]"));
    const std::int32_t scale = read_le32(std::span(body).subspan<strh_scale_at, 4>());
    const std::int32_t rate = read_le32(std::span(body).subspan<strh_rate_at, 4>());
    info.frame_rate = whole_rate(rate, scale);
    out.line("  Rate: ", rate, " / ", scale, " [", info.frame_rate, "]");
  }

  // Only the head of the format is kept; the rest of the body is skipped. A body shorter than the
  // head leaves the fields it lacks at zero, as if it had been zero-filled.
  void stream_format(std::uint64_t body_size) {
    out.line("+ Stream Format");
    std::array<std::uint8_t, format_head_size> head{};
    const std::uint64_t kept = std::min<std::uint64_t>(body_size, head.size());
    in.read_exactly(std::span(head).first(static_cast<std::size_t>(kept)));
    in.skip(padded(body_size) - kept);
    if (stream_type != "vids") {
      out.line(appended("  Ignoring: ", stream_type));
      return;
    }
    info.width = read_le32(std::span(head).subspan<strf_width_at, 4>());
    info.height = read_le32(std::span(head).subspan<strf_height_at, 4>());
    info.bit_count = read_le16(std::span(head).subspan<strf_bit_count_at, 2>());
    info.has_format = true;
    out.line("  Size: ", info.width, " x ", info.height, " x ", info.bit_count);
  }

  // How the walk ends after a chunk of `size`, if it does. Only a size of zero stops the walk;
  // this is also how it ends at the end of the input.
  std::optional<walk_end> end(std::int64_t size, bool movie) {
    if (size == 0) {
      out.line("Panic Exit!");
      return in.failed()   ? walk_end::read_error
             : in.at_end() ? walk_end::end_of_input
                           : walk_end::zero_size;
    }
    if (in.failed()) return walk_end::read_error;
    if (movie) return walk_end::movie_list;
    return std::nullopt;
  }
};

}  // namespace

stream_info walk_header(byte_reader& in, report& out) {
  header_walk walk{in, out, {}, {}};
  // The id buffer lives for the whole walk: at the end of the input it still holds the last id,
  // which is then handled once more with zeroed contents.
  fourcc id{};
  for (;;) {
    in.read_exactly(id);
    out.line(text(id));
    bool movie = false;
    const std::int64_t size = is(id, "LIST") ? walk.list(movie) : walk.chunk(id);
    if (const auto end = walk.end(size, movie)) {
      walk.info.end = *end;
      return walk.info;
    }
  }
}

}  // namespace reelquad
