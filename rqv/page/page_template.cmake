# The pages that rqv writes (rqv html's, rqv make --preview's) are templates carried in the
# program. Two kinds of places are marked in them by a name in double braces:
# - "{{> part}}": a part shared by the pages (the player's styles, controls and script), the file
#   `part` of this folder, put in here, when rqv is built;
# - "{{name}}": what the program fills in when it writes a page (the title, the movie, ...).
# The program passes over a name it does not know, so a misspelt or forgotten one would leave a
# page that lacks its movie with nothing said: here every name must be one the program fills in,
# or the build fails naming the template and the name.

cmake_minimum_required(VERSION 3.20)

# page_template(PAGE PLACES OUT): PAGE's text with its parts put in, into the variable OUT, once
# each "{{name}}" left in it has been found in the list PLACES.
function(page_template page places out)
  file(READ ${page} text)
  string(REGEX MATCHALL "{{>[^{}]*}}" parts "${text}")
  list(REMOVE_DUPLICATES parts)
  foreach(mark IN LISTS parts)
    string(REGEX REPLACE "^{{> *([^{} ]*) *}}$" "\\1" part "${mark}")
    set(part_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${part})
    # A part is a file of this folder, named without a path.
    if(NOT part MATCHES "^[a-z_]+[.][a-z]+$" OR NOT EXISTS ${part_file})
      message(FATAL_ERROR "${page}: ${mark} names no part of the pages (rqv/page/${part})")
    endif()
    file(READ ${part_file} content)
    # A part ends in a new line; the mark stands on a line of its own.
    string(REGEX REPLACE "\n$" "" content "${content}")
    string(REPLACE "${mark}" "${content}" text "${text}")
  endforeach()
  string(REGEX MATCHALL "{{[^{}]*}}" marks "${text}")
  foreach(mark IN LISTS marks)
    string(REGEX REPLACE "^{{(.*)}}$" "\\1" name "${mark}")
    if(NOT name IN_LIST places)
      list(JOIN places ", " known)
      message(FATAL_ERROR "${page}: unknown place ${mark}: the program fills in only ${known}")
    endif()
  endforeach()
  string(REGEX REPLACE "{{[^{}]*}}" "" rest "${text}")
  if(rest MATCHES "{{")
    message(FATAL_ERROR "${page}: a {{ that no }} closes")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# write_if_changed(OUTPUT TEXT): OUTPUT replaced only when TEXT differs from it, so that an
# unchanged page compiles nothing again.
function(write_if_changed output text)
  file(WRITE ${output}.new "${text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()
