#include "rqv/make/make_orientation.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rqv {

namespace {

// Whether the matrix's 2 x 2 part moves whole pixels onto whole pixels: in each row and each
// column one entry of the same size, the others 0 (a quarter turn, a flip, or both, at any
// scale ffmpeg leaves to the sample aspect ratio).
bool quarter_turn_or_flip(const std::int32_t* matrix) {
  const double m[4] = {
      std::fabs(static_cast<double>(matrix[0])), std::fabs(static_cast<double>(matrix[1])),
      std::fabs(static_cast<double>(matrix[3])), std::fabs(static_cast<double>(matrix[4]))};
  const double size = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
  if (size <= 0) return true;  // no matrix at all: nothing asked
  const auto zero = [&](double v) { return v < size / 100; };
  const auto whole = [&](double v) { return std::fabs(v - size) < size / 100; };
  return (whole(m[0]) && whole(m[3]) && zero(m[1]) && zero(m[2])) ||
         (zero(m[0]) && zero(m[3]) && whole(m[1]) && whole(m[2]));
}

// Whether the matrix's 2 x 2 part turns without shearing or stretching: its rows of the same
// length and at right angles.
bool rotation(const std::int32_t* matrix) {
  const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
  const double row = a * a + b * b;
  return row > 0 && std::fabs(a * c + b * d) < row / 100 &&
         std::fabs(c * c + d * d - row) < row / 100;
}

}  // namespace

turn orientation_of(const AVStream* st) {
  turn t;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  double theta = 0;
  if (matrix != nullptr) {
    theta = -std::round(av_display_rotation_get(matrix));
  } else if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
    char* end = nullptr;
    theta = std::strtod(tag->value, &end);
    if (end == tag->value || !std::isfinite(theta)) theta = 0;
  }
  if (!std::isfinite(theta)) return t;
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  const std::string turned_by = "the stream asks to be turned " +
                                std::to_string(std::lround(theta) % 360) +
                                "°, not a quarter turn: shown as coded";
  if (matrix != nullptr && !quarter_turn_or_flip(matrix)) {
    t.not_turned = rotation(matrix) ? turned_by
                                    : "the display matrix is not a turn or a flip (it shears or "
                                      "stretches the picture): shown as coded";
    return t;
  }
  if (std::fabs(theta - 90) < 1) {
    // transpose=clock, or cclock_flip when the matrix mirrors too
    t.transpose = true;
    t.flip_x = matrix == nullptr || matrix[3] <= 0;
    t.shown = {90, !t.flip_x};
  } else if (std::fabs(theta - 180) < 1) {
    t.flip_x = matrix == nullptr || matrix[0] < 0;
    t.flip_y = matrix == nullptr || matrix[4] < 0;
    t.shown = {t.flip_x && t.flip_y ? 180 : 0, t.flip_x != t.flip_y};
  } else if (std::fabs(theta - 270) < 1) {
    // transpose=cclock, or clock_flip when the matrix mirrors too
    t.transpose = true;
    t.flip_y = true;
    t.flip_x = matrix != nullptr && matrix[3] < 0;
    t.shown = {t.flip_x ? 90 : 270, t.flip_x};
  } else if (std::fabs(theta) < 1 && matrix != nullptr && matrix[4] < 0) {
    t.flip_y = true;
    t.shown = {0, true};
  } else if (std::fabs(theta) >= 1) {
    t.not_turned = turned_by;
  }
  return t;
}

void turn_plane(const turn& t, const std::uint8_t* in, int stride, int width, int height,
                std::uint8_t* out, int out_stride) {
  const int out_width = t.transpose ? height : width;
  const int out_height = t.transpose ? width : height;
  for (int y = 0; y < out_height; ++y) {
    const int sy = t.flip_y ? out_height - 1 - y : y;
    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * out_stride;
    for (int x = 0; x < out_width; ++x) {
      const int sx = t.flip_x ? out_width - 1 - x : x;
      const int col = t.transpose ? sy : sx;
      const int row_in = t.transpose ? sx : sy;
      row[x] = in[static_cast<std::ptrdiff_t>(row_in) * stride + col];
    }
  }
}

}  // namespace rqv
