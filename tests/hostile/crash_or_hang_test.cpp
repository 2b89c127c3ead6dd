// Inputs that crashed or hung the host. Each runs in a child process of its
// own with a time limit: a crash or a hang fails its row, not the run.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "boundary/host.h"
#include "memory/host_allocations.h"
#include "hostile.h"
#include "isolated.h"
#include "plugin/macho_image.h"
#include "resources/resource_folder.h"
#include "skip.h"

#ifndef BV_RES_DIR
#error "BV_RES_DIR must name the plug-in's res folder in the source tree"
#endif

namespace bvtest {
namespace {

namespace fs = std::filesystem;

uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, sizeof(v));
  return v;
}

// Where the tables of the dyld information lie in the file.
struct DyldInfo {
  size_t rebase = 0, bind = 0, bindSize = 0, lazyBind = 0, exports = 0;
};

DyldInfo ReadDyldInfo(const std::string& b) {
  DyldInfo info;
  size_t at = 32;
  for (uint32_t i = 0, n = Get32(b, 16); i < n && at + 8 <= b.size(); ++i, at += Get32(b, at + 4))
    if (Get32(b, at) == 0x80000022) {  // LC_DYLD_INFO_ONLY
      info.rebase = Get32(b, at + 8);
      info.bind = Get32(b, at + 16);
      info.bindSize = Get32(b, at + 20);
      info.lazyBind = Get32(b, at + 32);
      info.exports = Get32(b, at + 40);
    }
  return info;
}

std::string LoadOutcome(const std::string& bytes) {
  std::string error;
  const auto image =
      bvhost::MachOImage::Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "Blinkvane.dylib", &error);
  return image ? "loaded" : "refused: " + error;
}

// One changed byte of the dylib, each of the kinds that crashed the object-file
// library the loader used (SEGV), hung it (still spinning after minutes), or
// loaded what must not run: a rebase written into the code, a lazy pointer
// left unbound that aborts at its first call.
void OneChangedByteInTheDylib() {
  if (DylibPath().empty()) BV_SKIP("no --dylib given");
  const std::string whole = ReadFileBytes(DylibPath());
  ASSERT_FALSE(whole.empty()) << DylibPath();
  const DyldInfo info = ReadDyldInfo(whole);
  ASSERT_NE(info.rebase, 0u);
  struct Change {
    const char* what;
    size_t at;
    uint8_t from, to;
    const char* outcome;  // a regular expression
  };
  const Change changes[] = {
      // ADD_ADDR_ULEB 8 becomes DO_REBASE_IMM_TIMES 0, and the 8 a DONE.
      {"a rebase opcode", info.rebase + 4, 0x30, 0x50, "^(loaded|refused: Blinkvane\\.dylib: .+)$"},
      {"the offset of an export-trie node", info.exports + 12, 0x0d, 0x7f,
       "^refused: Blinkvane\\.dylib: damaged export information"},
      {"the bind table's end byte", info.bind + info.bindSize - 1, 0x00, 0x10,
       "^(loaded|refused: Blinkvane\\.dylib: .+)$"},
      // The segment of the first rebase: __DATA becomes __TEXT.
      {"a rebase into the code", info.rebase + 1, 0x21, 0x20,
       "^refused: Blinkvane\\.dylib: a rebase at 0x8 in __TEXT, which is not writable data$"},
      // The first lazy binding goes to the first pointer of __const instead.
      {"a lazy binding's place", info.lazyBind + 1, 0x08, 0x30,
       "^refused: Blinkvane\\.dylib: the lazy pointer at 0x[0-9a-f]+ \\(__la_symbol_ptr\\) is bound to nothing$"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.at, whole.size());
    ASSERT_EQ(static_cast<uint8_t>(whole[c.at]), c.from) << "the dylib is laid out otherwise than this case knows";
    std::string bytes = whole;
    bytes[c.at] = static_cast<char>(c.to);
    const std::string outcome = RunIsolated([&] { return LoadOutcome(bytes); }, 20);
    EXPECT_TRUE(std::regex_search(outcome, std::regex(c.outcome))) << outcome;
  }
}

// The stack the description's reader gets here: far less than a main
// thread's 8 MiB, and still many times what a sound resource needs.
constexpr size_t kStackBudget = 512 << 10;

// Runs `work` on a thread whose stack is kStackBudget.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBudget);
  pthread_t thread;
  auto call = [](void* w) -> void* {
    (*static_cast<const std::function<void()>*>(w))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&work)) == 0)
    pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A 7 MB layout of a million nested groups, under the 16 MB a resource file
// may have, overflowed the stack at start-up. A file of nothing but ';' as
// large as one may be is the same reader's other extreme: fifty bytes held
// per byte read.
void AMillionNestedGroups() {
  const size_t levels = 1000000;
  std::string nested;
  for (size_t i = 0; i < levels; ++i) nested += "GROUP {";
  nested += std::string(levels, '}');
  struct Case {
    const char* what;
    std::string body;     // of the CONTAINER, from line 3
    const char* refusal;  // a regular expression
    int64_t budget;       // the most the reader may hold at once: the file read once, and its tokens
  };
  const Case cases[] = {
      {"a million nested groups", nested, "blinkvane_c\\.res:3: braces nest deeper than 64 levels$", 12 << 20},
      {"16 MB of ';'", std::string((16 << 20) - 32, ';'),
       "blinkvane_c\\.res:3: more than 262144 tokens, too many for a resource file$", 40 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    const fs::path res = scratch.path() / "res";
    fs::copy(BV_RES_DIR, res, fs::copy_options::recursive);
    WriteFileBytes(res / "description" / "blinkvane_c.res", "CONTAINER blinkvane_c\n{\n" + c.body + "\n}\n");
    const std::string outcome = RunIsolated(
        [&] {
          const PeakMemory resident;
          std::string result = "no thread";
          int64_t held = -1;
          OnSmallStack([&] {
            bvhost::AllocationBudget budget(c.budget);
            std::string error;
            const auto folder = bvhost::ResourceFolder::Load(res, &error);
            const bool loaded = folder && folder->FindDescription("blinkvane_c", &error);
            result = loaded ? "loaded" : "refused: " + error;
            held = budget.exceeded() ? -1 : budget.peak();
          });
          // The resident memory, which a sanitiser's shadow inflates, for the record.
          return result + "\nheld " + std::to_string(held < 0 ? held : held >> 10) + " KiB, resident " +
                 std::to_string(resident.grownKiB()) + " KiB";
        },
        120);
    ::testing::Test::RecordProperty(c.what, outcome);
    EXPECT_TRUE(
        std::regex_search(outcome.substr(0, outcome.find('\n')), std::regex(std::string("^refused: .*") + c.refusal)))
        << outcome;
    std::smatch held;
    ASSERT_TRUE(std::regex_search(outcome, held, std::regex("held (-?[0-9]+) KiB"))) << outcome;
    EXPECT_GT(std::stoll(held[1]), 0) << "over the budget of " << (c.budget >> 10) << " KiB";
    std::printf("  %s: %s (budget %lld KiB)\n", c.what, outcome.substr(outcome.find("held")).c_str(),
                static_cast<long long>(c.budget >> 10));
  }
}

// ---- an entry point that is not code, a tag type without room -------------

// The export trie, rebuilt whole: the root, one edge "_c4d_main" to a node
// whose terminal gives `address`, padded with zeros to `size` bytes.
std::string TrieExporting(uint64_t address, size_t size) {
  auto uleb = [](uint64_t v) {
    std::string out;
    do {
      const uint8_t low = v & 0x7f;
      v >>= 7;
      out += static_cast<char>(low | (v ? 0x80 : 0));
    } while (v);
    return out;
  };
  const std::string root = std::string("\0\1_c4d_main\0", 12);
  std::string terminal = std::string(1, '\0') + uleb(address);
  std::string trie = root + static_cast<char>(root.size() + 1) + static_cast<char>(terminal.size()) + terminal + '\0';
  trie.resize(size, '\0');
  return trie;
}

// Where the export trie lies and how large it is.
std::pair<size_t, size_t> ExportTrie(const std::string& b) {
  size_t at = 32;
  for (uint32_t i = 0, n = Get32(b, 16); i < n && at + 8 <= b.size(); ++i, at += Get32(b, at + 4))
    if (Get32(b, at) == 0x80000022) return {Get32(b, at + 40), Get32(b, at + 44)};
  return {0, 0};
}

// The address of the named section of __TEXT.
uint64_t TextSection(const std::string& b, const std::string& name) {
  size_t at = 32;
  for (uint32_t i = 0, n = Get32(b, 16); i < n && at + 8 <= b.size(); ++i, at += Get32(b, at + 4)) {
    if (Get32(b, at) != 0x19) continue;
    for (uint32_t k = 0; k < Get32(b, at + 64); ++k) {
      const size_t sect = at + 72 + k * 80;
      if (b.compare(sect, name.size() + 1, name.c_str(), name.size() + 1) == 0 &&
          b.compare(sect + 16, 7, "__TEXT\0", 7) == 0) {
        uint64_t addr = 0;
        std::memcpy(&addr, b.data() + sect + 32, sizeof(addr));
        return addr;
      }
    }
  }
  return ~uint64_t{0};
}

// The host opens a copy of the dylib beside a res/ and boots it, in a child.
std::string BootOutcome(const fs::path& folder, const std::string& bytes) {
  WriteFileBytes(folder / "Blinkvane.dylib", bytes);
  return RunIsolated(
      [&] {
        bvhost::Host host(16000);
        std::string error;
        if (!host.OpenLibrary(folder / "Blinkvane.dylib", &error)) return "refused: " + error;
        host.Boot();
        return std::string("booted");
      },
      20);
}

// _c4d_main exported at the header, or in __cstring, __const or __eh_frame
// of __TEXT: executable pages, but no code. The host died calling it.
void AnEntryPointThatIsNotCode() {
  if (DylibPath().empty()) BV_SKIP("no --dylib given");
  const std::string whole = ReadFileBytes(DylibPath());
  const auto [trie, size] = ExportTrie(whole);
  ASSERT_GE(size, 20u);
  ScratchFolder scratch;
  fs::copy(BV_RES_DIR, scratch.path() / "res", fs::copy_options::recursive);
  for (const char* place : {"header", "__cstring", "__const", "__eh_frame"}) {
    SCOPED_TRACE(place);
    const uint64_t address = std::string(place) == "header" ? 0 : TextSection(whole, place);
    ASSERT_NE(address, ~uint64_t{0});
    std::string bytes = whole;
    bytes.replace(trie, size, TrieExporting(address, size));
    const std::string outcome = BootOutcome(scratch.path(), bytes);
    const std::string where = std::string(place) == "header" ? "at the Mach-O header" : std::string("in ") + place;
    EXPECT_TRUE(std::regex_search(
        outcome, std::regex("^refused: cannot load .*Blinkvane\\.dylib: _c4d_main at 0x[0-9a-f]+ lies " + where +
                            ", not in code$")))
        << outcome;
  }
  // The trie as built, exporting where the file's own does, loads and boots.
  std::string same = whole;
  same.replace(trie, size, TrieExporting(0xf00, size));
  ASSERT_EQ(same.substr(trie, 19), whole.substr(trie, 19))
      << "the dylib's trie is laid out otherwise than this case knows";
}

// Every single flipped bit of _c4d_main's terminal in the export trie (its
// size, flags and address) is refused: none may lead the host elsewhere. One
// elsewhere in the trie is refused too, or leaves the entry point where it was.
void AFlippedBitOfTheExportTrie() {
  if (DylibPath().empty()) BV_SKIP("no --dylib given");
  const std::string whole = ReadFileBytes(DylibPath());
  const auto [trie, size] = ExportTrie(whole);
  const size_t edge = whole.find(std::string("_c4d_main\0", 10), trie);
  ASSERT_LT(edge, trie + size);
  const size_t terminal = trie + static_cast<uint8_t>(whole[edge + 10]);
  const size_t length = 1 + static_cast<uint8_t>(whole[terminal]);
  ASSERT_LE(terminal + length, trie + size);
  // Where the entry point lies from the start of the library's memory.
  auto entryOutcome = [](const std::string& bytes) {
    std::string error;
    const auto image = bvhost::MachOImage::Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                "Blinkvane.dylib", &error);
    if (!image) return "refused: " + error;
    return "loaded at " + std::to_string(reinterpret_cast<uintptr_t>(image->entry()) - image->segments().front().start);
  };
  const std::string unchanged = entryOutcome(whole);
  ASSERT_EQ(unchanged.rfind("loaded at ", 0), 0u) << unchanged;
  std::vector<std::string> wrong;
  for (size_t at = trie; at < trie + size; ++at)
    for (int bit = 0; bit < 8; ++bit) {
      std::string bytes = whole;
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
      const std::string outcome = RunIsolated([&] { return entryOutcome(bytes); }, 20);
      const bool inTerminal = at >= terminal && at < terminal + length;
      if (!std::regex_search(outcome, std::regex("^refused: Blinkvane\\.dylib: .+")) &&
          (inTerminal || outcome != unchanged))
        wrong.push_back("byte " + std::to_string(at - trie) + " of the trie" + (inTerminal ? " (its terminal)" : "") +
                        ", bit " + std::to_string(bit) + ": " + outcome);
    }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << 8 * size << " flips, the first: " << wrong[0];
}

// A plug-in that registers a ninth tag type, for which the SDK has no room:
// its description stayed with the host, describing no type.
void ANinthTagType() {
  if (NineTagTypesPath().empty()) BV_SKIP("no --nine-tag-types given");
  bvhost::Host host(BV_FIXTURE_API_VERSION);
  std::string error;
  ASSERT_TRUE(host.OpenLibrary(NineTagTypesPath(), &error)) << error;
  host.Boot();
  constexpr int32_t kFirstId = 1900001;
  std::vector<std::string> wrong;
  int types = 0;
  for (int32_t id = kFirstId; id < kFirstId + 9; ++id) {
    const bool type = host.registrations().FindTagType(id) != nullptr;
    const bool description = host.registrations().FindDescription(id) != nullptr;
    types += type;
    if (type != description)
      wrong.push_back(std::to_string(id) +
                      (type ? ": a type without a description" : ": a description without a type"));
  }
  EXPECT_EQ(types, 8);
  EXPECT_TRUE(wrong.empty()) << wrong[0];
  EXPECT_TRUE(host.Unload().clean());
}

const Row kRows[] = {
    {"OneChangedByteInTheDylib", OneChangedByteInTheDylib},
    {"AMillionNestedGroups", AMillionNestedGroups},
    {"AnEntryPointThatIsNotCode", AnEntryPointThatIsNotCode},
    {"AFlippedBitOfTheExportTrie", AFlippedBitOfTheExportTrie},
    {"ANinthTagType", ANinthTagType},
};

class CrashOrHang : public ::testing::TestWithParam<Row> {};

TEST_P(CrashOrHang, NeitherCrashesNorHangs) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Findings, CrashOrHang, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace bvtest
