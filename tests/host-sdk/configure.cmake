# cmake -DSOURCE=tree -DWORK=folder -P configure.cmake: configures the tree
# with BV_HOST_SDK_DIR naming framework folders of several shapes. No host
# application's framework is at hand, so this is all that can be checked of
# the option here: a folder of the right shape configures (the plug-in alone,
# against it), any other is refused with what is wrong.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/whole ${WORK}/no-header ${WORK}/no-sources)
file(WRITE ${WORK}/whole/ge_sdk.h "")
file(WRITE ${WORK}/whole/framework.cpp "")
file(WRITE ${WORK}/no-sources/ge_sdk.h "")
file(WRITE ${WORK}/no-header/framework.cpp "")
# folder | exit status | what the output says
set(cases
  "whole|0|The plug-in is built against .*/whole"
  "missing|1|BV_HOST_SDK_DIR: .*/missing is not a folder"
  "no-header|1|holds no ge_sdk.h"
  "no-sources|1|holds no .cpp file")
set(failed 0)
foreach(case ${cases})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 folder)
  list(GET case 1 want)
  list(GET case 2 says)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build-${folder} -DBV_HOST_SDK_DIR=${WORK}/${folder}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps its messages: the words compared, not the lines.
  string(REGEX REPLACE "[ \t\n]+" " " said "${out}${err}")
  if(NOT status STREQUAL want OR NOT said MATCHES "${says}")
    message("FAILED: ${folder}: exit status ${status}, expected ${want} and '${says}':\n${out}${err}")
    set(failed 1)
  else()
    message("${folder}: exit status ${status}, as expected")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "BV_HOST_SDK_DIR is not checked as it should be")
endif()
