# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) once the components are installed
# in its staging folder and before it packs them: what Debian wants of every binary package and
# that the plain install leaves out. For each package it
#   - compresses the manual pages (gzip -9n: no name or time stamp inside),
#   - puts usr/share/doc/PACKAGE/copyright and, as native packages carry it,
#     usr/share/doc/PACKAGE/changelog.gz, one entry for this version on its release date.
# Everything it needs comes in CPack's variables: the staging folder, the package names and
# version, the maintainer, and the project's copyright file and release date.
cmake_minimum_required(VERSION 3.25)

# "31/01/2026" as the changelog's date, "Sat, 31 Jan 2026 00:00:00 +0000".
string(REGEX MATCH "^([0-9][0-9])/([0-9][0-9])/([0-9][0-9][0-9][0-9])$" date
       "${CPACK_REELQUAD_RELEASE_DATE}")
if(NOT date)
  message(FATAL_ERROR "release date not day/month/year: ${CPACK_REELQUAD_RELEASE_DATE}")
endif()
execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_3}-${CMAKE_MATCH_2}-${CMAKE_MATCH_1} 00:00"
                OUTPUT_VARIABLE changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  if(NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "no staging folder for the component ${component}: ${root}")
  endif()

  file(GLOB pages ${root}/share/man/man[1-9]/*.[1-9])
  foreach(page IN LISTS pages)
    gzip_in_place(${page})
  endforeach()

  set(doc ${root}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${CPACK_REELQUAD_COPYRIGHT} ${doc}/copyright)
  file(WRITE ${doc}/changelog "\
reelquad (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}: reelquad and rqv in the package reelquad,
    the C decoder rqv_play as a static library in librqv-play-dev.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${changelog_date}
")
  gzip_in_place(${doc}/changelog)
  file(CHMOD_RECURSE ${root}/share/doc FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)
endforeach()
