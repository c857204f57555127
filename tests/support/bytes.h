// Byte helpers shared by the tests: the byte vector they all use, joining pieces, bytes as text,
// a whole file read into memory, and random bytes for frames and canvases.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace reelquad::testing {

using bytes = std::vector<std::uint8_t>;

// The pieces one after the other.
inline bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A fixed-size array (a header the format writes) as a vector, for comparing with expected bytes.
template <std::size_t N>
bytes to_bytes(const std::array<std::uint8_t, N>& a) {
  return bytes(a.begin(), a.end());
}

// The bytes as characters, for comparing with text and for messages.
inline std::string text_of(const bytes& b) {
  return std::string(b.begin(), b.end());
}

// The whole file, or nothing when it cannot be read.
inline bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Every byte drawn uniformly from 0..255.
inline void fill_random(std::span<std::uint8_t> out, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
}

}  // namespace reelquad::testing
