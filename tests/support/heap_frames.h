// Frames of one byte a pixel on the heap, filled for a test: a write before or past their 16000
// bytes trips the sanitizer, where one on the stack might land in a neighbour.
#pragma once

#include <memory>
#include <random>

#include "encode/frame_buffers.h"

namespace reelquad::testing {

inline std::unique_ptr<frame_bytes> frame_filled(std::uint8_t value) {
  auto f = std::make_unique<frame_bytes>();
  f->fill(value);
  return f;
}

inline std::unique_ptr<frame_bytes> frame_random(std::mt19937& rng) {
  auto f = std::make_unique<frame_bytes>();
  for (auto& b : *f) b = static_cast<std::uint8_t>(rng());
  return f;
}

}  // namespace reelquad::testing
