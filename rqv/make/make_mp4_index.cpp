#include "rqv/make/make_mp4_index.h"

#include <array>
#include <span>
#include <string_view>

#include "rqv/make/make_input.h"

namespace rqv {

namespace {

// A box: its type, where its body starts and where it ends.
struct box {
  std::array<char, 4> type{};
  std::int64_t body = 0;
  std::int64_t end = 0;

  bool is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
};

class walker {
 public:
  explicit walker(input_source& source) : source_(source) {}

  // The samples declared inside [from, to): the boxes at that level, and inside those that hold
  // the tables or runs.
  std::int64_t samples_in(std::int64_t from, std::int64_t to, int depth) {
    std::int64_t samples = 0;
    box b;
    for (std::int64_t at = from; at < to && boxes_ < max_mp4_index_boxes; at = b.end) {
      ++boxes_;
      if (!read_box(at, to, b)) break;
      if (depth < max_depth && holds_counted(b)) {
        samples = add(samples, samples_in(b.body, b.end, depth + 1));
      } else if (b.is("stsz") || b.is("stz2")) {
        // Version and flags, then the sample size (stsz) or the field size (stz2), then the count.
        samples = add(samples, read_u32(b.body + 8, b.end));
      } else if (b.is("trun")) {
        samples = add(samples, read_u32(b.body + 4, b.end));
      }
    }
    return samples;
  }

 private:
  static constexpr int max_depth = 8;

  static bool holds_counted(const box& b) {
    for (const std::string_view c : {"moov", "trak", "mdia", "minf", "stbl", "moof", "traf"})
      if (b.is(c)) return true;
    return false;
  }

  static std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
  }

  bool read_exactly(std::int64_t at, std::span<std::uint8_t> into) {
    if (source_.seek(at) != at) return false;
    std::size_t got = 0;
    while (got < into.size()) {
      const int n = source_.read(into.subspan(got));
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The head of the box at `at`, which must end by `limit`: a 32-bit size and a type, a 64-bit
  // size after them when the first is 1, and 0 for a box that runs to the end.
  bool read_box(std::int64_t at, std::int64_t limit, box& b) {
    std::array<std::uint8_t, 16> head{};
    if (limit - at < 8 || !read_exactly(at, std::span(head).first(8))) return false;
    // Four bytes: at most 2^32 - 1, which a signed 64-bit size holds.
    std::int64_t size = static_cast<std::int64_t>(big_endian(std::span(head).first(4)));
    std::int64_t head_size = 8;
    if (size == 1) {
      if (limit - at < 16 || !read_exactly(at + 8, std::span(head).subspan(8, 8))) return false;
      const std::uint64_t large = big_endian(std::span(head).subspan(8, 8));
      if (large > static_cast<std::uint64_t>(INT64_MAX)) return false;
      size = static_cast<std::int64_t>(large);
      head_size = 16;
    } else if (size == 0) {
      size = limit - at;
    }
    if (size < head_size || size > limit - at) return false;
    for (std::size_t i = 0; i < 4; ++i) b.type[i] = static_cast<char>(head[4 + i]);
    b.body = at + head_size;
    b.end = at + size;
    return true;
  }

  std::int64_t read_u32(std::int64_t at, std::int64_t end) {
    std::array<std::uint8_t, 4> bytes{};
    if (end - at < 4 || !read_exactly(at, bytes)) return 0;
    return static_cast<std::int64_t>(big_endian(bytes));
  }

  static std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t v = 0;
    for (const std::uint8_t b : bytes) v = (v << 8) | b;
    return v;
  }

  input_source& source_;
  int boxes_ = 0;
};

}  // namespace

std::int64_t mp4_declared_samples(input_source& source) {
  if (!source.seekable() || source.size() <= 0) return 0;
  const std::int64_t was = source.position();
  const std::int64_t samples = walker(source).samples_in(0, source.size(), 0);
  static_cast<void>(source.seek(was));
  return samples;
}

}  // namespace rqv
