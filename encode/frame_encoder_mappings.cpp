// The frame encoder's constructor for every mapping, the stable one included. It lives apart from
// frame_encoder.cpp so that a program that makes only the converter's reductions (reelquad) does
// not link the stable mapping, nor the maths library that it needs.
#include "frame_encoder.h"
#include "stable_levels.h"

namespace reelquad {

frame_encoder::frame_encoder(std::int32_t width, std::int32_t height, level_mapping mapping,
                             double quality)
    : frame_encoder(
          width, height, mapping,
          mapping == level_mapping::stable ? std::make_unique<stable_levels>(quality) : nullptr) {}

}  // namespace reelquad
