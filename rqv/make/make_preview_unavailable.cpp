// rqv make --preview where zlib was not found when rqv was built: it says so.
#include "rqv/make/make_preview.h"

namespace rqv {

struct preview_recorder::impl {};

preview_recorder::preview_recorder() = default;
preview_recorder::~preview_recorder() = default;

bool preview_recorder::start(picture_size, const std::array<std::uint8_t, 4>&,
                             std::string& reason) {
  reason = "--preview is not built into this rqv: it needs zlib (apt-get install zlib1g-dev)";
  return false;
}

bool preview_recorder::add(std::span<const std::uint8_t>, const reelquad::packed_bytes&) {
  return false;
}

bool preview_recorder::write(const std::string&, const std::string&, std::int32_t,
                             std::string& reason) {
  reason = "--preview is not built into this rqv";
  return false;
}

}  // namespace rqv
