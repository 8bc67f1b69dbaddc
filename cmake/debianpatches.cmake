# cmake -DPATCH=... -P debianpatches.cmake, in an unpacked source tree that
# holds debian/: applies debian/patches/series in order, as Debian builds it.
file(STRINGS debian/patches/series series REGEX "^[^#]")
foreach(name IN LISTS series)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${PATCH} -p1 -s -i debian/patches/${name} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "patch ${name} does not apply")
  endif()
endforeach()
