# The plug-in library: the SDK framework and the plug-in's own code, linked so
# that c4d_main is its only exported symbol and nothing of the C++ runtime is
# needed. The folder it lands in gets a copy of res/ beside the library, as a
# user installs it.
set(BV_SDK_SOURCES
  ${CMAKE_SOURCE_DIR}/sdk/ge_main.cpp
  ${CMAKE_SOURCE_DIR}/sdk/ge_register.cpp
  ${CMAKE_SOURCE_DIR}/sdk/ge_resource.cpp
  ${CMAKE_SOURCE_DIR}/sdk/ge_bitmap.cpp
  ${CMAKE_SOURCE_DIR}/sdk/ge_console.cpp
  ${CMAKE_SOURCE_DIR}/sdk/ge_dialog.cpp)
set(BV_SDK_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/api ${CMAKE_SOURCE_DIR}/sdk)
# The host application's framework in place of ours: its sources, and its
# folder as the one that holds ge_sdk.h. Only its shape can be checked here.
if(BV_HOST_SDK_DIR)
  get_filename_component(BV_HOST_SDK_DIR "${BV_HOST_SDK_DIR}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${BV_HOST_SDK_DIR}")
    message(FATAL_ERROR "BV_HOST_SDK_DIR: ${BV_HOST_SDK_DIR} is not a folder")
  endif()
  if(NOT EXISTS "${BV_HOST_SDK_DIR}/ge_sdk.h")
    message(FATAL_ERROR "BV_HOST_SDK_DIR: ${BV_HOST_SDK_DIR} holds no ge_sdk.h, the header the plug-in includes "
                        "(docs/sdk-surface.md: a one-line header of the port's that includes the framework's)")
  endif()
  file(GLOB_RECURSE BV_SDK_SOURCES CONFIGURE_DEPENDS "${BV_HOST_SDK_DIR}/*.cpp")
  if(NOT BV_SDK_SOURCES)
    message(FATAL_ERROR "BV_HOST_SDK_DIR: ${BV_HOST_SDK_DIR} holds no .cpp file of the framework")
  endif()
  set(BV_SDK_INCLUDE_DIRS ${BV_HOST_SDK_DIR})
  message(STATUS "The plug-in is built against ${BV_HOST_SDK_DIR} (${CMAKE_CURRENT_LIST_FILE})")
endif()
set(BV_PLUGIN_SOURCES
  ${BV_SDK_SOURCES}
  ${CMAKE_SOURCE_DIR}/source/main.cpp
  ${CMAKE_SOURCE_DIR}/source/blinkvane/blinkvanec.cpp
  ${CMAKE_SOURCE_DIR}/source/blinkvane/commands.cpp
  ${CMAKE_SOURCE_DIR}/source/blinkvane/description.cpp
  ${CMAKE_SOURCE_DIR}/source/blinkvane/execute.cpp
  ${CMAKE_SOURCE_DIR}/source/blinkvane/frameindex.cpp
  ${CMAKE_SOURCE_DIR}/source/blinkvane/keys.cpp)
# The host's entry points call the tag's overrides; a guess at which one
# (g++'s speculative devirtualisation) only adds a comparison to every call.
set_source_files_properties(${CMAKE_SOURCE_DIR}/sdk/ge_register.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-fno-devirtualize-speculatively>")
file(GLOB_RECURSE BV_RES_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/*)
if(WIN32)
  set(BV_PLUGIN_SUFFIX .cdl64)
  enable_language(RC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
else()
  set(BV_PLUGIN_SUFFIX ${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()

function(bv_add_plugin target api_version outdir)
  add_library(${target} SHARED ${BV_PLUGIN_SOURCES})
  target_include_directories(${target} PRIVATE ${BV_SDK_INCLUDE_DIRS}
    ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/res/description)
  target_compile_definitions(${target} PRIVATE API_VERSION=${api_version})
  target_compile_options(${target} PRIVATE ${BV_WARNINGS}
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fvisibility=hidden -fvisibility-inlines-hidden)
  # The same bytes from any checkout: source paths (in __FILE__ and debug
  # information) relative to the tree, no build folder named.
  target_compile_options(${target} PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME Blinkvane PREFIX "" LINKER_LANGUAGE C
    LIBRARY_OUTPUT_DIRECTORY ${outdir} RUNTIME_OUTPUT_DIRECTORY ${outdir})
  if(WIN32)
    set_target_properties(${target} PROPERTIES SUFFIX ".cdl64")
    # No link time in the header, so that builds reproduce.
    target_link_options(${target} PRIVATE -static-libgcc -Wl,--no-undefined -Wl,--no-insert-timestamp)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version.rc)
  elseif(APPLE)
    set_target_properties(${target} PROPERTIES SUFFIX ".dylib"
      INSTALL_NAME_DIR @rpath BUILD_WITH_INSTALL_NAME_DIR ON
      MACHO_CURRENT_VERSION ${PROJECT_VERSION} MACHO_COMPATIBILITY_VERSION ${PROJECT_VERSION_MAJOR}.0.0)
    target_link_options(${target} PRIVATE -nostdlib++
      -Wl,-exported_symbols_list,${CMAKE_SOURCE_DIR}/cmake/exports.macos.txt)
  else()
    # CMake still names the C++ runtime among the implicit libraries; as-needed
    # drops it, as nothing of it is used (clang would record it otherwise).
    target_link_options(${target} PRIVATE -Wl,-z,defs -Wl,--as-needed
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.linux.map)
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.res.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${outdir}/res
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/res ${outdir}/res
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${BV_RES_FILES})
  add_custom_target(${target}_res DEPENDS ${stamp})
  add_dependencies(${target} ${target}_res)
endfunction()
