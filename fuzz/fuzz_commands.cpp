// libFuzzer entry point of the commands target (see targets.h).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return bvfuzz::FuzzCommands(data, size); }
