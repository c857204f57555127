# reelquad_room(TARGET FOLDER [HEADER...]): gives TARGET, and whatever links it, the headers of
# FOLDER (a path from the top of the project) under that path, as in #include "encode/levels.h",
# and no other header. Each header (every *.h of FOLDER, or the ones named) is linked into a folder
# of TARGET's own in the build tree, which becomes TARGET's public include folder: a room's
# include folder never shows another room's headers, so an #include of a room that a target does
# not link does not compile, and every include names the folder its file is in.
function(reelquad_room target folder)
  set(root ${PROJECT_BINARY_DIR}/rooms/${target})
  file(REMOVE_RECURSE ${root}/${folder})
  file(MAKE_DIRECTORY ${root}/${folder})
  if(ARGN)
    list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/${folder}/ OUTPUT_VARIABLE headers)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  endif()
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC COPY_ON_ERROR)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
