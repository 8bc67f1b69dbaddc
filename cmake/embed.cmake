# Turns a binary file into a C++ source holding it as a constant byte array,
# so the show carries its pictures and music inside the executable.
function(aq_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYM=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/embedfile.cmake"
    DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/embedfile.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
