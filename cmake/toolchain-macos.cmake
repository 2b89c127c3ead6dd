# macOS x86-64 with Debian's clang and lld. There is no Apple SDK here: the
# plug-in needs only a few C runtime functions, which a stub of the system
# library in our own sysroot names, so a missing one fails the link.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BV_MACOS_MIN 10.9)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-apple-macos${BV_MACOS_MIN})
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos${BV_MACOS_MIN})
set(CMAKE_OSX_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/macos-sysroot)
set(CMAKE_OSX_DEPLOYMENT_TARGET ${BV_MACOS_MIN})
set(CMAKE_OSX_ARCHITECTURES x86_64)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
# No C++ library exists for this target, and the plug-in needs none.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib++")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
