// A scratch directory for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace reelquad::testing {

// Makes a scratch directory under the system's temporary path when built and deletes the whole
// tree when destroyed. In between, file() and write() hand out paths inside it as strings. Copying
// is deleted, because two owners would remove the same tree.
class temp_dir {
 public:
  temp_dir() {
    std::random_device rd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "reelquad-test-";
    if (info != nullptr) name += std::string(info->name()).substr(0, 40) + "-";
    // A parameterised test's name holds a slash, which would nest directories and leave the outer
    // one behind on removal.
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / (name + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~temp_dir() {
    std::error_code ec;
    // Gives the owner access back first, as a test may have taken it away; the error codes keep
    // the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  std::string write(const std::string& name, std::span<const std::uint8_t> data) const {
    std::string p = file(name);
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace reelquad::testing
