// Uncompressed 24-bit frames to grey: the plain mean of the three colour bytes, rows stored
// bottom first, and nothing read past the payload or written past the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "encode/frame_buffers.h"
#include "reelquad/grey.h"
#include "tests/support/exact_bytes.h"
#include "tests/support/heap_frames.h"

namespace reelquad {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing::exact_bytes;

// The conversion written the slow, obvious way: picture row j comes from stored row height-1-j,
// and a pixel whose three bytes are not all inside the payload keeps its old sample.
void reference_grey(std::span<const std::uint8_t> payload, int width, int height,
                    frame_bytes& out) {
  if (width < 0 || height < 0 || width > max_width || height > max_height) return;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const std::size_t offset = (static_cast<std::size_t>(height - 1 - row) * width + col) * 3;
      if (offset + 3 > payload.size()) continue;
      const int sum = payload[offset] + payload[offset + 1] + payload[offset + 2];
      out[row * width + col] = static_cast<std::uint8_t>(sum / 3);
    }
  }
}

using testing::frame_filled;
using testing::frame_random;

bytes random_bytes(std::mt19937& rng, std::size_t n) {
  bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct mean_case {
  std::uint8_t b, g, r;
  std::uint8_t grey;
};

// The mean drops the remainder (no rounding up) and weighs the three bytes alike: each case is
// laid out as a 4x1 frame holding the pixel and its two rotations of channels.
TEST(Grey, PixelIsThePlainMeanWithTheRemainderDropped) {
  const mean_case cases[] = {
      {255, 255, 255, 255}, {255, 255, 254, 254}, {2, 2, 2, 2},         {1, 1, 0, 0},
      {0, 0, 2, 0},         {10, 20, 31, 20},     {0, 0, 0, 0},         {255, 0, 0, 85},
      {255, 255, 0, 170},   {128, 128, 129, 128}, {254, 255, 255, 254}, {0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bgr " << int(c.b) << "," << int(c.g) << "," << int(c.r));
    const bytes payload{c.b, c.g, c.r, c.g, c.r, c.b, c.r, c.b, c.g, c.b, c.g, c.r};
    auto frame = frame_filled(0xAA);
    grey(exact_bytes(payload).span(), 4, 1, *frame);
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*frame)[i], c.grey) << "pixel " << i;
    EXPECT_EQ((*frame)[4], 0xAA);
  }
}

// Stored row r is picture row height-1-r; within a row pixels run left to right.
// Every sum of three bytes, 0 to 765, in whole rows of 160, so that the vector path of a wide
// row divides each one (a fast division by 3 is easily off by one for a few sums only).
TEST(Grey, EverySumDividesExactly) {
  constexpr int width = 160, height = 5;
  bytes payload;
  for (int k = 0; k < width * height; ++k) {
    const int sum = k % 766;
    payload.push_back(static_cast<std::uint8_t>(std::min(sum, 255)));
    payload.push_back(static_cast<std::uint8_t>(std::clamp(sum - 255, 0, 255)));
    payload.push_back(static_cast<std::uint8_t>(std::max(sum - 510, 0)));
  }
  auto frame = frame_filled(0);
  grey(exact_bytes(payload).span(), width, height, *frame);
  for (int k = 0; k < width * height; ++k) {
    const int row = height - 1 - k / width;  // the first stored row is the bottom one
    ASSERT_EQ((*frame)[row * width + k % width], k % 766 / 3) << "sum " << k % 766;
  }
}

TEST(Grey, StoredRowsAreBottomFirst) {
  const int width = 4, height = 3;
  bytes payload;
  for (int stored = 0; stored < height; ++stored)
    for (int col = 0; col < width; ++col)
      payload.insert(payload.end(), 3, static_cast<std::uint8_t>(10 * (stored + 1) + col));

  auto frame = frame_filled(0xAA);
  grey(exact_bytes(payload).span(), width, height, *frame);

  const std::uint8_t expected[] = {30, 31, 32, 33,   // top row: the last stored row
                                   20, 21, 22, 23,   //
                                   10, 11, 12, 13};  // bottom row: the first stored row
  for (int i = 0; i < width * height; ++i) EXPECT_EQ((*frame)[i], expected[i]) << "sample " << i;
  for (std::size_t i = width * height; i < max_pixels; ++i)
    ASSERT_EQ((*frame)[i], 0xAA) << "sample past the picture, " << i;
}

// A payload longer than 3 × width × height gives the same frame as the exact one: the extra bytes
// are not read, and nothing is written past width × height.
TEST(Grey, BytesPastTheFrameAreIgnored) {
  std::mt19937 rng(11);
  const struct {
    int width, height, extra;
  } sizes[] = {{160, 100, 1}, {160, 100, 3 * 160}, {4, 1, 3}, {80, 60, 1000}, {8, 2, 48000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " +" << s.extra);
    const std::size_t exact = 3u * s.width * s.height;
    bytes payload = random_bytes(rng, exact + s.extra);

    auto from_exact = frame_filled(0x5C);
    grey(exact_bytes(payload, exact).span(), s.width, s.height, *from_exact);
    auto from_long = frame_filled(0x5C);
    grey(exact_bytes(payload).span(), s.width, s.height, *from_long);

    EXPECT_EQ(*from_long, *from_exact);
    auto expected = frame_filled(0x5C);
    reference_grey(payload, s.width, s.height, *expected);
    EXPECT_EQ(*from_long, *expected);
  }
}

// A payload shorter than the frame (a 16- or 8-bit stream, an empty chunk): the pixels whose three
// bytes are wholly inside are converted in the usual order, every other sample keeps what it held,
// and no byte past the payload is read.
TEST(Grey, ShortPayloadConvertsOnlyWholePixels) {
  const int width = 8, height = 3;  // 24 bytes a stored row, 72 in all
  const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 23, 24, 25, 26, 27, 47, 48, 70, 71};
  std::mt19937 rng(12);
  const bytes full = random_bytes(rng, 3 * width * height);
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(::testing::Message() << "payload of " << length << " bytes");
    const exact_bytes payload(full, length);
    auto before = frame_random(rng);
    auto frame = std::make_unique<frame_bytes>(*before);
    grey(payload.span(), width, height, *frame);

    auto expected = std::make_unique<frame_bytes>(*before);
    reference_grey(payload.span(), width, height, *expected);
    EXPECT_EQ(*frame, *expected);
  }

  // Spelled out for one length: one whole stored row and one pixel of the next are present, so
  // the bottom row and the first pixel of the middle row are written, and nothing else.
  auto frame = frame_filled(0xEE);
  grey(exact_bytes(full, 3 * width + 5).span(), width, height, *frame);
  for (int col = 0; col < width; ++col)
    EXPECT_EQ((*frame)[2 * width + col],
              (full[3 * col] + full[3 * col + 1] + full[3 * col + 2]) / 3)
        << "bottom row, " << col;
  EXPECT_EQ((*frame)[width], (full[24] + full[25] + full[26]) / 3);
  for (int i = 0; i < width; ++i) EXPECT_EQ((*frame)[i], 0xEE) << "top row, " << i;
  for (int i = width + 1; i < 2 * width; ++i) EXPECT_EQ((*frame)[i], 0xEE) << "middle row, " << i;

  // An empty payload writes nothing at all.
  auto untouched = frame_filled(0x77);
  grey(exact_bytes(bytes{}).span(), 160, 100, *untouched);
  EXPECT_EQ(*untouched, *frame_filled(0x77));
}

// Sizes that no stream can validly declare write nothing, even with a payload large enough for
// them; a zero width or height has nothing to write.
TEST(Grey, SizesOutsideThePictureWriteNothing) {
  const struct {
    int width, height;
  } sizes[] = {{161, 1},     {1, 101},           {164, 100},   {160, 101},   {-4, 4},
               {4, -4},      {-1, -1},           {INT_MIN, 4}, {4, INT_MIN}, {INT_MAX, 1},
               {1, INT_MAX}, {INT_MAX, INT_MAX}, {0, 100},     {160, 0},     {0, 0}};
  std::mt19937 rng(13);
  const bytes payload = random_bytes(rng, 3 * 164 * 104);
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    auto frame = frame_filled(0x33);
    grey(payload, s.width, s.height, *frame);
    EXPECT_EQ(*frame, *frame_filled(0x33));
  }
}

// Random frames at the corner sizes and at random ones, with exact, longer and shorter payloads,
// against the per-pixel reference over the whole 16000-byte frame.
TEST(Grey, MatchesPerPixelReference) {
  std::mt19937 rng(14);
  std::vector<std::pair<int, int>> sizes;
  for (int w : {0, 1, 3, 4, 5, 8, 12, 156, 160})
    for (int h : {0, 1, 2, 3, 4, 99, 100}) sizes.emplace_back(w, h);
  for (int i = 0; i < 60; ++i)
    sizes.emplace_back(static_cast<int>(rng() % 41) * 4, static_cast<int>(rng() % 101));
  for (int i = 0; i < 20; ++i)
    sizes.emplace_back(static_cast<int>(rng() % 161), static_cast<int>(rng() % 101));

  for (const auto& [width, height] : sizes) {
    const std::size_t exact = 3u * width * height;
    const std::size_t lengths[] = {exact, exact + 1 + rng() % 300,
                                   exact == 0 ? 0 : static_cast<std::size_t>(rng() % exact)};
    for (const std::size_t length : lengths) {
      SCOPED_TRACE(::testing::Message() << width << "x" << height << ", " << length << " bytes");
      const exact_bytes payload(random_bytes(rng, length));
      auto before = frame_random(rng);
      auto frame = std::make_unique<frame_bytes>(*before);
      grey(payload.span(), width, height, *frame);
      reference_grey(payload.span(), width, height, *before);
      ASSERT_EQ(*frame, *before);
    }
  }
}

}  // namespace
}  // namespace reelquad
