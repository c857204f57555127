# What the two Windows toolchains share: Debian's MinGW-w64 cross compiler for the triple that
# REELQUAD_MINGW_TRIPLE names (i686-w64-mingw32 or x86_64-w64-mingw32). Included by
# mingw-w64-i686.cmake and mingw-w64-x86_64.cmake.
#
# The result is one self-contained console program: the GCC runtime, libstdc++ and the C startup
# code are linked in statically, so it needs nothing beyond the DLLs every Windows has (KERNEL32,
# msvcrt). The "win32" thread model of the compiler is used: the converter is single-threaded,
# and this variant needs no winpthread DLL. Set REELQUAD_MINGW_THREADS=posix to use the other one.
set(CMAKE_SYSTEM_NAME Windows)

if(NOT DEFINED REELQUAD_MINGW_THREADS)
  set(REELQUAD_MINGW_THREADS win32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REELQUAD_MINGW_THREADS)

find_program(CMAKE_CXX_COMPILER NAMES ${REELQUAD_MINGW_TRIPLE}-g++-${REELQUAD_MINGW_THREADS}
                                      ${REELQUAD_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${REELQUAD_MINGW_TRIPLE}-gcc-${REELQUAD_MINGW_THREADS}
                                    ${REELQUAD_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${REELQUAD_MINGW_TRIPLE}-windres)

# Look for libraries and headers only in the cross sysroot, programs only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${REELQUAD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release builds leave out the symbol table, which is half the size of the file.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
