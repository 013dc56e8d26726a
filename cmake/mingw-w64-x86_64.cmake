# Cross build of vorlak.exe for 64-bit Windows with MinGW-w64 from Debian's
# g++-mingw-w64-x86-64 package:
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The top-level CMakeLists.txt links vorlak.exe with -static, so it needs
# no MinGW DLLs at run time (under Wine or on Windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORLAK_MINGW_TRIPLE x86_64-w64-mingw32)

# Debian ships the compiler in two thread models; the program has one
# thread, so either serves. The win32 one needs no winpthread library.
find_program(CMAKE_CXX_COMPILER NAMES ${VORLAK_MINGW_TRIPLE}-g++-win32
             ${VORLAK_MINGW_TRIPLE}-g++-posix ${VORLAK_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VORLAK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORLAK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
