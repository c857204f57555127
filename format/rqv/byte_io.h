// Byte layer: where every byte of a run comes from and goes to.
//
// Takes: a byte_source (an input file, or memory in tests and fuzzing) and the file_system
// through which inputs are opened and outputs created.
// Gives: byte_reader, a buffered reader whose read_exactly stops at the end of the input and
// tells a read error apart from that end; byte_writer, a 4096-byte buffered writer whose every
// write is checked; the interfaces of an output that appears under its name only once it is
// whole, and of the files of a run (the real ones are the platform's: files/native_files.h).
// Never: allocates per read or write, stores bytes that it only skips, or touches the operating
// system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace reelquad {

// The refusals of an output that are the file layer's own, not a failure of the system: a file
// kept by if_exists::keep, a name that is not a regular file.
enum class output_refusal { none, exists, not_regular };

// One failure of a file, as the file layer gives it: what was being done, the file, and why: the
// system's error number (errno's numbering), or one of the layer's own refusals. Callers decide
// by these fields, never by words; reason() and the tools' messages word them.
struct file_error {
  enum class step { open, create, read, write };
  step what = step::open;
  std::string file;  // the name as given to the file system; shown() words it for a message
  int code = 0;      // 0 for a refusal
  output_refusal refusal = output_refusal::none;
  // What the system was asked to do, where it was not the file itself and the number alone would
  // mislead ("cannot make a temporary file in /tmp"); empty otherwise.
  std::string doing;

  bool failed() const { return code != 0 || refusal != output_refusal::none; }
};

// The reason in words, as messages put it after the file: the system's words for the number, or
// the refusal's ("exists; not overwritten", "not a regular file; not replaced"), after `doing`
// when there is one. Empty for no failure.
std::string reason(const file_error& error);

// Where input bytes come from. read_some delivers at least one byte, or 0 at the end of the input
// or at a read error; after a 0, error() tells which.
class byte_source {
 public:
  virtual ~byte_source() = default;
  virtual std::size_t read_some(std::span<std::uint8_t> dest) = 0;
  // As read_some, but the bytes that follow those `first` takes go on into `then`, in the same
  // call where the system allows (one readv(2)): a large read lands where it is wanted and brings
  // the next few bytes along. Returns the bytes delivered into both; `then` receives only once
  // `first` is full. This default fills `first` alone.
  virtual std::size_t read_some_then(std::span<std::uint8_t> first, std::span<std::uint8_t> then) {
    static_cast<void>(then);
    return read_some(first);
  }
  // The read error, with step::read; nothing failed() before one.
  virtual file_error error() const { return {}; }
  bool failed() const { return error().failed(); }
};

// Where output bytes go. Every call reports success; after a failure, error() says why.
class byte_sink {
 public:
  virtual ~byte_sink() = default;
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  virtual file_error error() const = 0;
};

// An output file being written. Until commit() it is no file of its own under the final name
// (where the platform allows, no file under any name); commit() puts the whole file under that
// name at once. An output destroyed before it was committed (a failure, an early return) leaves
// nothing behind, and an existing file of the same name is never touched until the commit.
class output_file : public byte_sink {
 public:
  // Writes bytes again at an offset already written (a header field known only at the end).
  virtual bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Closes the file and puts it under its name; false, with error() (step::write, or a
  // refusal), when that failed, and then nothing is left.
  virtual bool commit() = 0;
};

// What an output does about a file that stands under its name at the commit: replace it, or keep
// it and fail with output_refusal::exists. The choice holds at the commit itself, so a file that
// appeared while the output was written is kept too.
enum class if_exists { replace, keep };

// The files of a run. open_input and create_output return null on failure and set `error` (its
// step open or create, the name, why). create_output refuses a name that exists and is not a
// regular file (a symbolic link, a directory, a device or a pipe) with
// output_refusal::not_regular: replacing it would not write where it points, and writing through
// it could destroy what it points to.
class file_system {
 public:
  virtual ~file_system() = default;
  virtual std::unique_ptr<byte_source> open_input(const std::string& name, file_error& error) = 0;
  virtual std::unique_ptr<output_file> create_output(const std::string& name, file_error& error,
                                                     if_exists existing) = 0;
  // The name as a message shows it. Names come from the user and the disk and may hold any byte;
  // a file system whose names reach a terminal shows them escaped.
  virtual std::string shown(const std::string& name) const { return name; }
};

// A byte_source over bytes in memory that outlive it.
class memory_source final : public byte_source {
 public:
  explicit memory_source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t read_some(std::span<std::uint8_t> dest) override;
  std::size_t read_some_then(std::span<std::uint8_t> first, std::span<std::uint8_t> then) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A buffered reader over a byte_source. Its 64 KiB buffer holds a whole 160 x 100 frame of the
// largest kind (48 000 bytes), so a clip is read in a few large system calls rather than two per
// frame. A read of direct_minimum bytes or more that the buffer cannot serve goes straight into
// its destination, with the next tail_size bytes into the buffer in the same call: an
// uncompressed clip's frames arrive where they are decoded, one system call each, and are not
// copied again.
class byte_reader {
 public:
  static constexpr std::size_t buffer_size = std::size_t{64} * 1024;
  static constexpr std::size_t direct_minimum = std::size_t{16} * 1024;
  static constexpr std::size_t tail_size = std::size_t{4} * 1024;

  explicit byte_reader(byte_source& source) : source_(source) {}
  byte_reader(const byte_reader&) = delete;
  byte_reader& operator=(const byte_reader&) = delete;

  // Reads exactly dest.size() bytes. When the input ends first, what was left fills the front of
  // dest and the rest of dest keeps what it held. Returns the number of bytes delivered.
  std::size_t read_exactly(std::span<std::uint8_t> dest);

  // The next n bytes (at most buffer_size) as a view into the reader's own buffer, valid until
  // the next call on the reader: no copy where the bytes lie whole in it. Fewer bytes when the
  // input ends first.
  std::span<const std::uint8_t> take(std::size_t n);

  // Reads and drops up to n bytes without storing them; returns how many there were.
  std::uint64_t skip(std::uint64_t n);

  // True once the source has reported its end (or a read error) and the buffer is used up.
  bool at_end() const { return ended_ && pos_ == len_; }
  // True when the input ended by a read error rather than at its end; error() gives why.
  bool failed() const { return source_.failed(); }
  file_error error() const { return source_.error(); }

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

}  // namespace reelquad
