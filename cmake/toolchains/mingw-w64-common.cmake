# Cross-building for Windows with Debian's mingw-w64 compilers. Included by the
# per-architecture toolchain files, which set OMBRINE_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix variants: their C++ runtime has std::thread and std::mutex, which
# the -win32 variants lack.
set(CMAKE_C_COMPILER ${OMBRINE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRINE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBRINE_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross toolchain only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${OMBRINE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
