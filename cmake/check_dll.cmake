# Checks the built module's tables: its exports must be exactly the names of the
# .def file, it may import from system DLLs only, and it takes no
# thread-local storage index (see below). The tables come from pe_tables.py,
# which reads the file itself: objdump's text differs between binutils versions.
#   cmake -DPYTHON=... -DDLL=... -DDEF=... -P check_dll.cmake
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pe_tables.py ${DLL}
  OUTPUT_VARIABLE dump ERROR_VARIABLE error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the tables of ${DLL}: ${error}")
endif()

string(REGEX MATCHALL "(^|\n)export [^\n]+" rows "${dump}")
set(exports "")
foreach(row ${rows})
  string(REGEX REPLACE "^\n?export " "" name "${row}")
  list(APPEND exports ${name})
endforeach()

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

# Imports, delay-loaded ones too: "import DLL FUNCTION".
string(REGEX MATCHALL "(^|\n)(delay-)?import [^ \n]+ [^\n]+" rows "${dump}")
set(imports "")
set(functions "")
foreach(row ${rows})
  string(REGEX REPLACE "^\n?(delay-)?import ([^ ]+) (.+)$" "\\2;\\3" pair "${row}")
  list(GET pair 0 dll)
  list(GET pair 1 function)
  list(APPEND imports ${dll})
  list(APPEND functions ${function})
endforeach()
list(REMOVE_DUPLICATES imports)
if(imports STREQUAL "")
  message(FATAL_ERROR "${DLL} imports nothing: its import table was not read")
endif()
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll spoolss.dll gdi32.dll user32.dll shell32.dll advapi32.dll ucrtbase.dll)
foreach(dll ${imports})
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
list(FIND functions TlsAlloc tls)
if(tls GREATER -1)
  message(FATAL_ERROR "${DLL} imports TlsAlloc: some code needs the runtime's threading support")
endif()
message(STATUS "exports: ${exports}")
message(STATUS "imports: ${imports}")
