// Small builders of AVI bytes for tests: chunks, lists and whole clips, so that a fixture reads
// as the structure it stands for rather than as hex.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"

namespace reelquad::testing {

// Appends little-endian numbers, four-character codes and chunks.
class chunk_builder {
 public:
  chunk_builder& raw(std::string_view text) {
    out_.insert(out_.end(), text.begin(), text.end());
    return *this;
  }
  chunk_builder& raw(std::span<const std::uint8_t> data) {
    out_.insert(out_.end(), data.begin(), data.end());
    return *this;
  }
  chunk_builder& u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  chunk_builder& u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  chunk_builder& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  chunk_builder& s32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  chunk_builder& zeros(std::size_t n) {
    out_.insert(out_.end(), n, 0);
    return *this;
  }
  // id, the body's size, the body.
  chunk_builder& chunk(std::string_view id, std::span<const std::uint8_t> body) {
    return chunk_declared(id, static_cast<std::int32_t>(body.size()), body);
  }
  // id, a declared size that need not match, the body as given.
  chunk_builder& chunk_declared(std::string_view id, std::int32_t declared,
                                std::span<const std::uint8_t> body) {
    return raw(id).s32(declared).raw(body);
  }
  // "LIST", its size, its type. The walk never skips a list, so the size only matters when 0.
  chunk_builder& list(std::string_view type, std::int32_t size = 4) {
    return raw("LIST").s32(size).raw(type);
  }
  // The RIFF file header; the tool never looks at it.
  chunk_builder& riff() { return raw("RIFF").u32(0).raw("AVI "); }

  const bytes& data() const { return out_; }
  bytes take() { return std::move(out_); }

 private:
  bytes out_;
};

// The 56-byte AVI main header with its total frames.
inline bytes avih_body(std::int32_t total_frames) {
  chunk_builder b;
  b.zeros(16).s32(total_frames).zeros(36);
  return b.take();
}

// The 56-byte stream header.
inline bytes strh_body(std::string_view type, std::string_view handler, std::int32_t scale,
                       std::int32_t rate) {
  chunk_builder b;
  b.raw(type).raw(handler).zeros(12).s32(scale).s32(rate).zeros(28);
  return b.take();
}

// A 40-byte BITMAPINFOHEADER.
inline bytes strf_body(std::int32_t width, std::int32_t height, std::uint16_t bit_count,
                       std::string_view compression = std::string_view("\0\0\0\0", 4)) {
  chunk_builder b;
  b.u32(40).s32(width).s32(height).u16(1).u16(bit_count).raw(compression).zeros(20);
  return b.take();
}

struct clip_layout {
  std::int32_t width = 160;
  std::int32_t height = 100;
  std::uint16_t bit_count = 24;
  std::string handler = "DIB ";
  std::int32_t scale = 1;
  std::int32_t rate = 15;
  std::int32_t frame_count = -1;  // -1: the number of frames given
};

// A whole clip: RIFF header, hdrl with avih, one video strl, JUNK, and the movie list holding one
// "00dc" chunk per frame, each of odd size followed by its pad byte.
inline bytes make_clip(const clip_layout& layout, const std::vector<bytes>& frames) {
  chunk_builder b;
  const std::int32_t count =
      layout.frame_count >= 0 ? layout.frame_count : static_cast<std::int32_t>(frames.size());
  b.riff().list("hdrl", 1000);
  b.chunk("avih", avih_body(count));
  b.list("strl", 500);
  b.chunk("strh", strh_body("vids", layout.handler, layout.scale, layout.rate));
  b.chunk("strf", strf_body(layout.width, layout.height, layout.bit_count));
  b.chunk("JUNK", bytes(8, 0));
  b.list("movi", 100000);
  for (const auto& f : frames) {
    b.chunk("00dc", f);
    if (f.size() % 2 != 0) b.u8(0);
  }
  return b.take();
}

// The same header as make_clip announcing frame_count frames (any value, negative ones too),
// followed by the movie list's bytes exactly as given: chunks with any ids and declared sizes,
// cut-off endings.
inline bytes make_clip_movie(const clip_layout& layout, std::int32_t frame_count,
                             std::span<const std::uint8_t> movie) {
  chunk_builder b;
  b.riff().list("hdrl", 1000);
  b.chunk("avih", avih_body(frame_count));
  b.list("strl", 500);
  b.chunk("strh", strh_body("vids", layout.handler, layout.scale, layout.rate));
  b.chunk("strf", strf_body(layout.width, layout.height, layout.bit_count));
  b.chunk("JUNK", bytes(8, 0));
  b.list("movi", 100000);
  b.raw(movie);
  return b.take();
}

}  // namespace reelquad::testing
