# 32-bit Windows (x86) with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(OMBRINE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
