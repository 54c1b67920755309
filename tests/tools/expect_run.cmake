# Runs one command-line tool and checks how it ended.
#   -DPROGRAM=path [-DEMULATOR=runner] -DARGS="a|b|c" -DEXPECT_CODE=n
#   [-DEXPECT_STDOUT=regex] [-DEXPECT_STDERR=regex]
#   [-DOUTPUT=file -DDOCUMENT=file -DCOPIES=n]: OUTPUT must be DOCUMENT, COPIES times over
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
set(report "command: ${PROGRAM} ${args}\nexit: ${code}\n--- stdout\n${out}--- stderr\n${err}")
if(NOT code STREQUAL "${EXPECT_CODE}")
  message(FATAL_ERROR "expected exit code ${EXPECT_CODE}\n${report}")
endif()
if(DEFINED EXPECT_STDOUT AND NOT out MATCHES "${EXPECT_STDOUT}")
  message(FATAL_ERROR "stdout does not match \"${EXPECT_STDOUT}\"\n${report}")
endif()
if(DEFINED EXPECT_STDERR AND NOT err MATCHES "${EXPECT_STDERR}")
  message(FATAL_ERROR "stderr does not match \"${EXPECT_STDERR}\"\n${report}")
endif()
if(DEFINED OUTPUT)
  file(READ "${DOCUMENT}" one HEX)
  string(REPEAT "${one}" ${COPIES} expected)
  file(READ "${OUTPUT}" got HEX)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${OUTPUT} is not ${DOCUMENT} ${COPIES} times over\n${report}")
  endif()
endif()
message(STATUS "${report}")
