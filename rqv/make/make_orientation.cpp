#include "rqv/make/make_orientation.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <cstdlib>

namespace rqv {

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
