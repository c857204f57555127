/*
 * Encodes grey frames into records and writes them as a movie that appears under its own name only
 * when whole. Each frame is reduced to levels, packed and coded by frame_encoder; movie_writer
 * gathers the records in a pending block and passes it to a temporary file beside the target. The
 * calls go create, add_frame for each picture, then finish, which fills in the frame count and
 * renames the file. The first failure is kept and stops the later steps. A process-wide table of
 * temporary names lets a signal handler remove unfinished files.
 */
#include "make_encode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "frame_buffers.h"
#include "frame_coders.h"
#include "levels.h"
#include "rqv_format.h"

namespace rqv {

namespace {

// ---- Temporary outputs ------------------------------------------------------------------------
//
// The names of the temporary files not yet committed, for the signal handler: a fixed table of
// pointers that the handler only reads (unlink is safe in a signal handler; nothing else here
// runs in one).
constexpr std::size_t max_temporaries = 256;
std::array<std::atomic<char*>, max_temporaries> temporaries{};

// Claims the first null slot by compare-and-exchange, so two threads cannot take the same one. The
// pointer itself is stored, not a copy: the name must outlive its registration.
std::size_t register_temporary(char* name) {
  for (std::size_t i = 0; i < max_temporaries; ++i) {
    char* expected = nullptr;
    if (temporaries[i].compare_exchange_strong(expected, name)) return i;
  }
  return max_temporaries;  // not registered: the file is still removed by its owner
}

void unregister_temporary(std::size_t slot) {
  if (slot < max_temporaries) temporaries[slot].store(nullptr);
}

extern "C" void remove_temporaries_and_die(int signal_number) {
  for (auto& slot : temporaries) {
    const char* name = slot.load();
    if (name != nullptr) static_cast<void>(::unlink(name));
  }
  // With the default action back, the raised signal ends the process as that signal would. It is
  // blocked while its own handler runs, so it is delivered on return.
  static_cast<void>(std::signal(signal_number, SIG_DFL));
  static_cast<void>(std::raise(signal_number));
}

// The permissions a newly created file gets (mkstemp makes its file private).
mode_t file_mode() {
  static const mode_t mode = [] {
    // The umask can only be read by setting it, which for a moment changes it for the whole
    // process; the static does this once. A mask of 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

// Owns the descriptor and the temporary name until commit renames the file; destroyed uncommitted,
// it removes the file.
class temporary_output final : public output_file {
 public:
  temporary_output(int fd, std::string temp_name, std::string final_name)
      : fd_(fd), temp_(std::move(temp_name)), final_(std::move(final_name)) {
    // A buffer of its own for the signal handler to read: it must not be resized once registered,
    // since that could move it.
    c_name_.assign(temp_.begin(), temp_.end());
    c_name_.push_back('\0');
    slot_ = register_temporary(c_name_.data());
  }
  ~temporary_output() override {
    if (fd_ >= 0) static_cast<void>(::close(fd_));
    if (!committed_) static_cast<void>(::unlink(temp_.c_str()));
    // After the unlink, so that a signal in between still finds the name; the buffer is freed only
    // after this body.
    unregister_temporary(slot_);
  }
  temporary_output(const temporary_output&) = delete;
  temporary_output& operator=(const temporary_output&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      // Leaves the descriptor's own position alone, so write() still continues where it stopped.
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  bool commit() override {
    // A failed write earlier also refuses the commit, and the target name is left untouched.
    if (!reason_.empty()) return false;
    if (::fchmod(fd_, file_mode()) != 0) return fail(errno);
    const int fd = fd_;
    // Cleared before close, so that the destructor does not close the same number again, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno);
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) return fail(errno);
    committed_ = true;
    return true;
  }

  std::string reason() const override { return reason_; }

 private:
  bool fail(int error) {
    // The first reason stays; later failures are often only its consequences.
    if (reason_.empty()) reason_ = system_reason(error != 0 ? error : EIO);
    return false;
  }

  int fd_;
  std::string temp_;
  std::string final_;
  std::vector<char> c_name_;
  std::size_t slot_ = max_temporaries;
  std::string reason_;
  bool committed_ = false;
};

// ---- Frames -----------------------------------------------------------------------------------

reelquad::dither_mode converter_mode(level_mapping mapping) {
  switch (mapping) {
    case level_mapping::none:
      return reelquad::dither_mode::none;
    case level_mapping::diffuse:
      return reelquad::dither_mode::diffuse;
    case level_mapping::ordered:
      break;
  }
  return reelquad::dither_mode::ordered;
}

// Records are handed to the file in blocks of about this size.
constexpr std::size_t write_block = 64 * 1024;

}  // namespace

std::unique_ptr<output_file> create_output(const std::string& name, std::string& reason) {
  const std::filesystem::path final_path(name);
  const std::filesystem::path folder = final_path.parent_path();
  // "out/clip" becomes "out/.clip.XXXXXX": in the target's own folder, because rename cannot cross
  // file systems.
  const std::string pattern =
      (folder / ("." + final_path.filename().string() + ".XXXXXX")).string();
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    reason = system_reason(errno);
    return nullptr;
  }
  return std::make_unique<temporary_output>(fd, std::string(temp.data()), name);
}

void remove_temporaries_on_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Settles the mode now, so that later commits use the stored value and leave the umask alone.
    static_cast<void>(file_mode());
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
      static_cast<void>(::sigaction(s, &action, nullptr));
  });
}

struct frame_encoder::buffers {
  reelquad::frame_buffers frames;
  reelquad::packed_bytes payload{};
  // Room for a header and one packed frame; encode relies on no payload being longer.
  std::array<std::uint8_t, reelquad::record_header_size + reelquad::packed_frame_size> record{};
};

frame_encoder::frame_encoder(picture_size size, level_mapping mapping)
    : size_(size), mapping_(mapping), buffers_(std::make_unique<buffers>()) {}

frame_encoder::~frame_encoder() = default;

// The returned bytes lie in the encoder's own buffer and hold only until the next call, so the
// caller must copy them first.
std::span<const std::uint8_t> frame_encoder::encode(std::span<const std::uint8_t> grey) {
  buffers& b = *buffers_;
  reelquad::frame_buffers& f = b.frames;
  const auto pixels =
      static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height);
  // Copied because the reduction works in place; the smaller of the two lengths keeps a short
  // input from being read past its end.
  std::copy_n(grey.begin(), std::min(pixels, grey.size()), f.work_frame.begin());
  reelquad::reduce(converter_mode(mapping_), f.work_frame, size_.width, size_.height);
  reelquad::topic(f.work_frame, f.packed_frame, size_.width, size_.height);
  // The packed length passed is a quarter byte per pixel: 160 x 100 gives 4000.
  const reelquad::coder_choice choice = reelquad::choose_coder(
      f.packed_frame, f.previous_frame, size_.width * size_.height / 4, b.payload);
  const auto header = reelquad::record_header(choice.coder_id, choice.length);
  const auto length = static_cast<std::size_t>(choice.length);
  std::copy(header.begin(), header.end(), b.record.begin());
  std::copy_n(b.payload.begin(), length, b.record.begin() + header.size());
  return std::span(b.record).first(header.size() + length);
}

movie_writer::movie_writer(picture_size size, std::int32_t frame_rate, level_mapping mapping)
    : size_(size), frame_rate_(frame_rate), encoder_(size, mapping) {
  // add_frame starts with less than write_block pending, so one more record fits without
  // reallocating.
  pending_.reserve(write_block + reelquad::record_header_size + reelquad::packed_frame_size);
}

movie_writer::~movie_writer() = default;

bool movie_writer::fail(const std::string& what, const std::string& reason) {
  if (error_.empty()) error_ = what + " " + name_ + ": " + reason;
  return false;
}

bool movie_writer::create(const std::string& name) {
  name_ = name;
  std::string reason;
  out_ = create_output(name, reason);
  if (!out_) return fail("cannot create", reason);
  const auto header = reelquad::file_header();
  // The count is 0 until finish knows it.
  const auto stream = reelquad::stream_block(size_.width, size_.height, 0, frame_rate_);
  pending_.insert(pending_.end(), header.begin(), header.end());
  pending_.insert(pending_.end(), stream.begin(), stream.end());
  bytes_ = pending_.size();
  return true;
}

bool movie_writer::flush() {
  if (!error_.empty()) return false;
  if (!out_->write(pending_)) return fail("cannot write", out_->reason());
  pending_.clear();
  return true;
}

bool movie_writer::add_frame(std::span<const std::uint8_t> grey) {
  if (!out_ || !error_.empty()) return false;
  const auto record = encoder_.encode(grey);
  pending_.insert(pending_.end(), record.begin(), record.end());
  bytes_ += record.size();
  ++frames_;
  // True may mean only that the record is pending: a write error can surface at a later frame or
  // in finish.
  return pending_.size() < write_block || flush();
}

bool movie_writer::finish() {
  if (!out_ || !flush()) return false;
  const auto count = static_cast<std::int32_t>(frames_);
  const auto stream = reelquad::stream_block(size_.width, size_.height, count, frame_rate_);
  // Must follow the flush: in a short movie the header is still pending until then, and writing it
  // afterwards would put the zero count back. The commit comes last, since it closes the file.
  if (!out_->write_at(reelquad::file_header_size, stream))
    return fail("cannot write", out_->reason());
  if (!out_->commit()) return fail("cannot write", out_->reason());
  return true;
}

}  // namespace rqv
