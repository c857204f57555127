// What the two sources of the search levels mapping share (search_levels.h): search_levels.cpp,
// the frame's course (where the search starts, which blocks it tries, the weights of a quality and
// the tables of a screen's shades), and search_moves.cpp, the moves of its passes (a pixel's
// change of level, a swap of two neighbours' levels, a byte put back to the reader's whole) with
// what each costs in seen error, flicker and bytes.
//
// Takes: pixel and byte coordinates, packed bytes (four codes, the leftmost in the two highest
// bits).
// Gives: their indexes, a code of a byte and a byte with one code changed, and the least gain a
// move must make.
// Never: allocates or reads memory; every function is a constant expression.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encode/search_kernels.h"

namespace reelquad::search {

// The index of element (x, y) in rows of `row` elements, or of element i; never negative here.
constexpr std::size_t index(std::int32_t x, std::int32_t y, std::int32_t row) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(row) + static_cast<std::size_t>(x);
}
constexpr std::size_t index(std::int32_t i) {
  return static_cast<std::size_t>(i);
}

// Code k (0 the leftmost) of a packed byte, and the byte with code k replaced.
constexpr std::uint8_t code_of(std::uint8_t byte, std::size_t k) {
  return code_in_byte(byte, k);
}
constexpr std::uint8_t with_code(std::uint8_t byte, std::size_t k, std::uint8_t code) {
  const auto shift = 6 - 2 * k;
  return static_cast<std::uint8_t>((byte & ~(3U << shift)) | static_cast<unsigned>(code) << shift);
}

// A move must lower the cost by more than this: a fiftieth of what a lone step of one shade adds
// on a flat ground. Smaller gains are invisible, and would only cost passes.
inline constexpr std::int32_t least_gain = 50 * unit;

}  // namespace reelquad::search
