// The files of a whole run, in memory: for running the tool in-process over any bytes (the
// regression tests and the whole-run fuzz target).
//
// Takes: the input's name and bytes, which outlive it.
// Gives: a file_system with that one input, and one output on a small disk that refuses what does
// not fit, as a full disk would ("No space left on device"). A clip whose header declares 2^31
// frames repeats its last picture that many times; the small disk ends such a run after a few
// hundred records with "Error saving!" (every clip seed of the fuzz target fits).
// Notes the first misuse of the interface (a second output, a write after close or removal, the
// removal of a file it did not create) instead of going on silently, for the caller to check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "byte_io.h"

namespace reelquad {

class memory_files final : public file_system {
 public:
  static constexpr std::size_t disk_capacity = std::size_t{8} * 1024;

  memory_files(std::string input_name, std::span<const std::uint8_t> input,
               std::size_t capacity = disk_capacity)
      : input_name_(std::move(input_name)), input_(input), capacity_(capacity) {
    disk_.reserve(capacity_);
  }

  std::unique_ptr<byte_source> open_input(const std::string& name, std::string& reason) override {
    if (name != input_name_) {
      reason = "No such file or directory";
      return nullptr;
    }
    return std::make_unique<memory_source>(input_);
  }

  std::unique_ptr<byte_sink> create_output(const std::string& name, std::string&) override {
    if (created_) misused("a second output: " + name);
    created_ = true;
    output_name_ = name;
    exists_ = true;
    disk_.clear();
    return std::make_unique<sink>(*this);
  }

  void remove_incomplete_output(const std::string& name) override {
    if (!created_ || name != output_name_) misused("removes a file it did not create: " + name);
    exists_ = false;
  }

  // The output as the disk holds it; nothing when none was created or it was removed.
  bool output_exists() const { return exists_; }
  std::span<const std::uint8_t> output() const { return disk_; }
  const std::string& output_name() const { return output_name_; }
  // Empty while the run used the files as a file_system should be used.
  const std::string& misuse() const { return misuse_; }

 private:
  void misused(const std::string& what) {
    if (misuse_.empty()) misuse_ = what;
  }

  class sink final : public byte_sink {
   public:
    explicit sink(memory_files& files) : files_(files) {}
    bool write(std::span<const std::uint8_t> bytes) override {
      if (closed_) files_.misused("a write after close");
      if (!files_.exists_) files_.misused("a write after removal");
      if (full_ || files_.disk_.size() + bytes.size() > files_.capacity_) {
        full_ = true;
        return false;
      }
      files_.disk_.insert(files_.disk_.end(), bytes.begin(), bytes.end());
      return true;
    }
    bool close() override {
      closed_ = true;
      return !full_;
    }
    std::string reason() const override { return full_ ? "No space left on device" : ""; }

   private:
    memory_files& files_;
    bool full_ = false;
    bool closed_ = false;
  };

  std::string input_name_;
  std::span<const std::uint8_t> input_;
  std::size_t capacity_;
  std::string output_name_;
  std::vector<std::uint8_t> disk_;
  std::string misuse_;
  bool created_ = false;
  bool exists_ = false;
};

}  // namespace reelquad
