# The dump draws the program's own loaded image, bytes 8192 to 311296 (strips
# 1 to 36 at a pitch of 1280), while the audio thread runs. To show the same
# bytes on every run and read none that another thread writes, the program
# carries no relocations, so the loader can only map it at the base its file
# names, and a linker script puts everything writable (data, .bss, and the
# import table or GOT that the loader fills with library addresses) past that
# range. What the dump reads is then the file's own bytes: headers, code and
# constants.
set(AQ_DUMPFIRST 8192)
set(AQ_DUMPEND 311296)

function(aq_steadyimage target)
  if(WIN32)
    set(script ${PROJECT_SOURCE_DIR}/platform/win32/steadyimage.ld)
    # No relocations, so the loader can only map it at its base; auto-imported
    # data would need run-time patches of the code.
    set(fixed -Wl,--disable-dynamicbase,--disable-reloc-section)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      list(APPEND fixed -Wl,--disable-high-entropy-va)
    endif()
    list(APPEND fixed -Wl,--disable-auto-import,--disable-runtime-pseudo-reloc)
  else()
    set(script ${PROJECT_SOURCE_DIR}/platform/posix/steadyimage.ld)
    set(fixed -no-pie -Wl,-z,text)
  endif()
  target_link_options(${target} PRIVATE ${fixed} -Wl,--defsym=__aq_dumpend=${AQ_DUMPEND}
                      -Wl,-T,${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
