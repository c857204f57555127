// A byte buffer whose heap block is exactly as long as its contents, so that a read one byte past
// the end lands in the sanitizer's red zone instead of in spare capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace reelquad::testing {

class exact_bytes {
 public:
  explicit exact_bytes(std::span<const std::uint8_t> data)
      : data_(new std::uint8_t[data.size()]), size_(data.size()) {
    for (std::size_t i = 0; i < size_; ++i) data_[i] = data[i];
  }
  // The first `length` bytes of `data` (all of it when `length` is larger).
  exact_bytes(std::span<const std::uint8_t> data, std::size_t length)
      : exact_bytes(data.first(length < data.size() ? length : data.size())) {}

  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

}  // namespace reelquad::testing
