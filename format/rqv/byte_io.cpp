/*
 * Moves bytes between a source or sink and a caller through fixed buffers. On the reading side,
 * the bytes between `pos_` and `len_` are those fetched but not yet delivered, and every reading
 * call uses them up before newer input, so calls can be mixed freely. A read of 0 bytes sets
 * `ended_`, after which the source is not asked again. On the writing side bytes gather until the
 * buffer is full, so the last ones reach the sink only through a final `flush()`.
 */
#include "rqv/byte_io.h"

#include <algorithm>
#include <system_error>

namespace reelquad {

// A refusal is worded ahead of any system error number.
std::string reason(const file_error& error) {
  std::string words;
  if (error.refusal == output_refusal::exists)
    words = "exists; not overwritten";
  else if (error.refusal == output_refusal::not_regular)
    words = "not a regular file; not replaced";
  else if (error.code != 0)
    words = std::generic_category().message(error.code);
  return error.doing.empty() ? words : error.doing + ": " + words;
}

std::size_t memory_source::read_some(std::span<std::uint8_t> dest) {
  const std::size_t n = std::min(dest.size(), bytes_.size() - pos_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest.begin());
  pos_ += n;
  return n;
}

std::size_t memory_source::read_some_then(std::span<std::uint8_t> first,
                                          std::span<std::uint8_t> then) {
  // A short first read means the memory is used up, so `then` is left alone. With 10 bytes left, a
  // `first` of 8 and a `then` of 4 give 8 + 2 = 10.
  const std::size_t n = read_some(first);
  return n < first.size() ? n : n + read_some(then);
}

bool byte_reader::refill() {
  // Forgets whatever the buffer held, so callers come here only when `pos_ == len_`.
  pos_ = 0;
  len_ = 0;
  if (ended_) return false;
  len_ = source_.read_some(buffer_);
  if (len_ == 0) ended_ = true;
  return len_ != 0;
}

std::size_t byte_reader::read_exactly(std::span<std::uint8_t> dest) {
  std::size_t done = 0;
  while (done < dest.size()) {
    if (pos_ == len_) {
      // A large read goes straight into its destination, and what follows it into the buffer;
      // the buffer serves the small ones.
      const std::size_t rest = dest.size() - done;
      if (rest >= direct_minimum && !ended_) {
        pos_ = 0;
        len_ = 0;
        const std::size_t n =
            source_.read_some_then(dest.subspan(done), std::span(buffer_).first(tail_size));
        if (n == 0) {
          ended_ = true;
          break;
        }
        // `n` counts both destinations. With `rest` 16384 and `n` 20480, 16384 bytes are done and
        // 4096 wait in the buffer; with `n` 10000 nothing is buffered, and the remaining 6384 go
        // through `refill()`.
        done += std::min(n, rest);
        len_ = n - std::min(n, rest);
        continue;
      }
      if (!refill()) break;
    }
    const std::size_t n = std::min(dest.size() - done, len_ - pos_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_), n,
                dest.begin() + static_cast<std::ptrdiff_t>(done));
    pos_ += n;
    done += n;
  }
  consumed_ += done;
  return done;
}

std::span<const std::uint8_t> byte_reader::take(std::size_t n) {
  // Without this bound the loop below could ask for bytes with no room left to hold them, and take
  // the resulting 0 for the end of the input.
  n = std::min(n, buffer_size);
  if (len_ - pos_ < n) {
    // Move what is left to the front and fill up behind it.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(len_), buffer_.begin());
    len_ -= pos_;
    pos_ = 0;
    while (len_ < n && !ended_) {
      const std::size_t got = source_.read_some(std::span(buffer_).subspan(len_));
      if (got == 0) ended_ = true;
      len_ += got;
    }
  }
  const std::size_t got = std::min(n, len_ - pos_);
  const auto view = std::span<const std::uint8_t>(buffer_).subspan(pos_, got);
  pos_ += got;
  consumed_ += got;
  return view;
}

std::uint64_t byte_reader::skip(std::uint64_t n) {
  std::uint64_t done = 0;
  while (done < n) {
    if (pos_ == len_ && !refill()) break;
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - done, len_ - pos_));
    pos_ += step;
    done += step;
  }
  consumed_ += done;
  return done;
}

bool byte_writer::write(std::span<const std::uint8_t> bytes) {
  // The buffer is filled to the brim before it is handed on, so the file receives whole blocks
  // of 4096 bytes and one last, shorter block at the final flush.
  while (!failed_ && !bytes.empty()) {
    // At least 1, because a full buffer is emptied at once. With 4000 bytes held, a write of 200
    // puts in 96, flushes, then keeps 104.
    const std::size_t n = std::min(bytes.size(), buffer_size - len_);
    std::copy_n(bytes.begin(), n, buffer_.begin() + static_cast<std::ptrdiff_t>(len_));
    len_ += n;
    bytes = bytes.subspan(n);
    if (len_ == buffer_size) flush();
  }
  return !failed_;
}

bool byte_writer::flush() {
  if (failed_) return false;
  if (len_ != 0) {
    failed_ = !sink_.write(std::span(buffer_).first(len_));
    // Emptied after a failure too: those bytes are dropped, not retried.
    len_ = 0;
  }
  return !failed_;
}

}  // namespace reelquad
