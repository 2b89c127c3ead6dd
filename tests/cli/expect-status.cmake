# cmake -DSTATUS=N -DRUN="PROGRAM|ARG|..." -P expect-status.cmake: runs the
# program (under the build's emulator, when RUN starts with it) and fails
# unless it ends with exit status N.
string(REPLACE "|" ";" command "${RUN}")
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}")
endif()
