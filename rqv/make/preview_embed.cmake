# Writes the C++ source that carries rqv make --preview's page template into the program:
#   cmake -DPAGE=preview_page.html -DOUTPUT=preview_page.cpp -P preview_embed.cmake
file(READ ${PAGE} page)
# The page goes in as a raw string literal, which must not hold its own closing delimiter.
if(page MATCHES "\\)rqv_preview\"")
  message(FATAL_ERROR "${PAGE} holds )rqv_preview\", which ends the raw string it is embedded in")
endif()
file(WRITE ${OUTPUT}.new "// Made by rqv/make/preview_embed.cmake from rqv/make/preview_page.html; edit
// that, not this.
#include \"rqv/make/make_preview.h\"

namespace rqv {

std::string_view preview_page() {
  return R\"rqv_preview(${page})rqv_preview\";
}

}  // namespace rqv
")
# Replaced only when it changed, so that an unchanged page compiles nothing again.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
