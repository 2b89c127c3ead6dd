# cmake -DRUN="PROGRAM|ARG|..." -DWANT=LINE -P version-line.cmake: runs the
# program (under the build's emulator, when RUN starts with it); it must end
# with exit status 0 having printed LINE and nothing else.
string(REPLACE "|" ";" command "${RUN}")
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT status STREQUAL "0" OR NOT out STREQUAL "${WANT}\n")
  message(FATAL_ERROR "exit status ${status}, printed '${out}' (standard error '${err}'); expected 0 and '${WANT}'")
endif()
