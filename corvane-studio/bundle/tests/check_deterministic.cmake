# cmake -DGENERATOR=… -DDIR=… -DBUILT=… -DWORK=… -P check_deterministic.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/copy")
file(COPY "${DIR}/" DESTINATION "${WORK}/copy")

function(generate folder out)
  execute_process(COMMAND "${GENERATOR}" "${folder}" "${out}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generator failed on ${folder}: ${err}")
  endif()
endfunction()

generate("${DIR}" "${WORK}/first.cpp")
generate("${DIR}" "${WORK}/second.cpp")
generate("${WORK}/copy" "${WORK}/from_copy.cpp")

foreach(other second.cpp from_copy.cpp)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/first.cpp" "${WORK}/${other}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "first.cpp and ${other} differ")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/first.cpp" "${BUILT}" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "a fresh run differs from the built ${BUILT}")
endif()
