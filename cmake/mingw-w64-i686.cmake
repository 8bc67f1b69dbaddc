# Cross-builds the 32-bit Windows program, amberquillon-win32.exe, with
# MinGW-w64 for i686 (Debian: g++-mingw-w64-i686).
set(AQ_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
