// The reading half of the host's Mach-O loader: the file's bytes checked and
// turned into a plain description of what to map, with nothing mapped yet.
// It trusts no byte of the file: every offset and count is checked before
// use (all through one bounded reader, base/byte_reader.h), every loop over
// the file's tables ends within their bytes or the slots of the library's
// writable data, fixups go only into writable data (never into code), a lazy
// or non-lazy pointer that no binding fills is a refusal, and the entry point
// and every initializer must lie in a section of instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bvhost {

struct MachOSegmentPlan {
  std::string name;
  uint64_t vmaddr = 0, vmsize = 0, fileoff = 0, filesize = 0;
  uint32_t initprot = 0;  // VM_PROT_* bits
};

// What the fixups do to one 8-byte slot of writable data: rebased (the
// library's base added), and/or bound to imports[import - 1] (the binding
// written after the rebase).
struct MachOSlot {
  uint8_t rebased = 0;
  uint8_t import = 0;
};

struct MachOLibrary {
  static constexpr uint32_t kRead = 1, kWrite = 2, kExecute = 4;

  std::vector<MachOSegmentPlan> segments;  // in the file's order
  uint64_t low = 0, high = 0;              // the memory the segments take, whole pages
  // Per segment, per slot; empty for a segment that is not writable.
  std::vector<std::vector<MachOSlot>> slots;
  std::vector<uintptr_t> imports;  // the host's functions the bindings name
  uint64_t entry = 0;              // the address of _c4d_main
  // The initializer slots, in order; each holds a rebased address of code.
  std::vector<uint64_t> initializers;
};

// Reads the library whose file bytes are `data` for a host whose pages are
// `pageSize` bytes. False, and a message saying what is wrong, when the bytes
// are not an x86-64 Mach-O dylib this host can run.
bool ReadMachO(const uint8_t* data, size_t size, uint64_t pageSize, MachOLibrary* library, std::string* fault);

}  // namespace bvhost
