# The stand-in for a test that could not be set up here (a program missing
# when the build was configured): skipped, with its reason, on a developer's
# machine; under CI (CI=true), where every test must run, a failure.
#   cmake -DREASON=... -P unavailable.cmake
if("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "FAILED under CI, which runs every test: this one could not be set up: ${REASON}")
endif()
message("not set up, so skipped: ${REASON}")
