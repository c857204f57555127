// rqv make's pure parts: the size arithmetic (a property over every source shape), the tone
// table, and the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rqv/make/make_check.h"
#include "rqv/make/make_fit.h"
#include "rqv/make/make_options.h"
#include "rqv/make/make_relay.h"
#include "rqv/make/make_size.h"
#include "rqv/make/make_tone.h"

namespace {

using rqv::box_fill;
using rqv::choose_size;
using rqv::picture_size;

// Sides to try: every one near the small and large ends and around the box's own sides, and a
// stride through the rest, so that the whole range 1..8192 is crossed.
std::vector<std::int32_t> sides() {
  std::vector<std::int32_t> s;
  for (std::int32_t v = 1; v <= 260; ++v) s.push_back(v);
  for (std::int32_t v = 261; v < 8100; v += 53) s.push_back(v);
  for (std::int32_t v = 8100; v <= 8192; ++v) s.push_back(v);
  return s;
}

struct aspect {
  std::int32_t num, den;
};
constexpr aspect aspects[] = {{1, 1}, {1, 100}, {100, 1}, {4, 3},   {3, 4},   {64, 45},
                              {8, 9}, {1, 99},  {99, 1},  {10, 11}, {40, 33}, {0, 1}};

TEST(MakeSize, EverySourceShapeFitsAValidSizeWithinOneStep) {
  const auto s = sides();
  for (const aspect a : aspects) {
    const double n = a.num > 0 ? a.num : 1, d = a.num > 0 ? a.den : 1;
    for (const std::int32_t w : s) {
      for (const std::int32_t h : s) {
        const auto r = choose_size({w, h}, a.num, a.den, box_fill::fit);
        const picture_size m = r.movie;
        ASSERT_TRUE(reelquad::valid_frame_size(m.width, m.height))
            << w << "x" << h << " sar " << a.num << ":" << a.den << " gives " << m.width << "x"
            << m.height;
        const double shape = w * n / (h * d);  // displayed width / height
        // The movie touches the box on one side and is within one step (4 wide, 1 high) of the
        // true shape on the other.
        if (m.width == 160 && std::abs(m.height - 160 / shape) <= 1.0) continue;
        ASSERT_TRUE(m.height == 100 && std::abs(m.width - 100 * shape) <= 4.0)
            << w << "x" << h << " sar " << a.num << ":" << a.den << " gives " << m.width << "x"
            << m.height << ", shape " << shape;
        ASSERT_EQ(r.source, (rqv::crop_rect{0, 0, w, h}));
      }
    }
  }
}

TEST(MakeSize, FillCropsEvenlyToTheBoxShape) {
  const auto s = sides();
  for (const aspect a : {aspect{1, 1}, aspect{1, 100}, aspect{100, 1}, aspect{4, 3}}) {
    for (std::size_t i = 0; i < s.size(); i += 7) {
      for (std::size_t j = 0; j < s.size(); j += 5) {
        const std::int32_t w = s[i], h = s[j];
        const auto r = choose_size({w, h}, a.num, a.den, box_fill::fill);
        ASSERT_EQ(r.movie, (picture_size{160, 100}));
        const auto& c = r.source;
        ASSERT_TRUE(c.width >= 1 && c.height >= 1 && c.x >= 0 && c.y >= 0 && c.x + c.width <= w &&
                    c.y + c.height <= h)
            << w << "x" << h;
        // One side whole, the other centred (the odd pixel, if any, on the far side).
        ASSERT_TRUE((c.width == w && c.x == 0) || (c.height == h && c.y == 0));
        ASSERT_LE(std::abs((w - c.width) - 2 * c.x), 1);
        ASSERT_LE(std::abs((h - c.height) - 2 * c.y), 1);
        // The crop's displayed shape is the box's, within a pixel of the cropped side.
        if (c.width < w) {
          ASSERT_LE(std::abs(c.width - 1.6 * c.height * a.den / a.num), 1.0) << w << "x" << h;
        }
        if (c.height < h) {
          ASSERT_LE(std::abs(c.height - c.width * a.num / (1.6 * a.den)), 1.0) << w << "x" << h;
        }
      }
    }
  }
}

TEST(MakeSize, TableOfCommonSources) {
  struct row {
    picture_size source;
    aspect sar;
    box_fill mode;
    std::optional<picture_size> forced;
    picture_size movie;
    rqv::crop_rect crop;
  };
  const row rows[] = {
      {{1920, 1080}, {1, 1}, box_fill::fit, {}, {160, 90}, {0, 0, 1920, 1080}},
      {{640, 480}, {1, 1}, box_fill::fit, {}, {132, 100}, {0, 0, 640, 480}},
      {{1280, 800}, {1, 1}, box_fill::fit, {}, {160, 100}, {0, 0, 1280, 800}},
      {{720, 576}, {64, 45}, box_fill::fit, {}, {160, 90}, {0, 0, 720, 576}},    // PAL 16:9
      {{720, 480}, {8, 9}, box_fill::fit, {}, {132, 100}, {0, 0, 720, 480}},     // NTSC 4:3
      {{1080, 1920}, {1, 1}, box_fill::fit, {}, {56, 100}, {0, 0, 1080, 1920}},  // portrait
      {{1920, 1080}, {1, 1}, box_fill::fill, {}, {160, 100}, {96, 0, 1728, 1080}},
      {{640, 480}, {1, 1}, box_fill::fill, {}, {160, 100}, {0, 40, 640, 400}},
      {{1920, 1080}, {1, 1}, box_fill::fit, picture_size{80, 80}, {80, 80}, {0, 0, 1920, 1080}},
      {{1920, 1080}, {1, 1}, box_fill::fill, picture_size{80, 80}, {80, 80}, {420, 0, 1080, 1080}},
      // One side given: the other follows the shape, rounded as fit rounds, within the box.
      {{1920, 1080}, {1, 1}, box_fill::fit, picture_size{80, 0}, {80, 45}, {0, 0, 1920, 1080}},
      {{1920, 1080}, {1, 1}, box_fill::fit, picture_size{0, 50}, {88, 50}, {0, 0, 1920, 1080}},
      {{720, 480}, {8, 9}, box_fill::fit, picture_size{0, 60}, {80, 60}, {0, 0, 720, 480}},
      {{1080, 1920}, {1, 1}, box_fill::fit, picture_size{160, 0}, {160, 100}, {0, 0, 1080, 1920}},
      {{8192, 1}, {1, 1}, box_fill::fit, picture_size{0, 100}, {160, 100}, {0, 0, 8192, 1}},
      {{1, 1}, {1, 1}, box_fill::fit, {}, {100, 100}, {0, 0, 1, 1}},
      {{8192, 1}, {1, 1}, box_fill::fit, {}, {160, 1}, {0, 0, 8192, 1}},
      {{1, 8192}, {1, 1}, box_fill::fit, {}, {4, 100}, {0, 0, 1, 8192}},
  };
  for (const row& r : rows) {
    const auto s = choose_size(r.source, r.sar.num, r.sar.den, r.mode, r.forced);
    EXPECT_EQ(s.movie, r.movie) << r.source.width << "x" << r.source.height;
    EXPECT_EQ(s.source, r.crop) << r.source.width << "x" << r.source.height;
  }
}

TEST(MakeTone, DefaultsChangeNothingAndEachOptionMovesTheRightWay) {
  const rqv::tone_table identity = rqv::make_tone_table({}, {});
  EXPECT_TRUE(rqv::is_identity(identity));

  struct row {
    rqv::tone_options options;
    rqv::grey_ends ends;
    std::uint8_t in, out;
  };
  const row rows[] = {
      {{.brightness = 1.0}, {}, 0, 255},
      {{.brightness = -1.0}, {}, 255, 0},
      {{.brightness = 0.2}, {}, 100, 151},
      {{.contrast = 0.0}, {}, 0, 128},
      {{.contrast = 2.0}, {}, 64, 1},
      {{.contrast = 2.0}, {}, 191, 255},
      {{.gamma = 2.0}, {}, 64, 128},
      {{.gamma = 0.5}, {}, 128, 64},
      {{}, {50, 200}, 50, 0},
      {{}, {50, 200}, 200, 255},
      {{}, {50, 200}, 125, 128},
      {{}, {50, 200}, 20, 0},
  };
  for (const row& r : rows) {
    const auto table = rqv::make_tone_table(r.options, r.ends);
    EXPECT_NEAR(table[r.in], r.out, 1) << "in " << int{r.in};
    for (std::size_t v = 1; v < 256; ++v) ASSERT_GE(table[v], table[v - 1]) << "not monotone";
  }
}

TEST(MakeTone, ClipEndsIgnoreTheFarthestHalfPercentAndNeverStretchAFlatClip) {
  rqv::grey_histogram h{};
  h[0] = 4;  // a few stray pixels, under 0.5 % of them
  h[255] = 4;
  h[40] = 1000;
  h[180] = 1000;
  EXPECT_EQ(rqv::clip_ends(h).dark, 40);
  EXPECT_EQ(rqv::clip_ends(h).light, 180);
  rqv::grey_histogram flat{};
  flat[100] = 5000;
  flat[110] = 5000;
  EXPECT_EQ(rqv::clip_ends(flat).dark, 0);
  EXPECT_EQ(rqv::clip_ends(flat).light, 255);
  EXPECT_EQ(rqv::clip_ends(rqv::grey_histogram{}).light, 255);
}

TEST(MakeTone, LimitedRangeExpandsToFullRange) {
  EXPECT_EQ(rqv::expand_limited(16), 0);
  EXPECT_EQ(rqv::expand_limited(235), 255);
  EXPECT_EQ(rqv::expand_limited(0), 0);
  EXPECT_EQ(rqv::expand_limited(255), 255);
  EXPECT_EQ(rqv::expand_limited(126), 128);  // (126 - 16) * 255 / 219 = 128.1
}

TEST(MakeOptions, Times) {
  const struct {
    const char* text;
    std::optional<std::int64_t> us;
  } rows[] = {{"0", 0},
              {"12", 12'000'000},
              {"2.5", 2'500'000},
              {"1:30", 90'000'000},
              {"0:01:02.5", 62'500'000},
              {"1:00:00", 3'600'000'000},
              {"", {}},
              {"-1", {}},
              {"1:60", {}},
              {"1:2:3:4", {}},
              {"abc", {}},
              {"1:", {}},
              {"+3", {}}};
  for (const auto& r : rows) EXPECT_EQ(rqv::parse_time(r.text), r.us) << r.text;
}

// --version and --help answer only where an option may stand: not as the value of the option
// before it, nor after "--"; there they are a file name or a value like any other.
TEST(MakeOptions, VersionOnlyWhereAnOptionStands) {
  const struct {
    std::string_view option;
    std::vector<std::string> args;
    bool stands;
  } cases[] = {
      {"--version", {"--version"}, true},
      {"--version", {"a.mp4", "--version"}, true},
      {"--version", {"--bogus", "--version"}, true},
      {"--version", {"--output=--version", "a.mp4"}, false},
      {"--version", {"-q", "--version"}, true},  // -q takes no value
      {"--version", {"-o", "--version", "a.mp4"}, false},
      {"--version", {"--output", "--version", "a.mp4"}, false},
      {"--version", {"--quality", "--version"}, false},
      {"--version", {"a.mp4", "--", "--version"}, false},
      {"--version", {"--version=1"}, false},
      // --help also by its short name, and in a cluster of short options where the letters
      // before it take no value.
      {"--help", {"-h"}, true},
      {"--help", {"a.mp4", "-qh"}, true},
      {"--help", {"-qfh"}, true},
      {"--help", {"-qo", "-h"}, false},        // -o ends the cluster and takes the next argument
      {"--help", {"-qo--help", "-q"}, false},  // ... or the rest of its own
      {"--help", {"-o-h"}, false},
      {"--help", {"-j", "-h", "a.mp4"}, false},  // -j takes a value
      {"--help", {"-xh"}, true},                 // an unknown letter takes none
      {"--help", {"--preview", "--help"}, false},
      {"--help", {"--help=no"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " in " + testing::PrintToString(c.args));
    EXPECT_EQ(rqv::option_stands(rqv::make_options(), c.args, c.option), c.stands);
  }
  // Through the verb: the version, or the line's own fault (a usage error, or in a build without
  // FFmpeg's libraries that make is missing: nothing is opened either way).
  for (const auto& [args, version] :
       {std::pair{std::vector<std::string>{"a.mp4", "--version"}, true},
        std::pair{std::vector<std::string>{"-o", "--version"}, false},
        std::pair{std::vector<std::string>{"--quality", "--version"}, false}}) {
    std::ostringstream out, err;
    const int status = rqv::make_main(args, out, err);
    EXPECT_EQ(status == rqv::exit_ok, version) << err.str();
    EXPECT_EQ(out.str() == std::string(rqv::version_line) + "\n", version) << out.str();
  }
}

TEST(MakeOptions, CommandLines) {
  const auto parse = [](std::vector<std::string> args, std::string& problem) {
    rqv::make_request request;
    problem = rqv::parse_make(args, request).value_or("");
    return request;
  };
  std::string problem;
  const auto r = parse({"a.mp4", "--size",     "80x50", "--fill",       "--fps=12", "--start",
                        "1:00",  "--duration", "2.5",   "--dither",     "diffuse",  "-j",
                        "3",     "-q",         "-f",    "--levels",     "auto",     "--gamma",
                        "1.5",   "--contrast", "2",     "--brightness", "-0.5",     "b.webm"},
                       problem);
  ASSERT_EQ(problem, "");
  EXPECT_EQ(r.inputs, (std::vector<std::string>{"a.mp4", "b.webm"}));
  EXPECT_EQ(r.decode.size, (picture_size{80, 50}));
  EXPECT_EQ(r.decode.fill, box_fill::fill);
  EXPECT_EQ(r.decode.fps, 12);
  EXPECT_EQ(r.decode.start_us, 60'000'000);
  EXPECT_EQ(r.decode.duration_us, 2'500'000);
  EXPECT_EQ(r.mapping, rqv::level_mapping::diffuse);
  EXPECT_EQ(r.jobs, 3);
  EXPECT_TRUE(r.quiet && r.force && r.tone.auto_levels);
  EXPECT_EQ(r.tone.gamma, 1.5);
  EXPECT_EQ(r.tone.contrast, 2.0);
  EXPECT_EQ(r.tone.brightness, -0.5);
  // Short options with their value attached, and grouped.
  const struct {
    std::vector<std::string> args;
    int jobs;
    bool quiet, force;
    std::optional<std::string> output;
  } attached[] = {
      {{"a.mp4", "-j1"}, 1, false, false, std::nullopt},
      {{"-j12", "a.mp4", "-q"}, 12, true, false, std::nullopt},
      {{"a.mp4", "-qf"}, 0, true, true, std::nullopt},
      {{"a.mp4", "-ob.rqv"}, 0, false, false, "b.rqv"},
      {{"a.mp4", "-fqo", "b.rqv"}, 0, true, true, "b.rqv"},
      {{"a.mp4", "-fqj2"}, 2, true, true, std::nullopt},
      {{"a.mp4", "-o-j1"}, 0, false, false, "-j1"},
  };
  for (const auto& a : attached) {
    SCOPED_TRACE(a.args.back());
    const auto got = parse(a.args, problem);
    ASSERT_EQ(problem, "");
    EXPECT_EQ(got.inputs, std::vector<std::string>{"a.mp4"});
    EXPECT_EQ(got.jobs, a.jobs);
    EXPECT_EQ(got.quiet, a.quiet);
    EXPECT_EQ(got.force, a.force);
    EXPECT_EQ(got.output, a.output);
  }
  const auto timing = parse(
      {"a.mp4", "--max-gap", "1:30", "--no-rotate", "--max-length", "2:00", "--max-memory", "512M"},
      problem);
  ASSERT_EQ(problem, "");
  EXPECT_EQ(timing.decode.max_gap_us, 90'000'000);
  EXPECT_FALSE(timing.decode.rotate);
  EXPECT_EQ(timing.decode.max_length_us, 120'000'000);
  EXPECT_EQ(timing.max_memory, std::int64_t{512} << 20);
  EXPECT_EQ(parse({"a.mp4", "--max-memory", "2G"}, problem).max_memory, std::int64_t{2} << 30);
  EXPECT_EQ(parse({"a.mp4", "--max-size", "30k"}, problem).max_size, 30 * 1024);
  EXPECT_EQ(parse({"a.mp4", "--max-size", "30"}, problem).max_size, 30);
  const auto defaults = parse({"a.mp4"}, problem);
  EXPECT_EQ(defaults.decode.max_gap_us, 60'000'000);
  EXPECT_TRUE(defaults.decode.rotate);
  EXPECT_EQ(defaults.decode.max_length_us, 3'600'000'000);
  EXPECT_EQ(defaults.max_memory, std::int64_t{1} << 30);

  const struct {
    std::vector<std::string> args;
    const char* problem;  // a part of it
  } bad[] = {
      {{}, "no INPUT"},
      {{"a", "b", "-o", "c.rqv"}, "one INPUT"},
      {{"a", "--size", "81x50"}, "--size"},
      {{"a", "--size", "164x50"}, "--size"},
      {{"a", "--size", "80x101"}, "--size"},
      {{"a", "--size", "80x0"}, "--size"},
      {{"a", "--size", "x"}, "--size"},
      {{"a", "--size", "82"}, "--size"},
      {{"a", "--size", "x101"}, "--size"},
      {{"a", "--size", "0x50"}, "--size"},
      {{"a", "--fps", "0"}, "--fps"},
      {{"a", "--fps", "61"}, "--fps"},
      {{"a", "--fps", "2.5"}, "--fps"},
      {{"a", "--start", "x"}, "--start"},
      {{"a", "--max-gap", "0"}, "--max-gap takes seconds or [hh:]mm:ss above 0, not \"0\""},
      {{"a", "--max-gap", "-1"}, "--max-gap"},
      {{"a", "--max-length", "0"}, "--max-length"},
      {{"a", "--max-memory", "1023K"}, "--max-memory takes a number of bytes of at least 1M"},
      {{"a", "--max-memory", "1T"}, "--max-memory"},
      {{"a", "--max-memory", "9999999999G"}, "--max-memory"},
      {{"a", "--max-memory", "1KG"}, "--max-memory"},  // one suffix
      {{"a", "--max-size", "29"}, "--max-size takes a number of bytes of at least 30"},
      {{"a", "--max-size", "1G"}, "--max-size"},  // K and M only: no movie is that large
      {{"a", "--max-size", "30KB"}, "--max-size"},
      {{"a", "--duration"}, "needs a value"},
      {{"a", "--dither", "floyd"}, "--dither"},
      {{"a", "--levels", "on"}, "--levels"},
      {{"a", "--gamma", "0"}, "--gamma"},
      {{"a", "--brightness", "2"}, "--brightness"},
      {{"a", "-j", "0"}, "-j takes a whole number from 1 to 64"},
      {{"a", "--preview", "p.html", "--shades", "255,171,85"}, "--shades takes four greys"},
      {{"a", "--shades", "85,171,255,0"},
       "--shades takes four greys from 0 to 255 separated by commas, from the lightest to the "
       "darkest, each darker than the one before, not \"85,171,255,0\""},
      {{"a", "--shades", "255,171,171,0"}, "--shades"},
      {{"a", "--shades", "255,171,85,0,0"}, "--shades"},
      {{"a", "-j0"}, "-j takes a whole number from 1 to 64, not \"0\""},
      {{"a", "-qx"}, "unknown option \"-x\""},
      {{"a", "-qj"}, "-j needs a value"},
      {{"a", "--jobs", "65"}, "--jobs"},
      {{"a", "--frobnicate"}, "unknown option"},
      // Never silently ignored, nor a movie under a picture's, a video's or a page's name.
      {{"a", "--quality", "80", "--max-size", "8K"},
       "make: --quality and --max-size both choose the quality; give one"},
      {{"a", "--min-fps", "10"}, "make: --min-fps is for --max-size"},
      {{"a", "--min-size", "80"}, "make: --min-size is for --max-size"},
      {{"a", "--max-size", "8K", "--min-size", "81"}, "--min-size takes WxH, W or xH"},
      {{"a", "-o", "out.gif"}, "make: -o \"out.gif\": rqv make writes .rqv movies; rqv gif MOVIE"},
      {{"a", "-o", "dir/OUT.PNG"}, "writes .rqv movies; rqv png MOVIE makes a PNG of one"},
      {{"a", "-o", "out.mp4"}, "writes .rqv movies; rqv gif and rqv png make GIFs and PNGs"},
      {{"a", "-o", "out.jpeg"}, "writes .rqv movies; rqv gif and rqv png"},
      {{"a", "-o", "side.html"}, "--preview PAGE writes a page beside it, rqv html MOVIE a page"},
      {{"a", "-o", "x.rqv", "--output-dir", "d"}, "-o and --output-dir both name the output"},
      {{"a", "--output-dir", ""}, "--output-dir takes a folder's name"},
  };
  for (const auto& b : bad) {
    std::string p;
    parse(b.args, p);
    EXPECT_NE(p.find(b.problem), std::string::npos) << "got \"" << p << "\"";
  }
  // One side of --size: the other follows the picture's shape (0 here); the least a budget may
  // go to; the outputs of a batch in another folder.
  const struct {
    std::vector<std::string> args;
    std::optional<picture_size> size, min_size;
    std::int32_t min_fps;
  } good[] = {
      {{"a", "--size", "80"}, picture_size{80, 0}, {}, 0},
      {{"a", "--size", "80x"}, picture_size{80, 0}, {}, 0},
      {{"a", "--size", "x50"}, picture_size{0, 50}, {}, 0},
      {{"a", "--max-size", "8K", "--min-fps", "12", "--min-size", "x45"},
       {},
       picture_size{0, 45},
       12},
      {{"a", "-o", "clip.gif.rqv"}, {}, {}, 0},
      {{"a", "-o", "clip"}, {}, {}, 0},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(::testing::PrintToString(g.args));
    std::string problem_of_good;
    const auto got = parse(g.args, problem_of_good);
    EXPECT_EQ(problem_of_good, "");
    EXPECT_EQ(got.decode.size, g.size);
    EXPECT_EQ(got.min_size, g.min_size);
    EXPECT_EQ(got.min_fps, g.min_fps);
  }
  // After "--" everything is an input.
  std::string p;
  EXPECT_EQ(parse({"--", "-f"}, p).inputs, std::vector<std::string>{"-f"});
  EXPECT_EQ(rqv::default_output_name("dir/clip.mp4"), "dir/clip.rqv");
  EXPECT_EQ(rqv::default_output_name("clip"), "clip.rqv");
  EXPECT_EQ(rqv::default_output_name("a.b/clip.tar.mp4"), "a.b/clip.tar.rqv");
  EXPECT_EQ(rqv::default_output_name("in/clip.mp4", "out"), "out/clip.rqv");
  EXPECT_EQ(rqv::default_output_name("clip.mp4", "out/"), "out/clip.rqv");
}

}  // namespace

namespace {

// The smaller pictures a budget tries: each a valid movie size, smaller than the one before, of
// about the same shape; none below the smallest movie.
TEST(MakeFit, SmallerSizesAreValidAndKeepTheShape) {
  for (const rqv::picture_size size :
       {rqv::picture_size{160, 90}, {160, 100}, {44, 100}, {160, 1}, {4, 100}, {4, 1}, {8, 3}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    std::int32_t wider = size.width;
    for (const rqv::picture_size s : rqv::smaller_sizes(size)) {
      EXPECT_TRUE(reelquad::valid_frame_size(s.width, s.height)) << s.width << " x " << s.height;
      EXPECT_LT(s.width, wider);
      EXPECT_LE(s.height, size.height);
      wider = s.width;
      // The shape within the rounding of the width to 4 and the height to 1.
      const double shape = static_cast<double>(s.height) / s.width;
      const double wanted = static_cast<double>(size.height) / size.width;
      if (s.height > 1) {
        EXPECT_NEAR(shape, wanted, wanted * 4.0 / s.width + 1.0 / s.width);
      }
    }
  }
  EXPECT_TRUE(rqv::smaller_sizes({4, 1}).empty());
  EXPECT_EQ(rqv::lower_rates(25), (std::vector<std::int32_t>{24, 15, 12, 10, 8, 6}));
  EXPECT_EQ(rqv::lower_rates(60).front(), 30);
  EXPECT_TRUE(rqv::lower_rates(6).empty());
}

// A clip of numbered frames: frame k is k in every pixel.
class numbered_clip final : public reelquad::grey_replay {
 public:
  numbered_clip(std::int64_t frames, std::size_t bytes) : frames_(frames), bytes_(bytes) {}
  bool rewind() override {
    at_ = 0;
    return true;
  }
  bool next(std::span<std::uint8_t> frame) override {
    if (at_ == frames_) return false;
    std::fill_n(frame.begin(), bytes_, static_cast<std::uint8_t>(at_++));
    return true;
  }

 private:
  std::int64_t frames_, at_ = 0;
  std::size_t bytes_;
};

// At a lower rate, frame k shows the frame made whose time is nearest (halves to the later), as
// ffmpeg's fps filter picks; the count is that of the clip's length at the new rate.
TEST(MakeFit, ResampledClipTakesTheFramesOfTheirTimes) {
  struct row {
    std::int64_t frames;
    std::int32_t from, to;
    std::vector<int> shown;
  };
  const row rows[] = {
      {10, 10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {10, 10, 6, {0, 2, 4, 5, 7, 9}},
      {10, 10, 5, {0, 2, 4, 6, 8}},
      {5, 25, 6, {2}},
      {1, 30, 6, {0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.frames) + " at " + std::to_string(r.from) + " to " +
                 std::to_string(r.to));
    numbered_clip clip(r.frames, 8);
    rqv::resampled_clip at(clip, r.frames, {{4, 2}, r.from}, {{4, 2}, r.to});
    ASSERT_TRUE(at.rewind());
    std::vector<int> shown;
    std::vector<std::uint8_t> frame(8);
    while (at.next(frame)) shown.push_back(frame[0]);
    EXPECT_EQ(shown, r.shown);
    EXPECT_EQ(at.frames(), static_cast<std::int64_t>(r.shown.size()));
  }
  // Made smaller, a pixel is the mean of the area it covers, parts of pixels included: 0, 200,
  // 0, 200, ... halved is 100 throughout; 0, 0, 0, 0, 200, 200 in four is 0, 0, 67, 200.
  class stripes final : public reelquad::grey_replay {
   public:
    explicit stripes(std::vector<std::uint8_t> row) : row_(std::move(row)) {}
    bool rewind() override { return true; }
    bool next(std::span<std::uint8_t> f) override {
      std::copy(row_.begin(), row_.end(), f.begin());
      return true;
    }

   private:
    std::vector<std::uint8_t> row_;
  };
  struct scaled {
    std::vector<std::uint8_t> row, shown;
  };
  for (const scaled& c : {scaled{{0, 200, 0, 200, 0, 200, 0, 200}, {100, 100, 100, 100}},
                          scaled{{0, 0, 0, 0, 200, 200}, {0, 0, 67, 200}}}) {
    stripes clip(c.row);
    const auto width = static_cast<std::int32_t>(c.row.size());
    rqv::resampled_clip small(clip, 1, {{width, 1}, 10}, {{4, 1}, 10});
    std::vector<std::uint8_t> frame(c.row.size());
    ASSERT_TRUE(small.rewind() && small.next(frame));
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 4), c.shown);
  }
}

}  // namespace

// The relay between the decoding thread and the writing one: every frame once and in order, the
// producer never more than two frames ahead; a consumer that stops early frees a producer that
// waits for a slot, and the producer then gets none.
TEST(MakeRelay, FramesInOrderAndAStopThatFreesTheProducer) {
  for (const int wanted : {1000, 3}) {
    rqv::frame_relay relay(64);
    int made = 0;
    std::thread producer([&] {
      for (std::span<std::uint8_t> slot; !(slot = relay.to_fill()).empty(); relay.filled()) {
        if (made == 1000) break;
        std::fill(slot.begin(), slot.end(), static_cast<std::uint8_t>(made++));
      }
      relay.finish();
    });
    int taken = 0;
    for (std::span<std::uint8_t> grey; !(grey = relay.to_take()).empty(); relay.taken()) {
      ASSERT_EQ(grey.size(), 64u);
      EXPECT_EQ(grey.front(), static_cast<std::uint8_t>(taken));
      EXPECT_EQ(grey.back(), static_cast<std::uint8_t>(taken));
      if (++taken == wanted) break;
    }
    relay.stop();
    producer.join();
    EXPECT_EQ(taken, wanted);
    EXPECT_LE(made, wanted + 2);
    EXPECT_GE(made, wanted);
  }
}
