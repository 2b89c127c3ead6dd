/*
 * Turns a dylib's bytes into code that runs in this process. The bytes are first read and checked
 * into a MachOLibrary, and a Mapper, which lives for the length of the load, turns that plan into
 * memory. The order is fixed: Map sets the base that At relies on, Fix writes the pointers while
 * the segments are still writable, Protect makes code executable, and the initializers run last
 * because they need both. The image owns the reservation once Map has made it, so a load that
 * fails later releases it through the destructor.
 */
#include "plugin/macho_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin/macho_reader.h"

namespace bvhost {

namespace {

constexpr uint64_t kPointer = 8;

int Protection(uint32_t vmprot) {
  return ((vmprot & MachOLibrary::kRead) ? PROT_READ : 0) | ((vmprot & MachOLibrary::kWrite) ? PROT_WRITE : 0) |
         ((vmprot & MachOLibrary::kExecute) ? PROT_EXEC : 0);
}

// The mapping half: a library the reader described, placed in this process.
// Nothing of the file is trusted here that the reader did not check.
class Mapper {
 public:
  Mapper(const uint8_t* data, const MachOLibrary& library, uint64_t page)
      : data_(data), library_(library), page_(page) {}

  std::string fault;

  // Reserves the whole span, then copies each segment in, writable until the
  // fixups are done.
  bool Map(void** base, size_t* span) {
    *span = static_cast<size_t>(library_.high - library_.low);
    // PROT_NONE over the whole span keeps the segments at their linked distances and leaves any
    // gap between them inaccessible.
    void* at = mmap(nullptr, *span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return Fail(std::string("cannot reserve memory: ") + std::strerror(errno));
    *base = at;
    base_ = static_cast<uint8_t*>(at);
    for (const MachOSegmentPlan& s : library_.segments) {
      if (!s.vmsize) continue;
      uint8_t* to = At(s.vmaddr);
      if (mprotect(to, RoundUp(s.vmsize), PROT_READ | PROT_WRITE) != 0)
        return Fail("cannot map segment " + s.name + ": " + std::strerror(errno));
      // The reader has held filesize to vmsize; the bytes past it stay the zeros of the anonymous
      // mapping, which is what zero-filled sections need.
      std::memcpy(to, data_ + s.fileoff, s.filesize);
    }
    return true;
  }

  // Rebases, then bindings over them.
  void Fix() {
    // Linked addresses count from low, so with low 0x1000 a slot holding 0x3000 becomes base +
    // 0x2000, the place At gives for 0x3000.
    const uint64_t slide = reinterpret_cast<uintptr_t>(base_) - library_.low;
    for (size_t i = 0; i < library_.segments.size(); ++i) {
      const std::vector<MachOSlot>& slots = library_.slots[i];
      for (size_t k = 0; k < slots.size(); ++k) {
        if (!slots[k].rebased && !slots[k].import) continue;
        uint8_t* slot = At(library_.segments[i].vmaddr + k * kPointer);
        uint64_t value;
        std::memcpy(&value, slot, sizeof(value));
        // `import` is one more than an index into imports, 0 meaning none. A slot may carry both
        // marks; the import then replaces the rebased value.
        value = slots[k].import ? library_.imports[slots[k].import - 1u] : value + slide;
        std::memcpy(slot, &value, sizeof(value));
      }
    }
  }

  bool Protect(std::vector<MachOImage::Segment>* mapped) {
    for (const MachOSegmentPlan& s : library_.segments) {
      if (!s.vmsize) continue;
      uint8_t* at = At(s.vmaddr);
      const int protection = Protection(s.initprot);
      // Rounding the size up cannot reach the next segment, since the reader has each begin on a
      // page and none overlap.
      if (mprotect(at, RoundUp(s.vmsize), protection) != 0)
        return Fail("cannot protect segment " + s.name + ": " + std::strerror(errno));
      mapped->push_back({s.name, reinterpret_cast<uintptr_t>(at), static_cast<size_t>(RoundUp(s.vmsize)), protection});
    }
    return true;
  }

  // dyld calls each with (argc, argv, envp, apple, program variables); the
  // plug-in's need none of them.
  void RunInitializers() {
    using Initializer = void (*)(int, const char**, const char**, const char**, const void*);
    static const char* const kNoStrings[] = {nullptr};
    for (const uint64_t at : library_.initializers) {
      // The plan gives the slot's address, not the function's: the slot is read back here, after
      // Fix has rebased it.
      Initializer init;
      std::memcpy(&init, At(at), sizeof(init));
      init(0, const_cast<const char**>(kNoStrings), const_cast<const char**>(kNoStrings),
           const_cast<const char**>(kNoStrings), nullptr);
    }
  }

  uint8_t* At(uint64_t address) const { return base_ + (address - library_.low); }

 private:
  bool Fail(std::string why) {
    fault = std::move(why);
    return false;
  }
  uint64_t RoundUp(uint64_t v) const { return (v + page_ - 1) / page_ * page_; }

  const uint8_t* data_;
  const MachOLibrary& library_;
  uint64_t page_;
  uint8_t* base_ = nullptr;
};

}  // namespace

std::unique_ptr<MachOImage> MachOImage::Load(const uint8_t* data, size_t size, const std::string& name,
                                             std::string* error) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  MachOLibrary library;
  std::string fault;
  if (!ReadMachO(data, size, page, &library, &fault)) {
    if (error) *error = name + ": " + fault;
    return nullptr;
  }
  std::unique_ptr<MachOImage> image(new MachOImage());
  Mapper mapper(data, library, page);
  if (!mapper.Map(&image->base_, &image->span_)) {
    if (error) *error = name + ": " + mapper.fault;
    return nullptr;
  }
  mapper.Fix();
  if (!mapper.Protect(&image->segments_)) {
    if (error) *error = name + ": " + mapper.fault;
    return nullptr;
  }
  image->entry_ = mapper.At(library.entry);
  mapper.RunInitializers();
  return image;
}

MachOImage::~MachOImage() {
  if (base_) munmap(base_, span_);
}

}  // namespace bvhost
