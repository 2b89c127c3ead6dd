# cmake -DFILE=PATH -P require-file.cmake: fails unless the dist library, with
# res/ beside it, is there.
get_filename_component(dir "${FILE}" DIRECTORY)
if(NOT EXISTS "${FILE}" OR NOT IS_DIRECTORY "${dir}/res")
  message(FATAL_ERROR "${FILE} (with res/ beside it) is missing: run scripts/dist first")
endif()
