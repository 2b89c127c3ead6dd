// The platform's loader path: a library whose exported c4d_main is no code
// is refused with a message, never called.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "boundary/host.h"

#ifndef BV_NOT_CODE_FIXTURES
#error "BV_NOT_CODE_FIXTURES must list the libraries whose c4d_main is no code"
#endif

namespace {

TEST(PluginLibrary, RefusesAnEntryPointThatIsNotCode) {
  std::istringstream fixtures(BV_NOT_CODE_FIXTURES);
  for (std::string fixture; std::getline(fixtures, fixture, ',');) {
    SCOPED_TRACE(fixture);
    bvhost::Host host(16049);
    std::string error;
    EXPECT_FALSE(host.OpenLibrary(fixture, &error));
    EXPECT_EQ(error.rfind("cannot load ", 0), 0u) << error;
    EXPECT_TRUE(error.find(": c4d_main is not a function") != std::string::npos ||
                error.find(": c4d_main lies outside the library's code") != std::string::npos ||
                error.find(": c4d_main lies in section .rdata, not in code") != std::string::npos)
        << error;
  }
}

}  // namespace
