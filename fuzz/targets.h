// The fuzz targets, as plain functions: libFuzzer's entry points call them,
// and so does the replay of the regression corpus in every build. Each input
// runs against one host that stays booted for the whole process; a finding
// prints what it saw and aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bvfuzz {

// A tag's scene record (the input read as Int32 values) handed to the
// plug-in's read, then the tag used; everything compared with the model.
int FuzzRead(const uint8_t* data, size_t size);
// The input as a scene file, loaded, evaluated, saved and loaded again.
int FuzzScene(const uint8_t* data, size_t size);
// The input as a stream of user actions, compared with the model.
int FuzzCommands(const uint8_t* data, size_t size);

// The target of that name ("read", "scene", "commands"), or null.
using Target = int (*)(const uint8_t*, size_t);
Target FindTarget(const std::string& name);

}  // namespace bvfuzz
