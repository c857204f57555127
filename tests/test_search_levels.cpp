// The search levels mapping: what it shows after a cut, behind a moving bar, on a still picture,
// on a plain shade and where thin or faint detail stands on its ground, and that its movies
// depend on nothing but their frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "encode/frame_buffers.h"
#include "encode/frame_coders.h"
#include "encode/levels.h"
#include "encode/search_kernels.h"
#include "encode/search_levels.h"

namespace reelquad {
namespace {

constexpr int width = max_width;
constexpr int height = max_height;
constexpr std::int32_t n = width * height / 4;
constexpr std::size_t area = static_cast<std::size_t>(width) * height;

using grey_frame = std::vector<std::uint8_t>;

int code_at(const packed_bytes& p, int x, int y) {
  const int i = y * width + x;
  return p[static_cast<std::size_t>(i / 4)] >> (6 - 2 * (i % 4)) & 3;
}

using screen_greys = std::array<std::uint8_t, 4>;

int shown_at(const packed_bytes& p, int x, int y, const screen_greys& greys = level_greys) {
  return greys[static_cast<std::size_t>(code_at(p, x, y))];
}

// A picture with what a clip holds: a soft gradient, a textured band, a dark block with sharp
// edges. `shift` moves it right by that many pixels; `flip` mirrors it left to right.
grey_frame picture(int shift = 0, bool flip = false) {
  grey_frame g(area);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int u = (flip ? width - 1 - x : x) - shift;
      int v = 30 + u + y / 2;
      if (y > 60) v += static_cast<int>(40 * std::sin(u * 0.7 + y * 0.3));
      if (u > 90 && u < 120 && y > 10 && y < 40) v = 12;
      g[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  return g;
}

// Maps `frames` one after another as a movie does: each result, coded by the coder choice,
// becomes what the reader holds.
std::vector<packed_bytes> map_movie(const std::vector<grey_frame>& frames, double quality,
                                    const screen_greys& greys = level_greys) {
  const auto mapping = std::make_unique<search_levels>(quality, greys);
  const auto previous = std::make_unique<packed_bytes>();
  const auto out = std::make_unique<packed_bytes>();
  const auto payload = std::make_unique<packed_bytes>();
  std::vector<packed_bytes> movie;
  for (const auto& f : frames) {
    mapping->map(f, width, height, *previous, *out);
    movie.push_back(*out);
    choose_coder(*out, *previous, n, *payload);
  }
  return movie;
}

// The mean shown grey of the 8×8 block at (bx, by) against the mean source grey there.
double block_error(const packed_bytes& p, const grey_frame& g, int bx, int by,
                   const screen_greys& greys = level_greys) {
  double sum = 0;
  for (int y = by; y < by + 8; ++y)
    for (int x = bx; x < bx + 8; ++x)
      sum += shown_at(p, x, y, greys) - g[static_cast<std::size_t>(y * width + x)];
  return std::abs(sum / 64);
}

// The mean squared difference between the shown picture and the source, both blurred by a
// Gaussian of sigma 1 pixel (edge pixels repeated): the error a viewer sees a little way off.
double blurred_error(const packed_bytes& p, const grey_frame& g) {
  std::array<double, 7> taps{};
  double sum = 0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const double d = static_cast<double>(i) - 3;
    sum += taps[i] = std::exp(-d * d / 2);
  }
  std::vector<double> diff(area), across(area);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      diff[static_cast<std::size_t>(y * width + x)] =
          shown_at(p, x, y) - g[static_cast<std::size_t>(y * width + x)];
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double s = 0;
      for (int k = -3; k <= 3; ++k)
        s += taps[static_cast<std::size_t>(k + 3)] *
             diff[static_cast<std::size_t>(y * width + std::clamp(x + k, 0, width - 1))];
      across[static_cast<std::size_t>(y * width + x)] = s / sum;
    }
  double squared = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double s = 0;
      for (int k = -3; k <= 3; ++k)
        s += taps[static_cast<std::size_t>(k + 3)] *
             across[static_cast<std::size_t>(std::clamp(y + k, 0, height - 1) * width + x)];
      squared += s / sum * (s / sum);
    }
  return squared / static_cast<double>(area);
}

constexpr double qualities[] = {0.0, default_quality, 100.0};

// After a cut, the first frame of the new scene shows the new scene only: every 8×8 block's mean
// is within a third of a shade step of the new source, and the blurred error is no more than that
// of a movie that starts with the new scene, however different the old scene was and however
// long it was held.
TEST(SearchLevels, ACutLeavesNothingOfTheOldScene) {
  const auto halves = [](std::uint8_t left, std::uint8_t right) {
    grey_frame g(area);
    for (std::size_t p = 0; p < area; ++p) g[p] = p % width < width / 2 ? left : right;
    return g;
  };
  struct cut_case {
    const char* what;
    grey_frame before, after;
  };
  const cut_case cases[] = {
      {"light and dark swap sides", halves(200, 60), halves(60, 200)},
      {"a picture and its mirror", picture(), picture(0, true)},
      {"a picture and mid-grey", picture(), halves(128, 128)},
  };
  for (const auto& c : cases)
    for (const double quality : qualities) {
      SCOPED_TRACE(testing::Message() << c.what << ", quality " << quality);
      const auto movie = map_movie({c.before, c.before, c.before, c.after}, quality);
      double worst = 0;
      for (int by = 0; by + 8 <= height; by += 8)
        for (int bx = 0; bx < width; bx += 8)
          worst = std::max(worst, block_error(movie.back(), c.after, bx, by));
      EXPECT_LE(worst, 28);
      const double cut = blurred_error(movie.back(), c.after);
      const double first = blurred_error(map_movie({c.after}, quality)[0], c.after);
      EXPECT_LE(cut, 1.05 * first + 1) << "first frame's error " << first;
    }
}

// A bar moving over black, with the soft edges that scaling gives it, leaves no dot behind: every
// pixel whose 3×3 neighbourhood is black in the source shows black, in every frame.
TEST(SearchLevels, ABarMovingOverBlackLeavesNoDot) {
  for (const int bar_grey : {255, 128}) {
    std::vector<grey_frame> frames;
    for (int k = 0; k < 12; ++k) {
      grey_frame g(area, 0);
      const int left = 10 + 7 * k;
      for (int y = 0; y < height; ++y) {
        for (int x = left + 1; x < left + 9; ++x)
          g[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(bar_grey);
        g[static_cast<std::size_t>(y * width + left)] = static_cast<std::uint8_t>(bar_grey / 2);
        g[static_cast<std::size_t>(y * width + left + 9)] = static_cast<std::uint8_t>(bar_grey / 3);
      }
      frames.push_back(g);
    }
    for (const double quality : qualities) {
      SCOPED_TRACE(testing::Message() << "bar of grey " << bar_grey << ", quality " << quality);
      const auto movie = map_movie(frames, quality);
      for (std::size_t k = 0; k < frames.size(); ++k)
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            bool black = true;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int yy = std::clamp(y + dy, 0, height - 1);
                const int xx = std::clamp(x + dx, 0, width - 1);
                black = black && frames[k][static_cast<std::size_t>(yy * width + xx)] == 0;
              }
            if (black) {
              ASSERT_EQ(shown_at(movie[k], x, y), 0) << "frame " << k << " at " << x << "," << y;
            }
          }
    }
  }
}

// A still picture gives the same levels in every frame, the first included, and so does a picture
// that varies only by a source's noise (±1 grey).
TEST(SearchLevels, AStillPictureGivesTheSameLevelsEveryFrame) {
  const grey_frame still = picture();
  grey_frame noisy = still;
  std::mt19937 rng(5);
  for (auto& v : noisy)
    v = static_cast<std::uint8_t>(std::clamp<int>(v + static_cast<int>(rng() % 3) - 1, 0, 255));
  for (const double quality : qualities) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    const auto movie = map_movie({still, still, noisy, still, noisy}, quality);
    for (std::size_t k = 1; k < movie.size(); ++k) EXPECT_EQ(movie[k], movie[0]) << "frame " << k;
  }
}

// The shade at or under a grey, and the one at or over it.
int shade_under(int grey) {
  int s = 0;
  for (const int l : level_greys)
    if (l <= grey) s = std::max(s, l);
  return s;
}
int shade_over(int grey) {
  int s = 255;
  for (const int l : level_greys)
    if (l >= grey) s = std::min(s, l);
  return s;
}

// A smooth ramp, whether it pans, fades or stands still under a source's noise, shows in every
// frame only the shades that bracket its greys: each pixel one between the shade at or under the
// darkest grey of its 3×3 neighbourhood and the one at or over the lightest, so never a far shade
// (a white dot in a floor of 150, black beside 171 over 60) whatever the reader showed before.
TEST(SearchLevels, ASmoothRampShowsOnlyTheShadesThatBracketIt) {
  const auto ramp = [](double start, double step, double scale, int noise_seed) {
    grey_frame g(area);
    std::mt19937 rng(static_cast<unsigned>(noise_seed));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        double v = scale * (start + step * x + 0.3 * y);
        if (noise_seed != 0) v += static_cast<int>(rng() % 5) - 2;
        g[static_cast<std::size_t>(y * width + x)] =
            static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    return g;
  };
  struct ramp_case {
    const char* what;
    std::vector<grey_frame> frames;
    std::size_t first_ramp = 0;  // frames before it show another picture
  };
  std::vector<ramp_case> cases(4);
  cases[0].what = "a ramp panning a third of a pixel a frame, after a picture";
  cases[0].frames.push_back(picture());
  cases[0].first_ramp = 1;
  for (int k = 0; k < 8; ++k) cases[0].frames.push_back(ramp(-20 + 0.5 * k, 1.4, 1.0, 0));
  cases[1].what = "a ramp fading to black";
  for (int k = 0; k < 10; ++k) cases[1].frames.push_back(ramp(20, 1.3, 1.0 - 0.09 * k, 0));
  cases[2].what = "a still ramp under noise of two greys either way";
  for (int k = 0; k < 6; ++k) cases[2].frames.push_back(ramp(0, 1.5, 1.0, k + 1));
  // Where the bar was, the ramp's pixels did not move, but their neighbourhoods went from an edge
  // (which allows far shades) back to smooth.
  cases[3].what = "a white bar crossing a still ramp";
  for (int k = 0; k < 10; ++k) {
    grey_frame g = ramp(40, 0.5, 1.0, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 12 * k; x < 12 * k + 6 && x < width; ++x)
        g[static_cast<std::size_t>(y * width + x)] = 255;
    cases[3].frames.push_back(g);
  }
  for (const auto& c : cases)
    for (const double quality : qualities) {
      SCOPED_TRACE(testing::Message() << c.what << ", quality " << quality);
      const auto movie = map_movie(c.frames, quality);
      for (std::size_t k = c.first_ramp; k < movie.size(); ++k) {
        const grey_frame& g = c.frames[k];
        int far = 0;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            int lo = 255, hi = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int v = g[static_cast<std::size_t>(std::clamp(y + dy, 0, height - 1) * width +
                                                         std::clamp(x + dx, 0, width - 1))];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
              }
            const int shown = shown_at(movie[k], x, y);
            far += shown < shade_under(lo) || shown > shade_over(hi);
          }
        EXPECT_EQ(far, 0) << "frame " << k;
      }
    }
}

// The mean shown grey and the mean source grey over the columns x0..x1-1 of every row.
struct column_means {
  double shown = 0, source = 0;
};
column_means columns(const packed_bytes& p, const grey_frame& g, int x0, int x1) {
  column_means m;
  for (int y = 0; y < height; ++y)
    for (int x = x0; x < x1; ++x) {
      m.shown += shown_at(p, x, y);
      m.source += g[static_cast<std::size_t>(y * width + x)];
    }
  const double count = static_cast<double>((x1 - x0) * height);
  return {m.shown / count, m.source / count};
}

// Thin and faint detail is shown at the default quality, as the eye sees it on a small screen
// (a blur of a pixel or so lets each melt into its ground): at once in a still picture, and where
// it comes up slowly out of its ground, a few greys a frame, on a picture held before it.
TEST(SearchLevels, ThinAndFaintDetailSurvives) {
  // The picture of contrast `c` (0 the plain ground, 1 the detail in full).
  struct detail_case {
    const char* what;
    int (*grey_at)(int x, int y, double c);
  };
  const detail_case cases[] = {
      // A light line one pixel wide down a mid-grey ground, 50 greys over it.
      {"a one-pixel line", [](int x, int, double c) { return x == 81 ? 110 + int(50 * c) : 110; }},
      // A checkerboard of single pixels around the mid grey, near the two middle shades.
      {"a checkerboard",
       [](int x, int y, double c) { return 128 + ((x + y) % 2 == 0 ? 1 : -1) * int(32 * c); }},
      // An edge of 24 greys between two dark greys, at x = 80.
      {"a dark edge",
       [](int x, int, double c) { return x < 80 ? 34 - int(12 * c) : 34 + int(12 * c); }},
  };
  const auto frame_of = [](const detail_case& d, double c) {
    grey_frame g(area);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        g[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(d.grey_at(x, y, c));
    return g;
  };
  for (const auto& d : cases)
    for (const bool slowly : {false, true}) {
      SCOPED_TRACE(testing::Message() << d.what << (slowly ? ", coming up slowly" : ", still"));
      std::vector<grey_frame> frames(3, frame_of(d, slowly ? 0 : 1));
      if (slowly)
        for (int k = 1; k <= 16; ++k) frames.push_back(frame_of(d, k / 16.0));
      const grey_frame& g = frames.back();
      const packed_bytes shown = map_movie(frames, default_quality).back();
      if (d.grey_at == cases[0].grey_at) {
        // The line stands out from its ground by at least 0.4 of its contrast in the source (the
        // blurred search showed a third of it where it came up slowly).
        const column_means on = columns(shown, g, 81, 82);
        const column_means beside = columns(shown, g, 70, 78);
        EXPECT_GE(on.shown - beside.shown, 0.4 * (on.source - beside.source));
      } else if (d.grey_at == cases[1].grey_at) {
        // Nearly every pixel shows the shade on its side of the mid grey.
        int kept = 0;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            kept += shown_at(shown, x, y) == ((x + y) % 2 == 0 ? 171 : 85);
        EXPECT_GE(kept, static_cast<int>(area) * 95 / 100);
      } else {
        // Each side near the edge shows its own grey within a third of the step (the blurred
        // search let a slow edge melt to one grey across it).
        const column_means left = columns(shown, g, 72, 80);
        const column_means right = columns(shown, g, 80, 88);
        EXPECT_LE(std::abs(left.shown - left.source), 8);
        EXPECT_LE(std::abs(right.shown - right.source), 8);
      }
    }
}

// A plain shade maps to exactly that shade, at every quality and whatever the reader showed.
TEST(SearchLevels, APlainShadeMapsToThatShade) {
  for (std::uint8_t code = 0; code < 4; ++code)
    for (const double quality : qualities) {
      SCOPED_TRACE(testing::Message() << "code " << int{code} << ", quality " << quality);
      const grey_frame flat(area, static_cast<std::uint8_t>(level_greys[code]));
      const auto movie = map_movie({picture(), flat}, quality);
      const auto all = static_cast<std::uint8_t>(code * 0x55);
      EXPECT_TRUE(std::all_of(movie[1].begin(), movie[1].begin() + n,
                              [&](std::uint8_t b) { return b == all; }));
    }
}

// A screen whose middle levels show 190 and 100 gets the levels that look right on it: a flat 190
// or 100 is its plain L or D (where the movie's own greys, 171 and 85, need a mix), and a smooth
// picture's blocks keep their mean grey in the screen's greys, not in the movie's own. The same
// frames give the same movie on every run. Greys that are not a screen's (not each darker than
// the one before) count as the movie's own.
TEST(SearchLevels, AScreensOwnGreysChooseTheLevels) {
  const screen_greys screen{255, 190, 100, 0};
  for (const double quality : qualities) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    for (const auto& [grey, code] : {std::pair{190, 1}, std::pair{100, 2}}) {
      const grey_frame flat(area, static_cast<std::uint8_t>(grey));
      const auto all = static_cast<std::uint8_t>(code * 0x55);
      const auto movie = map_movie({flat, picture(), flat}, quality, screen);
      for (const std::size_t k : {0U, 2U})
        EXPECT_TRUE(std::all_of(movie[k].begin(), movie[k].begin() + n,
                                [&](std::uint8_t b) { return b == all; }))
            << "grey " << grey << ", frame " << k;
      const auto in_own_greys = map_movie({flat}, quality);
      EXPECT_FALSE(std::all_of(in_own_greys[0].begin(), in_own_greys[0].begin() + n,
                               [&](std::uint8_t b) { return b == all; }))
          << "grey " << grey << " in the movie's own greys";
    }
  }

  // A smooth gradient: its 8×8 blocks' mean grey, shown in the screen's greys, keeps as close to
  // the source as the movie's own greys keep for a movie made for them; read in the movie's own
  // greys, the levels made for the screen are far off.
  grey_frame gradient(area);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      gradient[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(40 + x);
  const auto made = map_movie({gradient}, default_quality, screen);
  const auto own = map_movie({gradient}, default_quality);
  const auto mean_error = [&](const packed_bytes& p, const screen_greys& greys) {
    double sum = 0;
    int blocks = 0;
    for (int by = 0; by + 8 <= height; by += 8)
      for (int bx = 0; bx + 8 <= width; bx += 8, ++blocks)
        sum += block_error(p, gradient, bx, by, greys);
    return sum / blocks;
  };
  const double on_screen = mean_error(made[0], screen);
  const double own_greys = mean_error(own[0], level_greys);
  EXPECT_LT(on_screen, own_greys + 1);
  EXPECT_GT(mean_error(made[0], level_greys), on_screen + 10);

  std::vector<grey_frame> pan;
  for (int k = 0; k < 6; ++k) pan.push_back(picture(2 * k));
  EXPECT_EQ(map_movie(pan, default_quality, screen), map_movie(pan, default_quality, screen));
  for (const screen_greys& wrong : {screen_greys{0, 85, 171, 255}, screen_greys{255, 171, 171, 0}})
    EXPECT_EQ(map_movie(pan, default_quality, wrong), map_movie(pan, default_quality));
}

// The movie depends only on its frames and its quality: the same on every run, in an object that
// mapped another movie before, and in several threads at once.
TEST(SearchLevels, TheSameFramesGiveTheSameMovieOnEveryRunAndThread) {
  std::vector<grey_frame> pan;
  for (int k = 0; k < 8; ++k) pan.push_back(picture(2 * k));
  pan.push_back(picture(0, true));  // a cut
  const auto once = map_movie(pan, default_quality);
  EXPECT_EQ(map_movie(pan, default_quality), once);

  const auto used = std::make_unique<search_levels>(default_quality);
  const auto previous = std::make_unique<packed_bytes>();
  const auto out = std::make_unique<packed_bytes>();
  const auto payload = std::make_unique<packed_bytes>();
  for (int k = 0; k < 5; ++k) {  // another movie first
    used->map(picture(30 - 3 * k, true), width, height, *previous, *out);
    choose_coder(*out, *previous, n, *payload);
  }
  previous->fill(0);  // a new movie: the reader starts all white
  for (std::size_t k = 0; k < pan.size(); ++k) {
    used->map(pan[k], width, height, *previous, *out);
    EXPECT_EQ(*out, once[k]) << "frame " << k;
    choose_coder(*out, *previous, n, *payload);
  }

  std::vector<std::vector<packed_bytes>> results(3);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &pan] { r = map_movie(pan, default_quality); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, once);
}

// Sizes the mapping refuses leave the output as it was; a small size touches only its bytes.
TEST(SearchLevels, SizesOutsideTheLimitsChangeNothing) {
  struct size_case {
    int w, h;
    std::size_t grey_bytes;
  };
  const size_case refused[] = {{0, 10, 0},      {8, 0, 0},         {6, 10, 60},
                               {164, 10, 1640}, {160, 101, 16160}, {8, 4, 31}};
  const auto mapping = std::make_unique<search_levels>();
  const auto previous = std::make_unique<packed_bytes>();
  const auto out = std::make_unique<packed_bytes>();
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.grey_bytes << " bytes");
    const grey_frame grey(c.grey_bytes, 0);  // black, unlike the all-white output
    out->fill(0x5A);
    mapping->map(grey, c.w, c.h, *previous, *out);
    EXPECT_TRUE(std::all_of(out->begin(), out->end(), [](auto b) { return b == 0x5A; }));
  }

  const grey_frame black(std::size_t{8} * 3, 0);
  out->fill(0x5A);
  mapping->map(black, 8, 3, *previous, *out);
  EXPECT_TRUE(std::all_of(out->begin(), out->begin() + 6, [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(out->begin() + 6, out->end(), [](auto b) { return b == 0x5A; }));
}

// The filtered error against the window applied the plain way, tap by tap, on random frames and
// sizes: the fast filter (symmetric taps added first, each pixel summed in a register) must give
// every value, the margin's zeros included.
TEST(SearchKernels, FilterErrorIsTheWindowAppliedTapByTap) {
  using namespace search;
  std::mt19937 rng(38);
  const auto error = std::make_unique<error_image>();
  const auto filtered = std::make_unique<error_image>();
  for (const auto& [w, h] :
       {std::pair{160, 100}, std::pair{4, 1}, std::pair{8, 3}, std::pair{36, 17}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    grey_frame grey(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::int16_t> shown(grey.size());
    for (std::size_t p = 0; p < grey.size(); ++p) {
      grey[p] = static_cast<std::uint8_t>(rng());
      shown[p] = level_greys[rng() % 4];
    }
    filtered->fill(-1);
    filter_error(grey.data(), shown.data(), w, h, *error, *filtered);
    for (int y = -margin; y < h + margin; ++y)
      for (int x = -margin; x < stride - margin; ++x) {
        std::int32_t expected = 0;
        if (x >= 0 && x < w && y >= 0 && y < h)
          for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
              const int u = x + dx, v = y + dy;
              if (u < 0 || u >= w || v < 0 || v >= h) continue;
              const auto p = static_cast<std::size_t>(v * w + u);
              expected += window_at(dx, dy) * (grey[p] - shown[p]);
            }
        const auto at = static_cast<std::size_t>((y + margin) * stride + x + margin);
        ASSERT_EQ((*filtered)[at], expected) << "at " << x << ", " << y;
      }
  }
}

}  // namespace
}  // namespace reelquad
