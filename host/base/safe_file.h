// Writing a user's file so that a failure never destroys anything: the bytes
// go to a new file beside the target, which is flushed to the disk and only
// then renamed over the target (a new target is linked in directly). A
// target that is no regular file (a symbolic link, a FIFO, a device, a
// folder), that is read-only, or that has other names (hard links, which a
// new file would part from it) is refused before anything is written. On any
// failure the target and every other file stay as they were.
//
// The save never replaces what it did not check: a new target is linked in
// (a name another program took meanwhile is refused, never replaced), and an
// existing one is exchanged with the new file and checked again where it then
// lies (the same file as checked, of the kind the caller replaces) - or, where
// the system cannot exchange two names, checked again just before the rename.
// What was not checked is swapped back and the save refused. Two saves of
// one name at once (two programs, or threads) keep apart by a lock on the
// file each replaces: the second waits for the first to end (two seconds at
// most), then finds another file than it checked and refuses.
//
// The new file is anonymous while it is written where the system has such
// files (Linux), so that it vanishes with the process however that ends; it
// has a name (".<name>.bvsave-XXXXXX", never longer than the target's own
// may be) only for the moment between its link and the rename, or for the
// whole save elsewhere. On POSIX systems, a process killed by SIGINT, SIGTERM
// or SIGHUP while the name exists removes it first (also when the program's
// own handler, on a second signal, ends the process); one killed outright
// leaves it locked, and the next save of that name removes it - only a file
// this writer marked as its temporary (its access time, set from its device
// and inode), never another of that name. All of it happens in the folder as
// it was when the save began, whatever is renamed meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace bvhost {

struct FileWriteOptions {
  // Bytes the disk takes before it is full (< 0: no limit), to see a full
  // disk where none can be had.
  int64_t spaceLeft = -1;
  // A named temporary from the start, as on file systems without anonymous
  // files, to see that case where every file system has them.
  bool namedTemporary = false;
  // Which existing files may be replaced, told by their first bytes (at most
  // 4096); empty: any regular file. `replaceableKind` names them ("a scene
  // file") in the reason of a refusal.
  std::function<bool(const std::string& start)> replaceable;
  std::string replaceableKind;
  // Called once the new file is whole, just before it is put in place: a
  // test's chance to race the save at its most delicate moment.
  std::function<void()> beforeFinalStep;
};

// False, with *error saying why in the user's words ("it is a FIFO, not a
// regular file", "No space left on device", "its folder is not writable"),
// when the target was left as it was. The reason names no file: the caller
// names the user's one.
bool WriteFileWhole(const std::filesystem::path& target, const std::string& bytes, std::string* error,
                    const FileWriteOptions& options = {});

// A file the program made for a while (as the farm's copy of a scene):
// while the guard lives, a SIGINT, SIGTERM or SIGHUP that ends the process
// removes it first, as a save's own temporaries are (only while the name
// still names that file). The guard itself removes nothing.
class RemovedIfKilled {
 public:
  explicit RemovedIfKilled(const std::filesystem::path& file);
  ~RemovedIfKilled();
  RemovedIfKilled(const RemovedIfKilled&) = delete;
  RemovedIfKilled& operator=(const RemovedIfKilled&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace bvhost
