// Byte layer: where every byte of the run comes from and goes to.
//
// Takes: a byte_source (the input file, or memory in tests and fuzzing) and a byte_sink (the
// output file, or memory).
// Gives: byte_reader, a 4096-byte buffered reader whose read_exactly stops quietly at the end of
// the input; byte_writer, a 4096-byte buffered writer whose every write is checked; swp and
// byte_swap for the little-endian numbers of the AVI input; ASCII lower-casing; and the
// file_system through which the run opens, creates and removes files.
// Never: allocates per read or write, or stores bytes that it only skips.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace reelquad {

// Where input bytes come from. read_some delivers at least one byte, or 0 at the end of the input
// (a read error ends the input just the same).
class byte_source {
 public:
  virtual ~byte_source() = default;
  virtual std::size_t read_some(std::span<std::uint8_t> dest) = 0;
};

// Where output bytes go. Every call reports success; after a failure, reason() says why in the
// system's words.
class byte_sink {
 public:
  virtual ~byte_sink() = default;
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  virtual bool close() = 0;
  virtual std::string reason() const = 0;
};

// The files of a run: the input opened for reading, the output created (or truncated) for
// writing, and the removal of an output left incomplete by a failure. On failure open_input and
// create_output return null and set reason to the system's words.
class file_system {
 public:
  virtual ~file_system() = default;
  virtual std::unique_ptr<byte_source> open_input(const std::string& name, std::string& reason) = 0;
  virtual std::unique_ptr<byte_sink> create_output(const std::string& name,
                                                   std::string& reason) = 0;
  // Removes the named output only when it is a regular file: never a device, a directory, or
  // whatever a symbolic link points to.
  virtual void remove_incomplete_output(const std::string& name) = 0;
};

// The real files of the platform, opened in binary mode.
file_system& native_files();

// A byte_source over bytes in memory that outlive it.
class memory_source final : public byte_source {
 public:
  explicit memory_source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t read_some(std::span<std::uint8_t> dest) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A 4096-byte buffered reader over a byte_source.
class byte_reader {
 public:
  static constexpr std::size_t buffer_size = 4096;

  explicit byte_reader(byte_source& source) : source_(source) {}
  byte_reader(const byte_reader&) = delete;
  byte_reader& operator=(const byte_reader&) = delete;

  // Reads exactly dest.size() bytes. When the input ends first, what was left fills the front of
  // dest and the rest of dest keeps what it held. Returns the number of bytes delivered.
  std::size_t read_exactly(std::span<std::uint8_t> dest);

  // Reads and drops up to n bytes without storing them; returns how many there were.
  std::uint64_t skip(std::uint64_t n);

  // True once the source has reported its end and the buffer is used up.
  bool at_end() const { return ended_ && pos_ == len_; }

  // Bytes delivered or skipped so far.
  std::uint64_t position() const { return consumed_; }

 private:
  bool refill();

  byte_source& source_;
  std::array<std::uint8_t, buffer_size> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
  std::uint64_t consumed_ = 0;
};

// A 4096-byte buffered writer over a byte_sink. The first failed write of the sink is kept:
// every later write and flush fails too, so the caller may check once per record.
class byte_writer {
 public:
  static constexpr std::size_t buffer_size = 4096;

  explicit byte_writer(byte_sink& sink) : sink_(sink) {}
  byte_writer(const byte_writer&) = delete;
  byte_writer& operator=(const byte_writer&) = delete;

  bool write(std::span<const std::uint8_t> bytes);
  bool flush();
  bool failed() const { return failed_; }

 private:
  byte_sink& sink_;
  std::array<std::uint8_t, buffer_size> buffer_{};
  std::size_t len_ = 0;
  bool failed_ = false;
};

// Four bytes, little-endian, to a signed 32-bit integer.
constexpr std::int32_t swp(std::span<const std::uint8_t, 4> b) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

// Two bytes, little-endian, to an unsigned 16-bit value.
constexpr std::uint16_t byte_swap(std::span<const std::uint8_t, 2> b) {
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

// A to Z become a to z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

}  // namespace reelquad
