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

#include "boundary/host.h"
#include "plugin/libsystem.h"
#include "plugin/macho_image.h"

namespace fs = std::filesystem;
using bvhost::MachOImage;

namespace {

struct Paths {
  fs::path dylib;
  fs::path initFixture;
  // The mutation run: how many, and the seed (a new one each run unless given).
  int mutations = 10000;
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
    {"NoEntryPoint", [](Bytes& b, const Layout& l) { Replace(b, l.info(kExport, b), "_c4d_main", "_c4d_mail"); },
     "exports no _c4d_main"},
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

// ---- mutations ----------------------------------------------------------------

// One changed byte of the dylib.
struct Mutation {
  const char* region;
  size_t at;
  uint8_t from, to;
};

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string Describe(const Mutation& m) {
  char text[160];
  std::snprintf(text, sizeof(text), "byte 0x%zx (%s) changed from 0x%02x to 0x%02x", m.at, m.region, m.from, m.to);
  return text;
}

// Where the loader trusts the file most: its header and load commands, each
// table of the dyld information and the data the fixups change; then
// anywhere at all.
struct Region {
  const char* name;
  size_t begin, end;
};

std::vector<Region> MutationRegions(const Bytes& b, const Layout& l) {
  std::vector<Region> regions = {{"header and load commands", 0, 32 + Get32(b, 20)}};
  const std::pair<const char*, size_t> tables[] = {
      {"rebases", kRebase}, {"bindings", kBind}, {"lazy bindings", kLazyBind}, {"exports", kExport}};
  for (const auto& [name, field] : tables) {
    const auto [begin, end] = l.info(field, b);
    regions.push_back({name, begin, end});
  }
  const Layout::Segment& data = l.segment("__DATA");
  regions.push_back({"data", data.fileoff, data.fileoff + data.filesize});
  regions.push_back({"anywhere", 0, b.size()});
  return regions;
}

Mutation RandomMutation(std::mt19937_64& random, const Bytes& b, const std::vector<Region>& regions) {
  const Region& r = regions[random() % regions.size()];
  Mutation m{r.name, r.begin + random() % (r.end - r.begin), 0, 0};
  m.from = b[m.at];
  // A random value, one bit flipped, or a value opcodes and counts make much of.
  static const uint8_t kTelling[] = {0x00, 0x01, 0x0f, 0x10, 0x7f, 0x80, 0x90, 0xff};
  do {
    switch (random() % 4) {
      case 0:
      case 1: m.to = static_cast<uint8_t>(random()); break;
      case 2: m.to = static_cast<uint8_t>(m.from ^ (1u << (random() % 8))); break;
      default: m.to = kTelling[random() % sizeof(kTelling)]; break;
    }
  } while (m.to == m.from);
  return m;
}

// What the run is doing now, for a crash or a hang to name.
char g_current[256];
std::atomic<uint64_t> g_done{0};
struct sigaction g_previous[NSIG];
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void SayCurrent() {
  const ssize_t n = write(STDERR_FILENO, g_current, strlen(g_current));
  (void)n;
}

void OnFault(int signal, siginfo_t*, void*) {
  SayCurrent();
  sigaction(signal, &g_previous[signal], nullptr);
  // A fault repeats as the instruction runs again, now under the previous
  // handler (the sanitiser's or the default); an abort does not.
  if (signal == SIGABRT) raise(signal);
}

// What a load that succeeded must have done, whatever the file said: no
// memory both writable and executable, the read-only segments exactly the
// file's bytes (no fixup landed there), every lazy pointer bound to a
// function the host provides, the entry point in code.
void ExpectACleanLoad(const Bytes& b, const MachOImage& image, const std::string& which) {
  const Layout l = ReadLayout(b);  // sound: the loader took the file
  std::vector<const Layout::Segment*> inMemory;
  for (const Layout::Segment& s : l.segments)
    if (s.vmsize) inMemory.push_back(&s);
  ASSERT_EQ(inMemory.size(), image.segments().size()) << which;
  std::vector<uintptr_t> provided;
  for (const char* name : {"_floor", "_memcpy", "_memmove", "_memset", "_strlen"})
    provided.push_back(bvhost::LibSystemFunction(name));
  bool entryInCode = false;
  for (size_t i = 0; i < inMemory.size(); ++i) {
    const Layout::Segment& s = *inMemory[i];
    const MachOImage::Segment& m = image.segments()[i];
    const bool writable = m.protection & PROT_WRITE;
    EXPECT_FALSE(writable && (m.protection & PROT_EXEC)) << which << ": " << s.name << " is writable code";
    if (!writable && (m.protection & PROT_READ)) {
      EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(m.start), b.data() + s.fileoff, s.filesize), 0)
          << which << ": " << s.name << " is not as in the file";
    }
    const uintptr_t entry = reinterpret_cast<uintptr_t>(image.entry());
    entryInCode = entryInCode || ((m.protection & PROT_EXEC) && entry >= m.start && entry - m.start < m.size);
    if (!(m.protection & (PROT_READ | PROT_WRITE))) continue;
    for (const Layout::Section& section : s.sections) {
      if ((section.flags & 0xff) != 0x7) continue;  // S_LAZY_SYMBOL_POINTERS
      for (uint64_t offset = 0; offset + 8 <= section.size; offset += 8) {
        uintptr_t slot;
        std::memcpy(&slot, reinterpret_cast<const void*>(m.start + (section.addr - s.vmaddr) + offset), sizeof(slot));
        EXPECT_NE(std::find(provided.begin(), provided.end(), slot), provided.end())
            << which << ": the lazy pointer at " << Hex(section.addr + offset) << " is unbound";
      }
    }
  }
  EXPECT_TRUE(entryInCode) << which << ": the entry point is not in code";
}

// Many single changed bytes, each loaded in this process: a crash, a hang or
// a sanitiser's report would end the run, naming the change; every one must
// be refused with a message or load as ExpectACleanLoad says.
TEST(MachOLoader, EveryChangedByteIsRefusedOrLoadsCleanly) {
  const Bytes whole = ReadBytes(paths().dylib);
  ASSERT_FALSE(whole.empty());
  const std::vector<Region> regions = MutationRegions(whole, ReadLayout(whole));
  const uint64_t seed =
      paths().seedGiven ? paths().seed : (uint64_t{std::random_device()()} << 32 | std::random_device()());
  std::printf("  mutation seed %llu (again: --mutation-seed=%llu --mutations=%d)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), paths().mutations);
  std::fflush(stdout);
  std::mt19937_64 random(seed);

  struct sigaction onFault {};
  onFault.sa_sigaction = OnFault;
  onFault.sa_flags = SA_SIGINFO;
  sigemptyset(&onFault.sa_mask);
  for (const int s : kFaults) sigaction(s, &onFault, &g_previous[s]);
  // A load that takes a minute is a hang: the watchdog names it and stops the run.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    uint64_t seen = ~uint64_t{0};
    auto since = std::chrono::steady_clock::now();
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uint64_t done = g_done.load();
      if (done != seen) {
        seen = done;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(60)) {
        std::strcat(g_current, "(hangs)\n");
        sigaction(SIGABRT, &g_previous[SIGABRT], nullptr);
        SayCurrent();
        std::abort();
      }
    }
  });

  std::map<std::string, int> outcomes;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < paths().mutations; ++i) {
    const Mutation m = RandomMutation(random, whole, regions);
    const std::string which = "mutation " + std::to_string(i) + " of seed " + std::to_string(seed) + ": " + Describe(m);
    std::snprintf(g_current, sizeof(g_current) - 16, "\n%s\n", which.c_str());
    // Exactly the file's bytes, so that a read past them is a sanitiser's error.
    Bytes b = whole;
    b[m.at] = m.to;
    std::string error;
    const auto image = Load(b, &error);
    if (image) {
      ++outcomes["loaded"];
      ExpectACleanLoad(b, *image, which);
    } else {
      ++outcomes["refused"];
      EXPECT_EQ(error.rfind("Blinkvane.dylib: ", 0), 0u) << which << ": " << error;
      EXPECT_GT(error.size(), std::strlen("Blinkvane.dylib: ")) << which;
    }
    ++g_done;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  finished = true;
  watchdog.join();
  for (const int s : kFaults) sigaction(s, &g_previous[s], nullptr);
  std::printf("  %d mutations in %.2f s: %d loaded, %d refused\n", paths().mutations, seconds, outcomes["loaded"],
              outcomes["refused"]);
}

// ---- through the host ---------------------------------------------------------

TEST(MachOLoader, TheHostRunsTheDylib) {
  bvhost::Host host(16000);
  std::string error;
  ASSERT_TRUE(host.OpenLibrary(paths().dylib, &error)) << error;
  EXPECT_TRUE(host.Boot().ok());
  const std::vector<std::string> console = host.console().lines();
  EXPECT_NE(std::find(console.begin(), console.end(), "Blinkvane C initialized."), console.end());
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
