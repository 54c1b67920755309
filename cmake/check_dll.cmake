# Checks the built module's tables: its exports must be exactly the names of the
# .def file, it may import from system DLLs only, and it takes no
# thread-local storage index (see below).
#   cmake -DOBJDUMP=... -DDLL=... -DDEF=... -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

# Exports: the lines "[   n] Name" after the name pointer table heading.
set(exports "")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" tail "${dump}")
if(CMAKE_MATCH_1)
  set(section "${CMAKE_MATCH_1}")
  string(FIND "${section}" "\n\n" cut)
  if(cut GREATER -1)
    string(SUBSTRING "${section}" 0 ${cut} section)
  endif()
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" rows "${section}")
  foreach(row ${rows})
    string(REGEX REPLACE "\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND exports ${name})
  endforeach()
endif()

file(STRINGS ${DEF} def_lines)
set(expected "")
set(in_exports FALSE)
foreach(line ${def_lines})
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND NOT line STREQUAL "" AND NOT line MATCHES "^;")
    string(REGEX REPLACE "[ \t@=].*" "" name "${line}")
    list(APPEND expected ${name})
  endif()
endforeach()
list(SORT exports)
list(SORT expected)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "exports differ from ${DEF}:\n  exported: ${exports}\n  .def:     ${expected}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll spoolss.dll gdi32.dll user32.dll shell32.dll advapi32.dll ucrtbase.dll)
foreach(row ${imports})
  string(REGEX REPLACE "DLL Name: " "" dll "${row}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  list(FIND system_dlls "${lower}" found)
  if(found EQUAL -1 AND NOT lower MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${DLL} imports from a non-system DLL: ${dll}")
  endif()
endforeach()
# The spooler may load and release the module for every job. A TlsAlloc in
# the module comes from the static runtime's threading support (a local
# static's thread-safe initialisation, thread_local): that index is never
# freed when the module goes, and a process has 1088 of them.
if(dump MATCHES "[ \t]TlsAlloc[\r\n]")
  message(FATAL_ERROR "${DLL} imports TlsAlloc: some code needs the runtime's threading support")
endif()
message(STATUS "exports: ${exports}")
message(STATUS "imports: ${imports}")
