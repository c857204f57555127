# Writes the C++ source that carries rqv html's page template and WebAssembly decoder into the
# rqv program, so that the program alone makes a page:
#   cmake -DMODULE=rqv_play.wasm -DPAGE=html_page.html -DOUTPUT=html_assets.cpp -P html_embed.cmake
file(READ ${MODULE} module HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," module "${module}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " module "${module}")
include(${CMAKE_CURRENT_LIST_DIR}/../page/page_template.cmake)
# The places html.cpp fills in.
page_template(${PAGE} "title;movie;facts;module" page)
# The page goes in as a raw string literal, which must not hold its own closing delimiter.
if(page MATCHES "\\)rqv_page\"")
  message(FATAL_ERROR "${PAGE} holds )rqv_page\", which ends the raw string it is embedded in")
endif()
write_if_changed(${OUTPUT} "// Made by rqv/view/html_embed.cmake from rqv/view/html_page.html, the parts of
// rqv/page/ and the WebAssembly decoder (player/wasm); edit those, not this.
#include \"rqv/view/html_assets.h\"

namespace rqv {

namespace {

constexpr std::uint8_t module_bytes[] = {
    ${module}};

}  // namespace

std::span<const std::uint8_t> html_module() { return module_bytes; }

std::string_view html_page() {
  return R\"rqv_page(${page})rqv_page\";
}

}  // namespace rqv
")
