// Reads a PNG that rqv png wrote back into grey pixels, with libpng's simplified API; for the
// tests that link libpng.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

namespace reelquad::testing {

struct grey_image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bytes pixels;  // width x height, rows top first
};

// The picture, or nothing (with a test failure) when it cannot be read; a PNG that is not plain
// grey is a failure too, since rqv png writes nothing else.
inline std::optional<grey_image> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return std::nullopt;
  }
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY)) << "not a plain grey PNG";
  image.format = PNG_FORMAT_GRAY;
  grey_image g;
  g.width = image.width;
  g.height = image.height;
  g.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, g.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    return std::nullopt;
  }
  return g;
}

}  // namespace reelquad::testing
