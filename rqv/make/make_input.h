// Opening an input of rqv make: the one file named, handed to FFmpeg as bytes and nothing else.
//
// Takes: a source of bytes (a file or pipe opened here by its name, "-" for standard input, or a
// block of memory) and the name to give in messages.
// Gives: FFmpeg's demuxer over those bytes, its streams found, through an AVIOContext whose read
// and seek callbacks go to the source; or one reason when the bytes cannot be read, or are a
// playlist or manifest that names other resources.
// Never: passes a name to FFmpeg's protocol layer ("http://x", "file:x", "pipe:1" are plain file
// names here), lets the demuxer open anything else (every nested open is refused, the protocol
// whitelist is "file" behind that), or prints: FFmpeg's log is quiet unless set_ffmpeg_log(true,
// err).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rqv/file_failure.h"
#include "rqv/make/make_failure.h"
#include "rqv/make/make_ffmpeg_log.h"

struct AVFormatContext;
struct AVIOContext;

namespace rqv {

// Whether FFmpeg's demuxer of this name is that of MP4 and QuickTime files.
bool mp4_demuxer(std::string_view name);

// The bytes of an input, read in order, and sought where the source allows it.
class input_source {
 public:
  virtual ~input_source() = default;
  // Up to `buffer.size()` bytes; 0 at the end; a negative errno on a failed read.
  virtual int read(std::span<std::uint8_t> buffer) = 0;
  // Whether seek() and size() work (a regular file or memory; not a pipe).
  virtual bool seekable() const = 0;
  // Moves to `offset` from the start; a negative errno on failure.
  virtual std::int64_t seek(std::int64_t offset) = 0;
  virtual std::int64_t position() const = 0;
  virtual std::int64_t size() const = 0;
  // The errno of the last failed read, 0 if none: a failure of the disk rather than damage.
  virtual int read_error() const { return 0; }
};

// A file, a pipe or standard input ("-"), opened and owned here.
class file_input final : public input_source {
 public:
  // Opens `name` for reading ("-" is standard input); the failure, with the system's reason, when
  // it cannot.
  std::optional<file_failure> open(const std::string& name);
  ~file_input() override;

  int read(std::span<std::uint8_t> buffer) override;
  bool seekable() const override { return regular_; }
  std::int64_t seek(std::int64_t offset) override;
  std::int64_t position() const override { return position_; }
  std::int64_t size() const override { return size_; }
  // Whether the open input is the file `dev`/`ino` (for "would the output replace the input?").
  bool is_file(dev_t dev, ino_t ino) const { return dev_ == dev && ino_ == ino; }
  int read_error() const override { return read_error_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool regular_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
  int read_error_ = 0;
};

// A block of memory the caller keeps alive (the fuzz target's input).
class memory_input final : public input_source {
 public:
  explicit memory_input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  int read(std::span<std::uint8_t> buffer) override;
  bool seekable() const override { return true; }
  std::int64_t seek(std::int64_t offset) override;
  std::int64_t position() const override { return static_cast<std::int64_t>(at_); }
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Whether rqv make refuses the demuxer of this name: it opens other resources (playlists,
// manifests, image sequences, network sessions, files beside the input).
bool refused_demuxer(std::string_view name);

// FFmpeg's demuxer over an input_source, owned whole: the format context, then the AVIOContext and
// its buffer, then the source.
class demuxer {
 public:
  demuxer();
  ~demuxer();
  demuxer(const demuxer&) = delete;
  demuxer& operator=(const demuxer&) = delete;

  // Probes the source's bytes, refuses a demuxer that opens other resources, opens the one found
  // and finds its streams, decoding no picture of more than `max_pixels` on the way. `name` is
  // for the probe's use of the extension and for messages. Before an MP4 is opened,
  // `take_index` (when given) is asked for the bytes of the index its tables declare
  // (make_mp4_index.h), which it keeps until the demuxer is gone. False with failure() set
  // (not_a_video, ffmpeg, playlist or no_index), or with nothing failed() when `take_index`
  // refused.
  bool open(std::unique_ptr<input_source> source, const std::string& name, std::int64_t max_pixels,
            const std::function<bool(std::int64_t)>& take_index = nullptr);
  AVFormatContext* format() const { return format_; }
  input_source* source() const { return source_.get(); }
  const decode_failure& failure() const { return failure_; }
  // The input's name, which FFmpeg's log lines of this input are given.
  const std::string& name() const { return name_; }

 private:
  // The streams of the open format found, decoding no picture of more than `max_pixels`.
  bool find_streams(std::int64_t max_pixels);
  // Every video stream but the one FFmpeg would choose from the container's word alone set to
  // be discarded, so that finding the streams decodes no picture of theirs.
  void pass_over_other_videos();

  std::unique_ptr<input_source> source_;
  std::string name_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  decode_failure failure_;
};

}  // namespace rqv
