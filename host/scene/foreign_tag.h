// A tag whose plug-in is not registered, as the scene file stored it. The
// host cannot run it, but keeps it on its object and writes it back
// unchanged, as a host keeps what a missing plug-in left in a scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/handles.h"

namespace bvhost {

struct ForeignTag {
  // An In/Exclude entry inside `record`: the object it named, which it
  // follows (a deleted one is written as none).
  struct Link {
    size_t offset = 0;  // of the entry's Int32 in `record`
    WeakRef object;
  };

  int32_t type = 0;
  int32_t diskLevel = 0;
  // Its container and the plug-in's own values, byte for byte as read.
  std::string record;
  std::vector<Link> links;
  // Where it stands among its object's tags: after this many of them (and
  // after the kept tags before it in the object's list). The object keeps
  // it so as its tags come and go.
  size_t tagsBefore = 0;
};

}  // namespace bvhost
