# cmake -DGEN=<generator> -DCOMMITTED=<file> -DOUT=<scratch file> -P regen_tables.cmake
# Regenerates a committed table source and fails if it differs.
execute_process(COMMAND ${GEN} -o ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GEN} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from the generator's output ${OUT}; "
                      "regenerate it with: ${GEN} -o ${COMMITTED}")
endif()
message(STATUS "${COMMITTED} matches the generator")
