// Our decoders against ffmpeg, frame by frame, on real clips.
//
// The clips in tests/fixtures (and the repository's sample) were written by ffmpeg's Microsoft
// Video 1 encoder or by our own avi_dib.py; each <clip>.grey beside them holds every frame's
// grey picture as ffmpeg decodes it (see make_fixtures.sh). Here every clip goes through the
// header walk, its movie chunks are read one after another, and each frame is decoded with
// decode_msvc (into one canvas that lives for the whole clip, as in a run) or grey, then
// compared with ffmpeg's picture. Only committed files are read: ffmpeg is not needed here.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "encode/frame_buffers.h"
#include "reelquad/avi_header.h"
#include "reelquad/grey.h"
#include "reelquad/msvc.h"
#include "reelquad/report.h"
#include "rqv/byte_io.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_names.h"

namespace reelquad {
namespace {

using testing::read_file;

enum class kind { msvc, dib };

struct clip_case {
  const char* name;  // <name>.avi, and <name>.grey in the fixtures
  const char* dir;   // where the .avi lives
  kind compression;
  std::int32_t width;
  std::int32_t height;
};

void PrintTo(const clip_case& c, std::ostream* os) {
  *os << c.name;
}

constexpr const char* fixtures = REELQUAD_FIXTURES;
constexpr const char* samples = REELQUAD_SAMPLES;

const clip_case clips[] = {
    {"msvc_testsrc2_160x100", fixtures, kind::msvc, 160, 100},
    {"msvc_mandelbrot_160x100", fixtures, kind::msvc, 160, 100},
    {"msvc_gradients_160x100", fixtures, kind::msvc, 160, 100},
    {"msvc_noise_160x100", fixtures, kind::msvc, 160, 100},
    {"msvc_testsrc_80x60", fixtures, kind::msvc, 80, 60},
    {"msvc_life_80x60", fixtures, kind::msvc, 80, 60},
    {"msvc_testsrc2_8x8", fixtures, kind::msvc, 8, 8},
    {"msvc_noise_8x8", fixtures, kind::msvc, 8, 8},
    {"dib_testsrc2_160x100", fixtures, kind::dib, 160, 100},
    {"dib_mandelbrot_80x60", fixtures, kind::dib, 80, 60},
    {"dib_gradients_8x8", fixtures, kind::dib, 8, 8},
    {"sample", samples, kind::msvc, 160, 100},
};

// Compares one decoded picture with ffmpeg's, naming the first pixel that differs.
::testing::AssertionResult same_picture(const clip_case& clip, std::size_t frame,
                                        std::span<const std::uint8_t> expected,
                                        std::span<const std::uint8_t> got) {
  std::size_t first = expected.size();
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == got[i]) continue;
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  const auto w = static_cast<std::size_t>(clip.width);
  return ::testing::AssertionFailure()
         << clip.name << " frame " << frame << ": first differing pixel at x " << first % w
         << ", y " << first / w << ": expected " << int{expected[first]} << ", got "
         << int{got[first]} << " (" << differing << " of " << expected.size() << " pixels differ)";
}

class DecoderAgreement : public ::testing::TestWithParam<clip_case> {};

TEST_P(DecoderAgreement, EveryFrameMatchesFfmpeg) {
  const clip_case& clip = GetParam();
  const std::string avi_path = std::string(clip.dir) + "/" + clip.name + ".avi";
  const std::string grey_path = std::string(fixtures) + "/" + clip.name + ".grey";
  const std::vector<std::uint8_t> avi = read_file(avi_path);
  const std::vector<std::uint8_t> expected = read_file(grey_path);
  ASSERT_FALSE(avi.empty()) << avi_path << " is missing; tests/fixtures/make_fixtures.sh makes it";
  ASSERT_FALSE(expected.empty()) << grey_path << " is missing";

  memory_source source(avi);
  byte_reader in(source);
  ASSERT_EQ(in.skip(12), 12u);  // the RIFF file header
  std::ostringstream log;
  report out(log);
  const stream_info info = walk_header(in, out);

  const bool msvc = clip.compression == kind::msvc;
  ASSERT_EQ(info.end, reelquad::walk_end::movie_list) << log.str();
  ASSERT_EQ(info.compression, msvc ? "msvc" : "dib ") << log.str();
  ASSERT_EQ(info.bit_count, msvc ? 16 : 24) << log.str();
  ASSERT_EQ(info.width, clip.width) << log.str();
  ASSERT_EQ(info.height, clip.height) << log.str();
  const auto picture = static_cast<std::size_t>(clip.width) * static_cast<std::size_t>(clip.height);
  ASSERT_GT(info.frame_count, 0) << log.str();
  const auto frames = static_cast<std::size_t>(info.frame_count);
  ASSERT_EQ(expected.size(), frames * picture)
      << grey_path << " does not hold " << frames << " pictures of " << picture << " bytes";

  frame_bytes canvas{};  // lives for the whole clip: skipped blocks keep earlier frames
  frame_bytes work{};
  std::vector<std::uint8_t> payload;
  for (std::size_t k = 0; k < frames; ++k) {
    // A movie chunk: 4-byte id, 4-byte little-endian size, the payload.
    std::array<std::uint8_t, 8> header{};
    ASSERT_EQ(in.read_exactly(header), header.size()) << clip.name << " ends before frame " << k;
    const std::string id(header.begin(), header.begin() + 4);
    const std::int32_t size = read_le32(std::span<const std::uint8_t, 4>(header.data() + 4, 4));
    ASSERT_EQ(id, "00dc") << clip.name << " frame " << k;
    ASSERT_GE(size, 0) << clip.name << " frame " << k;
    payload.resize(static_cast<std::size_t>(size));
    ASSERT_EQ(in.read_exactly(payload), payload.size())
        << clip.name << " frame " << k << " is cut short";
    // The converter reads the next chunk right after the payload. Both encoders here only write
    // even sizes, so there is never a pad byte to step over; if one ever appears, the clip no
    // longer fits the converter and must be remade rather than skipped here.
    ASSERT_EQ(size % 2, 0) << clip.name << " frame " << k << " has an odd size";

    const std::span<const std::uint8_t> want(expected.data() + k * picture, picture);
    if (msvc) {
      decode_msvc(payload, canvas, clip.width, clip.height);
      ASSERT_TRUE(same_picture(clip, k, want, std::span(canvas).first(picture)));
      // Nothing outside the picture is ever painted.
      for (std::size_t i = picture; i < canvas.size(); ++i)
        ASSERT_EQ(canvas[i], 0) << clip.name << " frame " << k << " wrote canvas byte " << i;
    } else {
      work.fill(0x5A);  // every sample of the picture must be written afresh
      grey(payload, clip.width, clip.height, work);
      ASSERT_TRUE(same_picture(clip, k, want, std::span(work).first(picture)));
      for (std::size_t i = picture; i < work.size(); ++i)
        ASSERT_EQ(work[i], 0x5A) << clip.name << " frame " << k << " wrote work byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, DecoderAgreement, ::testing::ValuesIn(clips),
                         [](const ::testing::TestParamInfo<clip_case>& info) {
                           return testing::camel_case(info.param.name);
                         });

}  // namespace
}  // namespace reelquad
