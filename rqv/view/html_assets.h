// What rqv html puts in every page, carried in the program: the page template and the
// WebAssembly decoder. Made at build time by html_embed.cmake.
//
// Takes: nothing. Gives: the template (UTF-8, with places marked {{name}}) and the module's bytes.
// Never: changes at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace rqv {

std::string_view html_page();
std::span<const std::uint8_t> html_module();

}  // namespace rqv
