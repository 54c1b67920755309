# Builds the ZIP of the Windows build into OUT and checks what it holds: the
# print processor module, the status-monitor client and the README, nothing else.
#   -DCPACK=cpack -DBUILD=build/windows -DOUT=folder
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${OUT}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cpack failed (${code}):\n${out}${err}")
endif()
file(GLOB zips "${OUT}/QVXPDAB-*-win64.zip")
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one QVXPDAB-*-win64.zip in ${OUT}, found: ${zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE listing RESULT_VARIABLE code)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(TRANSFORM entries REPLACE "^[^/]*/" "")
list(REMOVE_ITEM entries "")
list(SORT entries)
if(NOT entries STREQUAL "QVXPDAB.DLL;README.md;qvx-print.exe;qvx-setup.exe;qvx-status-monitor.exe")
  message(FATAL_ERROR "the package holds: ${entries}")
endif()
message(STATUS "${zips}: ${entries}")
