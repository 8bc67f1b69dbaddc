# libmpg123 for WebAssembly, built from Debian 12's own source of the library
# the native port links: the upstream tarball and Debian's patches, fetched
# once into the build tree and checked against pinned SHA-256 sums, then
# configured with emscripten for the portable (generic FPU) decoder.
# Gives the imported target aq_mpg123wasm.
include(ExternalProject)

# Where Debian's source packages come from: the archives this machine's apt
# already uses (empty: read them from its sources at configure time).
set(AQ_DEBIAN_MIRROR "" CACHE STRING "a Debian archive's address, instead of apt's own")
set(AQ_MPG123_SOURCES "" CACHE PATH "a folder already holding the two tarballs (no download)")
set(mpg123_version 1.31.2)
set(mpg123_orig mpg123_${mpg123_version}.orig.tar.bz2)
set(mpg123_orig_sha256 b17f22905e31f43b6b401dfdf6a71ed11bb7d056f68db449d70b9f9ae839c7de)
set(mpg123_debian mpg123_${mpg123_version}-1+deb12u1.debian.tar.xz)
set(mpg123_debian_sha256 9fc7eeeb4be67525fb7901022955b646832f095499612672ad7c24a1b3303599)

set(mpg123_downloads ${CMAKE_BINARY_DIR}/mpg123-downloads)
include(${CMAKE_CURRENT_LIST_DIR}/aptarchives.cmake)
if(AQ_DEBIAN_MIRROR)
  set(mpg123_archives ${AQ_DEBIAN_MIRROR})
else()
  aq_apt_archives(mpg123_archives)
endif()

foreach(part orig debian)
  set(file ${mpg123_downloads}/${mpg123_${part}})
  if(AQ_MPG123_SOURCES AND EXISTS ${AQ_MPG123_SOURCES}/${mpg123_${part}})
    file(COPY ${AQ_MPG123_SOURCES}/${mpg123_${part}} DESTINATION ${mpg123_downloads})
  endif()
  if(EXISTS ${file})
    file(SHA256 ${file} got)
    if(NOT got STREQUAL mpg123_${part}_sha256)
      file(REMOVE ${file})
    endif()
  endif()
  # Each archive in turn, until one gives the file with the pinned sum.
  set(tried)
  foreach(archive IN LISTS mpg123_archives)
    if(EXISTS ${file})
      break()
    endif()
    message(STATUS "Fetching ${mpg123_${part}} from ${archive}")
    file(DOWNLOAD ${archive}/pool/main/m/mpg123/${mpg123_${part}} ${file}
         EXPECTED_HASH SHA256=${mpg123_${part}_sha256} STATUS fetched)
    list(GET fetched 0 code)
    if(NOT code EQUAL 0)
      file(REMOVE ${file})
      list(APPEND tried "${archive}: ${fetched}")
    endif()
  endforeach()
  if(NOT EXISTS ${file})
    list(JOIN tried "; " tried)
    message(FATAL_ERROR "cannot fetch ${mpg123_${part}} (${tried}); "
      "put it in a folder and configure with -DAQ_MPG123_SOURCES=DIR")
  endif()
endforeach()

find_program(AQ_PATCH patch REQUIRED)
set(mpg123_prefix ${CMAKE_BINARY_DIR}/mpg123-wasm)
set(mpg123_library ${mpg123_prefix}/lib/libmpg123.a)
ExternalProject_Add(mpg123wasm
  URL ${mpg123_downloads}/${mpg123_orig}
  URL_HASH SHA256=${mpg123_orig_sha256}
  DOWNLOAD_EXTRACT_TIMESTAMP ON
  PREFIX ${CMAKE_BINARY_DIR}/mpg123-build
  PATCH_COMMAND ${CMAKE_COMMAND} -E tar xf ${mpg123_downloads}/${mpg123_debian}
        COMMAND ${CMAKE_COMMAND} -DPATCH=${AQ_PATCH} -P ${PROJECT_SOURCE_DIR}/cmake/debianpatches.cmake
  # Only the library is used. 1.31 takes no switch to build it alone (it
  # ignores --disable-components), so its programs and output come along, the
  # output held to the dummy: configure takes the stand-in SDL header of
  # emscripten 3.1.69 (Debian 13) for SDL, which then does not compile.
  CONFIGURE_COMMAND emconfigure <SOURCE_DIR>/configure --host=wasm32 --prefix=${mpg123_prefix}
        --with-cpu=generic_fpu --with-audio=dummy --disable-shared --enable-static --disable-modules
        --enable-network=no --disable-components --enable-libmpg123 -q
        CFLAGS=-O2\ -ffile-prefix-map=<SOURCE_DIR>=mpg123
  BUILD_COMMAND emmake make -s
  INSTALL_COMMAND make -s install
  BUILD_BYPRODUCTS ${mpg123_library}
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

file(MAKE_DIRECTORY ${mpg123_prefix}/include)
add_library(aq_mpg123wasm STATIC IMPORTED GLOBAL)
set_target_properties(aq_mpg123wasm PROPERTIES IMPORTED_LOCATION ${mpg123_library}
                      INTERFACE_INCLUDE_DIRECTORIES ${mpg123_prefix}/include)
add_dependencies(aq_mpg123wasm mpg123wasm)
