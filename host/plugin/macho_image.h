// A Mach-O x86-64 dynamic library placed in this process's memory the way the
// macOS loader places it, so that its own machine code runs in the Linux host:
// both systems call functions alike on x86-64. The file is first read and
// checked whole (macho_reader.h), nothing mapped; then each segment is mapped
// at one page-aligned base with its protections, every rebase applied, every
// import (lazy ones at once) bound to the host's own libSystem functions
// (libsystem.h), the initializers run, and _c4d_main found through the
// exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bvhost {

class MachOImage {
 public:
  struct Segment {
    std::string name;
    uintptr_t start = 0;  // where it lies in this process
    size_t size = 0;      // whole pages
    int protection = 0;   // PROT_READ | PROT_WRITE | PROT_EXEC as mapped
  };

  // Loads the library whose file bytes are `data` (read, not kept). nullptr,
  // and a message that begins with `name` and says what is wrong, when the
  // bytes are not an x86-64 Mach-O dylib this host can run.
  static std::unique_ptr<MachOImage> Load(const uint8_t* data, size_t size, const std::string& name,
                                          std::string* error);
  ~MachOImage();
  MachOImage(const MachOImage&) = delete;
  MachOImage& operator=(const MachOImage&) = delete;

  // The address of _c4d_main.
  void* entry() const { return entry_; }
  const std::vector<Segment>& segments() const { return segments_; }

 private:
  MachOImage() = default;

  void* base_ = nullptr;
  size_t span_ = 0;
  void* entry_ = nullptr;
  std::vector<Segment> segments_;
};

}  // namespace bvhost
