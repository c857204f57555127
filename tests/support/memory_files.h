// The files of a whole run, in memory: for running the tool in-process over any bytes (the
// regression tests and the whole-run fuzz target).
//
// Takes: the input's name and bytes, which outlive it; optionally the disk's size and a byte
// offset at which reading the input fails as a failing disk would (EIO).
// Gives: a file_system with that one input, and one output written as the native one is: to a
// pending file that lands on the disk only when committed. A write past the disk's size fails
// as a full disk would (ENOSPC).
// Notes the first misuse of the interface (a second output, a write or a commit after a failure
// or a commit) instead of going on silently, for the caller to check.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rqv/byte_io.h"

namespace reelquad {

class memory_files final : public file_system {
 public:
  static constexpr std::size_t disk_capacity = std::size_t{1} << 20;

  memory_files(std::string input_name, std::span<const std::uint8_t> input,
               std::size_t capacity = disk_capacity,
               std::optional<std::size_t> read_fails_at = std::nullopt)
      : input_name_(std::move(input_name)),
        input_(input),
        capacity_(capacity),
        read_fails_at_(read_fails_at) {}

  std::unique_ptr<byte_source> open_input(const std::string& name, file_error& error) override {
    if (name != input_name_) {
      error = {file_error::step::open, name, ENOENT, output_refusal::none, {}};
      return nullptr;
    }
    return std::make_unique<source>(input_, read_fails_at_);
  }

  std::unique_ptr<output_file> create_output(const std::string& name, file_error&,
                                             if_exists) override {
    if (created_) misused("a second output: " + name);
    created_ = true;
    output_name_ = name;
    return std::make_unique<sink>(*this);
  }

  // The output as the disk holds it: nothing until a commit.
  bool output_exists() const { return exists_; }
  std::span<const std::uint8_t> output() const { return disk_; }
  const std::string& output_name() const { return output_name_; }
  // True while an output is being written and not yet committed or dropped.
  bool pending() const { return pending_; }
  // Empty while the run used the files as a file_system should be used.
  const std::string& misuse() const { return misuse_; }

 private:
  void misused(const std::string& what) {
    if (misuse_.empty()) misuse_ = what;
  }

  class source final : public byte_source {
   public:
    source(std::span<const std::uint8_t> bytes, std::optional<std::size_t> fails_at)
        : bytes_(bytes), fails_at_(fails_at) {}
    std::size_t read_some(std::span<std::uint8_t> dest) override {
      std::size_t end = bytes_.size();
      if (fails_at_) end = std::min(end, *fails_at_);
      const std::size_t n = std::min(dest.size(), end - pos_);
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest.begin());
      pos_ += n;
      if (n == 0 && fails_at_ && pos_ == *fails_at_) failed_ = true;
      return n;
    }
    file_error error() const override {
      if (!failed_) return {};
      return {file_error::step::read, {}, EIO, output_refusal::none, {}};
    }

   private:
    std::span<const std::uint8_t> bytes_;
    std::optional<std::size_t> fails_at_;
    std::size_t pos_ = 0;
    bool failed_ = false;
  };

  class sink final : public output_file {
   public:
    explicit sink(memory_files& files) : files_(files) { files_.pending_ = true; }
    ~sink() override { files_.pending_ = false; }
    bool write(std::span<const std::uint8_t> bytes) override {
      if (done_) files_.misused("a write after commit");
      if (full_ || bytes_.size() + bytes.size() > files_.capacity_) {
        full_ = true;
        return false;
      }
      bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
      return true;
    }
    bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
      if (done_) files_.misused("a write after commit");
      if (offset + bytes.size() > bytes_.size()) {
        files_.misused("write_at past the end of what was written");
        return false;
      }
      std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
      return true;
    }
    bool commit() override {
      if (full_) files_.misused("a commit after a failed write");
      if (done_ || full_) return false;
      done_ = true;
      files_.disk_ = std::move(bytes_);
      files_.exists_ = true;
      files_.pending_ = false;
      return true;
    }
    file_error error() const override {
      if (!full_) return {};
      return {file_error::step::write, files_.output_name_, ENOSPC, output_refusal::none, {}};
    }

   private:
    memory_files& files_;
    std::vector<std::uint8_t> bytes_;
    bool full_ = false;
    bool done_ = false;
  };

  std::string input_name_;
  std::span<const std::uint8_t> input_;
  std::size_t capacity_;
  std::optional<std::size_t> read_fails_at_;
  std::string output_name_;
  std::vector<std::uint8_t> disk_;
  std::string misuse_;
  bool created_ = false;
  bool exists_ = false;
  bool pending_ = false;
};

}  // namespace reelquad
