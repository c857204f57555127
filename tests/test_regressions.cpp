// Regressions: inputs that once broke the tool or its checks, kept in tests/fixtures/regressions/
// with the outcome each one must have now. Most come from the fuzz targets (fuzz/README.md).
//
// An .avi goes through run() with each dither option and with none, its input and output in
// memory on the same small disk as the fuzz target's (memory_files), so that a clip declaring 2^31
// - 1 frames ends with "Error saving!" as it does there. An .rqv goes through rqv_reader. Every
// file needs its line in one of the tables below, and must show the properties the fuzz targets
// check besides: a conversion leaves an output that reads back whole, with one record per frame the
// stream block announces and its length in the last line; a failed run leaves no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "reelquad/run.h"
#include "rqv/reader.h"
#include "rqv/writer.h"
#include "tests/support/bytes.h"
#include "tests/support/memory_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_names.h"

namespace reelquad {
namespace {

namespace fs = std::filesystem;
using testing::bytes;

const fs::path regressions_dir = fs::path(REELQUAD_FIXTURES) / "regressions";
const std::string input_name = "clip.avi";

// How a run over the clip ends, whatever the dither option.
struct avi_case {
  std::string_view file;
  int status;
  std::string_view last_line;  // of the report
};

const std::vector<avi_case> avi_cases = {
    // A handler with a newline among its bytes is refused, and printed as its bytes stand, so the
    // newline splits the compression line. (The fuzz target took the split line for a run that
    // failed without saying why.)
    {"handler_with_newline.avi", exit_failed, " ], video must be uncompressed.."},
    // The stream format's id is four control bytes ending in a newline, so it is an unknown chunk
    // and its line breaks after the id, leaving "  Size: 40" on a line that looks like the size
    // line of a stream format. The clip has no stream format, so nothing to convert; it is
    // refused after the header report. (The fuzz target read the frame size from that line.)
    {"chunk_id_with_newline.avi", exit_failed, "Movie List!"},
};

// How far the reader gets through the file.
struct rqv_case {
  std::string_view file;
  std::int64_t records;  // read whole before the end or the fault
  bool fault;
};

const std::vector<rqv_case> rqv_cases = {};

template <class Case>
const Case* find_case(const std::vector<Case>& cases, const std::string& file) {
  const auto it =
      std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.file == file; });
  return it == cases.end() ? nullptr : &*it;
}

std::vector<std::string> files_with(std::string_view extension) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(regressions_dir, ec))
    if (entry.is_regular_file() && entry.path().extension() == extension)
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The output of a conversion reads back whole and agrees with the report.
void expect_whole_output(std::span<const std::uint8_t> file,
                         const std::vector<std::string>& report) {
  memory_source source(file);
  rqv_reader reader(source);
  ASSERT_TRUE(reader.read_headers()) << describe(*reader.fault());
  while (reader.next_frame()) {
  }
  EXPECT_FALSE(reader.fault().has_value())
      << describe(*reader.fault()) << " at byte " << reader.fault()->offset;
  const std::int64_t records = std::max<std::int64_t>(reader.stream().frame_count, 0);
  EXPECT_EQ(reader.records_read(), records);
  EXPECT_EQ(reader.position(), file.size());
  EXPECT_EQ(std::count_if(report.begin(), report.end(),
                          [](const std::string& l) { return l.starts_with("Frame "); }),
            records);
  EXPECT_EQ(report.back(), "Final size  " + std::to_string(file.size()) + " bytes");
}

class AviRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(AviRegression, EndsAsItsTableLineSays) {
  const std::string& file = GetParam();
  const avi_case* expected = find_case(avi_cases, file);
  ASSERT_NE(expected, nullptr) << file << " has no line in avi_cases";
  const bytes input = testing::read_file(regressions_dir / file);

  for (const std::string option : {"-nodither", "-ordered", "-diffuse", ""}) {
    SCOPED_TRACE(option.empty() ? "no option" : option);
    std::vector<std::string> args{"reelquad"};
    if (!option.empty()) args.push_back(option);
    args.emplace_back(input_name);
    memory_files files(input_name, input);

    const testing::run_output r = testing::run_tool(args, files);

    const std::vector<std::string> report = lines_of(r.out);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(r.status, expected->status) << r.err;
    EXPECT_EQ(report.back(), expected->last_line);
    EXPECT_EQ(files.misuse(), "");
    if (r.status == exit_ok) {
      ASSERT_TRUE(files.output_exists());
      expect_whole_output(files.output(), report);
    } else {
      EXPECT_FALSE(files.output_exists()) << "a failed run left its output behind";
    }
  }
}

class RqvRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(RqvRegression, ReadsAsItsTableLineSays) {
  const std::string& file = GetParam();
  const rqv_case* expected = find_case(rqv_cases, file);
  ASSERT_NE(expected, nullptr) << file << " has no line in rqv_cases";
  const bytes input = testing::read_file(regressions_dir / file);
  memory_source source(input);
  rqv_reader reader(source);

  if (reader.read_headers())
    while (reader.next_frame()) {
    }

  EXPECT_EQ(reader.records_read(), expected->records);
  EXPECT_EQ(reader.fault().has_value(), expected->fault);
  if (reader.fault()) {
    EXPECT_LE(reader.fault()->offset, input.size());
  }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  return testing::camel_case(fs::path(info.param).stem().string());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AviRegression, ::testing::ValuesIn(files_with(".avi")),
                         test_name);
INSTANTIATE_TEST_SUITE_P(Fixtures, RqvRegression, ::testing::ValuesIn(files_with(".rqv")),
                         test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AviRegression);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RqvRegression);

// A line of a table whose file is gone would pass unnoticed.
TEST(RegressionTables, NameFilesOfTheFolder) {
  for (const auto& c : avi_cases)
    EXPECT_TRUE(fs::is_regular_file(regressions_dir / c.file)) << c.file;
  for (const auto& c : rqv_cases)
    EXPECT_TRUE(fs::is_regular_file(regressions_dir / c.file)) << c.file;
}

}  // namespace
}  // namespace reelquad
