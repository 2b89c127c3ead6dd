// What a scene may hold, whether a script makes it or a file brings it: the
// host tool refuses a command that breaks these, a scene load refuses a file
// that does, and a save refuses to write one.
#pragma once

#include <cstdint>
#include <string>

#include "bv_host_api.h"

namespace bvhost {

enum class NameProblem { kNone, kEmpty, kHash, kNul };
// Object names are non-empty and hold no '#' (it addresses tags, as in
// Cube#2) and no NUL (the plug-in sees names as C strings). Unique within
// their document besides.
NameProblem CheckObjectName(const std::string& name);

// A frame rate is a whole number of frames a second above 0.
inline bool ValidFrameRate(int32_t fps) { return fps > 0; }

// A time has a finite numerator and a finite denominator other than 0.
bool ValidTime(const BvTime& t);

}  // namespace bvhost
