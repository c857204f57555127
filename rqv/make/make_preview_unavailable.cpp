// rqv make --preview where zlib was not found when rqv was built: it says so.
#include "rqv/make/make_preview.h"

#include <string>
#include <utility>

#include "files/shown_name.h"

namespace rqv {

struct preview_recorder::impl {};

preview_recorder::preview_recorder(reelquad::file_system&) {}
preview_recorder::~preview_recorder() = default;

namespace {

// The preview's page cannot be made at all.
file_failure not_built(std::string name) {
  return {file_failure::step::create, std::move(name),
          "--preview is not built into this rqv: it needs zlib (apt-get install zlib1g-dev)"};
}

}  // namespace

std::optional<file_failure> preview_recorder::start(picture_size,
                                                    const std::array<std::uint8_t, 4>&) {
  return not_built("the preview page");
}

bool preview_recorder::add(std::span<const std::uint8_t>, const reelquad::packed_bytes&) {
  return false;
}

std::optional<file_failure> preview_recorder::write(const std::string& name, const std::string&,
                                                    std::int32_t) {
  return not_built(reelquad::shown_name(name));
}

}  // namespace rqv
