# Tests that load the plug-in library. Each is added once for the library this
# build makes (BV_PLUGIN_FILE) and, in the Windows and macOS builds, once more
# for the file scripts/dist lays out (BV_DIST_PLUGIN_FILE, with the res/ that
# lies beside it there): name_dist, labelled `dist`. `ctest --preset
# windows-dist` / `macos-dist` run those after scripts/dist; the other test
# presets leave them out.
#
#   bv_plugin_test(NAME name COMMAND command args...
#                  [WORKING_DIRECTORY dir] [PROPERTIES property value...])
#
# In the arguments, <plugin> stands for the library's path and <variant> for
# "" or "_dist" (to keep the two runs' folders apart).
function(bv_plugin_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "NAME;WORKING_DIRECTORY" "COMMAND;PROPERTIES")
  set(variants "")
  if(BV_DIST_PLUGIN_FILE)
    set(variants _dist)
  endif()
  foreach(variant "" ${variants})
    if(variant)
      set(file ${BV_DIST_PLUGIN_FILE})
    else()
      set(file ${BV_PLUGIN_FILE})
    endif()
    foreach(part COMMAND WORKING_DIRECTORY PROPERTIES)
      set(${part} ${T_${part}})
      list(TRANSFORM ${part} REPLACE "<plugin>" "${file}")
      list(TRANSFORM ${part} REPLACE "<variant>" "${variant}")
    endforeach()
    set(where)
    if(WORKING_DIRECTORY)
      file(MAKE_DIRECTORY ${WORKING_DIRECTORY})
      set(where WORKING_DIRECTORY ${WORKING_DIRECTORY})
    endif()
    add_test(NAME ${T_NAME}${variant} COMMAND ${COMMAND} ${where})
    if(PROPERTIES)
      set_tests_properties(${T_NAME}${variant} PROPERTIES ${PROPERTIES})
    endif()
    if(variant)
      set_tests_properties(${T_NAME}${variant} PROPERTIES LABELS dist FIXTURES_REQUIRED dist_library)
    endif()
  endforeach()
endfunction()

# The dist tests first check that there is a library to test, and say how to
# make one.
if(BV_DIST_PLUGIN_FILE)
  add_test(NAME dist_library_present COMMAND ${CMAKE_COMMAND} -DFILE=${BV_DIST_PLUGIN_FILE}
    -P ${CMAKE_CURRENT_LIST_DIR}/require-file.cmake)
  set_tests_properties(dist_library_present PROPERTIES LABELS dist FIXTURES_SETUP dist_library)
endif()

# A test that cannot be set up in this build (what it runs is missing) is
# still there by name, and says why: skipped, or under CI a failure.
#   bv_unavailable_test(NAME name REASON text)
function(bv_unavailable_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "NAME;REASON" "")
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_COMMAND} "-DREASON=${T_REASON}" -P ${CMAKE_SOURCE_DIR}/cmake/unavailable.cmake)
  set_tests_properties(${T_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "not set up, so skipped: ")
endfunction()
