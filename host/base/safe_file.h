// Writing a user's file so that a failure never destroys anything: the bytes
// go to a new file of a unique name beside the target, which is flushed to
// the disk (it and its folder) and only then renamed over the target. A
// target that is no regular file (a symbolic link, a FIFO, a device, a
// folder) or that is read-only is refused before anything is written. On
// any failure the target and every other file stay as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace bvhost {

struct FileWriteOptions {
  // Bytes the disk takes before it is full (< 0: no limit), to see a full
  // disk where none can be had.
  int64_t spaceLeft = -1;
};

// False, with *error saying why in the user's words ("it is a FIFO, not a
// regular file", "No space left on device"), when the target was left as it
// was. The reason names no file: the caller names the user's one.
bool WriteFileWhole(const std::filesystem::path& target, const std::string& bytes, std::string* error,
                    const FileWriteOptions& options = {});

}  // namespace bvhost
