// bench/quality: how close .rqv movies come to their source, and what they cost.
//
//   quality [--frames] SOURCE.gray MOVIE.rqv...
//
// SOURCE.gray is the source scaled to the movies' size and turned to grey, one byte a pixel, as
//   ffmpeg -i SRC -vf fps=R,scale=W:H:flags=area,format=gray -f rawvideo SOURCE.gray
// gives it (R the movies' rate); its frame size comes from the first movie's stream block. For
// each movie it prints one row of a Markdown table:
//   bytes per frame   (file size - 30) / records
//   eye (dB)          the error (shown picture - source) as the eye sees it: filtered by
//                     Näsänen's contrast sensitivity, exp(-f / (0.525 ln L + 3.91)) at a
//                     luminance L of 11 cd/m² (f in cycles a degree), whose point spread is the
//                     2-D Poisson kernel; each pixel a square of uniform light, so a tap is that
//                     kernel integrated over one pixel (21×21 taps, edge pixels repeated, taps
//                     scaled to sum to 1); 10 log10(255^2 / mean squared filtered error), at 15
//                     pixels a degree (the movie's own screen: 160 pixels 56 mm wide seen from
//                     30 cm) and at 10 (the page at 4× on a desktop screen from 60 cm)
//   eye SSIM          SSIM (Gaussian window of sigma 1.5, the usual constants) of the source and
//                     the shown picture, both filtered by the eye at 15 pixels a degree
//   blurred PSNR      source and shown picture (codes 0..3 as greys 255, 171, 85, 0) each blurred
//                     by a Gaussian of sigma 1 pixel (radius 3, edge pixels repeated); mean
//                     squared error over all pixels and frames; 10 log10(255^2 / MSE)
//   flicker           over consecutive frame pairs, the share of pixels whose level changes
//                     among the pixels whose source grey changed by at most 2
//   worst             the lowest blurred PSNR of any one frame
//   stale             of the frames whose source moved (mean absolute change from the source
//                     frame before of at least 1 grey step), the share whose blurred error
//                     against the source frame before is under 0.8 of that against their own:
//                     frames that show the past more than the present
//   dirt              of the pixels whose 3×3 source neighbourhood (edge pixels repeated) is all
//                     one of the four shades, the share shown in another shade: dots left on a
//                     plain ground
//   grain             of the pixels where the source is smooth (their 3×3 source neighbourhood,
//                     edge pixels repeated, spans at most 12 grey steps), the share shown in a
//                     shade more than 89 grey steps (one shade step and a margin) from the mean
//                     of that neighbourhood: far shades salted over a smooth ground, which a
//                     blurred error cannot see (a far dot and its neighbours blur to the mean)
// Frames are compared up to the shorter of the two. Only two frames of each are held at a time.
// With --frames, each frame of each movie is also described on standard error, one line a frame:
//   MOVIE frame K: eye 15 D dB, bPSNR D dB, source moved M, past/own R[, stale]
// M the mean absolute change of the source from the frame before, R the blurred error against the
// source frame before over that against its own ("stale" where the frame counts as stale): where
// a pan's figure falls from its first frame, and which frames of a fade show the past.
// Status 0 when every movie was measured, 1 otherwise (the reason on standard error).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "encode/frame_buffers.h"
#include "files/native_files.h"
#include "rqv/byte_io.h"
#include "rqv/reader.h"
#include "rqv/writer.h"

namespace {

using namespace reelquad;

constexpr int blur_radius = 3;

// The eye's point spread at `per_degree` pixels a degree, as taps of a (2 eye_reach + 1)² window
// (row-major, summing to 1). The contrast sensitivity exp(-f / fc) (f in cycles a degree) is, in
// pixels, exp(-2π a ρ) with a = per_degree / (2π fc); its 2-D inverse transform is the Poisson
// kernel a / (2π (a² + r²)^1.5), integrated here over each pixel's square by 32×32 samples.
// An index into a picture, from a position worked out in int (every picture here is small).
std::size_t at(int i) {
  return static_cast<std::size_t>(i);
}

constexpr int eye_reach = 10;
constexpr int eye_side = 2 * eye_reach + 1;
using eye_taps = std::vector<double>;
eye_taps eye_filter(double per_degree) {
  constexpr double pi = 3.14159265358979323846;
  constexpr double luminance = 11;  // cd/m², as in model-based halftoning
  const double fc = 0.525 * std::log(luminance) + 3.91;
  const double a = per_degree / (2 * pi * fc);
  constexpr int samples = 32;
  eye_taps k(at(eye_side * eye_side));
  double sum = 0;
  for (int m = -eye_reach; m <= eye_reach; ++m)
    for (int n = -eye_reach; n <= eye_reach; ++n) {
      double s = 0;
      for (int i = 0; i < samples; ++i)
        for (int j = 0; j < samples; ++j) {
          const double x = m - 0.5 + (i + 0.5) / samples;
          const double y = n - 0.5 + (j + 0.5) / samples;
          s += a / (2 * pi * std::pow(a * a + x * x + y * y, 1.5));
        }
      sum += k[at((n + eye_reach) * eye_side + m + eye_reach)] = s / (samples * samples);
    }
  for (auto& v : k) v /= sum;
  return k;
}

// Filters `in` (w × h) by the eye's taps into `out`, edge pixels repeated: a padded copy first,
// so the inner loop runs over plain rows.
void eye_see(const eye_taps& k, const std::vector<double>& in, std::vector<double>& padded,
             std::vector<double>& out, int w, int h) {
  const int pw = w + 2 * eye_reach;
  padded.resize(static_cast<std::size_t>(pw) * at(h + 2 * eye_reach));
  for (int y = 0; y < h + 2 * eye_reach; ++y)
    for (int x = 0; x < pw; ++x)
      padded[at(y * pw + x)] =
          in[at(std::clamp(y - eye_reach, 0, h - 1) * w + std::clamp(x - eye_reach, 0, w - 1))];
  std::fill(out.begin(), out.end(), 0.0);
  for (int dy = 0; dy < eye_side; ++dy)
    for (int dx = 0; dx < eye_side; ++dx) {
      const double t = k[at(dy * eye_side + dx)];
      for (int y = 0; y < h; ++y) {
        const double* row = padded.data() + at((y + dy) * pw + dx);
        double* o = out.data() + at(y * w);
        for (int x = 0; x < w; ++x) o[x] += t * row[x];
      }
    }
}

// Blurs by a Gaussian of sigma 1.5, radius 5 (SSIM's window), edge pixels repeated.
void ssim_window(const std::vector<double>& in, std::vector<double>& tmp, std::vector<double>& out,
                 int w, int h) {
  constexpr int r = 5;
  static const auto g = [] {
    std::array<double, 2 * r + 1> t{};
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += t[at(i + r)] = std::exp(-i * i / 4.5);
    for (auto& v : t) v /= sum;
    return t;
  }();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -r; i <= r; ++i) s += g[at(i + r)] * in[at(y * w + std::clamp(x + i, 0, w - 1))];
      tmp[at(y * w + x)] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -r; i <= r; ++i)
        s += g[at(i + r)] * tmp[at(std::clamp(y + i, 0, h - 1) * w + x)];
      out[at(y * w + x)] = s;
    }
}

// The mean SSIM of two pictures (w × h); `s` is scratch of seven pictures.
double mean_ssim(const std::vector<double>& a, const std::vector<double>& b,
                 std::array<std::vector<double>, 7>& s, int w, int h) {
  const std::size_t n = a.size();
  constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  auto& [ma, mb, aa, bb, ab, prod, tmp] = s;
  for (std::size_t p = 0; p < n; ++p) prod[p] = a[p] * a[p];
  ssim_window(prod, tmp, aa, w, h);
  for (std::size_t p = 0; p < n; ++p) prod[p] = b[p] * b[p];
  ssim_window(prod, tmp, bb, w, h);
  for (std::size_t p = 0; p < n; ++p) prod[p] = a[p] * b[p];
  ssim_window(prod, tmp, ab, w, h);
  ssim_window(a, tmp, ma, w, h);
  ssim_window(b, tmp, mb, w, h);
  double sum = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const double va = aa[p] - ma[p] * ma[p], vb = bb[p] - mb[p] * mb[p];
    const double cov = ab[p] - ma[p] * mb[p];
    sum += (2 * ma[p] * mb[p] + c1) * (2 * cov + c2) /
           ((ma[p] * ma[p] + mb[p] * mb[p] + c1) * (va + vb + c2));
  }
  return sum / static_cast<double>(n);
}

// Normalised Gaussian weights, sigma 1, for offsets -3..3.
std::array<double, 2 * blur_radius + 1> gaussian() {
  std::array<double, 2 * blur_radius + 1> w{};
  double sum = 0;
  for (int i = -blur_radius; i <= blur_radius; ++i)
    sum += w[i + blur_radius] = std::exp(-0.5 * i * i);
  for (auto& v : w) v /= sum;
  return w;
}

// Blurs `in` (w × h) into `out`, rows then columns, edge pixels repeated.
void blur(const std::vector<double>& in, std::vector<double>& tmp, std::vector<double>& out, int w,
          int h) {
  static const auto g = gaussian();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -blur_radius; i <= blur_radius; ++i)
        s += g[i + blur_radius] * in[y * w + std::clamp(x + i, 0, w - 1)];
      tmp[y * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -blur_radius; i <= blur_radius; ++i)
        s += g[i + blur_radius] * tmp[std::clamp(y + i, 0, h - 1) * w + x];
      out[y * w + x] = s;
    }
}

// A frame that shows the source frame before this closely, against its own, shows the past.
constexpr double stale_ratio = 0.8;

struct figures {
  std::int64_t records = 0;
  std::int64_t compared = 0;
  double bytes_per_frame = 0;
  double psnr = 0;
  double eye_screen = 0;  // dB, 15 pixels a degree
  double eye_page = 0;    // dB, 10 pixels a degree
  double eye_ssim = 0;    // at 15 pixels a degree
  double flicker = 0;
  double worst = 0;
  double stale = 0;
  double dirt = 0;
  double grain = 0;
};

double psnr_of(double mse) {
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// The level code whose shade the grey is exactly, or -1.
int shade_code(std::uint8_t grey) {
  for (int c = 0; c < 4; ++c)
    if (level_greys[static_cast<std::size_t>(c)] == grey) return c;
  return -1;
}

// The code of the shade that the whole 3×3 neighbourhood of (x, y) is (edge pixels repeated), or
// -1 when it is not all one shade.
int plain_shade(const std::vector<std::uint8_t>& src, int w, int h, int x, int y) {
  const int c = shade_code(
      src[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]);
  if (c < 0) return -1;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int q = std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1);
      if (src[static_cast<std::size_t>(q)] !=
          src[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
              static_cast<std::size_t>(x)])
        return -1;
    }
  return c;
}

// A pixel of a smooth source neighbourhood shown in a far shade counts as grain.
constexpr int smooth_span = 12;
constexpr int far_shade = 89;

// Adds to `smooth` the pixels whose 3×3 source neighbourhood (edge pixels repeated) spans at most
// smooth_span, and to `grainy` those of them shown more than far_shade from its mean.
void count_grain(const std::vector<std::uint8_t>& src, const std::vector<std::uint8_t>& codes,
                 int w, int h, std::int64_t& smooth, std::int64_t& grainy) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int lo = 255, hi = 0, sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const std::size_t at =
              static_cast<std::size_t>(std::clamp(y + dy, 0, h - 1)) * static_cast<std::size_t>(w) +
              static_cast<std::size_t>(std::clamp(x + dx, 0, w - 1));
          const int v = src[at];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
          sum += v;
        }
      if (hi - lo > smooth_span) continue;
      ++smooth;
      const int shown =
          level_greys[codes[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                            static_cast<std::size_t>(x)]];
      // |shown - sum / 9| > far_shade, in whole numbers.
      grainy += std::abs(9 * shown - sum) > 9 * far_shade;
    }
}

bool measure(const std::string& source_name, const std::string& movie_name, bool per_frame,
             figures& f) {
  file_error unopened;
  const auto file = native_files().open_input(movie_name, unopened);
  if (!file) {
    static_cast<void>(
        std::fprintf(stderr, "quality: %s: %s\n", movie_name.c_str(), reason(unopened).c_str()));
    return false;
  }
  rqv_reader reader(*file);
  if (!reader.read_headers()) {
    // A reader that refuses its headers always holds the fault that made it refuse.
    static_cast<void>(std::fprintf(
        stderr, "quality: %s: %s\n", movie_name.c_str(),
        describe(*reader.fault()).c_str()));  // NOLINT(bugprone-unchecked-optional-access)
    return false;
  }
  const int w = reader.stream().width;
  const int h = reader.stream().height;
  const auto pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::ifstream source(source_name, std::ios::binary);
  if (!source) {
    static_cast<void>(std::fprintf(stderr, "quality: %s: cannot open\n", source_name.c_str()));
    return false;
  }

  std::vector<std::uint8_t> src(pixels), src_before(pixels), codes(pixels), codes_before(pixels);
  std::vector<double> a(pixels), b(pixels), tmp(pixels), ba(pixels), bb(pixels), bb_before(pixels);
  double squared = 0;
  static const eye_taps screen_eye = eye_filter(15), page_eye = eye_filter(10);
  std::vector<double> pad, seen_a(pixels), seen_b(pixels), error(pixels), seen_error(pixels);
  std::array<std::vector<double>, 7> ssim_scratch;
  for (auto& v : ssim_scratch) v.resize(pixels);
  double screen_squared = 0, page_squared = 0, ssim_sum = 0;
  f.worst = 99.0;
  std::int64_t still = 0, flickered = 0, moved = 0, stale = 0, plain = 0, dirty = 0;
  std::int64_t smooth = 0, grainy = 0;
  while (reader.next_frame()) {
    ++f.records;
    if (!source.read(reinterpret_cast<char*>(src.data()), static_cast<std::streamsize>(pixels)))
      continue;  // the movie is longer than the source: count its bytes only
    const auto& frame = reader.frame();
    for (std::size_t p = 0; p < pixels; ++p) {
      codes[p] = static_cast<std::uint8_t>(frame[p / 4] >> (6 - 2 * (p % 4)) & 3);
      a[p] = level_greys[codes[p]];
      b[p] = src[p];
    }
    blur(a, tmp, ba, w, h);
    blur(b, tmp, bb, w, h);
    double frame_squared = 0;
    for (std::size_t p = 0; p < pixels; ++p) frame_squared += (ba[p] - bb[p]) * (ba[p] - bb[p]);
    squared += frame_squared;
    // The eye: at the screen's geometry both pictures (for SSIM), their difference by linearity.
    eye_see(screen_eye, a, pad, seen_a, w, h);
    eye_see(screen_eye, b, pad, seen_b, w, h);
    double frame_screen = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
      frame_screen += (seen_a[p] - seen_b[p]) * (seen_a[p] - seen_b[p]);
      error[p] = a[p] - b[p];
    }
    screen_squared += frame_screen;
    ssim_sum += mean_ssim(seen_a, seen_b, ssim_scratch, w, h);
    eye_see(page_eye, error, pad, seen_error, w, h);
    for (std::size_t p = 0; p < pixels; ++p) page_squared += seen_error[p] * seen_error[p];
    f.worst = std::min(f.worst, psnr_of(frame_squared / static_cast<double>(pixels)));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int c = plain_shade(src, w, h, x, y);
        if (c < 0) continue;
        ++plain;
        dirty += codes[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                       static_cast<std::size_t>(x)] != c;
      }
    count_grain(src, codes, w, h, smooth, grainy);
    // The frame's own line (--frames): the first frame has no frame before.
    double moved_by = 0, past_over_own = 0;
    bool stale_frame = false;
    if (f.compared > 0) {
      double change = 0, past_squared = 0;
      for (std::size_t p = 0; p < pixels; ++p) {
        const int d = std::abs(src[p] - src_before[p]);
        change += d;
        past_squared += (ba[p] - bb_before[p]) * (ba[p] - bb_before[p]);
        if (d <= 2) {
          ++still;
          flickered += codes[p] != codes_before[p];
        }
      }
      if (change >= static_cast<double>(pixels)) {
        ++moved;
        stale_frame = past_squared < stale_ratio * frame_squared;
        stale += stale_frame;
      }
      moved_by = change / static_cast<double>(pixels);
      past_over_own = frame_squared > 0 ? past_squared / frame_squared : 0;
    }
    if (per_frame)
      static_cast<void>(std::fprintf(
          stderr,
          "%s frame %lld: eye 15 %.2f dB, bPSNR %.2f dB, source moved %.2f, past/own %.2f%s\n",
          std::filesystem::path(movie_name).filename().c_str(), static_cast<long long>(f.compared),
          psnr_of(frame_screen / static_cast<double>(pixels)),
          psnr_of(frame_squared / static_cast<double>(pixels)), moved_by, past_over_own,
          stale_frame ? ", stale" : ""));
    src.swap(src_before);
    codes.swap(codes_before);
    bb.swap(bb_before);
    ++f.compared;
  }
  if (reader.fault()) {
    static_cast<void>(std::fprintf(stderr, "quality: %s: %s at byte %llu\n", movie_name.c_str(),
                                   describe(*reader.fault()).c_str(),
                                   static_cast<unsigned long long>(reader.fault()->offset)));
    return false;
  }
  if (f.compared == 0 || pixels == 0) {
    static_cast<void>(
        std::fprintf(stderr, "quality: %s: no frame to compare\n", movie_name.c_str()));
    return false;
  }
  if (source.read(reinterpret_cast<char*>(src.data()), static_cast<std::streamsize>(pixels)) ||
      f.compared < f.records)
    static_cast<void>(std::fprintf(stderr,
                                   "quality: %s: %lld records against a source of another length\n",
                                   movie_name.c_str(), static_cast<long long>(f.records)));
  const auto size = std::filesystem::file_size(movie_name);
  const double total = static_cast<double>(f.compared) * static_cast<double>(pixels);
  f.bytes_per_frame = (static_cast<double>(size) - static_cast<double>(headers_size)) /
                      static_cast<double>(f.records);
  const auto share = [](std::int64_t part, std::int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  };
  f.psnr = psnr_of(squared / total);
  f.eye_screen = psnr_of(screen_squared / total);
  f.eye_page = psnr_of(page_squared / total);
  f.eye_ssim = ssim_sum / static_cast<double>(f.compared);
  f.flicker = share(flickered, still);
  f.stale = share(stale, moved);
  f.dirt = share(dirty, plain);
  f.grain = share(grainy, smooth);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool per_frame = argc > 1 && std::string(argv[1]) == "--frames";
  const int first = per_frame ? 2 : 1;
  if (argc < first + 2) {
    static_cast<void>(std::fprintf(stderr, "usage: quality [--frames] SOURCE.gray MOVIE.rqv...\n"));
    return 2;
  }
  std::printf(
      "| movie | bytes/frame | eye 15 (dB) | eye 10 (dB) | eye SSIM | bPSNR (dB) | flicker (%%) "
      "| worst (dB) | stale (%%) | dirt (%%) | grain (%%) |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  int status = 0;
  for (int i = first + 1; i < argc; ++i) {
    figures f;
    if (!measure(argv[first], argv[i], per_frame, f)) {
      status = 1;
      continue;
    }
    std::printf("| %s | %.0f | %.2f | %.2f | %.3f | %.2f | %.2f | %.2f | %.1f | %.2f | %.2f |\n",
                std::filesystem::path(argv[i]).filename().c_str(), f.bytes_per_frame, f.eye_screen,
                f.eye_page, f.eye_ssim, f.psnr, f.flicker, f.worst, f.stale, f.dirt, f.grain);
  }
  return status;
}
