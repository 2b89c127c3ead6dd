// Host operations that can be told to refuse: set by tests and scripts, read
// by the function table and the scene files.
#pragma once

#include <cstdint>

namespace bvhost {

struct Faults {
  bool refuseParameterWrites = false;  // node_set_parameter answers 0, nothing changes
  bool refuseDescriptionRegistration = false;
  bool refusePluginRegistration = false;
  bool failDescriptionLoad = false;  // desc_load answers 0
  bool refuseTrackAlloc = false;     // track_alloc answers null
  bool refuseCurve = false;          // track_curve answers null
  bool refuseKeys = false;           // curve_add_key answers null
  // Values the plug-in may write through hf_write_int32 during one scene
  // save (all tags together) before writes fail; < 0: no limit.
  int64_t hyperFileWriteLimit = -1;
  // Bytes a saved file may take before the disk is full (ENOSPC); < 0: no
  // limit.
  int64_t diskSpaceLeft = -1;
  bool fullDisk = false;  // a script's switch: a few bytes left, then no space

  int64_t SpaceLeft() const { return fullDisk ? 16 : diskSpaceLeft; }
};

}  // namespace bvhost
