# The tests' link seams, which the shipped programs do not have: for each
# seam the link sends every call of its symbol made from another object to
# __wrap_<symbol>, which a test's own source defines, and gives that the
# real one as __real_<symbol>. The calls have C++ linkage (winsubset.h does
# not declare them extern "C"), so the symbols are their mangled names.
set(aq_seam_createevent _Z12CreateEventAP19SECURITY_ATTRIBUTESiiPKc)  # CreateEventA
set(aq_seam_kernelfree _Z10kernelfreeP7kobject)  # platform/posix/kobjects.h

# target's sources define the wrappers of the seams named after it, whose
# symbols AQ_WRAP_<SEAM> and AQ_REAL_<SEAM> give; it and whatever links it
# take the wraps.
function(aq_linkseams target)
  foreach(seam IN LISTS ARGN)
    string(TOUPPER ${seam} name)
    target_compile_definitions(${target} PRIVATE AQ_WRAP_${name}="__wrap_${aq_seam_${seam}}"
                               AQ_REAL_${name}="__real_${aq_seam_${seam}}")
    target_link_options(${target} PUBLIC -Wl,--wrap=${aq_seam_${seam}})
  endforeach()
endfunction()
