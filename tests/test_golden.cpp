// Golden per-frame regressions: every fixture clip in each level mapping converts, frame by
// frame, to the records that tests/golden/*.frames hold. Those files were made by
// tests/golden/make_golden.py, which rebuilds the frames with a reader of its own; here they are
// rebuilt with the project's reader from a conversion in memory, so a change of any stage (grey,
// decoding, a mapping, packing, the coder choice, the container) shows as the first frame that
// differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "rqv/reader.h"
#include "rqv/writer.h"
#include "tests/support/bytes.h"
#include "tests/support/memory_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_names.h"

namespace reelquad {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;

// CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320).
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct golden_case {
  fs::path clip;
  std::string mapping;  // nodither, ordered or diffuse
};

void PrintTo(const golden_case& c, std::ostream* os) {
  *os << c.clip.filename().string() << " -" << c.mapping;
}

std::vector<golden_case> golden_cases() {
  std::vector<fs::path> clips;
  for (const auto& entry : fs::directory_iterator(REELQUAD_FIXTURES))
    if (entry.path().extension() == ".avi") clips.push_back(entry.path());
  std::sort(clips.begin(), clips.end());
  clips.push_back(fs::path(REELQUAD_SAMPLES) / "sample.avi");
  std::vector<golden_case> cases;
  for (const auto& clip : clips)
    for (const char* mapping : {"nodither", "ordered", "diffuse"}) cases.push_back({clip, mapping});
  return cases;
}

class Golden : public ::testing::TestWithParam<golden_case> {};

TEST_P(Golden, EveryFrameMatchesItsGoldenLine) {
  const golden_case& c = GetParam();
  const fs::path golden_file =
      fs::path(REELQUAD_GOLDEN) / (c.clip.stem().string() + "." + c.mapping + ".frames");
  ASSERT_TRUE(fs::exists(golden_file)) << golden_file << ": run tests/golden/make_golden.py";

  const std::vector<std::uint8_t> clip = testing::read_file(c.clip);
  memory_files files("clip.avi", clip, std::size_t{1} << 24);
  const auto r = run_tool({"reelquad", "-" + c.mapping, "clip.avi"}, files);
  ASSERT_EQ(r.status, exit_ok) << r.err;

  memory_source source(files.output());
  rqv_reader reader(source);
  ASSERT_TRUE(reader.read_headers());
  std::ostringstream lines;
  for (std::int64_t k = 0; reader.next_frame(); ++k) {
    const auto n = static_cast<std::size_t>(reader.stream().packed_length());
    std::ostringstream crc;
    crc << std::hex << std::setw(8) << std::setfill('0')
        << crc32(std::span(reader.frame()).first(n));
    lines << k << ' ' << int{reader.last_record().coder_id} << ' '
          << reader.last_record().payload_length << ' ' << crc.str() << '\n';
  }
  ASSERT_FALSE(reader.fault());
  EXPECT_EQ(lines.str(), testing::text_of(testing::read_file(golden_file)));
}

std::string case_name(const ::testing::TestParamInfo<golden_case>& info) {
  return testing::camel_case(info.param.clip.stem().string() + "_" + info.param.mapping);
}

INSTANTIATE_TEST_SUITE_P(Clips, Golden, ::testing::ValuesIn(golden_cases()), case_name);

}  // namespace
}  // namespace reelquad
