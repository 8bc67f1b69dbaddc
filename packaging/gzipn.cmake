# cmake -DIN=FILE -DOUT=FILE.gz -P gzipn.cmake: gzip -9n, with no name or
# time stored, so the same text gives the same bytes (Debian's rule for man
# pages and changelogs).
execute_process(COMMAND gzip -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${IN}: ${failed}")
endif()
