# cmake -DSCDOC=... -DGZIP=... -DSOURCE=page.scd -DPAGE=out/page [-DEPOCH=seconds] -P BuildPage.cmake
# Writes the page (roff) and page.gz beside it, compressed as Debian's tools do (no name or time
# inside, so the same source gives the same bytes).
if(EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
endif()
get_filename_component(folder ${PAGE} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}.tmp RESULT_VARIABLE result
                ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  file(REMOVE ${PAGE}.tmp)
  message(FATAL_ERROR "scdoc cannot read ${SOURCE}: ${error}")
endif()
file(RENAME ${PAGE}.tmp ${PAGE})
execute_process(COMMAND ${GZIP} -9 -n -c INPUT_FILE ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${PAGE}")
endif()
