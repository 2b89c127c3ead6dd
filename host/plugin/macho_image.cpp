#include "plugin/macho_image.h"

#include <llvm/BinaryFormat/MachO.h>
#include <llvm/Object/MachO.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plugin/libsystem.h"

namespace bvhost {

namespace mo = llvm::MachO;
using llvm::object::MachOObjectFile;

namespace {

// Not named by LLVM 14: initializers given as 32-bit offsets, a newer form
// that the linker the plug-in is built with does not write.
constexpr uint32_t kInitFuncOffsets = 0x16;

// A segment larger than this is a damaged size, not a plug-in.
constexpr uint64_t kMaxSpan = uint64_t{1} << 30;

uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string CpuName(uint32_t cputype) {
  switch (cputype) {
    case mo::CPU_TYPE_X86: return "i386";
    case mo::CPU_TYPE_ARM: return "arm";
    case mo::CPU_TYPE_ARM64: return "arm64";
    case mo::CPU_TYPE_ARM64_32: return "arm64_32";
    case mo::CPU_TYPE_POWERPC: return "ppc";
    case mo::CPU_TYPE_POWERPC64: return "ppc64";
    default: return "CPU type " + Hex(cputype);
  }
}

std::string FileTypeName(uint32_t filetype) {
  switch (filetype) {
    case mo::MH_OBJECT: return "an object file";
    case mo::MH_EXECUTE: return "an executable";
    case mo::MH_BUNDLE: return "a bundle";
    case mo::MH_DYLINKER: return "a dynamic linker";
    case mo::MH_KEXT_BUNDLE: return "a kernel extension";
    default: return "file type " + Hex(filetype);
  }
}

int Protection(uint32_t vmprot) {
  return ((vmprot & mo::VM_PROT_READ) ? PROT_READ : 0) | ((vmprot & mo::VM_PROT_WRITE) ? PROT_WRITE : 0) |
         ((vmprot & mo::VM_PROT_EXECUTE) ? PROT_EXEC : 0);
}

std::string FixedName(const char (&name)[16]) { return std::string(name, strnlen(name, sizeof(name))); }

struct SegmentPlan {
  std::string name;
  uint64_t vmaddr, vmsize, fileoff, filesize;
  uint32_t initprot;
};

// The work of one load, which either completes or leaves a fault.
class Loader {
 public:
  Loader(const uint8_t* data, size_t size)
      : data_(data), size_(size), page_(static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) {}

  std::string fault;

  // The header's own fields, before LLVM, whose messages for a wrong file are
  // about its layout rather than what the file is.
  bool CheckHeader() {
    const uint32_t magic = ReadLE32(data_);
    if (magic == mo::FAT_CIGAM || magic == mo::FAT_MAGIC || magic == mo::FAT_CIGAM_64 || magic == mo::FAT_MAGIC_64)
      return Fail("a universal file of several libraries; the host loads a single x86-64 one");
    if (magic == mo::MH_MAGIC || magic == mo::MH_CIGAM) return Fail("a 32-bit Mach-O file, not an x86-64 one");
    if (magic == mo::MH_CIGAM_64) return Fail("a big-endian Mach-O file, not an x86-64 one");
    if (magic != mo::MH_MAGIC_64) return Fail("not a Mach-O file");
    if (size_ < sizeof(mo::mach_header_64)) return Fail("cut short within the Mach-O header");
    mo::mach_header_64 header;
    std::memcpy(&header, data_, sizeof(header));
    if (header.cputype != mo::CPU_TYPE_X86_64)
      return Fail("built for another processor (" + CpuName(header.cputype) + "), not x86-64");
    if (header.filetype != mo::MH_DYLIB) return Fail(FileTypeName(header.filetype) + ", not a dynamic library");
    return true;
  }

  bool Parse(const std::string& name) {
    const llvm::MemoryBufferRef buffer(llvm::StringRef(reinterpret_cast<const char*>(data_), size_), name);
    auto object = llvm::object::ObjectFile::createMachOObjectFile(buffer);
    if (!object) return Fail("not a well-formed Mach-O file: " + llvm::toString(object.takeError()));
    object_ = std::move(*object);
    return true;
  }

  bool ReadLoadCommands() {
    for (const MachOObjectFile::LoadCommandInfo& lc : object_->load_commands()) {
      switch (lc.C.cmd) {
        case mo::LC_SEGMENT_64: {
          const mo::segment_command_64 s = object_->getSegment64LoadCommand(lc);
          segments_.push_back({FixedName(s.segname), s.vmaddr, s.vmsize, s.fileoff, s.filesize, s.initprot});
          for (unsigned i = 0; i < s.nsects; ++i) {
            const mo::section_64 section = object_->getSection64(lc, i);
            const uint32_t type = section.flags & mo::SECTION_TYPE;
            if (type == mo::S_MOD_INIT_FUNC_POINTERS) initializers_.push_back(section);
            if (type == kInitFuncOffsets) return Fail("initializers given as offsets, which the host does not run");
            if (type == mo::S_THREAD_LOCAL_VARIABLES)
              return Fail("thread-local variables, which the host does not set up");
          }
          break;
        }
        case mo::LC_LOAD_DYLIB:
        case mo::LC_LOAD_WEAK_DYLIB:
        case mo::LC_REEXPORT_DYLIB:
        case mo::LC_LAZY_LOAD_DYLIB:
        case mo::LC_LOAD_UPWARD_DYLIB: {
          // LLVM has checked that the name lies within the command.
          const mo::dylib_command d = object_->getDylibIDLoadCommand(lc);
          const char* text = lc.Ptr + d.dylib.name;
          dylibs_.emplace_back(text, strnlen(text, d.cmdsize - d.dylib.name));
          break;
        }
        case mo::LC_DYLD_CHAINED_FIXUPS:
        case mo::LC_DYLD_EXPORTS_TRIE:
          return Fail("chained fixups, which the host does not read (link it for macOS 10.9 to 10.15)");
        default: break;
      }
    }
    for (const std::string& d : dylibs_)
      if (d != "/usr/lib/libSystem.B.dylib")
        return Fail("needs " + d + "; the host provides only functions of /usr/lib/libSystem.B.dylib");
    return true;
  }

  // Each segment within the file, page-aligned, apart from every other one.
  bool CheckSegments() {
    if (segments_.empty()) return Fail("no segments");
    for (size_t i = 0; i < segments_.size(); ++i) {
      const SegmentPlan& s = segments_[i];
      if (s.fileoff > size_ || s.filesize > size_ - s.fileoff)
        return Fail("segment " + s.name + " lies outside the file (bytes " + Hex(s.fileoff) + " to " +
                    Hex(s.fileoff + s.filesize) + " of " + Hex(size_) + ")");
      if (s.filesize > s.vmsize) return Fail("segment " + s.name + " holds more of the file than its memory size");
      if (s.vmaddr % page_ != 0) return Fail("segment " + s.name + " does not begin on a page");
      if (s.vmsize > kMaxSpan || s.vmaddr > kMaxSpan)
        return Fail("segment " + s.name + " is too large to be a plug-in's");
      for (size_t j = 0; j < i; ++j) {
        const SegmentPlan& t = segments_[j];
        if (s.vmsize && t.vmsize && s.vmaddr < t.vmaddr + t.vmsize && t.vmaddr < s.vmaddr + s.vmsize)
          return Fail("segments " + t.name + " and " + s.name + " overlap in memory");
        if (s.filesize && t.filesize && s.fileoff < t.fileoff + t.filesize && t.fileoff < s.fileoff + s.filesize)
          return Fail("segments " + t.name + " and " + s.name + " overlap in the file");
      }
      if (s.fileoff == 0 && s.filesize != 0) header_ = s.vmaddr;
    }
    if (header_ == kNone) return Fail("no segment holds the Mach-O header");
    low_ = kNone;
    high_ = 0;
    for (const SegmentPlan& s : segments_) {
      if (!s.vmsize) continue;
      low_ = std::min(low_, s.vmaddr);
      high_ = std::max(high_, RoundUp(s.vmaddr + s.vmsize));
    }
    if (high_ - low_ > kMaxSpan) return Fail("segments spread too far apart to be a plug-in's");
    return true;
  }

  // Reserves the whole span, then copies each segment in, writable until the
  // fixups are done.
  bool Map(void** base, size_t* span) {
    *span = static_cast<size_t>(high_ - low_);
    void* at = mmap(nullptr, *span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return Fail(std::string("cannot reserve memory: ") + std::strerror(errno));
    *base = at;
    base_ = static_cast<uint8_t*>(at);
    for (const SegmentPlan& s : segments_) {
      if (!s.vmsize) continue;
      uint8_t* to = base_ + (s.vmaddr - low_);
      if (mprotect(to, RoundUp(s.vmsize), PROT_READ | PROT_WRITE) != 0)
        return Fail("cannot map segment " + s.name + ": " + std::strerror(errno));
      std::memcpy(to, data_ + s.fileoff, s.filesize);
    }
    return true;
  }

  bool Rebase() {
    const uint64_t slide = reinterpret_cast<uintptr_t>(base_) - low_;
    llvm::Error error = llvm::Error::success();
    for (const llvm::object::MachORebaseEntry& r : object_->rebaseTable(error)) {
      if (r.typeName() != "pointer") {
        fault = "a rebase of kind '" + r.typeName().str() + "' at " + Hex(r.address()) + ", not of a pointer";
        break;
      }
      uint8_t* at = Slot(r.address());
      if (!at) {
        fault = "a rebase at " + Hex(r.address()) + ", outside every segment";
        break;
      }
      uint64_t value;
      std::memcpy(&value, at, sizeof(value));
      value += slide;
      std::memcpy(at, &value, sizeof(value));
    }
    if (error) return Fail("damaged rebase information: " + llvm::toString(std::move(error)));
    return fault.empty();
  }

  // Regular and lazy bindings alike, all now. Weak bindings coalesce a symbol
  // with other images' definitions of it; there are none here, so the
  // library's own stand, as they already do.
  bool Bind() {
    llvm::Error error = llvm::Error::success();
    for (const llvm::object::MachOBindEntry& b : object_->bindTable(error))
      if (!BindOne(b, false)) break;
    if (error) return Fail("damaged binding information: " + llvm::toString(std::move(error)));
    if (!fault.empty()) return false;
    for (const llvm::object::MachOBindEntry& b : object_->lazyBindTable(error))
      if (!BindOne(b, true)) break;
    if (error) return Fail("damaged lazy binding information: " + llvm::toString(std::move(error)));
    return fault.empty();
  }

  bool Protect(std::vector<MachOImage::Segment>* mapped) {
    for (const SegmentPlan& s : segments_) {
      if (!s.vmsize) continue;
      uint8_t* at = base_ + (s.vmaddr - low_);
      const int protection = Protection(s.initprot);
      if (mprotect(at, RoundUp(s.vmsize), protection) != 0)
        return Fail("cannot protect segment " + s.name + ": " + std::strerror(errno));
      mapped->push_back({s.name, reinterpret_cast<uintptr_t>(at), static_cast<size_t>(RoundUp(s.vmsize)), protection});
    }
    return true;
  }

  bool FindEntry(void** entry) {
    llvm::Error error = llvm::Error::success();
    bool found = false;
    uint64_t flags = 0, offset = 0;
    for (const llvm::object::ExportEntry& e : object_->exports(error)) {
      if (e.name() != "_c4d_main") continue;
      found = true;
      flags = e.flags();
      offset = e.address();
    }
    if (error) return Fail("damaged export information: " + llvm::toString(std::move(error)));
    if (!found) return Fail("exports no _c4d_main");
    if ((flags & mo::EXPORT_SYMBOL_FLAGS_KIND_MASK) != mo::EXPORT_SYMBOL_FLAGS_KIND_REGULAR ||
        (flags & (mo::EXPORT_SYMBOL_FLAGS_REEXPORT | mo::EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)))
      return Fail("_c4d_main is not exported as a plain function");
    // Export addresses count from the Mach-O header.
    if (offset > kMaxSpan || !InCode(header_ + offset)) return Fail("_c4d_main lies outside the library's code");
    *entry = base_ + (header_ + offset - low_);
    return true;
  }

  // dyld calls each with (argc, argv, envp, apple, program variables); the
  // plug-in's need none of them.
  bool RunInitializers() {
    using Initializer = void (*)(int, const char**, const char**, const char**, const void*);
    static const char* const kNoStrings[] = {nullptr};
    for (const mo::section_64& s : initializers_) {
      for (uint64_t at = s.addr; at + sizeof(uint64_t) <= s.addr + s.size; at += sizeof(uint64_t)) {
        const uint8_t* slot = Slot(at);
        if (!slot) return Fail("an initializer pointer outside every segment");
        uintptr_t target;
        std::memcpy(&target, slot, sizeof(target));
        const uintptr_t base = reinterpret_cast<uintptr_t>(base_);
        if (target < base || !InCode(target - base + low_)) return Fail("an initializer outside the library's code");
        Initializer init;
        std::memcpy(&init, &target, sizeof(init));
        init(0, const_cast<const char**>(kNoStrings), const_cast<const char**>(kNoStrings),
             const_cast<const char**>(kNoStrings), nullptr);
      }
    }
    return true;
  }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};

  bool Fail(std::string why) {
    fault = std::move(why);
    return false;
  }

  uint64_t RoundUp(uint64_t v) const { return (v + page_ - 1) / page_ * page_; }

  // Where an 8-byte slot at a library address lies, if wholly in a segment.
  uint8_t* Slot(uint64_t address) const {
    for (const SegmentPlan& s : segments_)
      if (address >= s.vmaddr && address - s.vmaddr <= s.vmsize && s.vmsize - (address - s.vmaddr) >= 8)
        return base_ + (address - low_);
    return nullptr;
  }

  bool InCode(uint64_t address) const {
    for (const SegmentPlan& s : segments_)
      if ((s.initprot & mo::VM_PROT_EXECUTE) && address >= s.vmaddr && address - s.vmaddr < s.vmsize) return true;
    return false;
  }

  // Lazy bindings are of pointers without saying so.
  bool BindOne(const llvm::object::MachOBindEntry& b, bool lazy) {
    const std::string symbol = b.symbolName().str();
    if (!lazy && b.typeName() != "pointer")
      return Fail("binds " + symbol + " as '" + b.typeName().str() + "', not as a pointer");
    // Ordinals count the libraries it loads from 1; all are libSystem.
    if (b.ordinal() <= 0 || static_cast<size_t>(b.ordinal()) > dylibs_.size())
      return Fail("imports " + symbol + " from no library it names (ordinal " + std::to_string(b.ordinal()) + ")");
    const uintptr_t function = LibSystemFunction(symbol);
    if (!function)
      return Fail("imports " + symbol + ", which the host does not provide (only " + LibSystemFunctionNames() + ")");
    uint8_t* at = Slot(b.address());
    if (!at) return Fail("binds " + symbol + " at " + Hex(b.address()) + ", outside every segment");
    const uint64_t value = function + static_cast<uint64_t>(b.addend());
    std::memcpy(at, &value, sizeof(value));
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  uint64_t page_;
  std::unique_ptr<MachOObjectFile> object_;
  std::vector<SegmentPlan> segments_;
  std::vector<mo::section_64> initializers_;
  std::vector<std::string> dylibs_;
  uint64_t header_ = kNone, low_ = 0, high_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace

std::unique_ptr<MachOImage> MachOImage::Load(const uint8_t* data, size_t size, const std::string& name,
                                             std::string* error) {
  std::unique_ptr<MachOImage> image(new MachOImage());
  Loader loader(data, size);
  const bool ok = size >= 4 && loader.CheckHeader() && loader.Parse(name) && loader.ReadLoadCommands() &&
                  loader.CheckSegments() && loader.Map(&image->base_, &image->span_) && loader.Rebase() &&
                  loader.Bind() && loader.Protect(&image->segments_) && loader.FindEntry(&image->entry_) &&
                  loader.RunInitializers();
  if (ok) return image;
  if (error) *error = name + ": " + (loader.fault.empty() ? "not a Mach-O file" : loader.fault);
  return nullptr;
}

MachOImage::~MachOImage() {
  if (base_) munmap(base_, span_);
}

}  // namespace bvhost
