// The size of a movie made from a video, and the part of the video's picture it shows.
//
// Takes: the source picture's stored size in pixels, its sample aspect ratio (the shape of one
// stored pixel: num:den, 0 or negative taken as square), how to fill the box, and a size forced
// on the command line, if any.
// Gives: the movie's size (width a multiple of 4 from 4 to 160, height from 1 to 100) and the
// rectangle of the stored picture that is scaled to it (the whole picture unless cropped).
// Never: fails; any source size from 1 x 1 up, with any aspect, gives a valid movie size.
//
// Fit keeps the displayed shape of the whole picture inside 160 x 100: a picture at least as
// wide as 16:10 is 160 wide and as high as its shape gives (rounded to the nearest pixel, at
// least 1); a narrower one is 100 high and as wide as its shape gives, rounded to the nearest
// multiple of 4 (at least 4). Fill makes the movie the whole box and crops the excess of the
// picture evenly from both sides. A forced size is taken as it is: fitted, the whole picture is
// stretched to it; filled, the picture is cropped to its shape. A forced size with one side 0
// ("--size 80", "--size x50") has that side follow the displayed shape, rounded as fit rounds it
// and kept within 160 x 100.
#pragma once

#include <cstdint>
#include <optional>

#include "rqv/format.h"

namespace rqv {

inline constexpr std::int32_t movie_box_width = reelquad::max_width;
inline constexpr std::int32_t movie_box_height = reelquad::max_height;

struct picture_size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const picture_size&) const = default;
};

struct crop_rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const crop_rect&) const = default;
};

struct sizing {
  picture_size movie;
  crop_rect source;  // in stored pixels of the source
};

enum class box_fill { fit, fill };

sizing choose_size(picture_size source, std::int32_t sar_num, std::int32_t sar_den, box_fill mode,
                   std::optional<picture_size> forced = std::nullopt);

}  // namespace rqv
