# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686, its windres) and
# Debian's zlib for that target (libz-mingw-w64-dev).
#
#   cmake --preset windows && cmake --build --preset windows    (the launcher, build-win32/)
#   cmake --preset windows-tests && cmake --build --preset windows-tests    (and its tests)
#
# The presets give this file to the top-level CMakeLists.txt, which then builds for Windows.
#
# The runtime is linked statically, so the programs need no DLLs beyond Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELMORA_MINGW_TRIPLET i686-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model lacks. Its thread
# library is linked statically like the rest of the runtime.
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib's static archive, not its import library: no zlib1.dll beside the program.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
