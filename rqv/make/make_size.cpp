#include "rqv/make/make_size.h"

#include <algorithm>

namespace rqv {

namespace {

// Rounded a / b for positive a and b.
std::int64_t rounded_div(std::int64_t a, std::int64_t b) {
  return (2 * a + b) / (2 * b);
}

}  // namespace

sizing choose_size(picture_size source, std::int32_t sar_num, std::int32_t sar_den, box_fill mode,
                   std::optional<picture_size> forced) {
  if (sar_num <= 0 || sar_den <= 0) sar_num = sar_den = 1;
  const std::int64_t sw = std::max(source.width, 1);
  const std::int64_t sh = std::max(source.height, 1);
  // The displayed shape is (sw * sar_num) : (sh * sar_den); every comparison below is made on
  // these products, exactly, in 64 bits.
  const std::int64_t shape_w = sw * sar_num;
  const std::int64_t shape_h = sh * sar_den;

  sizing s;
  s.source = {0, 0, static_cast<std::int32_t>(sw), static_cast<std::int32_t>(sh)};
  if (forced && forced->width > 0 && forced->height > 0) {
    s.movie = *forced;
  } else if (forced && forced->width > 0) {
    // One side given: the other follows the displayed shape, as a fitted picture's does.
    const std::int64_t h = rounded_div(forced->width * shape_h, shape_w);
    s.movie = {forced->width, static_cast<std::int32_t>(std::clamp<std::int64_t>(h, 1, 100))};
  } else if (forced && forced->height > 0) {
    const std::int64_t w = 4 * rounded_div(forced->height * shape_w, 4 * shape_h);
    s.movie = {static_cast<std::int32_t>(std::clamp<std::int64_t>(w, 4, 160)), forced->height};
  } else if (mode == box_fill::fill) {
    s.movie = {movie_box_width, movie_box_height};
  } else if (shape_w * movie_box_height >= shape_h * movie_box_width) {
    // As wide as 16:10 or wider: full width.
    const std::int64_t h = rounded_div(movie_box_width * shape_h, shape_w);
    s.movie = {movie_box_width, static_cast<std::int32_t>(std::clamp<std::int64_t>(h, 1, 100))};
    return s;
  } else {
    const std::int64_t w = 4 * rounded_div(movie_box_height * shape_w, 4 * shape_h);
    s.movie = {static_cast<std::int32_t>(std::clamp<std::int64_t>(w, 4, 160)), movie_box_height};
    return s;
  }
  if (mode != box_fill::fill) return s;

  // Crop the stored picture to the movie's shape: crop_w * sar_num / (sh * sar_den) = W / H.
  const std::int64_t mw = s.movie.width;
  const std::int64_t mh = s.movie.height;
  if (shape_w * mh > shape_h * mw) {
    const std::int64_t w = std::clamp<std::int64_t>(rounded_div(mw * shape_h, mh * sar_num), 1, sw);
    s.source.width = static_cast<std::int32_t>(w);
    s.source.x = static_cast<std::int32_t>((sw - w) / 2);
  } else {
    const std::int64_t h = std::clamp<std::int64_t>(rounded_div(mh * shape_w, mw * sar_den), 1, sh);
    s.source.height = static_cast<std::int32_t>(h);
    s.source.y = static_cast<std::int32_t>((sh - h) / 2);
  }
  return s;
}

}  // namespace rqv
