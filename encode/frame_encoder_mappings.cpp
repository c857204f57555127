// The frame encoder's constructor for every mapping, the search one included. It lives apart from
// frame_encoder.cpp so that a program that makes only the converter's reductions (reelquad) does
// not link the search mapping.
#include "encode/frame_encoder.h"
#include "encode/search_levels.h"

namespace reelquad {

frame_encoder::frame_encoder(std::int32_t width, std::int32_t height, level_mapping mapping,
                             double quality)
    : frame_encoder(width, height, mapping, [&]() -> std::unique_ptr<frame_mapping> {
        if (mapping == level_mapping::search) return std::make_unique<search_levels>(quality);
        return nullptr;
      }()) {}

}  // namespace reelquad
