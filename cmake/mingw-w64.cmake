# Cross-builds the Windows program with MinGW-w64 (Debian: g++-mingw-w64-x86-64);
# cmake/mingw-w64-i686.cmake sets the triple for the 32-bit one first.
# On Windows with MinGW-w64 on the PATH the same file works unchanged.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT AQ_MINGW_PREFIX)
  set(AQ_MINGW_PREFIX x86_64-w64-mingw32)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()

set(CMAKE_C_COMPILER ${AQ_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${AQ_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${AQ_MINGW_PREFIX}-windres)

if(EXISTS /usr/${AQ_MINGW_PREFIX})
  set(CMAKE_FIND_ROOT_PATH /usr/${AQ_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CTest run the Windows tests through Wine when it is there.
if(NOT CMAKE_HOST_WIN32)
  find_program(AQ_WINE NAMES wine wine64)
  if(AQ_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${AQ_WINE})
  endif()
endif()
