# Writes the C++ source that carries rqv make --preview's page template into the program:
#   cmake -DPAGE=preview_page.html -DOUTPUT=preview_page.cpp -P preview_embed.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../page/page_template.cmake)
# The places make_preview.cpp fills in.
page_template(${PAGE} "title;facts;source;movie" page)
# The page goes in as a raw string literal, which must not hold its own closing delimiter.
if(page MATCHES "\\)rqv_preview\"")
  message(FATAL_ERROR "${PAGE} holds )rqv_preview\", which ends the raw string it is embedded in")
endif()
write_if_changed(${OUTPUT} "// Made by rqv/make/preview_embed.cmake from rqv/make/preview_page.html and the
// parts of rqv/page/; edit those, not this.
#include \"rqv/make/make_preview.h\"

namespace rqv {

std::string_view preview_page() {
  return R\"rqv_preview(${page})rqv_preview\";
}

}  // namespace rqv
")
