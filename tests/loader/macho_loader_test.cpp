// The host's Mach-O loader, on the real Blinkvane.dylib and on copies of it
// made as the tests run: cut short at every length, or patched to be wrong in
// one way each, which the loader must refuse with a message naming the fault.
//
//   loader_tests --dylib=Blinkvane.dylib --init-fixture=loader_fixture_init.dylib
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blinkvane/identity.h"
#include "blinkvane_texts.h"
#include "boundary/host.h"
#include "plugin/libsystem.h"
#include "hostile/isolated.h"
#include "plugin/macho_image.h"
#include "plugin/macho_reader.h"
#include "scene/document.h"
#include "scene/object.h"

namespace fs = std::filesystem;
using bvhost::MachOImage;

namespace {

struct Paths {
  fs::path dylib;
  fs::path initFixture;
  // The mutation run: how many, and the seed (a new one each run unless given).
  int mutations = 3000;
  bool seedGiven = false;
  uint64_t seed = 0;
};
Paths& paths() {
  static Paths p;
  return p;
}

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Get32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof(v));
  return v;
}
uint64_t Get64(const Bytes& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, sizeof(v));
  return v;
}
void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, sizeof(v)); }
void Put64(Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, sizeof(v)); }

// Where the parts the fixtures patch lie, read with the Mach-O header's fixed
// layout (a 32-byte header, then the load commands one after another).
struct Layout {
  struct Section {
    std::string name;
    uint64_t addr, size;
    uint32_t flags;
  };
  struct Segment {
    std::string name;
    size_t command;  // file offset of its LC_SEGMENT_64
    uint64_t vmaddr, vmsize, fileoff, filesize;
    std::vector<Section> sections;
  };
  std::vector<Segment> segments;
  size_t loadDylib = 0;  // the LC_LOAD_DYLIB
  size_t dyldInfo = 0;   // the LC_DYLD_INFO_ONLY

  const Segment& segment(const std::string& name) const {
    for (const Segment& s : segments)
      if (s.name == name) return s;
    throw std::runtime_error("no segment " + name);
  }
  // [offset, offset + size) of one part of the dyld information.
  std::pair<size_t, size_t> info(size_t field, const Bytes& b) const {
    const size_t offset = Get32(b, dyldInfo + field);
    return {offset, offset + Get32(b, dyldInfo + field + 4)};
  }
};
// Fields of a segment command, a section and the dyld information.
constexpr size_t kVmaddr = 24, kVmsize = 32, kFileoff = 40, kFilesize = 48, kNsects = 64, kSegmentSize = 72;
constexpr size_t kSectionSize = 80;
constexpr size_t kRebase = 8, kBind = 16, kLazyBind = 32, kExport = 40;

std::string Name16(const Bytes& b, size_t at) {
  const char* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, 16));
}

Layout ReadLayout(const Bytes& b) {
  Layout l;
  const uint32_t count = Get32(b, 16);
  size_t at = 32;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t cmd = Get32(b, at);
    if (cmd == 0x19) {  // LC_SEGMENT_64
      Layout::Segment s{
          Name16(b, at + 8),        at, Get64(b, at + kVmaddr), Get64(b, at + kVmsize), Get64(b, at + kFileoff),
          Get64(b, at + kFilesize), {}};
      for (uint32_t k = 0; k < Get32(b, at + kNsects); ++k) {
        const size_t sect = at + kSegmentSize + k * kSectionSize;
        s.sections.push_back({Name16(b, sect), Get64(b, sect + 32), Get64(b, sect + 40), Get32(b, sect + 64)});
      }
      l.segments.push_back(s);
    }
    if (cmd == 0xc) l.loadDylib = at;
    if (cmd == 0x80000022) l.dyldInfo = at;
    at += Get32(b, at + 4);
  }
  return l;
}

// Writes `to` over the first `from` in b[range), both the same length.
void Replace(Bytes& b, std::pair<size_t, size_t> range, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const auto begin = b.begin() + static_cast<std::ptrdiff_t>(range.first);
  const auto end = b.begin() + static_cast<std::ptrdiff_t>(range.second);
  const auto at = std::search(begin, end, from.begin(), from.end());
  ASSERT_NE(at, end) << "no '" << from << "' to patch";
  std::copy(to.begin(), to.end(), at);
}

std::unique_ptr<MachOImage> Load(const Bytes& b, std::string* error) {
  return MachOImage::Load(b.data(), b.size(), "Blinkvane.dylib", error);
}

// The file offset of the first load command `cmd`.
size_t CommandAt(const Bytes& b, uint32_t cmd) {
  size_t at = 32;
  for (uint32_t i = 0; i < Get32(b, 16); ++i, at += Get32(b, at + 4))
    if (Get32(b, at) == cmd) return at;
  throw std::runtime_error("no load command " + std::to_string(cmd));
}

// The file offset of a section's header in its segment's load command.
size_t SectionAt(const Bytes& b, const Layout& l, const std::string& segment, const std::string& name) {
  const Layout::Segment& s = l.segment(segment);
  for (uint32_t k = 0; k < Get32(b, s.command + kNsects); ++k)
    if (Name16(b, s.command + kSegmentSize + k * kSectionSize) == name)
      return s.command + kSegmentSize + k * kSectionSize;
  throw std::runtime_error("no section " + name + " in " + segment);
}

// _c4d_main exported at `address` alone: the export trie rebuilt (the root,
// one edge to a node whose terminal gives it), and its symbol renamed so
// that no symbol says where it was.
void ExportAt(Bytes& b, const Layout& l, uint64_t address) {
  const auto [begin, end] = l.info(kExport, b);
  std::string trie = std::string("\0\1_c4d_main\0", 12);
  std::string terminal(1, '\0');
  for (uint64_t v = address;;) {
    const uint8_t low = v & 0x7f;
    v >>= 7;
    terminal += static_cast<char>(low | (v ? 0x80 : 0));
    if (!v) break;
  }
  trie += static_cast<char>(trie.size() + 1);
  trie += static_cast<char>(terminal.size()) + terminal + '\0';
  ASSERT_LE(trie.size(), end - begin);
  trie.resize(end - begin, '\0');
  std::copy(trie.begin(), trie.end(), b.begin() + static_cast<std::ptrdiff_t>(begin));
  const size_t symtab = CommandAt(b, 0x2);
  const size_t strings = Get32(b, symtab + 16);
  Replace(b, {strings, strings + Get32(b, symtab + 20)}, std::string("_c4d_main\0", 10),
          std::string("_c4d_maix\0", 10));
}

// ---- refusals ---------------------------------------------------------------

struct Refusal {
  const char* name;
  std::function<void(Bytes&, const Layout&)> patch;
  const char* reason;  // what the message must say (a regular expression)
};

const Refusal kRefusals[] = {
    {"NotMachO",
     [](Bytes& b, const Layout&) {
       std::memcpy(b.data(),
                   "\x7f"
                   "ELF",
                   4);
     },
     "not a Mach-O file"},
    {"AnotherProcessor", [](Bytes& b, const Layout&) { Put32(b, 4, 0x0100000c); },  // CPU_TYPE_ARM64
     "built for another processor \\(arm64\\)"},
    {"ThirtyTwoBit", [](Bytes& b, const Layout&) { Put32(b, 0, 0xfeedface); }, "a 32-bit Mach-O file"},
    {"Universal", [](Bytes& b, const Layout&) { std::memcpy(b.data(), "\xca\xfe\xba\xbe", 4); }, "universal file"},
    {"Bundle", [](Bytes& b, const Layout&) { Put32(b, 12, 8); }, "a bundle, not a dynamic library"},
    {"Executable", [](Bytes& b, const Layout&) { Put32(b, 12, 2); }, "an executable, not a dynamic library"},
    {"SegmentPastTheEnd",
     [](Bytes& b, const Layout& l) {
       const size_t at = l.segment("__LINKEDIT").command;
       Put64(b, at + kFilesize, Get64(b, at + kFilesize) + 0x1000);
       Put64(b, at + kVmsize, Get64(b, at + kVmsize) + 0x1000);
     },
     "extends past the end of the file|outside the file"},
    {"SegmentsOverlapInMemory",
     [](Bytes& b, const Layout& l) { Put64(b, l.segment("__LINKEDIT").command + kVmaddr, l.segment("__DATA").vmaddr); },
     "overlap"},
    {"SegmentsOverlapInTheFile",
     [](Bytes& b, const Layout& l) {
       Put64(b, l.segment("__LINKEDIT").command + kFileoff, Get64(b, l.segment("__DATA").command + kFileoff));
     },
     "overlap"},
    {"SegmentOffAPage",
     [](Bytes& b, const Layout& l) {
       const size_t at = l.segment("__LINKEDIT").command;
       Put64(b, at + kVmaddr, Get64(b, at + kVmaddr) + 0x10);
     },
     "__LINKEDIT does not begin on a page"},
    {"WritableCode", [](Bytes& b, const Layout& l) { Put32(b, l.segment("__TEXT").command + 60, 7); },  // initprot rwx
     "segment __TEXT is both writable and executable"},
    {"ImportOutsideTheSet",
     [](Bytes& b, const Layout& l) {
       Replace(b, l.info(kLazyBind, b), std::string("_floor\0", 7), std::string("_fopen\0", 7));
     },
     "imports _fopen, which the host does not provide"},
    {"AnotherLibrary",
     [](Bytes& b, const Layout& l) {
       const std::string other("/usr/lib/libc++.1.dylib");
       std::memcpy(b.data() + l.loadDylib + Get32(b, l.loadDylib + 8), other.c_str(), other.size() + 1);
     },
     "needs /usr/lib/libc\\+\\+\\.1\\.dylib"},
    {"RebaseOutsideEverySegment",
     [](Bytes& b, const Layout& l) {
       // The first REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB, to segment 15.
       const auto [begin, end] = l.info(kRebase, b);
       for (size_t at = begin; at < end; ++at)
         if ((b[at] & 0xf0) == 0x20) {
           b[at] = 0x2f;
           return;
         }
       FAIL() << "no segment opcode in the rebase information";
     },
     "damaged rebase information"},
    // Instructions the file gives no bytes: their memory holds zeros, and
    // the host died calling the entry point there.
    {"CodePastItsSegmentsFileBytes",
     [](Bytes& b, const Layout& l) {
       const size_t at = l.segment("__TEXT").command;
       Put64(b, at + kFilesize, Get64(b, SectionAt(b, l, "__TEXT", "__text") + 32));
     },
     "_c4d_main at 0x[0-9a-f]+ lies in __text \\(zeros, which the file gives no bytes\\), not in code"},
    {"ZeroFilledCode",
     [](Bytes& b, const Layout& l) {
       const size_t at = SectionAt(b, l, "__TEXT", "__text");
       Put32(b, at + 64, Get32(b, at + 64) | 0x1);  // S_ZEROFILL
     },
     "lies in __text \\(zeros, which the file gives no bytes\\), not in code"},
    // A stub calls a host function with the host's arguments; the stubs'
    // helper calls the binder, and the host aborted.
    {"EntryInTheStubs",
     [](Bytes& b, const Layout& l) { ExportAt(b, l, Get64(b, SectionAt(b, l, "__TEXT", "__stubs") + 32)); },
     "_c4d_main at 0x[0-9a-f]+ lies in __stubs \\(stubs of imported functions\\), not in code"},
    {"EntryInTheStubHelper",
     [](Bytes& b, const Layout& l) { ExportAt(b, l, Get64(b, SectionAt(b, l, "__TEXT", "__stub_helper") + 32)); },
     "_c4d_main at 0x[0-9a-f]+ lies in __stub_helper \\(stubs of imported functions\\), not in code"},
    {"NoEntryPoint", [](Bytes& b, const Layout& l) { Replace(b, l.info(kExport, b), "_c4d_main", "_c4d_mail"); },
     "exports no _c4d_main"},
    // Its data-in-code command (16 bytes, as theirs are) named as each of
    // the two that only linking for macOS 11 and later writes.
    {"ChainedFixups", [](Bytes& b, const Layout&) { Put32(b, CommandAt(b, 0x29), 0x80000034); },
     "chained fixups, which the host does not read"},
    {"ExportsOfTheirOwn", [](Bytes& b, const Layout&) { Put32(b, CommandAt(b, 0x29), 0x80000033); },
     "chained fixups, which the host does not read"},
};

class RefusesTheDylib : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusesTheDylib, WithAMessageNamingTheFault) {
  Bytes b = ReadBytes(paths().dylib);
  ASSERT_FALSE(b.empty()) << paths().dylib;
  GetParam().patch(b, ReadLayout(b));
  std::string error;
  EXPECT_EQ(Load(b, &error), nullptr);
  RecordProperty("message", error);
  EXPECT_EQ(error.rfind("Blinkvane.dylib: ", 0), 0u) << error;
  EXPECT_TRUE(std::regex_search(error, std::regex(GetParam().reason))) << error;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RefusesTheDylib, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& row) { return row.param.name; });

TEST(MachOLoader, RefusesTheFileCutShortAtEveryLength) {
  const Bytes whole = ReadBytes(paths().dylib);
  ASSERT_FALSE(whole.empty());
  size_t wrong = 0;
  for (size_t n = 0; n < whole.size(); ++n) {
    // Exactly n bytes of their own, so that a read past them is an error the
    // sanitised build reports.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    std::string error;
    const bool loaded = Load(cut, &error) != nullptr;
    if ((loaded || error.empty()) && wrong++ == 0)
      ADD_FAILURE() << "cut to " << n << " bytes: " << (loaded ? "loaded" : "refused without a word");
  }
  EXPECT_EQ(wrong, 0u) << "of " << whole.size() << " lengths";
}

// ---- what a load does -------------------------------------------------------

// The protections /proc/self/maps shows for every page of [start, end).
std::string MappedAs(uintptr_t start, uintptr_t end) {
  std::ifstream maps("/proc/self/maps");
  std::string seen;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    const uintptr_t from = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const uintptr_t to = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (to <= start || from >= end) continue;
    const std::string p = perms.substr(0, 3);
    if (!seen.empty() && seen != p) return "mixed";
    seen = p;
  }
  return seen;
}

TEST(MachOLoader, MapsEachSegmentWithItsProtections) {
  const Bytes b = ReadBytes(paths().dylib);
  std::string error;
  const auto image = Load(b, &error);
  ASSERT_NE(image, nullptr) << error;
  std::map<std::string, std::string> mapped;
  for (const MachOImage::Segment& s : image->segments()) mapped[s.name] = MappedAs(s.start, s.start + s.size);
  EXPECT_EQ(mapped, (std::map<std::string, std::string>{{"__TEXT", "r-x"}, {"__DATA", "rw-"}, {"__LINKEDIT", "r--"}}));
  // One page-aligned base, the segments in the file's order and distances.
  const Layout l = ReadLayout(b);
  ASSERT_EQ(image->segments().size(), l.segments.size());
  const uintptr_t base = image->segments()[0].start;
  EXPECT_EQ(base % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), 0u);
  for (size_t i = 0; i < l.segments.size(); ++i)
    EXPECT_EQ(image->segments()[i].start - base, l.segments[i].vmaddr - l.segments[0].vmaddr) << l.segments[i].name;
}

TEST(MachOLoader, BindsEveryLazyPointerAtOnce) {
  const Bytes b = ReadBytes(paths().dylib);
  std::string error;
  const auto image = Load(b, &error);
  ASSERT_NE(image, nullptr) << error;
  std::vector<uintptr_t> provided;
  for (const char* name : {"_floor", "_memcpy", "_memmove", "_memset", "_strlen"})
    provided.push_back(bvhost::LibSystemFunction(name));
  const Layout l = ReadLayout(b);
  const Layout::Segment& data = l.segment("__DATA");
  const auto section = std::find_if(data.sections.begin(), data.sections.end(),
                                    [](const Layout::Section& s) { return s.name == "__la_symbol_ptr"; });
  ASSERT_NE(section, data.sections.end());
  ASSERT_GT(section->size, 0u);
  const uintptr_t segment = image->segments()[static_cast<size_t>(&data - l.segments.data())].start;
  // Unbound, a slot would lead to the stub helper inside the library.
  for (uint64_t offset = 0; offset < section->size; offset += 8) {
    uintptr_t slot;
    std::memcpy(&slot, reinterpret_cast<const void*>(segment + (section->addr - data.vmaddr) + offset), sizeof(slot));
    EXPECT_NE(std::find(provided.begin(), provided.end(), slot), provided.end()) << "slot " << offset / 8;
  }
}

TEST(MachOLoader, RunsTheInitializers) {
  const Bytes b = ReadBytes(paths().initFixture);
  std::string error;
  const auto image = MachOImage::Load(b.data(), b.size(), "fixture", &error);
  ASSERT_NE(image, nullptr) << error;
  int (*entry)(int, void*, void*, void*) = nullptr;
  void* address = image->entry();
  std::memcpy(&entry, &address, sizeof(entry));
  EXPECT_EQ(entry(1, nullptr, nullptr, nullptr), 42);
}

// ---- every table and count of the file, at its bounds ---------------------

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// What a load that succeeded must have done, whatever the file said: no
// memory both writable and executable, the read-only segments exactly the
// file's bytes (no fixup landed there), every lazy pointer bound to a
// function the host provides, the entry point in code. Empty when so.
std::string CleanLoadProblems(const Bytes& b, const MachOImage& image) {
  const Layout l = ReadLayout(b);  // sound: the loader took the file
  std::vector<const Layout::Segment*> inMemory;
  for (const Layout::Segment& s : l.segments)
    if (s.vmsize) inMemory.push_back(&s);
  if (inMemory.size() != image.segments().size()) return "not every segment is mapped";
  std::vector<uintptr_t> provided;
  for (const char* name : {"_floor", "_memcpy", "_memmove", "_memset", "_strlen"})
    provided.push_back(bvhost::LibSystemFunction(name));
  bool entryInCode = false;
  for (size_t i = 0; i < inMemory.size(); ++i) {
    const Layout::Segment& s = *inMemory[i];
    const MachOImage::Segment& m = image.segments()[i];
    const bool writable = m.protection & PROT_WRITE;
    if (writable && (m.protection & PROT_EXEC)) return s.name + " is writable code";
    if (!writable && (m.protection & PROT_READ) &&
        std::memcmp(reinterpret_cast<const void*>(m.start), b.data() + s.fileoff, s.filesize) != 0)
      return s.name + " is not as in the file";
    const uintptr_t entry = reinterpret_cast<uintptr_t>(image.entry());
    entryInCode = entryInCode || ((m.protection & PROT_EXEC) && entry >= m.start && entry - m.start < m.size);
    if (!(m.protection & (PROT_READ | PROT_WRITE))) continue;
    for (const Layout::Section& section : s.sections) {
      if ((section.flags & 0xff) != 0x7) continue;  // S_LAZY_SYMBOL_POINTERS
      for (uint64_t offset = 0; offset + 8 <= section.size; offset += 8) {
        uintptr_t slot;
        std::memcpy(&slot, reinterpret_cast<const void*>(m.start + (section.addr - s.vmaddr) + offset), sizeof(slot));
        if (std::find(provided.begin(), provided.end(), slot) == provided.end())
          return "the lazy pointer at " + Hex(section.addr + offset) + " is unbound";
      }
    }
  }
  return entryInCode ? "" : "the entry point is not in code";
}

// "loaded", "loaded, but ...", or "refused: <message>".
std::string LoadOutcome(const Bytes& b) {
  std::string error;
  const auto image = Load(b, &error);
  if (!image) return "refused: " + error;
  const std::string problems = CleanLoadProblems(b, *image);
  return problems.empty() ? "loaded" : "loaded, but " + problems;
}

// A table of the link-edit data: where its command keeps its offset and its
// count, and how large an entry is.
struct TableField {
  const char* name;     // for the row
  const char* message;  // as the loader names it
  uint32_t cmd;
  size_t offsetField, countField;
  uint64_t entry;
};
constexpr uint32_t kDyldInfoOnly = 0x80000022, kSymtab = 0x2, kDysymtab = 0xb;
const TableField kTables[] = {
    {"Rebases", "rebase information", kDyldInfoOnly, 8, 12, 1},
    {"Bindings", "binding information", kDyldInfoOnly, 16, 20, 1},
    {"WeakBindings", "weak binding information", kDyldInfoOnly, 24, 28, 1},
    {"LazyBindings", "lazy binding information", kDyldInfoOnly, 32, 36, 1},
    {"Exports", "export information", kDyldInfoOnly, 40, 44, 1},
    {"Symbols", "symbol table", kSymtab, 8, 12, 16},
    {"Strings", "string table", kSymtab, 16, 20, 1},
    {"IndirectSymbols", "indirect symbol table", kDysymtab, 56, 60, 4},
    {"FunctionStarts", "function starts", 0x26, 8, 12, 1},
    {"DataInCode", "data-in-code table", 0x29, 8, 12, 1},
};

// The dylib has no weak bindings; this one weakly binds a slot of __DATA's
// __const, which changes nothing with no other image to coalesce with.
const Bytes kWeakBindings = {0x40, '_', 'x', 0, 0x51, 0x71, 0x30, 0x90, 0x00};

// The table's bytes (the dylib's own, or kWeakBindings) copied to the end of
// the file and of __LINKEDIT, its command pointing there and counting
// `extra` entries more than it holds.
void MoveToTheEnd(Bytes& b, const TableField& t, uint32_t extra) {
  const size_t command = CommandAt(b, t.cmd);
  const uint32_t offset = Get32(b, command + t.offsetField), count = Get32(b, command + t.countField);
  Bytes content(b.begin() + offset, b.begin() + offset + static_cast<std::ptrdiff_t>(count * t.entry));
  if (content.empty()) content = kWeakBindings;
  Put32(b, command + t.offsetField, static_cast<uint32_t>(b.size()));
  Put32(b, command + t.countField, static_cast<uint32_t>(content.size() / t.entry) + extra);
  b.insert(b.end(), content.begin(), content.end());
  const size_t linkedit = ReadLayout(b).segment("__LINKEDIT").command;
  Put64(b, linkedit + kFilesize, Get64(b, linkedit + kFilesize) + content.size());
  Put64(b, linkedit + kVmsize, Get64(b, linkedit + kVmsize) + content.size());
}

// Weak bindings where the dylib has none, so that its offset means something.
void GiveWeakBindings(Bytes& b, const TableField& t) {
  if (Get32(b, CommandAt(b, t.cmd) + t.countField) == 0) MoveToTheEnd(b, t, 0);
}

struct Bound {
  std::string name;
  std::function<void(Bytes&)> patch;
  std::string outcome;  // a regular expression
};

std::vector<Bound> TableBounds() {
  std::vector<Bound> rows;
  for (const TableField& t : kTables) {
    const std::string name = t.name, outside = "^refused: .*: the " + std::string(t.message) + " lies outside ";
    rows.push_back({name + "AtTheEndOfTheFile", [t](Bytes& b) { MoveToTheEnd(b, t, 0); }, "^loaded$"});
    rows.push_back({name + "OnePastTheEndOfTheFile", [t](Bytes& b) { MoveToTheEnd(b, t, 1); }, outside + "the file"});
    rows.push_back({name + "OverlappingAnother",
                    [t](Bytes& b) {
                      GiveWeakBindings(b, t);
                      // The rebases' place, or for the rebases the bindings'.
                      const size_t info = CommandAt(b, kDyldInfoOnly);
                      const uint32_t other = Get32(b, info + (std::string(t.name) == "Rebases" ? 16 : 8));
                      Put32(b, CommandAt(b, t.cmd) + t.offsetField, other);
                    },
                    "^refused: .*overlap$"});
    rows.push_back({name + "OverTheHeader",
                    [t](Bytes& b) {
                      GiveWeakBindings(b, t);
                      Put32(b, CommandAt(b, t.cmd) + t.offsetField, 0);
                    },
                    outside + "the __LINKEDIT segment"});
    rows.push_back({name + "AtAHugeOffset",
                    [t](Bytes& b) {
                      GiveWeakBindings(b, t);
                      Put32(b, CommandAt(b, t.cmd) + t.offsetField, 0xffffffff);
                    },
                    outside + "the file"});
    rows.push_back({name + "OfAHugeCount", [t](Bytes& b) { Put32(b, CommandAt(b, t.cmd) + t.countField, 0xffffffff); },
                    outside + "the file"});
  }
  return rows;
}

// The counts of the header and the load commands, at their bounds.
std::vector<Bound> CountBounds() {
  auto textStart = [](const Bytes& b) { return ReadLayout(b).segment("__TEXT").sections.at(0).addr; };
  auto textCommand = [](const Bytes& b) { return ReadLayout(b).segment("__TEXT").command; };
  auto symbol = [](const Bytes& b, uint32_t i) { return Get32(b, CommandAt(b, kSymtab) + 8) + 16 * size_t{i}; };
  auto nsyms = [](const Bytes& b) { return Get32(b, CommandAt(b, kSymtab) + 12); };
  auto strsize = [](const Bytes& b) { return Get32(b, CommandAt(b, kSymtab) + 20); };
  return {
      {"LoadCommandsOneMore", [](Bytes& b) { Put32(b, 16, Get32(b, 16) + 1); },
       "^refused: .*: load command [0-9]+ (lies past the end of the load commands|has a size of)"},
      {"LoadCommandsHuge", [](Bytes& b) { Put32(b, 16, 0xffffffff); }, "load commands, more than a library has$"},
      {"LoadCommandBytesUpToTheCode", [=](Bytes& b) { Put32(b, 20, static_cast<uint32_t>(textStart(b) - 32)); },
       "^loaded$"},
      {"LoadCommandBytesIntoTheCode", [=](Bytes& b) { Put32(b, 20, static_cast<uint32_t>(textStart(b) - 31)); },
       "^refused: .*: the load commands run into section __text$"},
      {"LoadCommandBytesHuge", [](Bytes& b) { Put32(b, 20, 0xffffffff); },
       "^refused: .*: the load commands run past the end of the file$"},
      {"SectionsOneMore", [=](Bytes& b) { Put32(b, textCommand(b) + kNsects, Get32(b, textCommand(b) + kNsects) + 1); },
       "^refused: .*: segment __TEXT lists more sections than its load command holds$"},
      {"SectionsHuge", [=](Bytes& b) { Put32(b, textCommand(b) + kNsects, 0xffffffff); },
       "^refused: .*: segment __TEXT lists more sections than its load command holds$"},
      {"LinkEditSegmentAtTheEndOfTheFile", [](Bytes&) {}, "^loaded$"},
      {"LinkEditSegmentOnePastTheEndOfTheFile",
       [](Bytes& b) {
         const size_t at = ReadLayout(b).segment("__LINKEDIT").command;
         Put64(b, at + kFilesize, Get64(b, at + kFilesize) + 1);
         Put64(b, at + kVmsize, Get64(b, at + kVmsize) + 1);
       },
       "^refused: .*: segment __LINKEDIT lies outside the file"},
      {"SymbolNamedByTheLastByteOfTheStrings", [=](Bytes& b) { Put32(b, symbol(b, 0), strsize(b) - 1); }, "^loaded$"},
      {"SymbolNamedPastTheStrings", [=](Bytes& b) { Put32(b, symbol(b, 0), strsize(b)); },
       "^refused: .*: symbol 0 is named outside the string table$"},
      {"SymbolInTheLastSection", [=](Bytes& b) { b[symbol(b, 0) + 4] = 0x0e, b[symbol(b, 0) + 5] = 15; }, "^loaded$"},
      {"SymbolInASectionPastTheLast", [=](Bytes& b) { b[symbol(b, 0) + 4] = 0x0e, b[symbol(b, 0) + 5] = 16; },
       "^refused: .*: symbol 0 lies in section 16, which does not exist$"},
      {"UndefinedSymbolsUpToTheLast",
       [=](Bytes& b) {
         const size_t at = CommandAt(b, kDysymtab);
         Put32(b, at + 28, nsyms(b) - Get32(b, at + 24));
       },
       "^loaded$"},
      {"UndefinedSymbolsOnePastTheLast",
       [=](Bytes& b) {
         const size_t at = CommandAt(b, kDysymtab);
         Put32(b, at + 28, nsyms(b) - Get32(b, at + 24) + 1);
       },
       "^refused: .*: the dynamic symbol table's range of symbols [0-9]+ to [0-9]+ lies outside the [0-9]+ symbols$"},
      {"IndirectSymbolTheLast", [=](Bytes& b) { Put32(b, Get32(b, CommandAt(b, kDysymtab) + 56), nsyms(b) - 1); },
       "^loaded$"},
      {"IndirectSymbolOnePastTheLast", [=](Bytes& b) { Put32(b, Get32(b, CommandAt(b, kDysymtab) + 56), nsyms(b)); },
       "^refused: .*: indirect symbol 0 names symbol [0-9]+ of [0-9]+$"},
  };
}

void PrintTo(const Bound& row, std::ostream* out) { *out << row.name; }

class Bounds : public ::testing::TestWithParam<Bound> {};

// In a child of its own: a read past the file's bytes that the bounds let
// through fails the row (and the sanitised build names it), not the run.
TEST_P(Bounds, AreHeldExactly) {
  Bytes b = ReadBytes(paths().dylib);
  ASSERT_FALSE(b.empty()) << paths().dylib;
  GetParam().patch(b);
  b.shrink_to_fit();  // exactly the file's bytes
  const std::string outcome = bvtest::RunIsolated([&] { return LoadOutcome(b); }, 20);
  RecordProperty("outcome", outcome);
  EXPECT_TRUE(std::regex_search(outcome, std::regex(GetParam().outcome))) << outcome;
}

std::string BoundName(const ::testing::TestParamInfo<Bound>& row) { return row.param.name; }
INSTANTIATE_TEST_SUITE_P(Tables, Bounds, ::testing::ValuesIn(TableBounds()), BoundName);
INSTANTIATE_TEST_SUITE_P(Counts, Bounds, ::testing::ValuesIn(CountBounds()), BoundName);

// ---- mutations ----------------------------------------------------------------

// Changed bytes of the dylib: one, or a field of 32 or 64 bits.
struct Mutation {
  const char* region;
  size_t at;
  Bytes to;
};

std::string Describe(const Bytes& b, const Mutation& m) {
  std::string text = "bytes at " + Hex(m.at) + " (" + m.region + ") changed from";
  char hex[8];
  for (size_t k = 0; k < m.to.size(); ++k) {
    std::snprintf(hex, sizeof(hex), " %02x", b[m.at + k]);
    text += hex;
  }
  text += " to";
  for (const uint8_t v : m.to) {
    std::snprintf(hex, sizeof(hex), " %02x", v);
    text += hex;
  }
  return text;
}

// The loader's inputs: its header and load commands and each table of the
// link-edit data (fixups, exports, symbols). Not the machine code or data,
// which run as written in any host.
struct Region {
  const char* name;
  size_t begin, end;
};

std::vector<Region> MutationRegions(const Bytes& b) {
  std::vector<Region> regions = {{"header and load commands", 0, 32 + Get32(b, 20)}};
  for (const TableField& t : kTables) {
    const size_t command = CommandAt(b, t.cmd);
    const size_t offset = Get32(b, command + t.offsetField), size = Get32(b, command + t.countField) * t.entry;
    if (size) regions.push_back({t.message, offset, offset + size});
  }
  return regions;
}

// A field that bounds a part of the file, and the value that makes that
// part end exactly at the file's end.
struct BoundField {
  const char* name;
  size_t at, width;
  uint64_t toTheEnd;
};

std::vector<BoundField> BoundFields(const Bytes& b) {
  std::vector<BoundField> fields = {
      {"load command count", 16, 4, Get32(b, 16)},
      {"load command bytes", 20, 4, ReadLayout(b).segment("__TEXT").sections[0].addr - 32}};
  for (const TableField& t : kTables) {
    const size_t command = CommandAt(b, t.cmd);
    const uint64_t offset = Get32(b, command + t.offsetField), count = Get32(b, command + t.countField);
    fields.push_back({t.message, command + t.countField, 4, (b.size() - offset) / t.entry});
    fields.push_back({t.message, command + t.offsetField, 4, b.size() - count * t.entry});
  }
  for (const Layout::Segment& s : ReadLayout(b).segments) {
    fields.push_back({"a segment's file size", s.command + kFilesize, 8, b.size() - s.fileoff});
    fields.push_back({"a segment's file offset", s.command + kFileoff, 8, b.size() - s.filesize});
    fields.push_back({"a segment's memory size", s.command + kVmsize, 8, s.vmsize + 0x1000});
  }
  return fields;
}

Mutation RandomMutation(std::mt19937_64& random, const Bytes& b, const std::vector<Region>& regions,
                        const std::vector<BoundField>& fields) {
  // A field that bounds a part, one off its value or its end.
  if (random() % 4 == 0) {
    const BoundField& f = fields[random() % fields.size()];
    uint64_t from = 0;
    std::memcpy(&from, b.data() + f.at, f.width);
    const uint64_t kValues[] = {from + 1, from - 1, f.toTheEnd, f.toTheEnd + 1};
    uint64_t to = kValues[random() % 4];
    if (to == from) to = from + 1;
    Mutation m{f.name, f.at, Bytes(f.width)};
    std::memcpy(m.to.data(), &to, f.width);
    return m;
  }
  const Region& r = regions[random() % regions.size()];
  Mutation m{r.name, r.begin + random() % (r.end - r.begin), {}};
  // A 32-bit field, aligned as the format aligns its fields, set to a value
  // that bounds are made of: an offset or count near its own, the file's end.
  if (random() % 4 == 0 && r.end - r.begin >= 4) {
    m.at = std::min(m.at - (m.at - r.begin) % 4, r.end - 4);
    const uint32_t from = Get32(b, m.at), size = static_cast<uint32_t>(b.size());
    const uint32_t kValues[] = {0, 1, from + 1, from - 1, from + 8, size, size - 1, size + 1, 0x7fffffff, 0xffffffff};
    uint32_t to = kValues[random() % (sizeof(kValues) / sizeof(kValues[0]))];
    if (to == from) to = ~from;
    m.to.resize(4);
    std::memcpy(m.to.data(), &to, sizeof(to));
    return m;
  }
  const uint8_t from = b[m.at];
  uint8_t to = from;
  // A random value, one bit flipped, or a value opcodes and counts make much of.
  static const uint8_t kTelling[] = {0x00, 0x01, 0x0f, 0x10, 0x7f, 0x80, 0x90, 0xff};
  while (to == from) {
    switch (random() % 3) {
      case 0: to = static_cast<uint8_t>(random()); break;
      case 1: to = static_cast<uint8_t>(from ^ (1u << (random() % 8))); break;
      default: to = kTelling[random() % sizeof(kTelling)]; break;
    }
  }
  m.to = {to};
  return m;
}

// Whether the loader made of `b` the program it made of the dylib itself:
// the same segments, fixups, entry point and initializers, and the same
// bytes outside the header, the load commands and the link-edit data.
bool SameProgram(const Bytes& whole, const bvhost::MachOLibrary& original, const Bytes& b) {
  bvhost::MachOLibrary read;
  std::string fault;
  if (!bvhost::ReadMachO(b.data(), b.size(), static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), &read, &fault)) return false;
  if (read.segments.size() != original.segments.size() || read.entry != original.entry ||
      read.initializers != original.initializers || read.low != original.low || read.high != original.high)
    return false;
  for (size_t i = 0; i < read.segments.size(); ++i) {
    const auto &s = read.segments[i], &o = original.segments[i];
    if (s.name != o.name || s.vmaddr != o.vmaddr || s.vmsize != o.vmsize || s.initprot != o.initprot ||
        s.filesize != o.filesize || read.slots[i].size() != original.slots[i].size())
      return false;
    for (size_t k = 0; k < read.slots[i].size(); ++k) {
      const auto &x = read.slots[i][k], &y = original.slots[i][k];
      if (x.rebased != y.rebased ||
          (x.import ? read.imports[x.import - 1u] : 0) != (y.import ? original.imports[y.import - 1u] : 0))
        return false;
    }
    if (s.name == "__LINKEDIT") continue;
    const size_t skip = s.fileoff == 0 ? 32 + std::max(Get32(b, 20), Get32(whole, 20)) : 0;
    if (s.filesize > skip &&
        std::memcmp(b.data() + s.fileoff + skip, whole.data() + o.fileoff + skip, s.filesize - skip) != 0)
      return false;
  }
  return true;
}

// The program the dylib is, run through the host from `file`: it starts,
// takes a tag, and leaves nothing behind. Empty when so.
std::string RunProblems(const fs::path& file) {
  bvhost::Host host(16000);
  std::string error;
  if (!host.OpenLibrary(file, &error)) return "the host refused it: " + error;
  if (!host.Boot().ok()) return "it did not start";
  bvhost::Document& doc = host.NewDocument();
  bvhost::Object& op = doc.AddObject("Cube");
  if (!host.CreateTag(op, ID_BLINKVANE_C, &error)) return "no tag: " + error;
  host.CloseDocument(doc);
  if (!host.Unload().clean()) return "it left memory or objects behind";
  return {};
}

// Many changed loader inputs, each a clean refusal or a clean load; a load
// of the same program also runs. They run in child processes, so that a
// crash or a hang is named with its seed and mutation instead of ending the
// run.
TEST(MachOLoader, EveryChangedInputIsRefusedOrLoadsAndRunsCleanly) {
  const Bytes whole = ReadBytes(paths().dylib);
  ASSERT_FALSE(whole.empty());
  bvhost::MachOLibrary original;
  std::string fault;
  ASSERT_TRUE(
      bvhost::ReadMachO(whole.data(), whole.size(), static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), &original, &fault))
      << fault;
  const std::vector<Region> regions = MutationRegions(whole);
  const uint64_t seed =
      paths().seedGiven ? paths().seed : (uint64_t{std::random_device()()} << 32 | std::random_device()());
  std::printf("  mutation seed %llu (again: --mutation-seed=%llu --mutations=%d)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), paths().mutations);
  std::fflush(stdout);
  std::mt19937_64 random(seed);
  std::vector<Mutation> mutations;
  const std::vector<BoundField> fields = BoundFields(whole);
  for (int i = 0; i < paths().mutations; ++i) mutations.push_back(RandomMutation(random, whole, regions, fields));

  const fs::path dir = fs::temp_directory_path() / ("bvloader-run-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  fs::copy(paths().dylib.parent_path() / "res", dir / "res", fs::copy_options::recursive);
  const fs::path file = dir / "Blinkvane.dylib";

  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> outcomes = bvtest::RunIsolatedEach(
      mutations.size(),
      [&](size_t i) -> std::string {
        Bytes b = whole;
        std::copy(mutations[i].to.begin(), mutations[i].to.end(),
                  b.begin() + static_cast<std::ptrdiff_t>(mutations[i].at));
        const std::string outcome = LoadOutcome(b);
        if (outcome.rfind("refused: ", 0) == 0)
          return outcome.rfind("refused: Blinkvane.dylib: ", 0) == 0 && outcome.size() > 26
                     ? "refused"
                     : "refused badly: " + outcome;
        if (outcome != "loaded") return outcome;
        if (!SameProgram(whole, original, b)) return "loaded another program";
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        const std::string problems = RunProblems(file);
        return problems.empty() ? "ran" : "ran, but " + problems;
      },
      10);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(dir);

  std::map<std::string, int> counts;
  int failures = 0;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const std::string& o = outcomes[i];
    const bool clean = o == "refused" || o == "ran" || o == "loaded another program";
    ++counts[clean ? o : "failed"];
    if (!clean && failures++ < 10)
      ADD_FAILURE() << "mutation " << i << " of seed " << seed << ": " << Describe(whole, mutations[i]) << ": " << o;
  }
  std::printf("  %zu mutations in %.2f s: %d refused, %d loaded and ran, %d loaded another program, %d failed\n",
              outcomes.size(), seconds, counts["refused"], counts["ran"], counts["loaded another program"],
              counts["failed"]);
}

// ---- through the host ---------------------------------------------------------

TEST(MachOLoader, TheHostRunsTheDylib) {
  bvhost::Host host(16000);
  std::string error;
  ASSERT_TRUE(host.OpenLibrary(paths().dylib, &error)) << error;
  EXPECT_TRUE(host.Boot().ok());
  const std::vector<std::string> console = host.console().lines();
  EXPECT_NE(std::find(console.begin(), console.end(), BLINKVANE_TEXT_STARTED), console.end());
  EXPECT_TRUE(host.Unload().clean());
}

TEST(MachOLoader, TheHostPicksTheLoaderByTheFilesMagic) {
  Bytes b = ReadBytes(paths().dylib);
  const auto noEntry = std::find_if(std::begin(kRefusals), std::end(kRefusals),
                                    [](const Refusal& r) { return std::string(r.name) == "NoEntryPoint"; });
  noEntry->patch(b, ReadLayout(b));
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("bvloader-" + std::to_string(rd()));
  fs::create_directories(dir);
  const fs::path file = dir / "Blinkvane.so";  // the name does not decide
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  bvhost::Host host(16000);
  std::string error;
  EXPECT_FALSE(host.OpenLibrary(file, &error));
  EXPECT_NE(error.find("exports no _c4d_main"), std::string::npos) << error;
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--dylib=", 0) == 0) paths().dylib = fs::absolute(a.substr(8));
    if (a.rfind("--init-fixture=", 0) == 0) paths().initFixture = fs::absolute(a.substr(15));
    if (a.rfind("--mutations=", 0) == 0) paths().mutations = std::stoi(a.substr(12));
    if (a.rfind("--mutation-seed=", 0) == 0) {
      paths().seed = std::stoull(a.substr(16));
      paths().seedGiven = true;
    }
  }
  if (paths().dylib.empty() || paths().initFixture.empty()) {
    std::fprintf(stderr,
                 "usage: %s --dylib=Blinkvane.dylib --init-fixture=FIXTURE [--mutations=N] [--mutation-seed=S] "
                 "[gtest options]\n",
                 argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
