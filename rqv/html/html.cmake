# rqv html, in rqv_core: the verb with the page template and the WebAssembly decoder built into
# it (embed.cmake writes them into a generated source), or, when player/wasm found no clang and
# wasm-ld to build the decoder, a verb that says so.
set(html_dir ${CMAKE_CURRENT_SOURCE_DIR}/html)
target_include_directories(rqv_core PUBLIC ${html_dir})
if(RQV_WASM_MODULE)
  set(assets ${CMAKE_CURRENT_BINARY_DIR}/html_assets.cpp)
  add_custom_command(
    OUTPUT ${assets}
    COMMAND ${CMAKE_COMMAND} -DMODULE=${RQV_WASM_MODULE} -DPAGE=${html_dir}/page.html
            -DOUTPUT=${assets} -P ${html_dir}/embed.cmake
    DEPENDS ${RQV_WASM_MODULE} rqv_wasm ${html_dir}/page.html ${html_dir}/embed.cmake
    COMMENT "Embedding the page and the WebAssembly decoder of rqv html"
    VERBATIM)
  target_sources(rqv_core PRIVATE ${html_dir}/html.cpp ${assets})
  # The decoder's fault codes, which the page is given in the facts.
  target_include_directories(rqv_core PRIVATE ${PROJECT_SOURCE_DIR}/player)
  set(RQV_HTML ON PARENT_SCOPE)
else()
  target_sources(rqv_core PRIVATE ${html_dir}/html_unavailable.cpp)
  set(RQV_HTML OFF PARENT_SCOPE)
endif()
