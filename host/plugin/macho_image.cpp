/*
 * Loads an x86-64 Mach-O dynamic library from bytes in memory, doing itself what dyld would do.
 * Loader's steps check the file, copy its segments into one reserved span, fix up the pointers,
 * set the page protections, find _c4d_main and run the initializers. They must run in the order
 * Load calls them, because each relies on what the earlier ones checked or filled in; the first to
 * fail ends the load with its reason in fault. Addresses in the file count from low_, so a library
 * address a lies in memory at base_ + (a - low_). The MachOImage holds the span and unmaps it,
 * after a failed load too.
 */
#include "plugin/macho_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "plugin/libsystem.h"

namespace bvhost {

namespace {

// The format's own numbers, as the macOS headers name them.
constexpr uint32_t MH_MAGIC = 0xfeedface, MH_CIGAM = 0xcefaedfe, MH_MAGIC_64 = 0xfeedfacf, MH_CIGAM_64 = 0xcffaedfe;
// Universal headers are stored big-endian, so Get32 reads the bytes ca fe ba be as FAT_CIGAM;
// CheckHeader accepts either spelling.
constexpr uint32_t FAT_MAGIC = 0xcafebabe, FAT_CIGAM = 0xbebafeca, FAT_MAGIC_64 = 0xcafebabf, FAT_CIGAM_64 = 0xbfbafeca;
constexpr uint32_t CPU_TYPE_X86 = 7, CPU_TYPE_X86_64 = 0x01000007, CPU_TYPE_ARM = 12, CPU_TYPE_ARM64 = 0x0100000c,
                   CPU_TYPE_ARM64_32 = 0x0200000c, CPU_TYPE_POWERPC = 18, CPU_TYPE_POWERPC64 = 0x01000012;
constexpr uint32_t MH_OBJECT = 1, MH_EXECUTE = 2, MH_DYLIB = 6, MH_DYLINKER = 7, MH_BUNDLE = 8, MH_KEXT_BUNDLE = 11;

// Marks a command that a loader must understand; ReadLoadCommand refuses an unknown one that
// carries this bit.
constexpr uint32_t LC_REQ_DYLD = 0x80000000;
constexpr uint32_t LC_SEGMENT_64 = 0x19, LC_LOAD_DYLIB = 0xc, LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_DYLD,
                   LC_REEXPORT_DYLIB = 0x1f | LC_REQ_DYLD, LC_LAZY_LOAD_DYLIB = 0x20,
                   LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_DYLD, LC_RPATH = 0x1c | LC_REQ_DYLD, LC_DYLD_INFO = 0x22,
                   LC_DYLD_INFO_ONLY = 0x22 | LC_REQ_DYLD, LC_DYLD_EXPORTS_TRIE = 0x33 | LC_REQ_DYLD,
                   LC_DYLD_CHAINED_FIXUPS = 0x34 | LC_REQ_DYLD;

constexpr uint32_t VM_PROT_READ = 1, VM_PROT_WRITE = 2, VM_PROT_EXECUTE = 4;

// The type is the low byte of a section's flags; the attribute bits above it are masked away
// before comparing.
constexpr uint32_t SECTION_TYPE = 0xff, S_NON_LAZY_SYMBOL_POINTERS = 0x6, S_LAZY_SYMBOL_POINTERS = 0x7,
                   S_MOD_INIT_FUNC_POINTERS = 0x9, S_LAZY_DYLIB_SYMBOL_POINTERS = 0x10, S_THREAD_LOCAL_VARIABLES = 0x13,
                   S_INIT_FUNC_OFFSETS = 0x16;

constexpr uint8_t REBASE_TYPE_POINTER = 1, BIND_TYPE_POINTER = 1;
// An opcode byte holds the operation in its high four bits and a small operand in its low four:
// 0x52 is DO_REBASE_IMM_TIMES with 2.
constexpr uint8_t OPCODE_MASK = 0xf0, IMMEDIATE_MASK = 0x0f;
constexpr uint8_t REBASE_OPCODE_DONE = 0x00, REBASE_OPCODE_SET_TYPE_IMM = 0x10,
                  REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x20, REBASE_OPCODE_ADD_ADDR_ULEB = 0x30,
                  REBASE_OPCODE_ADD_ADDR_IMM_SCALED = 0x40, REBASE_OPCODE_DO_REBASE_IMM_TIMES = 0x50,
                  REBASE_OPCODE_DO_REBASE_ULEB_TIMES = 0x60, REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB = 0x70,
                  REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB = 0x80;
constexpr uint8_t BIND_OPCODE_DONE = 0x00, BIND_OPCODE_SET_DYLIB_ORDINAL_IMM = 0x10,
                  BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB = 0x20, BIND_OPCODE_SET_DYLIB_SPECIAL_IMM = 0x30,
                  BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM = 0x40, BIND_OPCODE_SET_TYPE_IMM = 0x50,
                  BIND_OPCODE_SET_ADDEND_SLEB = 0x60, BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x70,
                  BIND_OPCODE_ADD_ADDR_ULEB = 0x80, BIND_OPCODE_DO_BIND = 0x90,
                  BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB = 0xa0, BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED = 0xb0,
                  BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB = 0xc0;
constexpr uint64_t EXPORT_SYMBOL_FLAGS_KIND_MASK = 0x03, EXPORT_SYMBOL_FLAGS_KIND_REGULAR = 0x00,
                   EXPORT_SYMBOL_FLAGS_REEXPORT = 0x08, EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER = 0x10;

// Sizes in the file of the structures' fixed parts. Fields are read at byte offsets within them,
// so these are also the least sizes to check for before reading.
constexpr size_t kHeaderSize = 32, kSegmentSize = 72, kSectionSize = 80, kDylibSize = 24, kDyldInfoSize = 48;
constexpr uint64_t kPointer = 8;

// A plug-in is some tens of kilobytes; a span beyond this is a damaged size.
constexpr uint64_t kMaxSpan = uint64_t{64} << 20;
// Symbols number their section in one byte; segments are fewer still. A
// plug-in has some fifteen load commands.
constexpr size_t kMaxSections = 255, kMaxSegments = 255, kMaxLoadCommands = 4096;

// Put together byte by byte, so neither the alignment of p nor the machine's byte order matters:
// cf fa ed fe gives 0xfeedfacf.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t Get64(const uint8_t* p) { return uint64_t{Get32(p)} | uint64_t{Get32(p + 4)} << 32; }

std::string Hex(uint64_t v) {
  // The longest text is "0x", 16 digits and the NUL, 19 characters.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string CpuName(uint32_t cputype) {
  switch (cputype) {
    case CPU_TYPE_X86: return "i386";
    case CPU_TYPE_ARM: return "arm";
    case CPU_TYPE_ARM64: return "arm64";
    case CPU_TYPE_ARM64_32: return "arm64_32";
    case CPU_TYPE_POWERPC: return "ppc";
    case CPU_TYPE_POWERPC64: return "ppc64";
    default: return "CPU type " + Hex(cputype);
  }
}

std::string FileTypeName(uint32_t filetype) {
  switch (filetype) {
    case MH_OBJECT: return "an object file";
    case MH_EXECUTE: return "an executable";
    case MH_BUNDLE: return "a bundle";
    case MH_DYLINKER: return "a dynamic linker";
    case MH_KEXT_BUNDLE: return "a kernel extension";
    default: return "file type " + Hex(filetype);
  }
}

int Protection(uint32_t vmprot) {
  // Translated bit by bit, so nothing depends on the two systems numbering their protections
  // alike.
  return ((vmprot & VM_PROT_READ) ? PROT_READ : 0) | ((vmprot & VM_PROT_WRITE) ? PROT_WRITE : 0) |
         ((vmprot & VM_PROT_EXECUTE) ? PROT_EXEC : 0);
}

std::string FixedName(const uint8_t* name) {
  const char* text = reinterpret_cast<const char*>(name);
  // A name that fills all 16 bytes has no NUL after it, so the length must be bounded.
  return std::string(text, strnlen(text, 16));
}

// Bytes of one table of the dyld information, read front to back. Every read
// is checked against the end; a failed one leaves the stream failed.
class OpcodeStream {
 public:
  OpcodeStream(const uint8_t* begin, const uint8_t* end) : at_(begin), end_(end) {}

  bool AtEnd() const { return at_ >= end_; }
  size_t Left() const { return static_cast<size_t>(end_ - at_); }
  uint8_t Byte() { return *at_++; }  // only when !AtEnd()

  // Takes seven bits from each byte, lowest group first, as long as the top bit is set: e5 8e 26
  // is 0x65 + (0x0e << 7) + (0x26 << 14) = 624485. The output is written only on success.
  bool Uleb(uint64_t* value) {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (AtEnd()) return false;
      const uint8_t b = Byte();
      const uint64_t bits = b & 0x7f;
      // The tenth byte comes at shift 63, where a single bit is left, so it may hold only 0 or 1.
      // An eleventh is refused even if zero; testing shift >= 64 first keeps the other shifts
      // defined.
      if (shift >= 64 || (shift > 57 && bits >> (64 - shift) != 0)) return false;  // beyond 64 bits
      v |= bits << shift;
      if (!(b & 0x80)) break;
    }
    *value = v;
    return true;
  }

  bool Sleb(int64_t* value) {
    uint64_t v = 0;
    unsigned shift = 0;
    uint8_t b = 0;
    do {
      // Ends the number after ten bytes at most and keeps the shift below the width of v.
      if (AtEnd() || shift >= 64) return false;
      b = Byte();
      v |= uint64_t{b & 0x7fu} << shift;
      shift += 7;
    } while (b & 0x80);
    // Bit 6 of the last byte is the sign and is spread over the bits not yet filled: the single
    // byte 0x7f gives -1, while 0x3f stays 63.
    if (shift < 64 && (b & 0x40)) v |= ~uint64_t{0} << shift;
    // Copies the bit pattern, so a negative value needs no conversion from an out-of-range
    // unsigned one.
    std::memcpy(value, &v, sizeof(v));
    return true;
  }

  // A NUL-terminated string, the NUL within the table.
  bool CString(std::string_view* text) {
    // With nothing left, the search covers zero bytes and finds no NUL. The view handed out points
    // into the file's bytes and is valid only as long as they are.
    const void* nul = std::memchr(at_, 0, Left());
    if (!nul) return false;
    const uint8_t* stop = static_cast<const uint8_t*>(nul);
    *text = std::string_view(reinterpret_cast<const char*>(at_), static_cast<size_t>(stop - at_));
    at_ = stop + 1;
    return true;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// A section as its segment's load command gives it. addr is a library address, not one in memory,
// and type is already masked with SECTION_TYPE.
struct SectionPlan {
  std::string name;
  uint64_t addr, size;
  uint32_t type;
};

// The vm fields say where the segment lies in the library's address space, the file fields which
// bytes fill it. Memory beyond filesize stays zero.
struct SegmentPlan {
  std::string name;
  uint64_t vmaddr, vmsize, fileoff, filesize;
  uint32_t initprot;
  std::vector<SectionPlan> sections;
};

// [offset, offset + size) of one table of the dyld information.
struct Table {
  // The zeros stand for a table the file does not give: its stream is at its end from the start,
  // so the fixup loops do nothing.
  uint32_t offset = 0, size = 0;
};

// What the fixups did to one pointer slot of writable data.
enum SlotMark : uint8_t { kRebased = 1, kBound = 2, kBoundToBinder = 4 };

// What the stub helper jumps to, held in a non-lazy pointer; a lazy pointer
// bound to it would abort its first call.
constexpr std::string_view kStubBinder = "dyld_stub_binder";

// The work of one load, which either completes or leaves a fault. Every count
// and offset read from the file is checked before it is used, and every loop
// over the file's tables ends within their bytes or the pointer slots of the
// library's writable data, whatever the bytes say.
class Loader {
 public:
  // Keeps a pointer to the bytes without copying them, so they must outlive the Loader.
  Loader(const uint8_t* data, size_t size)
      : data_(data), size_(size), page_(static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) {}

  // Why the load failed, without the library's name, which Load puts in front.
  std::string fault;

  bool CheckHeader() {
    // Only the magic is needed to name the kind of file, so the full header's length is checked
    // later and a short file of a wrong kind still gets the fitting message.
    if (size_ < 4) return Fail("not a Mach-O file");
    const uint32_t magic = Get32(data_);
    if (magic == FAT_CIGAM || magic == FAT_MAGIC || magic == FAT_CIGAM_64 || magic == FAT_MAGIC_64)
      return Fail("a universal file of several libraries; the host loads a single x86-64 one");
    if (magic == MH_MAGIC || magic == MH_CIGAM) return Fail("a 32-bit Mach-O file, not an x86-64 one");
    if (magic == MH_CIGAM_64) return Fail("a big-endian Mach-O file, not an x86-64 one");
    if (magic != MH_MAGIC_64) return Fail("not a Mach-O file");
    // From here on the header's 32 bytes can be read without further checks, in ReadLoadCommands
    // as well.
    if (size_ < kHeaderSize) return Fail("cut short within the Mach-O header");
    const uint32_t cputype = Get32(data_ + 4);
    const uint32_t filetype = Get32(data_ + 12);
    if (cputype != CPU_TYPE_X86_64) return Fail("built for another processor (" + CpuName(cputype) + "), not x86-64");
    if (filetype != MH_DYLIB) return Fail(FileTypeName(filetype) + ", not a dynamic library");
    return true;
  }

  bool ReadLoadCommands() {
    const uint32_t count = Get32(data_ + 16);
    const uint32_t bytes = Get32(data_ + 20);
    // The subtraction cannot wrap, as CheckHeader has made sure of 32 bytes.
    if (bytes > size_ - kHeaderSize) return Fail("the load commands run past the end of the file");
    if (count > kMaxLoadCommands) return Fail(std::to_string(count) + " load commands, more than a library has");
    const uint8_t* const end = data_ + kHeaderSize + bytes;
    const uint8_t* at = data_ + kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
      // Builds the command's name only when a fault needs it.
      const auto which = [i] { return "load command " + std::to_string(i); };
      // The command's number and size take 8 bytes and must be there before either is read.
      if (end - at < 8) return Fail(which() + " lies past the end of the load commands");
      const uint32_t cmd = Get32(at);
      // The least size of 8 makes the loop move on with each command, and the upper bound keeps
      // the next one within the table.
      const uint32_t cmdsize = Get32(at + 4);
      if (cmdsize < 8 || cmdsize % 8 != 0 || cmdsize > static_cast<size_t>(end - at))
        return Fail(which() + " has a size of " + std::to_string(cmdsize) + " bytes, which does not fit");
      if (!ReadLoadCommand(cmd, at, cmdsize, which)) return false;
      at += cmdsize;
    }
    // Done after all commands are read. As each library left in the list is libSystem, BindTable
    // need not tell one ordinal from another.
    for (const std::string& d : dylibs_)
      if (d != "/usr/lib/libSystem.B.dylib")
        return Fail("needs " + d + "; the host provides only functions of /usr/lib/libSystem.B.dylib");
    return true;
  }

  // Each segment within the file, page-aligned, apart from every other one;
  // each section within its segment.
  bool CheckSegments() {
    if (segments_.empty()) return Fail("no segments");
    for (size_t i = 0; i < segments_.size(); ++i) {
      const SegmentPlan& s = segments_[i];
      // Compared by subtraction because the sum could wrap: offset 0x10 with size 2^64 - 8 adds up
      // to 8 and would seem to fit.
      if (s.fileoff > size_ || s.filesize > size_ - s.fileoff)
        return Fail("segment " + s.name + " lies outside the file (bytes " + Hex(s.fileoff) + " to " +
                    Hex(s.fileoff + s.filesize) + " of " + Hex(size_) + ")");
      // Map copies filesize bytes into room for vmsize, so this bound keeps the copy within the
      // segment.
      if (s.filesize > s.vmsize) return Fail("segment " + s.name + " holds more of the file than its memory size");
      // Protections apply to whole pages, so each segment needs pages of its own.
      if (s.vmaddr % page_ != 0) return Fail("segment " + s.name + " does not begin on a page");
      // With both values at most 64 MiB, the sums of address and size below cannot wrap.
      if (s.vmsize > kMaxSpan || s.vmaddr > kMaxSpan)
        return Fail("segment " + s.name + " is too large to be a plug-in's");
      // Code that can be written is what a damaged file turns into a crash.
      if ((s.initprot & VM_PROT_WRITE) && (s.initprot & VM_PROT_EXECUTE))
        return Fail("segment " + s.name + " is both writable and executable");
      // Each pair is compared once, with the earlier segment already checked. The ranges are half
      // open, so 0 to 0x1000 and 0x1000 to 0x2000 do not overlap; empty ones are left out.
      for (size_t j = 0; j < i; ++j) {
        const SegmentPlan& t = segments_[j];
        if (s.vmsize && t.vmsize && s.vmaddr < t.vmaddr + t.vmsize && t.vmaddr < s.vmaddr + s.vmsize)
          return Fail("segments " + t.name + " and " + s.name + " overlap in memory");
        if (s.filesize && t.filesize && s.fileoff < t.fileoff + t.filesize && t.fileoff < s.fileoff + s.filesize)
          return Fail("segments " + t.name + " and " + s.name + " overlap in the file");
      }
      // The section's distance from the segment's start is taken only once addr is known not to
      // lie below it, so no subtraction wraps.
      for (const SectionPlan& c : s.sections)
        if (c.addr < s.vmaddr || c.addr - s.vmaddr > s.vmsize || c.size > s.vmsize - (c.addr - s.vmaddr))
          return Fail("section " + c.name + " lies outside its segment " + s.name);
      // The header is at the start of the file, so the segment that maps offset 0 holds it.
      // FindEntry counts export addresses from here.
      if (s.fileoff == 0 && s.filesize != 0) header_ = s.vmaddr;
    }
    // Sections apart too: a section's type says what its slots are.
    std::vector<const SectionPlan*> sections;
    // Empty sections are left out, since they take no bytes that another could overlap.
    for (const SegmentPlan& s : segments_)
      for (const SectionPlan& c : s.sections)
        if (c.size) sections.push_back(&c);
    // Once sorted by address, only neighbours need comparing: a section of 0x20 bytes at 0x1000
    // followed by one at 0x1010 is caught because 0x10 < 0x20.
    std::sort(sections.begin(), sections.end(),
              [](const SectionPlan* a, const SectionPlan* b) { return a->addr < b->addr; });
    for (size_t i = 1; i < sections.size(); ++i)
      if (sections[i]->addr - sections[i - 1]->addr < sections[i - 1]->size)
        return Fail("sections " + sections[i - 1]->name + " and " + sections[i]->name + " overlap");
    if (header_ == kNone) return Fail("no segment holds the Mach-O header");
    // The largest value serves as the start of the minimum and, if it is still there afterwards,
    // as the sign that all segments are empty.
    low_ = kNone;
    high_ = 0;
    for (const SegmentPlan& s : segments_) {
      if (!s.vmsize) continue;
      low_ = std::min(low_, s.vmaddr);
      // With 4096-byte pages an end at 0x4a10 becomes 0x5000. Segments begin on pages, so the
      // rounded end does not reach into the next one.
      high_ = std::max(high_, RoundUp(s.vmaddr + s.vmsize));
    }
    if (low_ == kNone) return Fail("no segment takes memory");
    // The whole span is reserved in one piece, gaps included, so the distance between segments is
    // bounded as well as their sizes.
    if (high_ - low_ > kMaxSpan) return Fail("segments spread too far apart to be a plug-in's");
    // After this the streams and the trie walk can form pointers into the tables without checking
    // the tables' bounds again.
    for (const Table* t : {&rebase_, &bind_, &lazyBind_, &exports_})
      if (t->offset > size_ || t->size > size_ - t->offset)
        return Fail("the dyld information lies outside the file (bytes " + Hex(t->offset) + " to " +
                    Hex(uint64_t{t->offset} + t->size) + " of " + Hex(size_) + ")");
    marks_.resize(segments_.size());
    // One mark for each whole 8-byte slot, so a segment of 0x1000 bytes gets 512. A shorter rest
    // at the end has no mark, and Fixup refuses it as past the end.
    for (size_t i = 0; i < segments_.size(); ++i)
      if (segments_[i].initprot & VM_PROT_WRITE) marks_[i].assign(segments_[i].vmsize / kPointer, 0);
    return true;
  }

  // Reserves the whole span, then copies each segment in, writable until the
  // fixups are done.
  bool Map(void** base, size_t* span) {
    *span = static_cast<size_t>(high_ - low_);
    // The pages start without access, so touching a gap between segments faults. Being anonymous,
    // they read as zeros once opened, which Map relies on for memory the file does not fill.
    void* at = mmap(nullptr, *span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return Fail(std::string("cannot reserve memory: ") + std::strerror(errno));
    *base = at;
    // The caller's pointer is set by now, so the image's destructor unmaps the span if a later
    // step fails.
    base_ = static_cast<uint8_t*>(at);
    for (const SegmentPlan& s : segments_) {
      if (!s.vmsize) continue;
      uint8_t* to = base_ + (s.vmaddr - low_);
      // Read and write for now, even for code and constants, because the copy and the fixups must
      // write here; Protect sets the final rights.
      if (mprotect(to, RoundUp(s.vmsize), PROT_READ | PROT_WRITE) != 0)
        return Fail("cannot map segment " + s.name + ": " + std::strerror(errno));
      // A segment with 0x800 bytes in the file and 0x2000 in memory keeps zeros in its last
      // 0x1800.
      std::memcpy(to, data_ + s.fileoff, s.filesize);
    }
    return true;
  }

  // Adds the distance the library was moved to each pointer the rebase table names. The opcodes
  // drive a small state of type, segment and offset: some set it, others rebase the slot it points
  // to and step on.
  bool Rebase() {
    // With low_ at 0 and the span at 0x7f0000000000, a stored 0x1234 becomes 0x7f0000001234.
    const uint64_t slide = reinterpret_cast<uintptr_t>(base_) - low_;
    OpcodeStream in(data_ + rebase_.offset, data_ + rebase_.offset + rebase_.size);
    auto damaged = [this](const std::string& why) { return Fail("damaged rebase information: " + why); };
    uint8_t type = 0;
    size_t segment = kNoSegment;
    uint64_t offset = 0;
    // One rebase at the current place, then on by `step` bytes.
    auto rebase = [&](uint64_t step) {
      // The type starts at 0, so a rebase before any type is set is refused here.
      if (type != REBASE_TYPE_POINTER) return Fail("a rebase of kind " + std::to_string(type) + ", not of a pointer");
      uint8_t* slot = Fixup(segment, offset, kRebased, [] { return std::string("a rebase"); });
      if (!slot) return false;
      uint64_t value;
      std::memcpy(&value, slot, sizeof(value));
      value += slide;
      std::memcpy(slot, &value, sizeof(value));
      // The new offset is not checked here; Fixup checks it when a slot is next taken, so a table
      // may end with its offset outside the segment.
      offset += step;
      return true;
    };
    while (!in.AtEnd()) {
      const uint8_t byte = in.Byte();
      const uint8_t immediate = byte & IMMEDIATE_MASK;
      uint64_t count = 0, skip = 0;
      switch (byte & OPCODE_MASK) {
        case REBASE_OPCODE_DONE: return true;
        case REBASE_OPCODE_SET_TYPE_IMM: type = immediate; break;
        case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
          if (!in.Uleb(&offset)) return damaged("an offset is cut short");
          // Checked when it is set, so Fixup can index segments_ and marks_ with it.
          if (immediate >= segments_.size()) return damaged("segment " + std::to_string(immediate) + " does not exist");
          segment = immediate;
          break;
        case REBASE_OPCODE_ADD_ADDR_ULEB:
          if (!in.Uleb(&skip)) return damaged("an offset is cut short");
          // Unsigned addition wraps, so a distance of 2^64 - 8 steps back one slot.
          offset += skip;
          break;
        case REBASE_OPCODE_ADD_ADDR_IMM_SCALED: offset += immediate * kPointer; break;
        case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
          for (unsigned k = 0; k < immediate; ++k)
            if (!rebase(kPointer)) return false;
          break;
        // Each rebase takes a slot of its own, so a count past the number of
        // slots ends at the first one taken twice or outside.
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
          if (!in.Uleb(&count)) return damaged("a count is cut short");
          for (uint64_t k = 0; k < count; ++k)
            if (!rebase(kPointer)) return false;
          break;
        case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
          if (!in.Uleb(&skip)) return damaged("an offset is cut short");
          // The skip counts from the end of the slot just rebased: a skip of 8 moves on by 16 and
          // leaves one slot out.
          if (!rebase(skip + kPointer)) return false;
          break;
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
          if (!in.Uleb(&count) || !in.Uleb(&skip)) return damaged("a count is cut short");
          // A count of 3 with a skip of 8, starting at offset 0, rebases the slots at 0, 16 and
          // 32.
          for (uint64_t k = 0; k < count; ++k)
            if (!rebase(skip + kPointer)) return false;
          break;
        default: return damaged("unknown opcode " + Hex(byte));
      }
    }
    return true;  // a table need not end with its DONE
  }

  // Regular and lazy bindings alike, all now. Weak bindings coalesce a symbol
  // with other images' definitions of it; there are none here, so the
  // library's own stand, as they already do.
  bool Bind() { return BindTable(bind_, false) && BindTable(lazyBind_, true); }

  // A lazy pointer left unbound would lead its first call to the binder; a
  // non-lazy one left as it is in the file holds no address at all.
  bool CheckPointers() {
    // Runs after both fixup passes, as it reads the marks they left to tell whether each symbol
    // pointer was filled in.
    for (size_t i = 0; i < segments_.size(); ++i) {
      for (const SectionPlan& c : segments_[i].sections) {
        const bool lazy = c.type == S_LAZY_SYMBOL_POINTERS || c.type == S_LAZY_DYLIB_SYMBOL_POINTERS;
        if (!lazy && c.type != S_NON_LAZY_SYMBOL_POINTERS) continue;
        // Empty marks mean a segment without writable slots, where no fixup can have been made.
        // The test must come before the marks are indexed.
        if (marks_[i].empty()) return Fail("pointers of " + c.name + " lie in " + segments_[i].name + ", not in data");
        if (c.addr % kPointer != 0 || c.size % kPointer != 0)
          return Fail("pointers of " + c.name + " are not whole 8-byte slots");
        // Both addresses are multiples of 8 here, so the division is exact: a section at 0x2010 in
        // a segment at 0x2000 begins with slot 2. CheckSegments put the section within its
        // segment, so the slots have marks.
        const uint64_t first = (c.addr - segments_[i].vmaddr) / kPointer;
        for (uint64_t k = 0; k < c.size / kPointer; ++k) {
          const uint8_t mark = marks_[i][first + k];
          const std::string slot = " pointer at " + Hex(c.addr + k * kPointer) + " (" + c.name + ")";
          // A lazy pointer must be bound. A non-lazy one may instead be rebased, when it points to
          // something within the library itself.
          if (!(mark & kBound) && (lazy || !(mark & kRebased)))
            return Fail(std::string(lazy ? "the lazy" : "the") + slot + " is bound to nothing");
          if (lazy && (mark & kBoundToBinder))
            return Fail("the lazy" + slot + " is bound to " + std::string(kStubBinder));
        }
      }
    }
    return true;
  }

  // Gives each segment its own protection and lists it for the image with its address in memory.
  // It must follow the fixups, which write to the pages, and come before the initializers, which
  // need executable code.
  bool Protect(std::vector<MachOImage::Segment>* mapped) {
    for (const SegmentPlan& s : segments_) {
      if (!s.vmsize) continue;
      uint8_t* at = base_ + (s.vmaddr - low_);
      const int protection = Protection(s.initprot);
      // CheckSegments refused segments that ask for both write and execute, so none gets the two
      // together here.
      if (mprotect(at, RoundUp(s.vmsize), protection) != 0)
        return Fail("cannot protect segment " + s.name + ": " + std::strerror(errno));
      mapped->push_back({s.name, reinterpret_cast<uintptr_t>(at), static_cast<size_t>(RoundUp(s.vmsize)), protection});
    }
    return true;
  }

  // Follows the export trie along the one name the host needs. Each step
  // takes at least one character of it, so the walk ends whatever the
  // offsets say.
  bool FindEntry(void** entry) {
    static constexpr std::string_view kName = "_c4d_main";
    const uint8_t* const trie = data_ + exports_.offset;
    const uint8_t* const end = trie + exports_.size;
    auto damaged = [this](const std::string& why) { return Fail("damaged export information: " + why); };
    std::string_view rest = kName;
    uint64_t node = 0;
    // A node holds the size of its export data, that data, a count of children, and for each child
    // a piece of name and the offset of its node. With edges "_" and then "c4d_main", the walk
    // reaches the entry's node in two steps.
    while (true) {
      if (node >= exports_.size) {
        // An empty table is a library that exports nothing, not a damaged one, so it gets the
        // message at the end.
        if (exports_.size == 0 && node == 0) break;
        return damaged("a node at " + Hex(node) + ", past the end");
      }
      OpcodeStream in(trie + node, end);
      uint64_t terminal = 0;
      if (!in.Uleb(&terminal) || terminal > in.Left()) return damaged("a node is cut short");
      // The whole name has been matched, so this node itself must carry the export data. A size of
      // 0 means the name is only the beginning of longer ones.
      if (rest.empty()) {
        if (terminal == 0) break;
        // Limited to this node's export data, so the flags and the address cannot be read out of
        // the child list after it.
        OpcodeStream info(end - in.Left(), end - in.Left() + terminal);
        uint64_t flags = 0, offset = 0;
        if (!info.Uleb(&flags)) return damaged("the flags of _c4d_main are cut short");
        // Refuses the other kinds of symbol, names passed on from another library, and functions
        // chosen by a resolver, since their data is not a plain address of code.
        if ((flags & EXPORT_SYMBOL_FLAGS_KIND_MASK) != EXPORT_SYMBOL_FLAGS_KIND_REGULAR ||
            (flags & (EXPORT_SYMBOL_FLAGS_REEXPORT | EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)))
          return Fail("_c4d_main is not exported as a plain function");
        // The bound on the offset in the next test keeps its sum with header_ from wrapping, and
        // InCode then requires an executable segment.
        if (!info.Uleb(&offset)) return damaged("the address of _c4d_main is cut short");
        // Export addresses count from the Mach-O header.
        if (offset > kMaxSpan || !InCode(header_ + offset)) return Fail("_c4d_main lies outside the library's code");
        *entry = base_ + (header_ + offset - low_);
        return true;
      }
      // The name is not used up yet, so any export data of this node belongs to a shorter name and
      // is skipped.
      OpcodeStream children(end - in.Left() + terminal, end);
      if (children.AtEnd()) return damaged("a node is cut short");
      const uint8_t count = children.Byte();
      bool followed = false;
      for (unsigned k = 0; k < count && !followed; ++k) {
        std::string_view edge;
        uint64_t child = 0;
        // Name and offset are read for edges that do not match as well, to reach the next one.
        if (!children.CString(&edge) || !children.Uleb(&child)) return damaged("a node is cut short");
        // An empty edge would match without using up any of the name, and the walk could go round
        // in circles.
        if (edge.empty()) return damaged("an edge without a name");
        if (rest.substr(0, edge.size()) != edge) continue;
        rest.remove_prefix(edge.size());
        node = child;
        followed = true;
      }
      // No child continues the name, so it is not exported; the trie itself is sound so far.
      if (!followed) break;
    }
    return Fail("exports no _c4d_main");
  }

  // dyld calls each with (argc, argv, envp, apple, program variables); the
  // plug-in's need none of them.
  bool RunInitializers() {
    using Initializer = void (*)(int, const char**, const char**, const char**, const void*);
    // An empty list that ends with its null, passed for argv, envp and apple alike, so an
    // initializer that walks one of them stops at once.
    static const char* const kNoStrings[] = {nullptr};
    // Load calls this last, so a library that fails an earlier check runs none of its code. If a
    // later initializer is refused, those before it have already run.
    for (const SectionPlan& s : initializers_) {
      // Stops when less than a whole slot is left: a section of 20 bytes gives the slots at 0 and
      // 8.
      for (uint64_t at = s.addr; s.addr + s.size - at >= kPointer; at += kPointer) {
        const uint8_t* slot = base_ + (at - low_);  // the section lies within its segment
        uintptr_t target;
        std::memcpy(&target, slot, sizeof(target));
        const uintptr_t base = reinterpret_cast<uintptr_t>(base_);
        // Rebase has turned the slot into an address in memory, which is turned back into a
        // library address for InCode. A slot left without its rebase would hold a small number,
        // which falls below base.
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
  static constexpr size_t kNoSegment = ~size_t{0};

  // Returns false so that a step can set the fault and give up in one statement.
  bool Fail(std::string why) {
    fault = std::move(why);
    return false;
  }

  uint64_t RoundUp(uint64_t v) const { return (v + page_ - 1) / page_ * page_; }

  template <typename Which>
  bool ReadLoadCommand(uint32_t cmd, const uint8_t* at, uint32_t cmdsize, const Which& which) {
    switch (cmd) {
      case LC_SEGMENT_64: {
        // The fixed fields below reach up to byte 72 of the command.
        if (cmdsize < kSegmentSize) return Fail(which() + " is too short for a segment");
        if (segments_.size() == kMaxSegments) return Fail("more than " + std::to_string(kMaxSegments) + " segments");
        SegmentPlan s{
            FixedName(at + 8), Get64(at + 24), Get64(at + 32), Get64(at + 40), Get64(at + 48), Get32(at + 60), {}};
        const uint32_t nsects = Get32(at + 64);
        // Divided rather than multiplied, so a huge count cannot overflow: a command of 232 bytes
        // has room for (232 - 72) / 80 = 2 sections.
        if (nsects > (cmdsize - kSegmentSize) / kSectionSize)
          return Fail("segment " + s.name + " lists more sections than its load command holds");
        // Counted over all segments, because the limit holds for the library as a whole.
        sections_ += nsects;
        if (sections_ > kMaxSections) return Fail("more than " + std::to_string(kMaxSections) + " sections");
        for (uint32_t k = 0; k < nsects; ++k) {
          const uint8_t* c = at + kSegmentSize + size_t{k} * kSectionSize;
          const SectionPlan section{FixedName(c), Get64(c + 32), Get64(c + 40), Get32(c + 64) & SECTION_TYPE};
          if (section.type == S_MOD_INIT_FUNC_POINTERS) {
            // The flag alone would make any pointers in the file code to run.
            if (section.name != "__mod_init_func") return Fail("initializers in a section named " + section.name);
            // A copy kept in file order for RunInitializers. The section also goes into its
            // segment's list, where CheckSegments checks its range.
            initializers_.push_back(section);
          }
          if (section.type == S_INIT_FUNC_OFFSETS)
            return Fail("initializers given as offsets, which the host does not run");
          if (section.type == S_THREAD_LOCAL_VARIABLES)
            return Fail("thread-local variables, which the host does not set up");
          s.sections.push_back(section);
        }
        segments_.push_back(std::move(s));
        return true;
      }
      case LC_LOAD_DYLIB:
      case LC_LOAD_WEAK_DYLIB:
      case LC_REEXPORT_DYLIB:
      case LC_LAZY_LOAD_DYLIB:
      case LC_LOAD_UPWARD_DYLIB: {
        // The name's offset counts from the start of the command. A command too short to hold the
        // field gives 0, which the next test refuses.
        const uint32_t name = cmdsize >= kDylibSize ? Get32(at + 8) : 0;
        if (name < kDylibSize || name >= cmdsize) return Fail(which() + " names its library outside itself");
        const char* text = reinterpret_cast<const char*>(at + name);
        const size_t length = strnlen(text, cmdsize - name);
        // The search reached the end of the command without finding a NUL.
        if (length == cmdsize - name) return Fail(which() + " names a library that runs past its end");
        // Repeated names are kept, since a library's place in this list is its ordinal in the
        // bindings.
        dylibs_.emplace_back(text, length);
        return true;
      }
      case LC_DYLD_INFO:
      case LC_DYLD_INFO_ONLY:
        if (cmdsize < kDyldInfoSize) return Fail(which() + " is too short for the dyld information");
        // Told by a flag of its own, because tables that are all empty would look like no
        // information at all.
        if (haveDyldInfo_) return Fail("the dyld information is given twice");
        haveDyldInfo_ = true;
        rebase_ = {Get32(at + 8), Get32(at + 12)};
        bind_ = {Get32(at + 16), Get32(at + 20)};
        // The pair at bytes 24 and 28 describes the weak bindings and is passed over, as Bind
        // makes no use of them.
        lazyBind_ = {Get32(at + 32), Get32(at + 36)};
        exports_ = {Get32(at + 40), Get32(at + 44)};
        return true;
      case LC_DYLD_CHAINED_FIXUPS:
      case LC_DYLD_EXPORTS_TRIE:
        return Fail("chained fixups, which the host does not read (link it for macOS 10.9 to 10.15)");
      // Carries the must-understand bit, so it needs a case of its own to be let through. Search
      // paths do not matter here, since libSystem is accepted only by its full path.
      case LC_RPATH: return true;
      default:
        // The macOS loader refuses a file with a command it must understand
        // and does not; so does this one.
        if (cmd & LC_REQ_DYLD) return Fail(which() + " (" + Hex(cmd) + ") is one the host does not know");
        return true;
    }
  }

  // The 8-byte slot at `offset` into `segment` that a fixup of `kind`
  // changes: in writable data, on a slot boundary, not changed that way
  // before. Null, with the fault set ("<what> at <address> in <segment>,
  // ..."), otherwise.
  template <typename What>
  uint8_t* Fixup(size_t segment, uint64_t offset, SlotMark kind, const What& what) {
    if (segment == kNoSegment) {
      Fail(what() + " before any segment is named");
      return nullptr;
    }
    const SegmentPlan& s = segments_[segment];
    std::vector<uint8_t>& marks = marks_[segment];
    const char* wrong = nullptr;
    // The order counts: the marks are read only after the slot is known to exist, and an offset
    // off the boundary is refused before the division would hide it.
    if (marks.empty())
      wrong = ", which is not writable data";
    else if (offset % kPointer != 0)
      wrong = ", not on a pointer's boundary";
    else if (offset / kPointer >= marks.size())
      wrong = ", past its end";
    else if (marks[offset / kPointer] & kind)
      wrong = ", a second time";
    if (wrong) {
      Fail(what() + " at " + Hex(s.vmaddr + offset) + " in " + s.name + wrong);
      return nullptr;
    }
    // Each kind has its own bit, so a slot can be rebased and then bound, once each; the binding
    // comes later and replaces the value.
    marks[offset / kPointer] |= kind;
    return base_ + (s.vmaddr - low_) + offset;
  }

  // Takes a library address, not one in memory. The end is exclusive, and subtracting after the
  // lower bound is checked avoids a sum.
  bool InCode(uint64_t address) const {
    for (const SegmentPlan& s : segments_)
      if ((s.initprot & VM_PROT_EXECUTE) && address >= s.vmaddr && address - s.vmaddr < s.vmsize) return true;
    return false;
  }

  // Writes the host's function addresses into the slots one binding table names. In the regular
  // table the symbol, ordinal and place carry over from one binding to the next; in the lazy one
  // DONE resets them.
  bool BindTable(const Table& table, bool lazy) {
    const std::string kind = lazy ? "lazy binding" : "binding";
    OpcodeStream in(data_ + table.offset, data_ + table.offset + table.size);
    auto damaged = [&](const std::string& why) { return Fail("damaged " + kind + " information: " + why); };
    // What a DO_BIND binds. Each lazy entry stands alone: dyld reads it from
    // its own start when the stub first calls.
    int64_t ordinal = 0, addend = 0;
    std::string_view symbol;
    // Starts as a pointer, so bindings that set no type are accepted, unlike rebases.
    uint8_t type = BIND_TYPE_POINTER;
    size_t segment = kNoSegment;
    uint64_t offset = 0;
    bool named = false;
    auto bind = [&](uint64_t step) {
      // A flag apart from the text, so that a symbol with an empty name is told from none at all.
      if (!named) return damaged("a binding before any symbol is named");
      const auto name = [&] { return std::string(symbol); };
      if (type != BIND_TYPE_POINTER)
        return Fail("binds " + name() + " as type " + std::to_string(type) + ", not as a pointer");
      // Ordinals count the libraries it loads from 1; all are libSystem.
      if (ordinal <= 0 || static_cast<uint64_t>(ordinal) > dylibs_.size())
        return Fail("imports " + name() + " from no library it names (ordinal " + std::to_string(ordinal) + ")");
      const uintptr_t function = LibSystemFunction(symbol);
      if (!function)
        return Fail("imports " + name() + ", which the host does not provide (only " + LibSystemFunctionNames() + ")");
      // What the host provides are functions, whose middle is no address to call.
      if (addend != 0) return Fail("binds " + name() + " with an addend of " + std::to_string(addend));
      uint8_t* slot = Fixup(segment, offset, kBound, [&] { return "binds " + name(); });
      if (!slot) return false;
      // Comes after Fixup, which has checked that segment and offset have a mark. CheckPointers
      // later refuses this bit on lazy pointers only.
      if (symbol == kStubBinder) marks_[segment][offset / kPointer] |= kBoundToBinder;
      const uint64_t value = function;
      std::memcpy(slot, &value, sizeof(value));
      offset += step;
      return true;
    };
    while (!in.AtEnd()) {
      const uint8_t byte = in.Byte();
      const uint8_t opcode = byte & OPCODE_MASK;
      const uint8_t immediate = byte & IMMEDIATE_MASK;
      uint64_t value = 0, count = 0;
      // Relies on the opcodes' numbers: those above DO_BIND are the forms that bind and move on in
      // one step.
      if (lazy && opcode > BIND_OPCODE_DO_BIND)
        return damaged("opcode " + Hex(byte) + ", which has no place in lazy bindings");
      switch (opcode) {
        case BIND_OPCODE_DONE:
          // DONE ends the regular table, but in the lazy one it only ends an entry, so reading
          // goes on with a fresh state.
          if (!lazy) return true;
          ordinal = addend = 0;
          symbol = {};
          named = false;
          type = BIND_TYPE_POINTER;
          segment = kNoSegment;
          offset = 0;
          break;
        case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM: ordinal = immediate; break;
        case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
          if (!in.Uleb(&value)) return damaged("an ordinal is cut short");
          // A larger value could turn negative as a signed number. The limit is far above the
          // number of load commands allowed, so bind refuses it as no library's ordinal.
          ordinal = value > uint64_t{INT32_MAX} ? INT32_MAX : static_cast<int64_t>(value);
          break;
        // Special ordinals are small negative numbers stored in four bits: 0xe becomes 0xfe, which
        // is -2. bind refuses these and 0, as ordinals start at 1.
        case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM: ordinal = immediate ? static_cast<int8_t>(0xf0 | immediate) : 0; break;
        case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
          // The flags in the low bits are not used, so a function the host lacks is refused even
          // if it is marked as a weak import.
          if (!in.CString(&symbol)) return damaged("a symbol's name runs past the end");
          named = true;
          break;
        case BIND_OPCODE_SET_TYPE_IMM: type = immediate; break;
        case BIND_OPCODE_SET_ADDEND_SLEB:
          // Any addend can be set, but bind refuses one that is not 0.
          if (!in.Sleb(&addend)) return damaged("an addend is cut short");
          break;
        case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
          if (!in.Uleb(&offset)) return damaged("an offset is cut short");
          if (immediate >= segments_.size()) return damaged("segment " + std::to_string(immediate) + " does not exist");
          segment = immediate;
          break;
        case BIND_OPCODE_ADD_ADDR_ULEB:
          if (!in.Uleb(&value)) return damaged("an offset is cut short");
          offset += value;
          break;
        case BIND_OPCODE_DO_BIND:
          if (!bind(kPointer)) return false;
          break;
        case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
          if (!in.Uleb(&value)) return damaged("an offset is cut short");
          // As in Rebase, the distance counts from the end of the slot just bound.
          if (!bind(value + kPointer)) return false;
          break;
        case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
          // An immediate of 2 moves on by 24 bytes: the slot just bound and two more.
          if (!bind(immediate * kPointer + kPointer)) return false;
          break;
        // As for rebases: each binding takes a slot of its own.
        case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
          if (!in.Uleb(&count) || !in.Uleb(&value)) return damaged("a count is cut short");
          for (uint64_t k = 0; k < count; ++k)
            if (!bind(value + kPointer)) return false;
          break;
        default: return damaged("unknown opcode " + Hex(byte));
      }
    }
    // Reaching the end of the bytes without a DONE is accepted, as it is for rebases.
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  uint64_t page_;
  std::vector<SegmentPlan> segments_;
  size_t sections_ = 0;
  std::vector<SectionPlan> initializers_;
  // In load order; the library with ordinal n is at index n - 1.
  std::vector<std::string> dylibs_;
  bool haveDyldInfo_ = false;
  Table rebase_, bind_, lazyBind_, exports_;
  std::vector<std::vector<uint8_t>> marks_;  // per segment, per slot; empty for a segment that is not writable
  // Library addresses: where the header lies, and the page-rounded range the segments cover.
  // CheckSegments sets all three before Map and the later steps use them.
  uint64_t header_ = kNone, low_ = 0, high_ = 0;
  // Where low_ lies in memory. The image holds the mapping, so the Loader does not unmap it.
  uint8_t* base_ = nullptr;
};

}  // namespace

std::unique_ptr<MachOImage> MachOImage::Load(const uint8_t* data, size_t size, const std::string& name,
                                             std::string* error) {
  std::unique_ptr<MachOImage> image(new MachOImage());
  Loader loader(data, size);
  // Each && stops the chain at the first step that fails, so no step runs on something an earlier
  // one refused.
  const bool ok = loader.CheckHeader() && loader.ReadLoadCommands() && loader.CheckSegments() &&
                  loader.Map(&image->base_, &image->span_) && loader.Rebase() && loader.Bind() &&
                  loader.CheckPointers() && loader.Protect(&image->segments_) && loader.FindEntry(&image->entry_) &&
                  loader.RunInitializers();
  if (ok) return image;
  // The caller may pass no place for the message; the load then fails with only the null result to
  // show it.
  if (error) *error = name + ": " + (loader.fault.empty() ? "not a Mach-O file" : loader.fault);
  return nullptr;
}

MachOImage::~MachOImage() {
  // Still null when the load failed before Map had reserved the span. Unmapping takes the
  // library's code away, so its entry point must not be called afterwards.
  if (base_) munmap(base_, span_);
}

}  // namespace bvhost
