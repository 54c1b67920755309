# Builds the driver kit of the Windows build and checks what it holds, file
# for file: as the ZIP (cpack into OUT) or as the folder (cmake --install into
# OUT), one list for both.
#   -DMODE=zip -DCPACK=cpack -DBUILD=build/windows -DOUT=folder
#   -DMODE=folder -DBUILD=build/windows -DOUT=folder
set(expected
  QVXHOLD.DLL QVXPDAB.DLL
  docs/installing.md docs/integrating.md
  include/qvx/companion.h include/qvx/data_module.h include/qvx/job_notice.h include/qvx/qvx_base.h
  qvx-print.exe qvx-setup.exe qvx-status-monitor.exe
  qvxprinter.inf
  samples/data_module/qvxhold.c samples/data_module/qvxhold.def)
list(SORT expected)

file(REMOVE_RECURSE "${OUT}")
if(MODE STREQUAL "zip")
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
  # One folder at the top, named like the ZIP; directories are no entries.
  list(TRANSFORM entries REPLACE "^QVXPDAB-[^/]*-win64/" "")
  list(FILTER entries EXCLUDE REGEX "/$")
  set(what ${zips})
elseif(MODE STREQUAL "folder")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --strip --prefix ${OUT}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${code}):\n${out}${err}")
  endif()
  file(GLOB_RECURSE entries RELATIVE ${OUT} ${OUT}/*)
  set(what ${OUT})
else()
  message(FATAL_ERROR "MODE is zip or folder")
endif()
list(REMOVE_ITEM entries "")
list(SORT entries)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the kit holds:\n  ${entries}\nexpected:\n  ${expected}")
endif()
message(STATUS "${what}: ${entries}")
