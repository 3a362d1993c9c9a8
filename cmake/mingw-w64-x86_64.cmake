# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
# The -posix compilers are named explicitly: the plain names may point to the -win32 thread
# model, which has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIBU_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MIBU_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIBU_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MIBU_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${MIBU_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${MIBU_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot only; header-only libraries of the build
# machine (CLI11, nlohmann/json, cpp-httplib, toml++) are added explicitly by the project.
set(CMAKE_FIND_ROOT_PATH /usr/${MIBU_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built for Windows run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
