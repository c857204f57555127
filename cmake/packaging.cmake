# The Debian packages, made by CPack from the release build (cpack -G DEB in it), and the source
# archive (the target source_archive). Two packages, from the two install components:
#   reelquad         the programs, their manual pages and rqv's bash completion; its dependencies
#                    on shared libraries (FFmpeg's, giflib, libpng, the C and C++ runtimes) are
#                    computed from the binaries by dpkg-shlibdeps (dpkg-dev);
#   librqv-play-dev  the C decoder as a static library with its header, pkg-config file and CMake
#                    package; it needs nothing at run time, so a firmware author's machine does
#                    not take FFmpeg with it, and a user of the tools gets no headers.
# Both are native packages of the project's version (project() in the top CMakeLists.txt).
# packaging/deb_docs.cmake adds what Debian wants of every package before CPack packs it: the
# manual pages compressed, the copyright file and the changelog.
set(REELQUAD_MAINTAINER "reelquad maintainers <maintainers@users.noreply.c-seed-5f7fc508.example>"
    CACHE STRING "The Maintainer field of the Debian packages: a name and <address>")

set(CPACK_PACKAGE_NAME reelquad)
set(CPACK_PACKAGE_VENDOR "the reelquad project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${REELQUAD_MAINTAINER})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${REELQUAD_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME reelquad)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS ffmpeg)
# The first line is the synopsis that apt lists; the rest is the long description.
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "convert video clips to tiny four-grey movies for small screens
reelquad and rqv make .rqv movies: 160x100 pixels at most, four grey levels,
two bits a pixel, each frame packed by whichever of three small coders is
shortest. They are for players on microcontrollers, calculators and other
small machines with a monochrome or four-grey display.
.
 * reelquad converts a short AVI clip (uncompressed, or Microsoft Video 1)
   and prints a report of every chunk and frame.
 * rqv make converts any video that FFmpeg reads (MP4, WebM, MKV, GIF, ...),
   fitting it to the screen and choosing the greys for the picture.
 * rqv check, info, gif, png and html check a movie, describe it, draw it as
   an animated GIF or PNG pictures, or write a web page that plays it.
.
The C decoder for players is in the package librqv-play-dev.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME librqv-play-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SOURCE reelquad)
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "pkgconf | pkg-config, cmake, reelquad")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "decoder of .rqv movies for players and firmware (C99)
rqv_play decodes the .rqv movies that reelquad and rqv make write (160x100
pixels at most, four grey levels) on any machine with a C99 compiler, from an
8-bit microcontroller to WebAssembly: no heap, no C library, about 2 KiB of
code, and a frame buffer of at most 4000 bytes. It takes the movie's bytes in
chunks of any size and says when a frame is ready.
.
This package holds the header rqv_play.h and the static library, found by
pkg-config (rqv-play) or by CMake (find_package(RqvPlay), target
RqvPlay::rqv_play).")

set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb_docs.cmake)
set(CPACK_REELQUAD_COPYRIGHT ${PROJECT_SOURCE_DIR}/packaging/copyright)
set(CPACK_REELQUAD_RELEASE_DATE ${REELQUAD_RELEASE_DATE})

# cpack --config CPackSourceConfig.cmake packs the source folder as it is, with anything
# untracked in it; the target below packs what git has committed, and is the one to publish.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME reelquad-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/" "\\\\.rqv$")
include(CPack)

# cmake --build BUILD --target source_archive: BUILD/reelquad-VERSION.tar.xz, the tree committed
# at HEAD under the folder reelquad-VERSION/, and its SHA-256 beside it (packaging/source-archive.sh).
add_custom_target(
  source_archive
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/source-archive.sh ${PROJECT_VERSION} ${PROJECT_BINARY_DIR}
  COMMENT "Packing the committed tree into reelquad-${PROJECT_VERSION}.tar.xz"
  VERBATIM)
