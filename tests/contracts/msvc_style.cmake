# Compiles each contract header alone, and all of them together, with an
# MSVC-style compiler (clang-cl,
# targeting x86_64-pc-windows-msvc): as C, as C11, as C packed to 1 byte
# (/Zp1, which the headers' own packing must override) and as C++, /W4 /WX.
#   -DCLANG_CL=clang-cl -DINCLUDE=include -DTYPES_DIR=tests/contracts -DOUT=folder
cmake_policy(SET CMP0054 NEW)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
file(GLOB headers "${INCLUDE}/qvx/*.h")
set(failures "")
set(count 0)
set(together_text "")
foreach(header ${headers})
  get_filename_component(name ${header} NAME)
  string(APPEND together_text "#include \"qvx/${name}\"\n")
endforeach()
file(WRITE "${OUT}/together.c" "${together_text}typedef int qvx_together;\n")
foreach(header ${headers} together)
  get_filename_component(name ${header} NAME_WE)
  set(source "${OUT}/${name}.c")
  if(NOT name STREQUAL "together")
    file(WRITE "${source}" "#include \"qvx/${name}.h\"\ntypedef int qvx_alone_${name};\n")
  endif()
  foreach(mode "/TC" "/TC;/std:c11" "/TC;/Zp1" "/TP")
    execute_process(
      COMMAND ${CLANG_CL} --target=x86_64-pc-windows-msvc /c /W4 /WX ${mode} "-DQVX_WIN32_HEADER=\"c_win32_types.h\""
              "/I${INCLUDE}" "/I${TYPES_DIR}" "/Fo${OUT}/${name}.obj" -- "${source}"
      RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    math(EXPR count "${count} + 1")
    if(NOT code EQUAL 0)
      string(APPEND failures "${name}.c (qvx/${name}.h, or every header) with ${mode}:\n${out}${err}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${count} compilations of the contract headers with clang-cl, each alone and all together: all clean")
