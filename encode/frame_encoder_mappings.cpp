// The frame encoder's constructor for every mapping, the search one included. It lives apart from
// frame_encoder.cpp so that a program that makes only the converter's reductions (reelquad) does
// not link the search mapping. Here the ordered mapping is the unbiased 8×8 Bayer pattern around
// each pixel's grey (levels.h), whose mean grey is the source's, as a person asking for an ordered
// dither expects; the converter's own ordered reduction, lighter than its source, is the
// three-argument constructor's.
#include "encode/frame_buffers.h"
#include "encode/frame_encoder.h"
#include "encode/levels.h"
#include "encode/search_levels.h"

namespace reelquad {

namespace {

class unbiased_ordered_mapping final : public frame_mapping {
 public:
  void map(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
           const packed_bytes&, packed_bytes& out) override {
    unbiased_ordered(grey, width, height, codes_);
    pack_levels(codes_, out, width, height);
  }

 private:
  frame_bytes codes_{};
};

}  // namespace

frame_encoder::frame_encoder(std::int32_t width, std::int32_t height, level_mapping mapping,
                             double quality, const std::array<std::uint8_t, 4>& greys)
    : frame_encoder(width, height, mapping, [&]() -> std::unique_ptr<frame_mapping> {
        if (mapping == level_mapping::search)
          return std::make_unique<search_levels>(quality, greys);
        if (mapping == level_mapping::ordered) return std::make_unique<unbiased_ordered_mapping>();
        return nullptr;
      }()) {}

}  // namespace reelquad
