// The whole run in-process: the command line, the opening lines, the validation of the stream,
// the exit statuses and the diagnostics on the error stream. The conversion's own lines belong to
// the conversion loop and are only checked to start.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "reelquad/avi_header.h"
#include "reelquad/run.h"
#include "rqv/byte_io.h"
#include "tests/support/avi_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_names.h"

namespace {

using reelquad::stream_info;
using reelquad::verdict;
using reelquad::testing::avih_body;
using reelquad::testing::bytes;
using reelquad::testing::chunk_builder;
using reelquad::testing::clip_layout;
using reelquad::testing::make_clip;
using reelquad::testing::run_output;
using reelquad::testing::run_tool;
using reelquad::testing::strf_body;
using reelquad::testing::strh_body;
using reelquad::testing::temp_dir;
using reelquad::testing::text_of;
namespace fs = std::filesystem;

const std::string nul4("\0\0\0\0", 4);

// ---- what the run prints ----

const std::string banner =
    "Reelquad version 3.1, released 31/01/2026\n" + std::string(57, '-') + "\n";
const std::string usage =
    "Usage: reelquad [option] myfile.avi\n"
    "Options: -nodither , -ordered (default), -diffuse\n"
    "Avi should be 160x100 and either uncompressed or MSVC compressed.\n";

std::string opening(const std::string& name, int dither) {
  return banner + "In:  " + name + "\nOut:  " + name + ".rqv\nDither:  " + std::to_string(dither) +
         "\n";
}

std::string compression_message(const std::string& tag) {
  return "Unsupported compression [ " + tag + " ], video must be uncompressed..\n";
}
const std::string resolution_message = "Resolution must be 160x100 or lower.\n";
const std::string alignment_message = "AVI width must be divisible by 4\n";

// The walk's account of an input that ends at byte 12 or before.
const std::string empty_walk = nul4 + "\n+ Unknown  " + nul4 + "  Size: 0\nPanic Exit!\n";

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The walk's account of a clip made by make_clip, up to and including "Movie List!".
std::string clip_walk(const clip_layout& s, int frames) {
  const int count = s.frame_count >= 0 ? s.frame_count : frames;
  std::ostringstream t;
  t << "LIST\nList : hdrl\nHeader List\n"
    << "avih\n+ Avi Header\n  Frames:  " << count << "\n"
    << "LIST\nList : strl\nStream List\n"
    << "strh\n+ Stream Header\n  Format: [" << lower(s.handler) << "]\n"
    << "  Rate:  " << s.rate << "  /  " << s.scale << "  [ " << (s.rate / s.scale) << " ]\n"
    << "strf\n+ Stream Format\n  Size:  " << s.width << "  x  " << s.height << "  x  "
    << s.bit_count << "\n"
    << "JUNK\n+ Junk\n"
    << "LIST\nList : movi\nMovie List!\n";
  return t.str();
}

// ---- our own diagnostics: one line on the error stream, "reelquad: " and the key words ----

namespace diag {
const std::string prefix = "reelquad: ";
const std::string no_input = "no input file";
const std::string cannot_open = "cannot open";
const std::string no_movie_list = "no movie list";
}  // namespace diag

// Every line of the error stream starts with our prefix; the last one (after any warnings) holds
// the key words.
void expect_diagnostic(const std::string& err, const std::vector<std::string>& keys) {
  ASSERT_FALSE(err.empty());
  ASSERT_EQ(err.back(), '\n') << err;
  for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1)
    EXPECT_EQ(err.compare(at, diag::prefix.size(), diag::prefix), 0) << err;
  const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
  for (const auto& k : keys) EXPECT_NE(last.find(k), std::string::npos) << k << " in " << last;
}

// ---- running ----

// A 160x100 24-bit frame, bottom-up rows of BGR triples.
bytes dib_frame(std::uint8_t seed) {
  bytes f(std::size_t{3} * 16000);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i / 3 + seed);
  return f;
}

// ---- no input file: status 2 ----

TEST(RunCommandLine, NoArgumentsPrintsUsage) {
  const run_output r = run_tool({"reelquad"});
  EXPECT_EQ(r.out, banner + usage);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, reelquad::exit_usage);
  EXPECT_EQ(reelquad::exit_usage, 2);
}

// Options only, or only empty arguments (an empty argument is neither an option nor a name).
TEST(RunCommandLine, NoInputFileNamed) {
  const std::vector<std::vector<std::string>> cases{
      {"reelquad", "-diffuse"},
      {"reelquad", ""},
      {"reelquad", "", ""},
      {"reelquad", "-nodither", "-Ordered"},
      {"reelquad", "--diffuse", ""},
      {"reelquad", "reelquad"},
      {"reelquad", "reelquad", "-ordered"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const run_output r = run_tool(args);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, reelquad::exit_usage);
    expect_diagnostic(r.err, {diag::no_input});
  }
}

// ---- the argument scan ----

// Every name here is an empty file: the run opens it and the walk meets the end at once, so the
// whole report is fixed and ends with the compression message for an empty tag.
TEST(RunCommandLine, ArgumentScanAndOptionOrder) {
  temp_dir dir;
  const std::string a = dir.write("a.avi", bytes{});
  const std::string b = dir.write("b.avi", bytes{});
  struct scan_case {
    std::vector<std::string> args;  // "A" and "B" stand for the two files
    std::string input;
    int dither;
  };
  const std::vector<scan_case> cases{
      {{"reelquad", "A"}, "A", 1},
      {{"reelquad", "-nodither", "A"}, "A", 0},
      {{"reelquad", "A", "-diffuse"}, "A", 2},
      {{"reelquad", "-ordered", "A"}, "A", 1},
      {{"reelquad", "-nodither", "-diffuse", "A"}, "A", 2},
      {{"reelquad", "-diffuse", "-nodither", "A"}, "A", 0},
      {{"reelquad", "-diffuse", "-ordered", "A"}, "A", 1},
      {{"reelquad", "-Ordered", "A"}, "A", 1},
      {{"reelquad", "-nodither", "-Diffuse", "A"}, "A", 0},
      {{"reelquad", "--diffuse", "A"}, "A", 1},
      {{"reelquad", "-ordered=1", "-nodither=", "A"}, "A", 1},
      {{"reelquad", "-diffuse ", "-", "A"}, "A", 1},
      {{"reelquad", "-nodither", "", "A"}, "A", 0},
      {{"reelquad", "A", ""}, "A", 1},
      {{"reelquad", "", "A", ""}, "A", 1},
      {{"reelquad", "A", "B"}, "B", 1},
      {{"reelquad", "B", "-diffuse", "A"}, "A", 2},
      // Argument 0 is scanned too: a program invoked under an option's name sets it.
      {{"-diffuse", "A"}, "A", 2},
      // A name equal to argument 0 is never taken, even after another name.
      {{"A", "B", "A"}, "B", 1},
      {{"A", "-nodither", "A", "B", "A"}, "B", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const auto& x : c.args) args.push_back(x == "A" ? a : x == "B" ? b : x);
    const std::string input = c.input == "A" ? a : b;
    SCOPED_TRACE(::testing::PrintToString(args));
    const run_output r = run_tool(args);
    EXPECT_EQ(r.out, opening(input, c.dither) + empty_walk + compression_message(""));
    EXPECT_EQ(r.status, reelquad::exit_failed);
  }
}

TEST(RunCommandLine, NameEqualToArgumentZeroIsNeverTaken) {
  temp_dir dir;
  const std::string a = dir.write("a.avi", make_clip({}, {}));
  const run_output r = run_tool({a, a, "-diffuse"});
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.status, reelquad::exit_usage);
  expect_diagnostic(r.err, {diag::no_input});
  EXPECT_FALSE(fs::exists(a + ".rqv"));

  // A name that differs from argument 0 only in length is a name like any other.
  const run_output longer = run_tool({a.substr(0, a.size() - 1), a});
  EXPECT_EQ(longer.out.substr(0, opening(a, 1).size()), opening(a, 1));
}

// ---- an input that cannot be opened: status 1 ----

// A missing file, named alone or as the second of two names (the last name is the input): the
// error stream names it and says why; no output is written for either name.
TEST(RunCommandLine, InputThatCannotBeOpened) {
  temp_dir dir;
  const std::string first = dir.write("first.avi", make_clip({}, {}));
  const std::string missing = dir.file("missing.avi");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> says;  // key words of the diagnostic
  } cases[] = {
      {"alone",
       {"reelquad", "-diffuse", missing},
       {diag::cannot_open, missing, std::strerror(ENOENT)}},
      {"second of two names", {"reelquad", first, missing}, {diag::cannot_open, missing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const run_output r = run_tool(c.args);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, reelquad::exit_failed);
    expect_diagnostic(r.err, c.says);
    EXPECT_FALSE(fs::exists(missing + ".rqv"));
    EXPECT_FALSE(fs::exists(first + ".rqv"));
  }
  EXPECT_EQ(reelquad::exit_failed, 1);
}

// ---- inputs of 12 bytes or fewer reach the walk at its end ----

TEST(RunShortInput, TwelveBytesOrFewer) {
  const bytes riff = chunk_builder().riff().take();
  for (std::size_t size : {0u, 1u, 5u, 11u, 12u}) {
    SCOPED_TRACE(size);
    temp_dir dir;
    const std::string name = dir.write(
        "short.avi", bytes(riff.begin(), riff.begin() + static_cast<std::ptrdiff_t>(size)));
    const run_output r = run_tool({"reelquad", name});
    EXPECT_EQ(r.out, opening(name, 1) + empty_walk + compression_message(""));
    EXPECT_EQ(r.status, reelquad::exit_failed);
    EXPECT_FALSE(fs::exists(name + ".rqv"));
  }
  // Two bytes past the file header fill the front of the id buffer.
  temp_dir dir;
  const std::string name = dir.write("short.avi", chunk_builder().riff().raw("AB").take());
  const std::string id = std::string("AB") + '\0' + '\0';
  const run_output r = run_tool({"reelquad", name});
  EXPECT_EQ(r.out, opening(name, 1) + id + "\n+ Unknown  " + id + "  Size: 0\nPanic Exit!\n" +
                       compression_message(""));
  EXPECT_EQ(r.status, reelquad::exit_failed);
}

// ---- validation ----

TEST(Validate, ChecksInOrder) {
  struct validate_case {
    std::string compression;
    std::int32_t width, height;
    verdict expected;
  };
  for (const validate_case& c : {
           validate_case{"dib ", 160, 100, verdict::accepted},
           validate_case{"msvc", 160, 100, verdict::accepted},
           validate_case{"dib ", 0, 0, verdict::empty_picture},
           validate_case{"msvc", 160, 0, verdict::empty_picture},
           validate_case{"msvc", 0, 100, verdict::empty_picture},
           validate_case{"dib ", 4, 99, verdict::accepted},
           validate_case{"cvid", 160, 100, verdict::compression},
           validate_case{"cvid", 320, 240, verdict::compression},
           validate_case{"", 0, 0, verdict::compression},
           validate_case{"dib", 160, 100, verdict::compression},
           validate_case{"DIB ", 160, 100, verdict::compression},  // the walk lower-cases
           validate_case{"msvc ", 160, 100, verdict::compression},
           validate_case{nul4, 160, 100, verdict::compression},
           validate_case{"dib ", 161, 100, verdict::resolution},
           validate_case{"dib ", 160, 101, verdict::resolution},
           validate_case{"dib ", 162, 100, verdict::resolution},
           validate_case{"dib ", INT_MAX, 100, verdict::resolution},
           validate_case{"dib ", 160, -100, verdict::resolution},
           validate_case{"dib ", -3, 100, verdict::resolution},
           validate_case{"dib ", -4, 100, verdict::resolution},
           validate_case{"dib ", INT_MIN, 0, verdict::resolution},
           validate_case{"msvc", 0, -1, verdict::resolution},
           validate_case{"dib ", 158, 100, verdict::width_alignment},
           validate_case{"dib ", 2, 2, verdict::width_alignment},
           validate_case{"msvc", 1, 0, verdict::width_alignment},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.compression) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    stream_info info;
    info.compression = c.compression;
    info.width = c.width;
    info.height = c.height;
    info.end = reelquad::walk_end::movie_list;
    info.bit_count = c.compression == "msvc" ? 16 : 24;
    info.has_format = true;
    EXPECT_EQ(reelquad::validate(info), c.expected);
  }
}

// A stream that reelquad refuses but that is a video all the same: the error stream ends by
// pointing to rqv make.
const std::string rqv_make_hint =
    "reelquad: rqv make converts a video of any coding and size (see rqv make --help)\n";

struct refusal_case {
  std::string name;
  clip_layout layout;
  std::string message;  // the report's last line
  std::string says;     // what the error stream says of the clip
};

void PrintTo(const refusal_case& c, std::ostream* os) {
  *os << c.name;
}

class RunRefusal : public ::testing::TestWithParam<refusal_case> {};

// A refused stream: the report ends with the first failing message, the status is 1, and no
// output file is created, nor an existing one emptied.
TEST_P(RunRefusal, PrintsTheFirstFailingMessage) {
  const refusal_case& c = GetParam();
  temp_dir dir;
  const std::string name = dir.write("clip.avi", make_clip(c.layout, {dib_frame(1)}));
  const run_output r = run_tool({"reelquad", name});
  EXPECT_EQ(r.out, opening(name, 1) + clip_walk(c.layout, 1) + c.message);
  EXPECT_EQ(r.err, "reelquad: " + name + ": " + c.says + "\n" + rqv_make_hint);
  EXPECT_EQ(r.status, reelquad::exit_failed);
  EXPECT_FALSE(fs::exists(name + ".rqv"));

  const std::string kept = dir.write("clip.avi.rqv", bytes{'k', 'e', 'e', 'p'});
  run_tool({"reelquad", name});
  EXPECT_EQ(text_of(reelquad::testing::read_file(kept)), "keep");
}

clip_layout layout_of(std::string handler, std::int32_t w, std::int32_t h,
                      std::uint16_t bits = 24) {
  clip_layout s;
  s.handler = std::move(handler);
  s.width = w;
  s.height = h;
  s.bit_count = bits;
  return s;
}

// What the error stream says of each refusal.
std::string coded_as(const std::string& shown_tag) {
  return "the video is coded as " + shown_tag +
         "; only uncompressed (\"DIB \") and Microsoft Video 1 (\"MSVC\") are accepted";
}
std::string coded(const std::string& tag) {
  return coded_as("\"" + tag + "\"");
}
std::string too_large(int w, int h) {
  return "the video is " + std::to_string(w) + "×" + std::to_string(h) +
         "; at most 160×100 is accepted";
}
std::string negative(int w, int h) {
  return "the video declares a size of " + std::to_string(w) + "×" + std::to_string(h) +
         "; a negative size (a top-down picture) is not accepted";
}
std::string not_by_4(int w) {
  return "the video is " + std::to_string(w) + " pixels wide; the width must be a multiple of 4";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunRefusal,
    ::testing::Values(refusal_case{"cvid", layout_of("cvid", 160, 100), compression_message("cvid"),
                                   coded("cvid")},
                      refusal_case{"upper_cvid", layout_of("CVID", 160, 100),
                                   compression_message("cvid"), coded("cvid")},
                      // The compression test comes first: nothing else is said about this stream.
                      refusal_case{"cvid_320x240", layout_of("cvid", 320, 240),
                                   compression_message("cvid"), coded("cvid")},
                      refusal_case{"dibs", layout_of("dibs", 160, 100), compression_message("dibs"),
                                   coded("dibs")},
                      refusal_case{"zero_handler", layout_of(nul4, 160, 100),
                                   // The tag's bytes are the file's: shown escaped.
                                   compression_message(nul4), coded_as(R"($'\000\000\000\000')")},
                      refusal_case{"width_161", layout_of("DIB ", 161, 100), resolution_message,
                                   too_large(161, 100)},
                      refusal_case{"height_101", layout_of("DIB ", 160, 101), resolution_message,
                                   too_large(160, 101)},
                      refusal_case{"width_162", layout_of("dib ", 162, 100), resolution_message,
                                   too_large(162, 100)},
                      refusal_case{"top_down_height_minus_100", layout_of("DIB ", 160, -100),
                                   resolution_message, negative(160, -100)},
                      // The sign test comes before the divisibility test.
                      refusal_case{"width_minus_3", layout_of("DIB ", -3, 100), resolution_message,
                                   negative(-3, 100)},
                      refusal_case{"msvc_width_minus_160", layout_of("MSVC", -160, 100, 16),
                                   resolution_message, negative(-160, 100)},
                      refusal_case{"width_158", layout_of("DIB ", 158, 100), alignment_message,
                                   not_by_4(158)},
                      refusal_case{"msvc_width_6", layout_of("MSVC", 6, 100, 16), alignment_message,
                                   not_by_4(6)}),
    [](const ::testing::TestParamInfo<refusal_case>& info) {
      return reelquad::testing::camel_case(info.param.name);
    });

TEST(RunRefusalNoVideo, EmptyTagWithoutAVideoStreamHeader) {
  temp_dir dir;
  chunk_builder b;
  b.riff().list("hdrl").chunk("avih", avih_body(1)).list("movi").chunk("00dc", bytes(4, 0));
  const std::string name = dir.write("clip.avi", b.data());
  const run_output r = run_tool({"reelquad", name});
  EXPECT_EQ(r.out, opening(name, 1) +
                       "LIST\nList : hdrl\nHeader List\navih\n+ Avi Header\n  Frames:  1\n"
                       "LIST\nList : movi\nMovie List!\n" +
                       compression_message(""));
  EXPECT_EQ(r.err, "reelquad: " + name + ": no video stream header was found\n");
  EXPECT_EQ(r.status, reelquad::exit_failed);
  EXPECT_FALSE(fs::exists(name + ".rqv"));
}

// A file that is no AVI at all: the report as it stands, and the error stream says what it is.
TEST(RunRefusalNoVideo, NotAnAviFile) {
  temp_dir dir;
  for (const bytes& content :
       {bytes{}, bytes{'R', 'I', 'F', 'F'}, chunk_builder().raw("RIFF").u32(4).raw("WAVE").take(),
        chunk_builder().raw("\x89PNG\r\n\x1a\n....").take()}) {
    SCOPED_TRACE(text_of(content));
    const std::string name = dir.write("clip.avi", content);
    const run_output r = run_tool({"reelquad", name});
    EXPECT_EQ(r.status, reelquad::exit_failed);
    EXPECT_EQ(r.err, "reelquad: " + name +
                         ": not an AVI file (it does not start with \"RIFF\" and \"AVI \")\n");
  }
}

// ---- help, version, the end of the options, and what is passed over ----

TEST(RunCommandLine, HelpAndVersionConvertNothing) {
  temp_dir dir;
  const std::string a = dir.write("a.avi", make_clip({}, {dib_frame(0)}));
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"reelquad", "--help"}, banner + usage},
      {{"reelquad", "-h"}, banner + usage},
      {{"reelquad", a, "--help"}, banner + usage},
      {{"reelquad", "-h", a, "-diffuse"}, banner + usage},
      {{"reelquad", "--version"}, banner.substr(0, banner.find('\n') + 1)},
      {{"reelquad", a, "--version"}, banner.substr(0, banner.find('\n') + 1)},
      {{"reelquad", "--version", "--help"}, banner + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const run_output r = run_tool(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, reelquad::exit_ok);
    EXPECT_FALSE(fs::exists(a + ".rqv"));
  }
}

TEST(RunCommandLine, UnknownOptionsAndExtraNamesAreReportedAsIgnored) {
  temp_dir dir;
  const std::string a = dir.write("a.avi", make_clip({}, {dib_frame(0)}));
  const std::string b = dir.write("b.avi", make_clip({}, {dib_frame(1)}));
  const run_output r = run_tool({"reelquad", "--diffuse", "-DIFFUSE", "-o", a, b});
  EXPECT_EQ(r.status, reelquad::exit_ok);
  const std::string ignored = " ignored (the options are -nodither, -ordered, -diffuse)\n";
  EXPECT_EQ(r.err, "reelquad: unknown option --diffuse" + ignored +
                       "reelquad: unknown option -DIFFUSE" + ignored +
                       "reelquad: unknown option -o" + ignored +
                       "reelquad: only one clip is converted at a time: " + a + " ignored\n");
  EXPECT_TRUE(fs::exists(b + ".rqv"));
  EXPECT_FALSE(fs::exists(a + ".rqv"));
}

// "--" ends the options: a name that starts with '-' is a name after it.
TEST(RunCommandLine, DoubleDashEndsTheOptions) {
  temp_dir dir;
  const std::string dashed = dir.write("-x.avi", make_clip({}, {dib_frame(0)}));
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const run_output r = run_tool({"reelquad", "-nodither", "--", "-x.avi"});
  const run_output without = run_tool({"reelquad", "-x.avi"});
  fs::current_path(previous);
  EXPECT_EQ(r.status, reelquad::exit_ok) << r.err;
  EXPECT_EQ(r.out.substr(0, opening("-x.avi", 0).size()), opening("-x.avi", 0));
  EXPECT_TRUE(fs::exists(dashed + ".rqv"));
  EXPECT_EQ(without.status, reelquad::exit_usage);
  EXPECT_EQ(without.err,
            "reelquad: unknown option -x.avi ignored (the options are -nodither, "
            "-ordered, -diffuse)\nreelquad: no input file given\n");
}

// ---- a stream that passes reaches the conversion: status 0 ----

struct accepted_case {
  std::string name;
  clip_layout layout;
  std::vector<bytes> frames;
  std::vector<std::string> options;
  int dither;
};

void PrintTo(const accepted_case& c, std::ostream* os) {
  *os << c.name;
}

class RunAccepted : public ::testing::TestWithParam<accepted_case> {};

TEST_P(RunAccepted, GoesOnToTheConversion) {
  const accepted_case& c = GetParam();
  temp_dir dir;
  const std::string name = dir.write("clip.avi", make_clip(c.layout, c.frames));
  std::vector<std::string> args{"reelquad"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(name);
  const run_output r = run_tool(args);

  const std::string header =
      opening(name, c.dither) + clip_walk(c.layout, static_cast<int>(c.frames.size()));
  EXPECT_EQ(r.out.substr(0, header.size()), header);
  EXPECT_EQ(r.out.substr(header.size()).rfind("Saving as  " + name + ".rqv ...\n", 0), 0u)
      << r.out.substr(header.size());
  EXPECT_EQ(r.status, reelquad::exit_ok);
  EXPECT_EQ(reelquad::exit_ok, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(name + ".rqv"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunAccepted,
    ::testing::Values(
        accepted_case{
            "dib_160x100", layout_of("DIB ", 160, 100), {dib_frame(0), dib_frame(9)}, {}, 1},
        accepted_case{
            "dib_lower_case_diffuse", layout_of("dib ", 160, 100), {dib_frame(3)}, {"-diffuse"}, 2},
        // 0xE8 0x87 skips 1000 blocks: the whole 40 x 25 block frame.
        accepted_case{"msvc_160x100", layout_of("MSVC", 160, 100, 16), {{0xE8, 0x87}}, {}, 1},
        accepted_case{"msvc_lower_case_nodither",
                      layout_of("msvc", 160, 100, 16),
                      {{0xE8, 0x87}},
                      {"-nodither"},
                      0},
        // The height need not be divisible by 4.
        accepted_case{"dib_160x99", layout_of("DIB ", 160, 99), {}, {}, 1}),
    [](const ::testing::TestParamInfo<accepted_case>& info) {
      return reelquad::testing::camel_case(info.param.name);
    });

// ---- the walk ended without entering the movie list: status 1 ----

// The report up to "Panic Exit!", status 1, no output. A stream that would pass says that no movie
// list was reached; one that fails the validation is refused after "Panic Exit!" all the same.
TEST(RunNoMovieList, StopsAtPanicExit) {
  struct no_movie_case {
    const char* what;
    bytes clip;
    std::string report;       // after the opening lines
    bool says_no_movie_list;  // else the refusal's own diagnostic
  };
  std::vector<no_movie_case> cases;
  {
    chunk_builder b;
    b.riff().list("hdrl").chunk("avih", avih_body(1)).list("strl");
    b.chunk("strh", strh_body("vids", "DIB ", 1, 15)).chunk("strf", strf_body(160, 100, 24));
    b.list("movi", 0).chunk("00dc", dib_frame(0));
    cases.push_back({"movie list of size zero", b.take(),
                     "LIST\nList : hdrl\nHeader List\navih\n+ Avi Header\n  Frames:  1\n"
                     "LIST\nList : strl\nStream List\n"
                     "strh\n+ Stream Header\n  Format: [dib ]\n  Rate:  15  /  1  [ 15 ]\n"
                     "strf\n+ Stream Format\n  Size:  160  x  100  x  24\n"
                     "LIST\nList : movi\nMovie List!\nPanic Exit!\n",
                     true});
  }
  {
    chunk_builder b;
    b.riff().chunk("strh", strh_body("vids", "cvid", 1, 15)).chunk("strf", strf_body(160, 100, 24));
    b.list("movi", 0);
    cases.push_back({"refused after Panic Exit", b.take(),
                     "strh\n+ Stream Header\n  Format: [cvid]\n  Rate:  15  /  1  [ 15 ]\n"
                     "strf\n+ Stream Format\n  Size:  160  x  100  x  24\n"
                     "LIST\nList : movi\nMovie List!\nPanic Exit!\n" +
                         compression_message("cvid"),
                     false});
  }
  {
    // A valid header that simply ends: the last chunk is repeated, then "Panic Exit!".
    chunk_builder b;
    b.riff().chunk("strh", strh_body("vids", "MSVC", 1, 15)).chunk("strf", strf_body(160, 100, 16));
    b.chunk("JUNK", bytes(3, 0));
    cases.push_back({"header without a movie list", b.take(),
                     "strh\n+ Stream Header\n  Format: [msvc]\n  Rate:  15  /  1  [ 15 ]\n"
                     "strf\n+ Stream Format\n  Size:  160  x  100  x  16\n"
                     "JUNK\n+ Junk\nJUNK\n+ Junk\nPanic Exit!\n",
                     true});
  }
  for (const no_movie_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string name = dir.write("clip.avi", c.clip);
    const run_output r = run_tool({"reelquad", name});
    EXPECT_EQ(r.out, opening(name, 1) + c.report);
    EXPECT_EQ(r.status, reelquad::exit_failed);
    if (c.says_no_movie_list) expect_diagnostic(r.err, {diag::no_movie_list, name});
    EXPECT_FALSE(fs::exists(name + ".rqv"));
  }
}

// ---- 8-bit (palettised) Microsoft Video 1 is refused after the validation ----

// Pictures the stream cannot hold: the header report as it stands, then one line saying what
// the stream declares and what is needed; no output.
TEST(RunBitCount, DepthsOtherThanTheTwoKindsAreRefused) {
  const struct {
    const char* handler;
    std::uint16_t bits;
    const char* says;
  } cases[] = {
      {"MSVC", 8, "Microsoft Video 1 at 8 bits per pixel; only the 16-bit form is accepted"},
      {"MSVC", 24, "Microsoft Video 1 at 24 bits per pixel; only the 16-bit form is accepted"},
      {"DIB ", 0, "uncompressed video at 0 bits per pixel; only 24 bits per pixel is accepted"},
      {"DIB ", 8, "uncompressed video at 8 bits per pixel; only 24 bits per pixel is accepted"},
      {"DIB ", 16, "uncompressed video at 16 bits per pixel; only 24 bits per pixel is accepted"},
      {"DIB ", 32, "uncompressed video at 32 bits per pixel; only 24 bits per pixel is accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.handler) + " " + std::to_string(c.bits));
    temp_dir dir;
    const clip_layout layout = layout_of(c.handler, 160, 100, c.bits);
    const std::string name = dir.write("clip.avi", make_clip(layout, {{0xE8, 0x87}}));
    const run_output r = run_tool({"reelquad", name});
    EXPECT_EQ(r.out, opening(name, 1) + clip_walk(layout, 1));
    EXPECT_EQ(r.status, reelquad::exit_failed);
    EXPECT_EQ(r.err, "reelquad: " + name + ": " + c.says + "\n" + rqv_make_hint);
    EXPECT_FALSE(fs::exists(name + ".rqv"));
  }
}

// ---- names and tags read from the file, on a terminal ----

// To a terminal the report shows a name that holds control bytes, and a coding tag made of them,
// escaped as ls shows such names; to a file or a pipe it prints their bytes as they stand.
TEST(RunOnATerminal, NamesAndTagsAreShownEscaped) {
  temp_dir dir;
  const std::string name = dir.write(
      "a\x1b]0;x\x07"
      "b.avi",
      make_clip(layout_of("c\x1b"
                          "c\x07",
                          160, 100),
                {dib_frame(1)}));
  const std::string shown = "$'" + dir.path().string() + R"(/a\033]0;x\007b.avi')";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "to a terminal" : "to a pipe");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(reelquad::run(std::vector<std::string>{"reelquad", name}, out, err,
                            reelquad::native_files(), terminal),
              reelquad::exit_failed);
    const std::string report = out.str();
    EXPECT_EQ(report.find('\x1b') == std::string::npos, terminal);
    EXPECT_EQ(report.find('\x07') == std::string::npos, terminal);
    if (terminal) {
      EXPECT_NE(report.find("In:  " + shown + "\n"), std::string::npos) << report;
      EXPECT_NE(report.find("Unsupported compression [ $'c\\033c\\007' ]"), std::string::npos)
          << report;
    } else {
      EXPECT_EQ(report, opening(name, 1) +
                            clip_walk(layout_of("c\x1b"
                                                "c\x07",
                                                160, 100),
                                      1) +
                            compression_message("c\x1b"
                                                "c\x07"));
    }
    // Standard error shows both escaped wherever it goes.
    EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
  }
}

// ---- the bundled sample clip ----

// The header of samples/sample.avi as ffmpeg writes it: 45 frames of 160x100 Microsoft Video 1
// at 15 frames per second, an OpenDML "JUNK" reserve, the video properties chunk "vprp" and two
// more "JUNK" fillers before the movie list.
const std::string sample_walk =
    "LIST\nList : hdrl\nHeader List\n"
    "avih\n+ Avi Header\n  Frames:  45\n"
    "LIST\nList : strl\nStream List\n"
    "strh\n+ Stream Header\n  Format: [msvc]\n  Rate:  15  /  1  [ 15 ]\n"
    "strf\n+ Stream Format\n  Size:  160  x  100  x  16\n"
    "JUNK\n+ Junk\n"
    "vprp\n+ Unknown  vprp  Size: 68\n"
    "JUNK\n+ Junk\n"
    "JUNK\n+ Junk\n"
    "LIST\nList : movi\nMovie List!\n";

TEST(RunSample, HeaderReportOfTheBundledClip) {
  const std::string sample = REELQUAD_SAMPLES "/sample.avi";
  if (!fs::exists(sample)) GTEST_SKIP() << "no " << sample;
  temp_dir dir;
  const std::string name = dir.file("sample.avi");
  fs::copy_file(sample, name);
  const run_output r = run_tool({"reelquad", name});
  const std::string header = opening(name, 1) + sample_walk;
  EXPECT_EQ(r.out.substr(0, header.size()), header);
  EXPECT_EQ(r.out.substr(header.size()).rfind("Saving as  " + name + ".rqv ...\n", 0), 0u);
  EXPECT_EQ(r.status, reelquad::exit_ok);
  EXPECT_EQ(r.err, "");
}

}  // namespace
