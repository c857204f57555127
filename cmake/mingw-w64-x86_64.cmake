# Cross-compiles reelquad for 64-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-x86-64). The same sources as the 32-bit program; tests/windows/compare.sh runs
# this one under 64-bit Wine on machines whose kernel cannot start 32-bit programs.
#
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DREELQUAD_TESTS=OFF -DREELQUAD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Release
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(REELQUAD_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
