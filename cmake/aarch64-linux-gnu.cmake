# Cross-builds the Linux program for arm64 with Debian's g++-aarch64-linux-gnu
# and the arm64 development packages installed beside the native ones
# (multiarch: libsdl2-dev:arm64, libmpg123-dev:arm64, ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(AQ_CROSS_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${AQ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${AQ_CROSS_TRIPLE}-g++)

# Multiarch puts the arm64 libraries in the host's own /usr, under the
# triple's directories, so pkg-config must look only there.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${AQ_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_LIBRARY_ARCHITECTURE ${AQ_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# CPack's dpkg-shlibdeps reads the program with the triple's objdump and
# names the arm64 packages; the package is for arm64 whatever the host.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)

# Tools built and run during the build, and CTest, run through user-mode
# emulation when the host is not arm64.
find_program(AQ_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(AQ_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${AQ_QEMU_AARCH64})
endif()
