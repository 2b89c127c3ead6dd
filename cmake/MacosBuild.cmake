# Blinkvane.dylib made by a sub-build of this same tree with the macOS
# toolchain, so that the host and the tests around it stay Linux programs,
# which run the dylib through the host's Mach-O loader. The sub-build is the
# plug-in alone (BV_BUILD_HOST off) with its file checks and, on that target,
# the loader's test fixture (tests/loader).
include(ExternalProject)

set(BV_MACOS_API_VERSION 16000)

# bv_add_macos_build(TARGET BINARY_DIR): TARGET builds it; the library lands in
# BINARY_DIR/plugin/Blinkvane/ with res/ beside it.
function(bv_add_macos_build target bindir)
  ExternalProject_Add(${target}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${bindir}
    PREFIX ${CMAKE_BINARY_DIR}/${target}-stamps
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-macos.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DBV_API_VERSION=${BV_MACOS_API_VERSION}
      -DBV_BUILD_HOST=OFF
      -DBV_SANITIZE=OFF
    INSTALL_COMMAND ""
    # Its own dependencies decide what is rebuilt.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${bindir}/plugin/Blinkvane/Blinkvane.dylib)
endfunction()
