# Assembles the Arduino library RqvPlay from the decoder's own two files, so that no copy of them
# is kept by hand:
#
#   cmake -DRQV=PATH/rqv -DDEST=DIR [-DZIP=FILE.zip] -P player/arduino/assemble.cmake
#
# DIR/RqvPlay gets library.properties (with the project's version), README.md, src/ (rqv_play.h
# and rqv_play.c from player/) and examples/PlayFromFlash, whose movie.h rqv header makes from
# tests/fixtures/player/four_coders.rqv; ZIP, when given, is that folder zipped, as the Arduino
# IDE's "Add .ZIP Library" takes it. The build's target arduino_library and
# player/tests/check.sh's stage arduino both run this.
cmake_minimum_required(VERSION 3.25)
foreach(variable RQV DEST)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "assemble.cmake: -D${variable}=... is needed")
  endif()
endforeach()
get_filename_component(here ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
get_filename_component(root ${here}/../.. ABSOLUTE)

# The project's version, from the top CMakeLists.txt; Arduino wants three numbers.
file(READ ${root}/CMakeLists.txt top)
if(NOT top MATCHES "project\\(reelquad VERSION ([0-9.]+)")
  message(FATAL_ERROR "assemble.cmake: no version in ${root}/CMakeLists.txt")
endif()
set(RQV_PLAY_VERSION ${CMAKE_MATCH_1})
string(REGEX MATCHALL "[0-9]+" numbers ${RQV_PLAY_VERSION})
list(LENGTH numbers count)
while(count LESS 3)
  string(APPEND RQV_PLAY_VERSION ".0")
  math(EXPR count "${count} + 1")
endwhile()

set(library ${DEST}/RqvPlay)
file(REMOVE_RECURSE ${library})
file(MAKE_DIRECTORY ${library}/src ${library}/examples/PlayFromFlash)
configure_file(${here}/library.properties.in ${library}/library.properties @ONLY)
file(COPY ${here}/README.md DESTINATION ${library})
file(COPY ${root}/player/rqv_play.h ${root}/player/rqv_play.c DESTINATION ${library}/src)
file(COPY ${here}/examples/PlayFromFlash/PlayFromFlash.ino
     DESTINATION ${library}/examples/PlayFromFlash)
execute_process(
  COMMAND ${RQV} header ${root}/tests/fixtures/player/four_coders.rqv
          -o ${library}/examples/PlayFromFlash/movie.h --name movie --force
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "assemble.cmake: rqv header failed (${status})")
endif()

if(DEFINED ZIP)
  # Made beside, then put in place whole.
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP}.part --format=zip RqvPlay
                  WORKING_DIRECTORY ${DEST} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "assemble.cmake: the zip could not be made (${status})")
  endif()
  file(RENAME ${ZIP}.part ${ZIP})
endif()
