/*
 * Reads a Mach-O dylib's bytes into a MachOLibrary, a plan for the mapper, refusing the file at
 * the first thing the host cannot run. Reader's steps run in a fixed order and lean on one
 * another: the load commands yield segments, sections and tables; the segment check lays out one
 * MachOSlot per pointer of writable data; rebases and bindings mark those slots; the pointer and
 * initializer checks then read the marks. Addresses are the linked ones throughout, as nothing is
 * mapped here. A failing step leaves its message in `fault`, and the caller's library is filled on
 * success alone.
 */
#include "plugin/macho_reader.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/byte_reader.h"
#include "plugin/libsystem.h"

namespace bvhost {

namespace {

// The format's own numbers, as the macOS headers name them.
constexpr uint32_t MH_MAGIC = 0xfeedface, MH_CIGAM = 0xcefaedfe, MH_MAGIC_64 = 0xfeedfacf, MH_CIGAM_64 = 0xcffaedfe;
// A universal file's header is stored big-endian, so on x86-64 its magic reads as the CIGAM form;
// CheckHeader refuses both forms.
constexpr uint32_t FAT_MAGIC = 0xcafebabe, FAT_CIGAM = 0xbebafeca, FAT_MAGIC_64 = 0xcafebabf, FAT_CIGAM_64 = 0xbfbafeca;
constexpr uint32_t CPU_TYPE_X86 = 7, CPU_TYPE_X86_64 = 0x01000007, CPU_TYPE_ARM = 12, CPU_TYPE_ARM64 = 0x0100000c,
                   CPU_TYPE_ARM64_32 = 0x0200000c, CPU_TYPE_POWERPC = 18, CPU_TYPE_POWERPC64 = 0x01000012;
constexpr uint32_t MH_OBJECT = 1, MH_EXECUTE = 2, MH_DYLIB = 6, MH_DYLINKER = 7, MH_BUNDLE = 8, MH_KEXT_BUNDLE = 11;

// This bit is part of the command's number and marks a command the loader must understand;
// LC_DYLD_INFO_ONLY is LC_DYLD_INFO with it set.
constexpr uint32_t LC_REQ_DYLD = 0x80000000;
constexpr uint32_t LC_SEGMENT_64 = 0x19, LC_SYMTAB = 0x2, LC_DYSYMTAB = 0xb, LC_LOAD_DYLIB = 0xc,
                   LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_DYLD, LC_REEXPORT_DYLIB = 0x1f | LC_REQ_DYLD,
                   LC_LAZY_LOAD_DYLIB = 0x20, LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_DYLD, LC_RPATH = 0x1c | LC_REQ_DYLD,
                   LC_CODE_SIGNATURE = 0x1d, LC_SEGMENT_SPLIT_INFO = 0x1e, LC_DYLD_INFO = 0x22,
                   LC_DYLD_INFO_ONLY = 0x22 | LC_REQ_DYLD, LC_FUNCTION_STARTS = 0x26, LC_DATA_IN_CODE = 0x29,
                   LC_DYLIB_CODE_SIGN_DRS = 0x2b, LC_LINKER_OPTIMIZATION_HINT = 0x2e,
                   LC_DYLD_EXPORTS_TRIE = 0x33 | LC_REQ_DYLD, LC_DYLD_CHAINED_FIXUPS = 0x34 | LC_REQ_DYLD;

constexpr uint32_t VM_PROT_WRITE = 2, VM_PROT_EXECUTE = 4;

constexpr uint32_t SECTION_TYPE = 0xff, S_ZEROFILL = 0x1, S_NON_LAZY_SYMBOL_POINTERS = 0x6,
                   S_LAZY_SYMBOL_POINTERS = 0x7, S_SYMBOL_STUBS = 0x8, S_MOD_INIT_FUNC_POINTERS = 0x9,
                   S_GB_ZEROFILL = 0xc, S_LAZY_DYLIB_SYMBOL_POINTERS = 0x10, S_THREAD_LOCAL_ZEROFILL = 0x12,
                   S_THREAD_LOCAL_VARIABLES = 0x13, S_INIT_FUNC_OFFSETS = 0x16;
constexpr uint32_t S_ATTR_PURE_INSTRUCTIONS = 0x80000000, S_ATTR_SOME_INSTRUCTIONS = 0x00000400;

constexpr uint8_t N_STAB = 0xe0, N_TYPE = 0x0e, N_EXT = 0x01, N_SECT = 0xe;
// An indirect entry with either bit set stands for a local or absolute pointer and holds no symbol
// index to check.
constexpr uint32_t INDIRECT_SYMBOL_LOCAL = 0x80000000, INDIRECT_SYMBOL_ABS = 0x40000000;

constexpr uint8_t REBASE_TYPE_POINTER = 1, BIND_TYPE_POINTER = 1;
// Rebase and binding opcodes share one byte layout, the operation above and a small operand below:
// among the bindings 0x72 is 0x70, set segment and offset, with segment 2.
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

// The command sizes count from the cmd field on: the dynamic symbol table's 80 bytes are 8 for cmd
// and cmdsize and 18 fields of 4.
constexpr size_t kHeaderSize = 32, kSegmentSize = 72, kSectionSize = 80, kDylibSize = 24, kDyldInfoSize = 48,
                 kSymtabSize = 24, kDysymtabSize = 80, kLinkeditDataSize = 16, kSymbolSize = 16;
constexpr uint64_t kPointer = 8;

// A plug-in is some tens of kilobytes; a span beyond this is a damaged size.
constexpr uint64_t kMaxSpan = uint64_t{64} << 20;
// Symbols number their section in one byte; segments are fewer still. A
// plug-in has some fifteen load commands.
constexpr size_t kMaxSections = 255, kMaxSegments = 255, kMaxLoadCommands = 4096;

// 24 bytes hold the longest result: 0x, sixteen digits and the terminating zero make 19.
std::string Hex(uint64_t v) {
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

// One section as its segment's load command lists it. `segment` is an index into out_.segments,
// and `addr` is the linked address.
struct SectionPlan {
  std::string name;
  size_t segment;
  uint64_t addr, size;
  uint32_t flags;

  // The low byte of the flags is the type, the rest attributes: 0x80000408 is type 0x8, symbol
  // stubs, with both instruction attributes set.
  uint32_t type() const { return flags & SECTION_TYPE; }
  bool zerofill() const { return type() == S_ZEROFILL || type() == S_GB_ZEROFILL || type() == S_THREAD_LOCAL_ZEROFILL; }
};

// [offset, offset + size) of one table of the file's link-edit data.
struct Table {
  const char* name;
  // Wider than the file's 32-bit fields, so that offset + size cannot wrap. A size of 0 means the
  // file has no such table.
  uint64_t offset = 0, size = 0;
};

// What the stub helper jumps to, held in a non-lazy pointer; a lazy pointer
// bound to it would abort its first call.
constexpr std::string_view kStubBinder = "dyld_stub_binder";
constexpr std::string_view kEntryName = "_c4d_main";

enum class BindKind { kRegular, kLazy, kWeak };

// The work of one read, which either completes or leaves a fault.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size, uint64_t page, MachOLibrary& out)
      : file_(data, size), page_(page), out_(out) {}

  std::string fault;

  bool Read() {
    // The order matters, and && stops at the first failure. CheckSegments makes the slots and
    // finds the header; CheckTables must pass before Part cuts a table out; ReadSymbols notes the
    // entry symbol that FindEntry compares; CheckPointers and CheckInitializers judge the slots
    // once the rebases and bindings have marked them.
    return CheckHeader() && ReadLoadCommands() && CheckSegments() && CheckTables() && ReadSymbols() && Rebase() &&
           BindTable(bind_, BindKind::kRegular) && BindTable(lazyBind_, BindKind::kLazy) &&
           BindTable(weakBind_, BindKind::kWeak) && CheckPointers() && FindEntry() && CheckInitializers();
  }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};
  static constexpr size_t kNoSegment = ~size_t{0};

  bool Fail(std::string why) {
    fault = std::move(why);
    return false;
  }

  // With 4096-byte pages 0x1001 becomes 0x2000, and 0x2000 stays as it is. The addition would wrap
  // near the top of the 64-bit range, so CheckSegments bounds address and size before it calls
  // this.
  uint64_t RoundUp(uint64_t v) const { return (v + page_ - 1) / page_ * page_; }

  bool CheckHeader() {
    uint32_t magic = 0, cputype = 0, filetype = 0;
    // The magic is judged before the header's full length, so a short file of another kind is
    // still named for what it is.
    if (!file_.U32At(0, &magic)) return Fail("not a Mach-O file");
    if (magic == FAT_CIGAM || magic == FAT_MAGIC || magic == FAT_CIGAM_64 || magic == FAT_MAGIC_64)
      return Fail("a universal file of several libraries; the host loads a single x86-64 one");
    if (magic == MH_MAGIC || magic == MH_CIGAM) return Fail("a 32-bit Mach-O file, not an x86-64 one");
    if (magic == MH_CIGAM_64) return Fail("a big-endian Mach-O file, not an x86-64 one");
    if (magic != MH_MAGIC_64) return Fail("not a Mach-O file");
    // Once this holds, the fixed offsets below 32 can be read without looking at the result, here
    // and in ReadLoadCommands.
    if (!file_.Holds(0, kHeaderSize)) return Fail("cut short within the Mach-O header");
    file_.U32At(4, &cputype);
    file_.U32At(12, &filetype);
    if (cputype != CPU_TYPE_X86_64) return Fail("built for another processor (" + CpuName(cputype) + "), not x86-64");
    if (filetype != MH_DYLIB) return Fail(FileTypeName(filetype) + ", not a dynamic library");
    return true;
  }

  bool ReadLoadCommands() {
    uint32_t count = 0;
    file_.U32At(16, &count);
    file_.U32At(20, &commandBytes_);
    ByteReader commands;
    // The commands get a reader of their own, so a command is measured against commandBytes_ and
    // not against the end of the file.
    if (!file_.Slice(kHeaderSize, commandBytes_, &commands))
      return Fail("the load commands run past the end of the file");
    if (count > kMaxLoadCommands) return Fail(std::to_string(count) + " load commands, more than a library has");
    for (uint32_t i = 0; i < count; ++i) {
      // A lambda, so that the text is built when a message needs it and not for commands that read
      // well.
      const auto which = [i] { return "load command " + std::to_string(i); };
      uint32_t cmd = 0, cmdsize = 0;
      if (!commands.U32At(commands.offset(), &cmd) || !commands.U32At(commands.offset() + 4, &cmdsize))
        return Fail(which() + " lies past the end of the load commands");
      ByteReader command;
      // A size below 8 would not cover cmd and cmdsize themselves, and 0 would leave the loop on
      // the same command. A segment with one section takes 72 + 80 = 152 bytes, so the next
      // command begins 152 bytes further on.
      if (cmdsize < 8 || cmdsize % 8 != 0 || !commands.Slice(commands.offset(), cmdsize, &command))
        return Fail(which() + " has a size of " + std::to_string(cmdsize) + " bytes, which does not fit");
      command.Skip(8);
      if (!ReadLoadCommand(cmd, command, which)) return false;
      commands.Skip(cmdsize);
    }
    // With this one name allowed, an ordinal from 1 to the number of libraries can mean nothing
    // but libSystem, which lets BindTable look a symbol up by its name alone.
    for (const std::string& d : dylibs_)
      if (d != "/usr/lib/libSystem.B.dylib")
        return Fail("needs " + d + "; the host provides only functions of /usr/lib/libSystem.B.dylib");
    return true;
  }

  // A table given by a 32-bit offset and a count of entries of `entrySize`.
  static Table Counted(const char* name, uint32_t offset, uint32_t count, uint64_t entrySize) {
    // The product is taken in 64 bits: 0x10000000 symbols of 16 bytes make 0x100000000 bytes,
    // which 32 bits would wrap to 0, a size CheckTables passes over as absent.
    return {name, offset, uint64_t{count} * entrySize};
  }

  template <typename Which>
  bool ReadLoadCommand(uint32_t cmd, ByteReader& in, const Which& which) {
    // The whole command, the 8 bytes already skipped included, so it compares with the size
    // constants and with offsets counted from the command's start.
    const size_t cmdsize = in.size();
    switch (cmd) {
      case LC_SEGMENT_64: {
        if (cmdsize < kSegmentSize) return Fail(which() + " is too short for a segment");
        if (out_.segments.size() == kMaxSegments)
          return Fail("more than " + std::to_string(kMaxSegments) + " segments");
        MachOSegmentPlan s;
        uint32_t maxprot = 0, nsects = 0, flags = 0;
        in.FixedName(16, &s.name);
        in.U64(&s.vmaddr);
        in.U64(&s.vmsize);
        in.U64(&s.fileoff);
        in.U64(&s.filesize);
        in.U32(&maxprot);
        in.U32(&s.initprot);
        in.U32(&nsects);
        in.U32(&flags);
        // Dividing the room that is left keeps a huge nsects out of a product that could wrap: a
        // command of 232 bytes has room for (232 - 72) / 80 = 2 sections.
        if (nsects > (cmdsize - kSegmentSize) / kSectionSize)
          return Fail("segment " + s.name + " lists more sections than its load command holds");
        if (sections_.size() + nsects > kMaxSections)
          return Fail("more than " + std::to_string(kMaxSections) + " sections");
        for (uint32_t k = 0; k < nsects; ++k) {
          // The segment joins the list after this loop, so the list's present size is the index it
          // will have.
          SectionPlan c{{}, out_.segments.size(), 0, 0, 0};
          std::string segname;
          uint32_t offset = 0, align = 0, reloff = 0, nreloc = 0;
          // The fields are read in the file's order to reach the flags. A section belongs to the
          // segment whose command lists it, whatever segname says, and its place in the file is
          // later worked out from that segment.
          in.FixedName(16, &c.name);
          in.FixedName(16, &segname);
          in.U64(&c.addr);
          in.U64(&c.size);
          in.U32(&offset);
          in.U32(&align);
          in.U32(&reloff);
          in.U32(&nreloc);
          in.U32(&c.flags);
          in.Skip(12);  // reserved1 to reserved3
          if (c.type() == S_MOD_INIT_FUNC_POINTERS && c.name != "__mod_init_func")
            // The flag alone would make any pointers in the file code to run.
            return Fail("initializers in a section named " + c.name);
          if (c.type() == S_INIT_FUNC_OFFSETS)
            return Fail("initializers given as offsets, which the host does not run");
          if (c.type() == S_THREAD_LOCAL_VARIABLES)
            return Fail("thread-local variables, which the host does not set up");
          sections_.push_back(std::move(c));
        }
        out_.segments.push_back(std::move(s));
        return true;
      }
      case LC_LOAD_DYLIB:
      case LC_LOAD_WEAK_DYLIB:
      case LC_REEXPORT_DYLIB:
      case LC_LAZY_LOAD_DYLIB:
      case LC_LOAD_UPWARD_DYLIB: {
        // Left at 0 when the command is too short, which the test below refuses along with an
        // offset into the fixed fields.
        uint32_t name = 0;
        if (cmdsize >= kDylibSize) in.U32(&name);
        std::string_view text;
        if (name < kDylibSize || name >= cmdsize || !in.Seek(name))
          return Fail(which() + " names its library outside itself");
        if (!in.CString(&text)) return Fail(which() + " names a library that runs past its end");
        // The order of these entries counts: binding ordinals number them from 1.
        dylibs_.emplace_back(text);
        return true;
      }
      case LC_DYLD_INFO:
      case LC_DYLD_INFO_ONLY: {
        if (cmdsize < kDyldInfoSize) return Fail(which() + " is too short for the dyld information");
        if (haveDyldInfo_) return Fail("the dyld information is given twice");
        haveDyldInfo_ = true;
        // Five pairs of offset and size; the weak table's pair comes before the lazy one's.
        uint32_t v[10] = {};
        for (uint32_t& field : v) in.U32(&field);
        rebase_ = {"rebase information", v[0], v[1]};
        bind_ = {"binding information", v[2], v[3]};
        weakBind_ = {"weak binding information", v[4], v[5]};
        lazyBind_ = {"lazy binding information", v[6], v[7]};
        exports_ = {"export information", v[8], v[9]};
        return true;
      }
      case LC_SYMTAB: {
        if (cmdsize < kSymtabSize) return Fail(which() + " is too short for a symbol table");
        if (haveSymtab_) return Fail("the symbol table is given twice");
        haveSymtab_ = true;
        uint32_t symoff = 0, stroff = 0, strsize = 0;
        in.U32(&symoff);
        in.U32(&nsyms_);
        in.U32(&stroff);
        in.U32(&strsize);
        symbols_ = Counted("symbol table", symoff, nsyms_, kSymbolSize);
        strings_ = {"string table", stroff, strsize};
        return true;
      }
      case LC_DYSYMTAB: {
        if (cmdsize < kDysymtabSize) return Fail(which() + " is too short for the dynamic symbol table");
        if (haveDysymtab_) return Fail("the dynamic symbol table is given twice");
        haveDysymtab_ = true;
        uint32_t v[18] = {};
        for (uint32_t& field : v) in.U32(&field);
        // The first six fields are three pairs of first symbol and count; the other twelve are six
        // pairs of file offset and entry count.
        for (int k = 0; k < 3; ++k) symbolRanges_[k] = {v[2 * k], v[2 * k + 1]};
        // Tables the host does not read are still recorded, so that CheckTables can place them and
        // a damaged offset shows as an overlap.
        tables_.push_back(Counted("table of contents", v[6], v[7], 8));
        tables_.push_back(Counted("module table", v[8], v[9], 56));
        tables_.push_back(Counted("external reference table", v[10], v[11], 4));
        indirect_ = Counted("indirect symbol table", v[12], v[13], 4);
        nindirect_ = v[13];
        tables_.push_back(Counted("external relocations", v[14], v[15], 8));
        tables_.push_back(Counted("local relocations", v[16], v[17], 8));
        return true;
      }
      case LC_CODE_SIGNATURE:
      case LC_SEGMENT_SPLIT_INFO:
      case LC_FUNCTION_STARTS:
      case LC_DATA_IN_CODE:
      case LC_DYLIB_CODE_SIGN_DRS:
      case LC_LINKER_OPTIMIZATION_HINT: {
        if (cmdsize < kLinkeditDataSize) return Fail(which() + " is too short for its link-edit data");
        uint32_t offset = 0, size = 0;
        in.U32(&offset);
        in.U32(&size);
        tables_.push_back({cmd == LC_FUNCTION_STARTS  ? "function starts"
                           : cmd == LC_DATA_IN_CODE   ? "data-in-code table"
                           : cmd == LC_CODE_SIGNATURE ? "code signature"
                                                      : "link-edit data",
                           offset, size});
        return true;
      }
      case LC_DYLD_CHAINED_FIXUPS:
      case LC_DYLD_EXPORTS_TRIE:
        return Fail("chained fixups, which the host does not read (link it for macOS 10.9 to 10.15)");
      // Accepted by name, as its number carries LC_REQ_DYLD and the default would refuse it.
      // Search paths have nothing to act on: the one library allowed is named by its full path.
      case LC_RPATH: return true;
      default:
        // The macOS loader refuses a file with a command it must understand
        // and does not; so does this one.
        if (cmd & LC_REQ_DYLD) return Fail(which() + " (" + Hex(cmd) + ") is one the host does not know");
        return true;
    }
  }

  // Each segment within the file, page-aligned, apart from every other one;
  // each section within its segment, apart from every other one.
  bool CheckSegments() {
    const std::vector<MachOSegmentPlan>& segments = out_.segments;
    if (segments.empty()) return Fail("no segments");
    for (size_t i = 0; i < segments.size(); ++i) {
      const MachOSegmentPlan& s = segments[i];
      if (!file_.Holds(s.fileoff, s.filesize))
        return Fail("segment " + s.name + " lies outside the file (bytes " + Hex(s.fileoff) + " to " +
                    Hex(s.fileoff + s.filesize) + " of " + Hex(file_.size()) + ")");
      // The mapper copies filesize bytes into vmsize bytes of memory, so this is what keeps that
      // copy inside its segment.
      if (s.filesize > s.vmsize) return Fail("segment " + s.name + " holds more of the file than its memory size");
      if (s.vmaddr % page_ != 0) return Fail("segment " + s.name + " does not begin on a page");
      // Bounding both to 64 MiB keeps vmaddr + vmsize at or below 128 MiB, so the sums that follow
      // cannot wrap.
      if (s.vmsize > kMaxSpan || s.vmaddr > kMaxSpan)
        return Fail("segment " + s.name + " is too large to be a plug-in's");
      // Code that can be written is what a damaged file turns into a crash.
      if ((s.initprot & VM_PROT_WRITE) && (s.initprot & VM_PROT_EXECUTE))
        return Fail("segment " + s.name + " is both writable and executable");
      for (size_t j = 0; j < i; ++j) {
        const MachOSegmentPlan& t = segments[j];
        // The ranges are half open, so a segment ending at 0x2000 and one starting there do not
        // overlap. Segments of size 0 cover nothing and are passed over.
        if (s.vmsize && t.vmsize && s.vmaddr < t.vmaddr + t.vmsize && t.vmaddr < s.vmaddr + s.vmsize)
          return Fail("segments " + t.name + " and " + s.name + " overlap in memory");
        if (s.filesize && t.filesize && s.fileoff < t.fileoff + t.filesize && t.fileoff < s.fileoff + s.filesize)
          return Fail("segments " + t.name + " and " + s.name + " overlap in the file");
      }
      // At most one segment can match, since two that both held the file's first byte would have
      // failed the overlap test.
      if (s.fileoff == 0 && s.filesize != 0) header_ = i;
    }
    std::vector<const SectionPlan*> sorted;
    for (const SectionPlan& c : sections_) {
      const MachOSegmentPlan& s = segments[c.segment];
      // Written with differences because addr and size are still unchecked 64-bit values whose sum
      // could wrap. In a segment at 0x1000 of size 0x1000, a section at 0x1800 may hold at most
      // 0x800 bytes.
      if (c.addr < s.vmaddr || c.addr - s.vmaddr > s.vmsize || c.size > s.vmsize - (c.addr - s.vmaddr))
        return Fail("section " + c.name + " lies outside its segment " + s.name);
      if (c.size) sorted.push_back(&c);
    }
    // A section's type says what its slots are.
    std::sort(sorted.begin(), sorted.end(),
              [](const SectionPlan* a, const SectionPlan* b) { return a->addr < b->addr; });
    // Once sorted by address, the sections are apart if each ends by the start of the next, so
    // comparing neighbours is enough. Two that start at the same address differ by 0, which is
    // less than the first one's size, and are refused too.
    for (size_t i = 1; i < sorted.size(); ++i)
      if (sorted[i]->addr - sorted[i - 1]->addr < sorted[i - 1]->size)
        return Fail("sections " + sorted[i - 1]->name + " and " + sorted[i]->name + " overlap");
    // Export offsets count from the header, so FindEntry needs the address of the segment that
    // holds it.
    if (header_ == kNoSegment) return Fail("no segment holds the Mach-O header");
    // The load commands come before the contents of the first section.
    const MachOSegmentPlan& head = segments[header_];
    for (const SectionPlan& c : sections_)
      if (c.segment == header_ && c.size && !c.zerofill() && c.addr - head.vmaddr < kHeaderSize + commandBytes_)
        return Fail("the load commands run into section " + c.name);
    // Starting from the largest value lets the first segment with memory set low, and leaves kNone
    // as the sign that there was none.
    uint64_t low = kNone, high = 0;
    for (const MachOSegmentPlan& s : segments) {
      if (!s.vmsize) continue;
      low = std::min(low, s.vmaddr);
      // Rounded up so that the mapper reserves whole pages to the end of the last segment.
      high = std::max(high, RoundUp(s.vmaddr + s.vmsize));
    }
    if (low == kNone) return Fail("no segment takes memory");
    if (high - low > kMaxSpan) return Fail("segments spread too far apart to be a plug-in's");
    out_.low = low;
    out_.high = high;
    // One list per segment, by the same index. A segment without write access keeps an empty list,
    // by which later steps know that no fixup may touch it; a writable one of 0x1000 bytes gets
    // 512 slots.
    out_.slots.resize(segments.size());
    for (size_t i = 0; i < segments.size(); ++i)
      if (segments[i].initprot & VM_PROT_WRITE) {
        out_.slots[i].assign(segments[i].vmsize / kPointer, MachOSlot{});
        slotCount_ += out_.slots[i].size();
      }
    return true;
  }

  // Every table of the link-edit data within the file and within the
  // __LINKEDIT segment, and apart from every other one: a table that
  // overlaps another is a damaged offset, whatever its bytes say.
  bool CheckTables() {
    // Pointers, so that sorting by offset leaves the members themselves in place for the steps
    // that read them by name.
    std::vector<const Table*> tables;
    for (const Table* t : {&rebase_, &bind_, &weakBind_, &lazyBind_, &exports_, &symbols_, &strings_, &indirect_})
      tables.push_back(t);
    for (const Table& t : tables_) tables.push_back(&t);
    const MachOSegmentPlan* linkedit = nullptr;
    for (const MachOSegmentPlan& s : out_.segments)
      if (s.name == "__LINKEDIT") linkedit = &s;
    std::vector<const Table*> present;
    for (const Table* t : tables) {
      // An absent table has size 0; its offset means nothing and is not judged.
      if (t->size == 0) continue;
      if (!file_.Holds(t->offset, t->size))
        return Fail("the " + std::string(t->name) + " lies outside the file (bytes " + Hex(t->offset) + " to " +
                    Hex(t->offset + t->size) + " of " + Hex(file_.size()) + ")");
      if (!linkedit || t->offset < linkedit->fileoff || t->offset + t->size > linkedit->fileoff + linkedit->filesize)
        return Fail("the " + std::string(t->name) + " lies outside the __LINKEDIT segment");
      present.push_back(t);
    }
    std::sort(present.begin(), present.end(), [](const Table* a, const Table* b) { return a->offset < b->offset; });
    // Tables may touch but not overlap: one at 0x100 of 0x40 bytes lets the next begin at 0x140.
    for (size_t i = 1; i < present.size(); ++i)
      if (present[i]->offset < present[i - 1]->offset + present[i - 1]->size)
        return Fail("the " + std::string(present[i - 1]->name) + " and the " + present[i]->name + " overlap");
    return true;
  }

  ByteReader Part(const Table& t) const {
    ByteReader part;
    file_.Slice(t.offset, t.size, &part);  // checked by CheckTables
    return part;
  }

  // Every symbol named within the string table and placed in a section that
  // exists; the dynamic symbol table's ranges and indirect entries among the
  // symbols. The one named _c4d_main, if listed, is where the export must be.
  bool ReadSymbols() {
    // The table's size was computed from nsyms_ and found to lie within the file, so the unchecked
    // reads in the loop have their bytes.
    ByteReader symbols = Part(symbols_);
    const ByteReader strings = Part(strings_);
    for (uint32_t i = 0; i < nsyms_; ++i) {
      uint32_t strx = 0;
      uint8_t type = 0, sect = 0;
      uint16_t desc = 0;
      uint64_t value = 0;
      symbols.U32(&strx);
      symbols.U8(&type);
      symbols.U8(&sect);
      symbols.U16(&desc);
      symbols.U64(&value);
      const auto which = [i] { return "symbol " + std::to_string(i); };
      ByteReader name;
      std::string_view text;
      // In a file without a string table, a symbol with name offset 0 passes as unnamed.
      if (strx != 0 || strings.size() != 0) {
        // The name's reader runs from strx to the end of the strings. The min keeps the length
        // from going below zero: for strx 120 in a table of 100 bytes it is 0, and the symbol is
        // refused.
        if (!strings.Slice(strx, strings.size() - std::min<uint64_t>(strx, strings.size()), &name) || name.AtEnd())
          return Fail(which() + " is named outside the string table");
        if (!name.CString(&text)) return Fail(which() + "'s name runs past the end of the string table");
      }
      // Debugging entries use the section and value fields in their own ways, so no more than
      // their names is checked.
      if (type & N_STAB) continue;
      if ((type & N_TYPE) == N_SECT) {
        // Sections are numbered from 1 through the whole file, so sect 3 is sections_[2]; 0 means
        // no section.
        if (sect == 0 || sect > sections_.size())
          return Fail(which() + " lies in section " + std::to_string(sect) + ", which does not exist");
        if ((type & N_EXT) && text == kEntryName) symbolEntry_ = value;
      }
    }
    for (int k = 0; k < 3; ++k) {
      const auto [first, count] = symbolRanges_[k];
      // Subtracting avoids a wrap in first + count: of 10 symbols, a range that starts at 8 may
      // count 2 at most.
      if (first > nsyms_ || count > nsyms_ - first)
        return Fail("the dynamic symbol table's range of symbols " + std::to_string(first) + " to " +
                    std::to_string(uint64_t{first} + count) + " lies outside the " + std::to_string(nsyms_) +
                    " symbols");
    }
    ByteReader indirect = Part(indirect_);
    for (uint32_t i = 0; i < nindirect_; ++i) {
      uint32_t index = 0;
      indirect.U32(&index);
      if (!(index & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS)) && index >= nsyms_)
        return Fail("indirect symbol " + std::to_string(i) + " names symbol " + std::to_string(index) + " of " +
                    std::to_string(nsyms_));
    }
    return true;
  }

  // The slot at `offset` into `segment` that a fixup changes: in writable
  // data, on a slot boundary. Null, with the fault set ("<what> at <address>
  // in <segment>, ..."), otherwise.
  template <typename What>
  MachOSlot* Slot(size_t segment, uint64_t offset, const What& what) {
    // The place is judged here, when a fixup uses it, because the opcodes are free to move the
    // offset out of the segment and back in between.
    if (segment == kNoSegment) {
      Fail(what() + " before any segment is named");
      return nullptr;
    }
    const MachOSegmentPlan& s = out_.segments[segment];
    std::vector<MachOSlot>& slots = out_.slots[segment];
    const char* wrong = nullptr;
    // Tested first so that the message is right: no index fits an empty list, and the later tests
    // would blame the offset.
    if (slots.empty())
      wrong = ", which is not writable data";
    else if (offset % kPointer != 0)
      wrong = ", not on a pointer's boundary";
    else if (offset / kPointer >= slots.size())
      wrong = ", past its end";
    if (wrong) {
      Fail(what() + " at " + Hex(s.vmaddr + offset) + " in " + s.name + wrong);
      return nullptr;
    }
    // The pointer stays good while marks are made through it, since no list is resized after
    // CheckSegments.
    return &slots[offset / kPointer];
  }

  template <typename What>
  bool Twice(size_t segment, uint64_t offset, const What& what) {
    return Fail(what() + " at " + Hex(out_.segments[segment].vmaddr + offset) + " in " + out_.segments[segment].name +
                ", a second time");
  }

  // Runs the opcodes as a small state machine of type, segment and offset, and marks slots. The
  // values in them are left alone: the mapper adds the slide once the file's bytes are in memory.
  bool Rebase() {
    ByteReader in = Part(rebase_);
    auto damaged = [this](const std::string& why) { return Fail("damaged rebase information: " + why); };
    uint8_t type = 0;
    size_t segment = kNoSegment;
    uint64_t offset = 0;
    // One rebase at the current place, then on by `step` bytes. Each takes
    // a slot of its own, so a count past the number of slots ends at the
    // first one taken twice or outside.
    auto rebase = [&](uint64_t step) {
      // `type` starts at 0, so a rebase that comes before the opcodes have set a type is refused
      // here too.
      if (type != REBASE_TYPE_POINTER) return Fail("a rebase of kind " + std::to_string(type) + ", not of a pointer");
      const auto what = [] { return std::string("a rebase"); };
      MachOSlot* slot = Slot(segment, offset, what);
      if (!slot) return false;
      if (slot->rebased) return Twice(segment, offset, what);
      slot->rebased = 1;
      // This may leave the segment; Slot looks at the new offset if another rebase uses it.
      offset += step;
      return true;
    };
    uint8_t byte = 0;
    while (in.U8(&byte)) {
      const uint8_t immediate = byte & IMMEDIATE_MASK;
      uint64_t count = 0, skip = 0;
      switch (byte & OPCODE_MASK) {
        // Bytes after DONE, such as padding, are not looked at.
        case REBASE_OPCODE_DONE: return true;
        case REBASE_OPCODE_SET_TYPE_IMM: type = immediate; break;
        case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
          if (!in.Uleb(&offset)) return damaged("an offset is cut short");
          if (immediate >= out_.segments.size())
            return damaged("segment " + std::to_string(immediate) + " does not exist");
          segment = immediate;
          break;
        case REBASE_OPCODE_ADD_ADDR_ULEB:
          if (!in.Uleb(&skip)) return damaged("an offset is cut short");
          // Unsigned addition wraps, so a large operand steps back: 0x20 plus 0xfffffffffffffff0
          // is 0x10.
          offset += skip;
          break;
        // The operand counts pointers: 3 moves on by 24 bytes.
        case REBASE_OPCODE_ADD_ADDR_IMM_SCALED: offset += immediate * kPointer; break;
        case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
          for (unsigned k = 0; k < immediate; ++k)
            if (!rebase(kPointer)) return false;
          break;
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
          if (!in.Uleb(&count)) return damaged("a count is cut short");
          for (uint64_t k = 0; k < count; ++k)
            if (!rebase(kPointer)) return false;
          break;
        case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
          if (!in.Uleb(&skip)) return damaged("an offset is cut short");
          // The skip comes on top of the slot just rebased, so a skip of 16 moves on by 24 bytes.
          if (!rebase(skip + kPointer)) return false;
          break;
        case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
          if (!in.Uleb(&count) || !in.Uleb(&skip)) return damaged("a count is cut short");
          // From offset 0, a count of 3 with a skip of 8 takes the slots at 0, 16 and 32 and
          // leaves the offset at 48.
          for (uint64_t k = 0; k < count; ++k)
            if (!rebase(skip + kPointer)) return false;
          break;
        default: return damaged("unknown opcode " + Hex(byte));
      }
    }
    return true;  // a table need not end with its DONE
  }

  // Regular and lazy bindings alike bind now. Weak bindings coalesce a
  // symbol with other images' definitions of it; there are none here, so the
  // library's own stand, and only their places are checked.
  bool BindTable(const Table& table, BindKind kind) {
    // One interpreter serves the three tables. In a lazy table DONE ends an entry rather than the
    // table, lazy and weak tables each refuse some opcodes, and a weak binding marks no slot.
    const bool lazy = kind == BindKind::kLazy, weak = kind == BindKind::kWeak;
    const std::string what = lazy ? "lazy binding" : weak ? "weak binding" : "binding";
    ByteReader in = Part(table);
    auto damaged = [&](const std::string& why) { return Fail("damaged " + what + " information: " + why); };
    // What a DO_BIND binds. Each lazy entry stands alone: dyld reads it from
    // its own start when the stub first calls.
    int64_t ordinal = 0, addend = 0;
    std::string_view symbol;
    uint8_t type = BIND_TYPE_POINTER;
    size_t segment = kNoSegment;
    uint64_t offset = 0;
    bool named = false;
    // Binds at the current place and moves on by `step` bytes. Name, ordinal, type and place carry
    // over from one binding to the next, so a symbol named once can fill several slots.
    auto bind = [&](uint64_t step) {
      if (!named) return damaged("a binding before any symbol is named");
      const auto name = [&] { return std::string(symbol); };
      if (type != BIND_TYPE_POINTER)
        return Fail("binds " + name() + " as type " + std::to_string(type) + ", not as a pointer");
      const auto binds = [&] { return (weak ? "weakly binds " : "binds ") + name(); };
      MachOSlot* slot = Slot(segment, offset, binds);
      if (!slot) return false;
      // Moved on before the weak path returns, so that weak bindings advance as well; the message
      // for a slot bound twice has to take the step off again.
      offset += step;
      // A weak binding takes no slot, so their number is held to the slots.
      if (weak) return ++weakBindings_ <= slotCount_ || damaged("more weak bindings than slots of data");
      // Ordinals count the libraries it loads from 1; all are libSystem.
      if (ordinal <= 0 || static_cast<uint64_t>(ordinal) > dylibs_.size())
        return Fail("imports " + name() + " from no library it names (ordinal " + std::to_string(ordinal) + ")");
      const uintptr_t function = LibSystemFunction(symbol);
      if (!function)
        return Fail("imports " + name() + ", which the host does not provide (only " + LibSystemFunctionNames() + ")");
      // What the host provides are functions, whose middle is no address to call.
      if (addend != 0) return Fail("binds " + name() + " with an addend of " + std::to_string(addend));
      if (slot->import) return Twice(segment, offset - step, binds);
      // `imports` holds a function's address once, however many slots use it. The first one bound
      // becomes import 1, which leaves 0 for slots with none. The number is taken before
      // push_back, which may move the storage `known` points into. The host's table is short, so
      // the number fits its byte.
      const auto known = std::find(out_.imports.begin(), out_.imports.end(), function);
      slot->import = static_cast<uint8_t>(known - out_.imports.begin() + 1);
      if (known == out_.imports.end()) out_.imports.push_back(function);
      // Remembered so that CheckPointers can recognise a lazy pointer bound to the binder.
      if (symbol == kStubBinder) binderImport_ = slot->import;
      return true;
    };
    uint8_t byte = 0;
    while (in.U8(&byte)) {
      const uint8_t opcode = byte & OPCODE_MASK;
      const uint8_t immediate = byte & IMMEDIATE_MASK;
      uint64_t value = 0, count = 0;
      // A lazy entry describes a single binding, so the combined forms above DO_BIND, which bind
      // and move on, are refused.
      if (lazy && opcode > BIND_OPCODE_DO_BIND)
        return damaged("opcode " + Hex(byte) + ", which has no place in lazy bindings");
      // Weak symbols are matched by name across images, so an ordinal would mean nothing.
      if (weak && opcode >= BIND_OPCODE_SET_DYLIB_ORDINAL_IMM && opcode <= BIND_OPCODE_SET_DYLIB_SPECIAL_IMM)
        return damaged("opcode " + Hex(byte) + ", which has no place in weak bindings");
      switch (opcode) {
        case BIND_OPCODE_DONE:
          // In a lazy table DONE closes one entry, and the next begins with nothing carried over.
          // The table ends where its bytes do, so zeros that pad it are just further resets.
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
          // Held to INT32_MAX so that the signed conversion cannot turn negative. That is still
          // far above the number of load commands allowed, so `bind` refuses the ordinal as naming
          // no library.
          ordinal = value > uint64_t{INT32_MAX} ? INT32_MAX : static_cast<int64_t>(value);
          break;
        // The operand is a negative number cut to four bits: 0xe becomes 0xfe, which is -2. `bind`
        // then refuses the ordinal when it is used.
        case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM: ordinal = immediate ? static_cast<int8_t>(0xf0 | immediate) : 0; break;
        case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
          // The operand's flags are not consulted, so a regular or lazy binding marked as a weak
          // import still has to name a function the host provides.
          if (!in.CString(&symbol)) return damaged("a symbol's name runs past the end");
          named = true;
          break;
        case BIND_OPCODE_SET_TYPE_IMM: type = immediate; break;
        case BIND_OPCODE_SET_ADDEND_SLEB:
          if (!in.Sleb(&addend)) return damaged("an addend is cut short");
          break;
        case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
          if (!in.Uleb(&offset)) return damaged("an offset is cut short");
          if (immediate >= out_.segments.size())
            return damaged("segment " + std::to_string(immediate) + " does not exist");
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
          if (!bind(value + kPointer)) return false;
          break;
        case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
          // An operand of 2 moves on by 2 * 8 + 8 = 24 bytes, past the bound slot and two more.
          if (!bind(immediate * kPointer + kPointer)) return false;
          break;
        // As for rebases: each binding takes a slot of its own.
        case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
          if (!in.Uleb(&count) || !in.Uleb(&value)) return damaged("a count is cut short");
          // A skip of 0xfffffffffffffff8 makes the step 0. A huge count still ends: a second
          // binding of the same slot is refused, and weak ones, which mark no slot, stop at
          // slotCount_.
          for (uint64_t k = 0; k < count; ++k)
            if (!bind(value + kPointer)) return false;
          break;
        default: return damaged("unknown opcode " + Hex(byte));
      }
    }
    return true;
  }

  // A lazy pointer left unbound would lead its first call to the binder; a
  // non-lazy one left as it is in the file holds no address at all.
  bool CheckPointers() {
    for (const SectionPlan& c : sections_) {
      const bool lazy = c.type() == S_LAZY_SYMBOL_POINTERS || c.type() == S_LAZY_DYLIB_SYMBOL_POINTERS;
      if (!lazy && c.type() != S_NON_LAZY_SYMBOL_POINTERS) continue;
      const MachOSegmentPlan& s = out_.segments[c.segment];
      const std::vector<MachOSlot>& slots = out_.slots[c.segment];
      if (slots.empty()) return Fail("pointers of " + c.name + " lie in " + s.name + ", not in data");
      if (c.addr % kPointer != 0 || c.size % kPointer != 0)
        return Fail("pointers of " + c.name + " are not whole 8-byte slots");
      // The segment starts on a page and the section on a multiple of 8, so the division is exact:
      // a section at 0x2010 in a segment at 0x2000 begins at slot 2. Sections lie within their
      // segments, so the indexes below stay inside the list.
      const uint64_t first = (c.addr - s.vmaddr) / kPointer;
      for (uint64_t k = 0; k < c.size / kPointer; ++k) {
        const MachOSlot& slot = slots[first + k];
        const std::string where = " pointer at " + Hex(c.addr + k * kPointer) + " (" + c.name + ")";
        // A lazy pointer has to be an import. A non-lazy one may be rebased instead, when it
        // points into the library itself.
        if (!slot.import && (lazy || !slot.rebased))
          return Fail(std::string(lazy ? "the lazy" : "the") + where + " is bound to nothing");
        // binderImport_ is 0 when nothing was bound to the binder, and the comparison is then
        // skipped. A non-lazy pointer may hold the binder, as the stub helper's does.
        if (lazy && binderImport_ && slot.import == binderImport_)
          return Fail("the lazy" + where + " is bound to " + std::string(kStubBinder));
      }
    }
    return true;
  }

  // Whether the file gives every byte of the section (its segment's memory
  // past the file's bytes is zeros, as a zero-filled section is).
  bool FromTheFile(const SectionPlan& c) const {
    // When the file gives 0x800 bytes of the segment, a section that begins 0x700 into it passes
    // with at most 0x100 bytes.
    const MachOSegmentPlan& s = out_.segments[c.segment];
    return !c.zerofill() && c.addr - s.vmaddr <= s.filesize && c.size <= s.filesize - (c.addr - s.vmaddr);
  }

  // The stubs of imported functions and their helper: instructions, but
  // not the library's own. Called as its entry point, a stub runs a host
  // function with the host's arguments, the helper the binder, which the
  // host has bound every pointer not to need (it aborts).
  static bool Stubs(const SectionPlan& c) { return c.type() == S_SYMBOL_STUBS || c.name == "__stub_helper"; }

  // The section of the library's own instructions that holds `address`, or
  // null: instructions the file gives, in an executable segment.
  const SectionPlan* CodeAt(uint64_t address) const {
    // The entry point and the initializers are both held to this test. Subtracting after the >=
    // comparison avoids adding addr and size.
    for (const SectionPlan& c : sections_)
      if ((c.flags & (S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS)) &&
          (out_.segments[c.segment].initprot & VM_PROT_EXECUTE) && FromTheFile(c) && !Stubs(c) && address >= c.addr &&
          address - c.addr < c.size)
        return &c;
    return nullptr;
  }

  // Where `address` lies, for a message.
  std::string Place(uint64_t address) const {
    // A section is the closest description, so sections come first. The header's address is tested
    // before the segments, whose own test would match it too.
    for (const SectionPlan& c : sections_)
      if (address >= c.addr && address - c.addr < c.size)
        return "in " + c.name +
               (!FromTheFile(c) ? " (zeros, which the file gives no bytes)"
                : Stubs(c)      ? " (stubs of imported functions)"
                                : "");
    if (address == out_.segments[header_].vmaddr) return "at the Mach-O header";
    for (const MachOSegmentPlan& s : out_.segments)
      if (address >= s.vmaddr && address - s.vmaddr < s.vmsize) return "in " + s.name + " outside its sections";
    return "outside the library";
  }

  // Follows the export trie along the one name the host needs. Each step
  // takes at least one character of it, so the walk ends whatever the
  // offsets say.
  bool FindEntry() {
    const ByteReader trie = Part(exports_);
    auto damaged = [this](const std::string& why) { return Fail("damaged export information: " + why); };
    // What is left of the name to match. If the root has an edge "_c4d_", following it leaves
    // "main" for the child node.
    std::string_view rest = kEntryName;
    uint64_t node = 0;
    while (true) {
      ByteReader in;
      // Node offsets count from the start of the trie, and a node's reader runs to the trie's end.
      // The min keeps an offset past the end from giving a length below zero.
      if (!trie.Slice(node, trie.size() - std::min<uint64_t>(node, trie.size()), &in) || in.AtEnd()) {
        // A file with no export table is not damaged, it merely lacks the entry, so it gets the
        // message after the loop.
        if (trie.size() == 0 && node == 0) break;
        return damaged("a node at " + Hex(node) + ", past the end");
      }
      uint64_t terminal = 0;
      ByteReader info;
      if (!in.Uleb(&terminal) || !in.Slice(in.offset(), terminal, &info)) return damaged("a node is cut short");
      if (rest.empty()) {
        // The whole name is matched, but a node without export data is just the common beginning
        // of longer names.
        if (terminal == 0) break;
        uint64_t flags = 0, offset = 0;
        if (!info.Uleb(&flags)) return damaged("the flags of _c4d_main are cut short");
        // A plain function, and nothing else: every other kind or flag is
        // one the host would have to honour.
        if (flags != 0) return Fail("_c4d_main is not exported as a plain function (flags " + Hex(flags) + ")");
        if (!info.Uleb(&offset)) return damaged("the address of _c4d_main is cut short");
        if (!info.AtEnd()) return damaged("the export of _c4d_main holds more than its flags and address");
        // Export addresses count from the Mach-O header.
        const uint64_t address = out_.segments[header_].vmaddr + std::min(offset, kMaxSpan + 1);
        if (!CodeAt(address)) return Fail("_c4d_main at " + Hex(address) + " lies " + Place(address) + ", not in code");
        // A stripped file may not list the symbol; symbolEntry_ is then kNone and there is nothing
        // to compare the export with.
        if (symbolEntry_ != kNone && symbolEntry_ != address)
          return Fail("_c4d_main is exported at " + Hex(address) + " but its symbol is at " + Hex(symbolEntry_));
        out_.entry = address;
        return true;
      }
      // A shorter name that ends at this node has its export data before the child count; the walk
      // passes over it.
      in.Skip(terminal);
      uint8_t count = 0;
      if (!in.U8(&count)) return damaged("a node is cut short");
      bool followed = false;
      // The first edge that fits is taken, with no return to try another: sibling edges in a trie
      // begin with different characters.
      for (unsigned k = 0; k < count && !followed; ++k) {
        std::string_view edge;
        uint64_t child = 0;
        if (!in.CString(&edge) || !in.Uleb(&child)) return damaged("a node is cut short");
        // An empty edge would match without using up any of the name, and a node that led back to
        // itself through one would keep the loop going.
        if (edge.empty()) return damaged("an edge without a name");
        // substr stops at the end of `rest`, so an edge longer than what is left compares unequal.
        if (rest.substr(0, edge.size()) != edge) continue;
        rest.remove_prefix(edge.size());
        node = child;
        followed = true;
      }
      if (!followed) break;
    }
    return Fail("exports no _c4d_main");
  }

  // dyld calls each initializer the slot holds; it must be an address of the
  // library's code that the rebases make whole.
  bool CheckInitializers() {
    for (const SectionPlan& c : sections_) {
      if (c.type() != S_MOD_INIT_FUNC_POINTERS) continue;
      const MachOSegmentPlan& s = out_.segments[c.segment];
      const std::vector<MachOSlot>& slots = out_.slots[c.segment];
      if (slots.empty() || c.addr % kPointer != 0 || c.size % kPointer != 0)
        return Fail("initializers of " + c.name + " are not whole 8-byte slots of data");
      for (uint64_t at = c.addr; at < c.addr + c.size; at += kPointer) {
        const MachOSlot& slot = slots[(at - s.vmaddr) / kPointer];
        uint64_t target = 0;
        ByteReader value;
        // Nothing is mapped yet, so the target is read from the file, where it is a linked address
        // like those CodeAt compares.
        const uint64_t fileAt = s.fileoff + (at - s.vmaddr);
        if (at - s.vmaddr + kPointer <= s.filesize && file_.Slice(fileAt, kPointer, &value)) value.U64(&target);
        // Without a rebase the slot would keep its linked address after loading, and an import
        // would put a host function in its place.
        if (!slot.rebased || slot.import || !CodeAt(target))
          return Fail("an initializer at " + Hex(at) + " leads " + Place(target) + ", not to the library's code");
        // The slot's address is handed on, not the target: the function's final address exists
        // once the mapper has rebased the slot. Initializers are listed, and so run, in the order
        // of their sections and of the slots within them.
        out_.initializers.push_back(at);
      }
    }
    return true;
  }

  ByteReader file_;
  uint64_t page_;
  MachOLibrary& out_;
  // As the header gives it; together with kHeaderSize it marks where the first section's contents
  // may begin.
  uint32_t commandBytes_ = 0;
  std::vector<SectionPlan> sections_;  // of every segment, in the file's order
  std::vector<std::string> dylibs_;
  bool haveDyldInfo_ = false, haveSymtab_ = false, haveDysymtab_ = false;
  // Named from the start, with size 0 until a load command fills them in, so a table the file
  // lacks is simply read as empty.
  Table rebase_{"rebase information"}, bind_{"binding information"}, weakBind_{"weak binding information"},
      lazyBind_{"lazy binding information"}, exports_{"export information"}, symbols_{"symbol table"},
      strings_{"string table"}, indirect_{"indirect symbol table"};
  std::vector<Table> tables_;  // the rest of the link-edit data
  uint32_t nsyms_ = 0, nindirect_ = 0;
  std::pair<uint32_t, uint32_t> symbolRanges_[3] = {};  // local, defined external, undefined
  uint64_t symbolEntry_ = kNone;
  // The import number given to dyld_stub_binder, 0 while nothing is bound to it.
  uint8_t binderImport_ = 0;
  // slotCount_ adds up the slots of the writable segments and is the limit weakBindings_ is held
  // to.
  uint64_t slotCount_ = 0, weakBindings_ = 0;
  // Index of the segment that begins with the Mach-O header. CheckSegments fails if it finds none,
  // so the steps after it use the index without a test.
  size_t header_ = kNoSegment;
};

}  // namespace

bool ReadMachO(const uint8_t* data, size_t size, uint64_t pageSize, MachOLibrary* library, std::string* fault) {
  // Filled apart from the caller's library, which is left as it was when the read fails.
  MachOLibrary read;
  Reader reader(data, size, pageSize, read);
  if (!reader.Read()) {
    if (fault) *fault = reader.fault.empty() ? "not a Mach-O file" : reader.fault;
    return false;
  }
  *library = std::move(read);
  return true;
}

}  // namespace bvhost
