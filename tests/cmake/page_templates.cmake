# The page templates' places, checked when rqv is built: a template is embedded only when every
# "{{name}}" in it is one the program fills in and every "{{> part}}" a shared part of the pages;
# otherwise the build stops with a message that names the template and the mark.
#   cmake -DEMBED=rqv/make/preview_embed.cmake -DWORK=DIR -P page_templates.cmake
# Runs the embed script of rqv make --preview's page on small templates, one per case.
cmake_minimum_required(VERSION 3.20)
file(MAKE_DIRECTORY ${WORK})
set(cases
    # name | template | expected: "ok", or what the failure says
    "known places|<title>{{title}}</title>{{facts}}{{source}}{{movie}}|ok"
    "a shared part|<script>\n{{> player.js}}\n</script>\n|ok"
    "a misspelt place|<h1>{{titel}}</h1>|unknown place {{titel}}: the program fills in only title, facts, source, movie"
    "a place of the other page|{{module}}|unknown place {{module}}"
    "an empty place|{{}}|unknown place {{}}"
    "a part that is not there|{{> player.jss}}|{{> player.jss}} names no part of the pages"
    "a part outside the folder|{{> ../view/html_page.html}}|names no part of the pages"
    "an unclosed place|{{title}} {{movie|a {{ that no }} closes")
set(failed "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 text)
  list(GET fields 2 expected)
  string(REPLACE "\\n" "\n" text "${text}")
  string(MAKE_C_IDENTIFIER "${name}" stem)
  set(page ${WORK}/${stem}.html)
  file(WRITE ${page} "${text}")
  file(REMOVE ${WORK}/${stem}.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -DOUTPUT=${WORK}/${stem}.cpp -P ${EMBED}
                  RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_QUIET)
  # CMake wraps its messages at blanks.
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  if(expected STREQUAL "ok")
    if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/${stem}.cpp)
      string(APPEND failed "${name}: refused: ${said}\n")
    endif()
  else()
    string(FIND "${said}" "${expected}" at)
    string(FIND "${said}" "${page}" named)
    if(status EQUAL 0 OR at EQUAL -1 OR named EQUAL -1 OR EXISTS ${WORK}/${stem}.cpp)
      string(APPEND failed "${name}: status ${status}, said: ${said}\n")
    endif()
  endif()
endforeach()
# The part is put in whole, in place of its mark.
file(READ ${WORK}/a_shared_part.cpp embedded)
if(NOT embedded MATCHES "<script>\nfunction rqvPlayer|<script>\n\"use strict\";\n")
  string(APPEND failed "a shared part: not put in place of its mark\n")
endif()
if(embedded MATCHES "{{")
  string(APPEND failed "a shared part: its mark is left in the page\n")
endif()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
