# Cross-compiles reelquad for 32-bit Windows, the converter's own platform, with Debian's
# MinGW-w64 (package g++-mingw-w64-i686).
#
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DREELQUAD_TESTS=OFF -DREELQUAD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Release
#   ninja -C build/win32 reelquad        # -> build/win32/bin/reelquad.exe
set(CMAKE_SYSTEM_PROCESSOR i686)
set(REELQUAD_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
