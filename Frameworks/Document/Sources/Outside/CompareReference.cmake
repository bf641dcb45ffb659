# Runs the reference program and compares its table with the committed fixture; with
# -DREGENERATE=ON it rewrites the fixture instead.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${status}")
endif()
if(REGENERATE)
  file(WRITE ${FIXTURE} "${table}")
  return()
endif()
file(READ ${FIXTURE} committed)
if(NOT table STREQUAL committed)
  message(FATAL_ERROR "the reference table differs from ${FIXTURE}; regenerate it with -DREGENERATE=ON")
endif()
