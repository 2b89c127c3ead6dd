/*
 * Runs the resource folder reader and the PNG icon loader on good and damaged input, both from
 * small files written to disk and from the plug-in's own res folder. The fixture writes a
 * complete, valid folder before each of its tests; a case then changes or deletes one file and
 * compares the reported error. ResourceFolder::Load reads the global symbols and strings, while a
 * description's layout, header and strings are read only when FindDescription asks for it, so the
 * two kinds of damage show up at different calls. The three text constants are tied together by
 * their symbols, and the expected messages quote their line numbers, so a line added to one of
 * them shifts the tables below.
 */
#include "resources/resource_folder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef BV_RES_DIR
#error "BV_RES_DIR must name the plug-in's res folder in the source tree"
#endif

namespace bvhost {
namespace {

namespace fs = std::filesystem;

// A small description that uses every part of the grammar the host reads.
const char* const kLayout =
    "CONTAINER tfix\n"
    "{\n"
    "  NAME tfix;\n"
    "  INCLUDE Texpression;\n"
    "  GROUP ID_TAGPROPERTIES\n"
    "  {\n"
    "    LONG FIX_MODE { MIN -2; MAX 0x10; ANIM OFF; CYCLE { FIX_MODE_A; FIX_MODE_B; 7; } }\n"
    "    GROUP FIX_GROUP { DEFAULT 1; REAL FIX_AMOUNT { MIN 0.5; STEP 1e-3; } }\n"
    "  }\n"
    "}\n";
// Implicit and explicit values are mixed on purpose: FIX_GROUP follows 1000 and becomes 1001,
// FIX_AMOUNT jumps to 0x3F0 (1008), and FIX_MODE_B follows -1 and becomes 0. The block comment
// spans two lines, so the line numbers in later errors also prove that lines inside comments are
// counted.
const char* const kHeader =
    "#ifndef TFIX_H_\n"
    "#define TFIX_H_\n"
    "/* modes\n"
    "   of the fixture */\n"
    "enum\n"
    "{\n"
    "  FIX_MODE = 1000, // first\n"
    "  FIX_GROUP,\n"
    "  FIX_AMOUNT = 0x3F0,\n"
    "  FIX_MODE_A = -1,\n"
    "  FIX_MODE_B,\n"
    "};\n"
    "#endif\n";
// FIX_MODE_B and FIX_AMOUNT have no string here, which must leave their labels empty and not fail
// the description. The first entry is split into two literals that have to be joined, and the
// cycle labels name their keys once by symbol and once by number.
const char* const kStrings =
    "STRINGTABLE tfix\n"
    "{\n"
    "  tfix \"Fixture \" \"Tag\";\n"
    "  FIX_MODE \"Mode\"\n"
    "  {\n"
    "    FIX_MODE_A \"Say \\\"A\\\"\";\n"
    "    7 \"Caf\\u00e9\";\n"
    "  }\n"
    "  FIX_GROUP \"Group\";\n"
    "}\n";

enum class File { Layout, Header, Strings, Symbols, GlobalStrings };

// Paths are relative to the resource folder. The switch has no default, so a compiler that warns
// about unhandled enumerators can point out a File added without a path.
const char* PathOf(File f) {
  switch (f) {
    case File::Layout: return "description/tfix.res";
    case File::Header: return "description/tfix.h";
    case File::Strings: return "strings_us/description/tfix.str";
    case File::Symbols: return "c4d_symbols.h";
    case File::GlobalStrings: return "strings_us/c4d_strings.str";
  }
  // Reached by none of the listed enumerators; it gives the function a return value on every path.
  return "";
}

// A resource folder in a fresh temporary directory, removed again after the test.
class ResourceFolderTest : public ::testing::Test {
 protected:
  // May run more than once within a test: the clock count in the folder name gives a later call a
  // new folder, and the test name keeps tests apart.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string(info->test_suite_name()) + "_" + info->name();
    // Test names can hold characters such as '/', which would split the folder name into a path.
    // The cast is needed because isalnum is undefined for negative char values.
    for (char& ch : tag)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    dir_ = fs::temp_directory_path() /
           ("bv_res_" + tag + "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    Write(File::Layout, kLayout);
    Write(File::Header, kHeader);
    Write(File::Strings, kStrings);
    Write(File::Symbols, "enum\n{\n  IDS_FIX = 10000,\n  _DUMMY_ELEMENT_\n};\n");
    Write(File::GlobalStrings, "STRINGTABLE\n{\n  IDS_FIX \"Fixture\";\n}\n");
  }
  // The error_code overload does not throw, and a folder that is already gone counts as no error.
  // That lets a test call TearDown itself and still have the framework call it again at the end.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end of
  // the statement and the text is on disk before anything reads it. Binary mode keeps the line
  // ends as given.
  void Write(File f, const std::string& text) {
    const fs::path p = dir_ / PathOf(f);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string Read(File f) {
    std::ifstream in(dir_ / PathOf(f), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Edits one file of the fixture; the edit must apply, or the case proves nothing.
  void Replace(File f, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced, so the searched text must be long enough to hit the
    // intended place: "REAL FIX_AMOUNT" finds the element, where a shorter text could match
    // earlier.
    std::string text = Read(f);
    const size_t at = text.find(from);
    // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
    // carries on.
    ASSERT_NE(at, std::string::npos) << "'" << from << "' not in " << PathOf(f);
    Write(f, text.replace(at, from.size(), to));
  }

  // Returns null after recording a failure, so callers still have to assert the result before they
  // use it.
  std::unique_ptr<ResourceFolder> LoadFolder() {
    std::string error;
    auto folder = ResourceFolder::Load(dir_, &error);
    EXPECT_TRUE(folder) << error;
    return folder;
  }

  fs::path dir_;
};

// The pointer points into the description's own element vector and is good only as long as that
// description is. Returns null when the symbol is absent.
const DescElement* FindSymbol(const DescriptionResource& d, const std::string& symbol) {
  for (const DescElement& e : d.elements)
    if (e.symbol == symbol) return &e;
  return nullptr;
}

// Gives the position in elements, the same number that parent holds. An absent symbol gives -2,
// not -1, so a check for neighbours cannot pass by accident: if both are missing, -2 is compared
// with -2 + 1 = -1 and fails.
int IndexOf(const DescriptionResource& d, const std::string& symbol) {
  const DescElement* e = FindSymbol(d, symbol);
  return e ? static_cast<int>(e - d.elements.data()) : -2;
}

TEST_F(ResourceFolderTest, ReadsLayoutHeaderAndStrings) {
  auto folder = LoadFolder();
  ASSERT_TRUE(folder);
  std::string error;
  const DescriptionResource* d = folder->FindDescription("tfix", &error);
  ASSERT_TRUE(d) << error;

  EXPECT_EQ(d->name, "tfix");
  EXPECT_EQ(d->label, "Fixture Tag");
  EXPECT_EQ(d->includes, std::vector<std::string>{"Texpression"});

  // The host's tag group is merged in once and the resource's group adds to it.
  const DescElement* tagGroup = FindSymbol(*d, "ID_TAGPROPERTIES");
  ASSERT_TRUE(tagGroup);
  EXPECT_EQ(tagGroup->kind, "GROUP");
  EXPECT_EQ(tagGroup->id, 998);
  EXPECT_EQ(tagGroup->label, "Tag");
  // kLayout never mentions this element; it comes in through INCLUDE Texpression, as the "host id
  // reused" case below also shows.
  const DescElement* name = FindSymbol(*d, "ID_BASELIST_NAME");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->id, 900);
  EXPECT_EQ(name->parent, IndexOf(*d, "ID_BASELIST_PROPERTIES"));

  const DescElement* mode = FindSymbol(*d, "FIX_MODE");
  const DescElement* group = FindSymbol(*d, "FIX_GROUP");
  const DescElement* amount = FindSymbol(*d, "FIX_AMOUNT");
  ASSERT_TRUE(mode && group && amount);

  EXPECT_EQ(mode->kind, "LONG");
  EXPECT_EQ(mode->id, 1000);
  EXPECT_EQ(mode->label, "Mode");
  EXPECT_EQ(mode->parent, IndexOf(*d, "ID_TAGPROPERTIES"));
  // Settings are kept as the text in the layout, so 0x10 stays "0x10" and is not turned into 16.
  EXPECT_EQ(mode->props.at("MIN"), "-2");
  EXPECT_EQ(mode->props.at("MAX"), "0x10");
  EXPECT_EQ(mode->props.at("ANIM"), "OFF");
  ASSERT_TRUE(mode->hasCycle);
  ASSERT_EQ(mode->cycle.size(), 3u);
  EXPECT_EQ(mode->cycle[0].key, -1);
  EXPECT_EQ(mode->cycle[0].label, "Say \"A\"");
  EXPECT_EQ(mode->cycle[1].key, 0);  // implicit increment after -1
  EXPECT_EQ(mode->cycle[1].label, "");
  EXPECT_EQ(mode->cycle[2].key, 7);
  EXPECT_EQ(mode->cycle[2].label, "Caf\xC3\xA9");

  EXPECT_EQ(group->id, 1001);
  EXPECT_EQ(group->label, "Group");
  EXPECT_EQ(group->props.at("DEFAULT"), "1");
  EXPECT_EQ(amount->kind, "REAL");
  EXPECT_EQ(amount->id, 0x3F0);
  EXPECT_EQ(amount->label, "");
  EXPECT_EQ(amount->parent, IndexOf(*d, "FIX_GROUP"));
  EXPECT_EQ(amount->props.at("MIN"), "0.5");
  EXPECT_EQ(amount->props.at("STEP"), "1e-3");
  EXPECT_FALSE(amount->hasCycle);

  // A parent stands before its children, and top-level elements have a negative parent. Following
  // parents therefore always moves to a smaller index and must end, which the walk in
  // DescribesEveryTagParameter relies on.
  for (size_t i = 0; i < d->elements.size(); ++i) EXPECT_LT(d->elements[i].parent, static_cast<int>(i));
}

TEST_F(ResourceFolderTest, KeepsParsedDescriptionsButRetriesFailures) {
  auto folder = LoadFolder();
  ASSERT_TRUE(folder);
  std::string error;
  const std::string good = Read(File::Strings);
  // Drops the closing quote, so the first lookup fails. The lookup after the file is restored
  // succeeds on the same folder object, which shows that the failure was not remembered.
  Replace(File::Strings, "FIX_GROUP \"Group\"", "FIX_GROUP \"Group");
  EXPECT_FALSE(folder->FindDescription("tfix", &error));
  Write(File::Strings, good);
  const DescriptionResource* first = folder->FindDescription("tfix", &error);
  ASSERT_TRUE(first) << error;
  // With the layout gone a fresh parse would fail, so getting the same pointer back proves that
  // the parsed description was kept.
  fs::remove(dir_ / PathOf(File::Layout));
  EXPECT_EQ(folder->FindDescription("tfix", &error), first);
  EXPECT_EQ(folder->dir(), dir_);
}

TEST_F(ResourceFolderTest, RefusesNamesThatAreNoDescription) {
  auto folder = LoadFolder();
  ASSERT_TRUE(folder);
  // An empty name, a name that climbs out of the folder, a name with a path in it, and a
  // well-formed name without files. Each must also leave a message.
  for (const char* name : {"", "../tfix", "description/tfix", "nothere"}) {
    std::string error;
    EXPECT_FALSE(folder->FindDescription(name, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

// One damaged file and the error it must cause: the first occurrence of from in file becomes to.
// message is only a part of the expected text, so the reader may put more around it, such as a
// full path.
struct BadInput {
  const char* what;
  File file;
  const char* from;
  const char* to;  // null: the file is deleted
  const char* message;
};

const BadInput kBadDescriptions[] = {
    {"unknown kind", File::Layout, "REAL FIX_AMOUNT", "SLIDER FIX_AMOUNT", "tfix.res:8: unknown element kind 'SLIDER'"},
    {"undefined symbol", File::Layout, "FIX_AMOUNT {", "FIX_AMOUNTS {",
     "tfix.res:8: symbol 'FIX_AMOUNTS' is not defined in tfix.h"},
    {"same symbol twice", File::Layout, "REAL FIX_AMOUNT", "REAL FIX_MODE",
     "tfix.res:8: duplicate id 1000: 'FIX_MODE' is already used by 'FIX_MODE' (line 7)"},
    {"same value twice", File::Header, "= 0x3F0", "= 1000",
     "tfix.res:8: duplicate id 1000: 'FIX_AMOUNT' is already used by 'FIX_MODE'"},
    {"host id reused", File::Layout, "REAL FIX_AMOUNT", "REAL ID_BASELIST_NAME",
     "tfix.res:8: duplicate id 900: 'ID_BASELIST_NAME' is already used by 'ID_BASELIST_NAME' (INCLUDE Texpression, "
     "line 4)"},
    {"brace never closed", File::Layout, "STEP 1e-3; } }", "STEP 1e-3; }", "tfix.res:2: unbalanced braces"},
    {"brace without opening", File::Layout, "}\n}\n", "}\n}\n}\n", "tfix.res:11: unbalanced braces"},
    {"unknown include", File::Layout, "Texpression", "Tnothing", "tfix.res:4: unknown INCLUDE 'Tnothing'"},
    {"setting without ';'", File::Layout, "ANIM OFF;", "ANIM OFF", "tfix.res:7: expected ';' after setting 'ANIM'"},
    {"setting twice", File::Layout, "MAX 0x10;", "MIN 0x10;", "tfix.res:7: setting 'MIN' is given twice"},
    {"cycle on a REAL", File::Layout, "{ MIN 0.5;", "{ CYCLE { } MIN 0.5;", "tfix.res:8: CYCLE belongs to a LONG"},
    {"undefined cycle key", File::Layout, "FIX_MODE_B;", "FIX_MODE_C;",
     "tfix.res:7: symbol 'FIX_MODE_C' is not defined"},
    {"cycle key twice", File::Layout, "7; }", "7; 0; }", "tfix.res:7: cycle key 0 is given twice"},
    {"element without symbol", File::Layout, "REAL FIX_AMOUNT", "REAL", "tfix.res:8: REAL needs a symbol"},
    {"element inside an element", File::Layout, "ANIM OFF;", "ANIM OFF; BOOL FIX_GROUP { }",
     "tfix.res:7: 'BOOL' inside LONG FIX_MODE"},
    {"container named otherwise", File::Layout, "CONTAINER tfix", "CONTAINER tother",
     "tfix.res:1: CONTAINER 'tother' does not match"},
    {"text after the container", File::Layout, "}\n}\n", "}\n}\nNAME x;\n", "tfix.res:11: unexpected 'NAME'"},
    {"comment never closed", File::Layout, "  NAME tfix;", "  /* NAME tfix;", "tfix.res:3: comment is never closed"},
    {"enumerator twice", File::Header, "FIX_MODE_B,", "FIX_MODE_A,",
     "tfix.h:11: 'FIX_MODE_A' is already defined at line 10"},
    {"bad enum value", File::Header, "0x3F0", "0x3G0", "tfix.h:9: expected a value for 'FIX_AMOUNT'"},
    {"enum value too large", File::Header, "0x3F0", "4294967296", "tfix.h:9: value 4294967296 does not fit in 32 bits"},
    {"enum without ';'", File::Header, "};", "}", "tfix.h:13: expected ';' after the enum"},
    {"enumerators without ','", File::Header, "FIX_GROUP,", "FIX_GROUP",
     "tfix.h:9: expected ',' or '}' after 'FIX_GROUP'"},
    {"host symbol redefined", File::Header, "FIX_GROUP,", "ID_TAGPROPERTIES,",
     "tfix.h:8: 'ID_TAGPROPERTIES' is a host symbol"},
    {"string for unknown symbol", File::Strings, "FIX_GROUP \"Group\"", "FIX_GRUOP \"Group\"",
     "tfix.str:9: string for unknown symbol 'FIX_GRUOP'"},
    {"string twice", File::Strings, "FIX_GROUP \"Group\";", "FIX_GROUP \"Group\"; FIX_GROUP \"Again\";",
     "tfix.str:9: 'FIX_GROUP' has a string already"},
    {"unknown escape", File::Strings, "Say \\\"A\\\"", "Say \\q", "tfix.str:6: unknown escape '\\q'"},
    {"string never closed", File::Strings, "\"Group\";", "\"Group;", "tfix.str:9: string is never closed"},
    {"string without ';'", File::Strings, "\"Group\";", "\"Group\"",
     "tfix.str:10: expected ';' after the string of 'FIX_GROUP'"},
    {"label for an undeclared key", File::Strings, "7 \"Caf", "8 \"Caf",
     "tfix.str:7: the CYCLE of 'FIX_MODE' has no key 8"},
    {"labels for no cycle", File::Strings, "FIX_GROUP \"Group\";", "FIX_GROUP \"Group\" { 1 \"x\"; }",
     "tfix.str:9: cycle labels for 'FIX_GROUP', which has no CYCLE"},
    {"table named otherwise", File::Strings, "STRINGTABLE tfix", "STRINGTABLE tfox",
     "tfix.str:1: STRINGTABLE 'tfox' does not match the description 'tfix'"},
    {"no layout", File::Layout, "", nullptr, "tfix.res: missing file"},
    {"no header", File::Header, "", nullptr, "tfix.h: missing file"},
    {"no strings", File::Strings, "", nullptr, "tfix.str: missing file"},
};

TEST_F(ResourceFolderTest, ReportsWhereADescriptionIsWrong) {
  for (const BadInput& bad : kBadDescriptions) {
    SCOPED_TRACE(bad.what);
    // All three files are written again because the case before may have changed or deleted any
    // one of them.
    Write(File::Layout, kLayout);
    Write(File::Header, kHeader);
    Write(File::Strings, kStrings);
    if (bad.to)
      Replace(bad.file, bad.from, bad.to);
    else
      fs::remove(dir_ / PathOf(bad.file));
    // Each case needs a new folder object, since one that has parsed the description would return
    // the kept result. Loading must succeed even now: a broken description does not spoil the
    // folder, only its own lookup.
    auto folder = LoadFolder();
    ASSERT_TRUE(folder);
    std::string error;
    EXPECT_EQ(folder->FindDescription("tfix", &error), nullptr);
    EXPECT_NE(error.find(bad.message), std::string::npos) << error;
  }
}

// Damage to the files that Load reads itself, so here no folder comes back at all.
const BadInput kBadFolders[] = {
    {"no symbols", File::Symbols, "", nullptr, "c4d_symbols.h: missing file"},
    {"broken symbols", File::Symbols, "= 10000", "= ", "c4d_symbols.h:3: expected a value for 'IDS_FIX'"},
    {"broken global strings", File::GlobalStrings, "IDS_FIX", "IDS_FOX",
     "c4d_strings.str:3: string for unknown symbol 'IDS_FOX'"},
};

TEST_F(ResourceFolderTest, RefusesABrokenFolder) {
  std::string error;
  EXPECT_FALSE(ResourceFolder::Load(dir_ / "nothere", &error));
  EXPECT_NE(error.find("no such resource folder"), std::string::npos) << error;
  TearDown();  // each case below makes a fresh folder of its own

  for (const BadInput& bad : kBadFolders) {
    SCOPED_TRACE(bad.what);
    SetUp();
    if (bad.to)
      Replace(bad.file, bad.from, bad.to);
    else
      fs::remove(dir_ / PathOf(bad.file));
    // Cleared so that a message left from the case before cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(ResourceFolder::Load(dir_, &error));
    EXPECT_NE(error.find(bad.message), std::string::npos) << error;
    TearDown();
  }
}

// The folder that ships with the plug-in.
TEST(PluginResourceFolder, DescribesEveryTagParameter) {
  std::string error;
  auto folder = ResourceFolder::Load(BV_RES_DIR, &error);
  ASSERT_TRUE(folder) << error;
  const DescriptionResource* d = folder->FindDescription("blinkvane_c", &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->label, "Blinkvane C");
  EXPECT_EQ(d->includes, std::vector<std::string>{"Texpression"});

  struct Parameter {
    int32_t id;
    const char* kind;
    const char* symbol;
  };
  // The expected parameters, checked in both directions: each must exist with this id and kind,
  // and the last loop of the test refuses value elements that are not listed. A new tag parameter
  // has to be added here as well.
  const Parameter parameters[] = {
      {1008, "BOOL", "BLINKVANE_START_HIDDEN"},
      {1009, "LONG", "BLINKVANE_FRAME"},
      {1010, "BUTTON", "BLINKVANE_ADD_FRAME"},
      {1011, "BUTTON", "BLINKVANE_REMOVE_FRAME"},
      {1012, "BUTTON", "BLINKVANE_ADD_CURRENT_FRAME"},
      {1013, "LONG", "BLINKVANE_FRAME_LIST"},
      {1014, "BUTTON", "BLINKVANE_CONVERT_TO_KEYS"},
      {1015, "BOOL", "BLINKVANE_EXACT"},
      {1016, "LONG", "BLINKVANE_REPEAT"},
      {1017, "LONG", "BLINKVANE_LINK_DELAY"},
      {1020, "IN_EXCLUDE", "BLINKVANE_LINKED_OBJECTS"},
  };
  const int tagGroup = IndexOf(*d, "ID_TAGPROPERTIES");
  for (const Parameter& p : parameters) {
    SCOPED_TRACE(p.symbol);
    const DescElement* e = FindSymbol(*d, p.symbol);
    // Ends the test when a parameter is missing, which is why the later checks may use
    // FindSymbol's result for these symbols without a null test.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, p.id);
    EXPECT_EQ(e->kind, p.kind);
    EXPECT_FALSE(e->label.empty());
    // Climbs through enclosing groups until it meets the tag's group or passes the top level, so a
    // parameter may sit in a nested group.
    int parent = e->parent;
    while (parent >= 0 && parent != tagGroup) parent = d->elements[static_cast<size_t>(parent)].parent;
    EXPECT_EQ(parent, tagGroup) << "outside the tag's group";
  }

  // The tag fills the drop-down itself; the resource only has to provide the cycle.
  const DescElement* list = FindSymbol(*d, "BLINKVANE_FRAME_LIST");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->hasCycle);
  // hasCycle tells an empty CYCLE { } from no CYCLE at all; the vector alone could not.
  EXPECT_TRUE(list->cycle.empty());
  EXPECT_EQ(FindSymbol(*d, "BLINKVANE_LINKED_OBJECTS")->props.at("ACCEPT"), "Obase");
  // The exactness switch sits right after the start state and is not animated.
  EXPECT_EQ(IndexOf(*d, "BLINKVANE_EXACT"), IndexOf(*d, "BLINKVANE_START_HIDDEN") + 1);
  EXPECT_EQ(FindSymbol(*d, "BLINKVANE_EXACT")->props.at("ANIM"), "OFF");
  EXPECT_EQ(FindSymbol(*d, "BLINKVANE_EXACT")->label, "Exact at Every Frame");
  // The period follows it: whole frames from 0 (off), not animated.
  EXPECT_EQ(IndexOf(*d, "BLINKVANE_REPEAT"), IndexOf(*d, "BLINKVANE_EXACT") + 1);
  EXPECT_EQ(FindSymbol(*d, "BLINKVANE_REPEAT")->props.at("ANIM"), "OFF");
  EXPECT_EQ(FindSymbol(*d, "BLINKVANE_REPEAT")->props.at("MIN"), "0");
  EXPECT_FALSE(FindSymbol(*d, "BLINKVANE_REPEAT")->hasCycle);
  EXPECT_EQ(FindSymbol(*d, "BLINKVANE_REPEAT")->label, "Repeat Every");
  // The delay follows the linked objects in their group: whole frames from 0
  // (off), not animated.
  const DescElement* delay = FindSymbol(*d, "BLINKVANE_LINK_DELAY");
  EXPECT_EQ(IndexOf(*d, "BLINKVANE_LINK_DELAY"), IndexOf(*d, "BLINKVANE_LINKED_OBJECTS") + 1);
  EXPECT_EQ(delay->parent, IndexOf(*d, "BLINKVANE_GROUP_LINKS"));
  EXPECT_EQ(delay->props.at("ANIM"), "OFF");
  EXPECT_EQ(delay->props.at("MIN"), "0");
  EXPECT_FALSE(delay->hasCycle);
  EXPECT_EQ(delay->label, "Delay per Linked Object");

  // No value-carrying element beyond the tag's parameters and the host's name.
  for (const DescElement& e : d->elements) {
    if (e.kind == "GROUP" || e.symbol == "ID_BASELIST_NAME") continue;
    bool known = false;
    for (const Parameter& p : parameters) known = known || e.symbol == p.symbol;
    EXPECT_TRUE(known) << e.kind << " " << e.symbol;
  }
}

TEST(PngIcon, LoadsThePluginIcon) {
  PngIcon icon;
  std::string error;
  ASSERT_TRUE(LoadPngIcon(fs::path(BV_RES_DIR) / "blinkvane.png", &icon, &error)) << error;
  EXPECT_EQ(icon.width, icon.height);
  EXPECT_GE(icon.width, 16);
  EXPECT_LE(icon.width, 64);
}

TEST_F(ResourceFolderTest, RefusesDamagedPngs) {
  std::ifstream in(fs::path(BV_RES_DIR) / "blinkvane.png", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Points at the chunk type, so the length is in the four bytes before it, high byte first. Only
  // the lower two are read below, which is enough for a first chunk of less than 65536 bytes: 0x01
  // 0x2C gives 300.
  const size_t idat = good.find("IDAT");
  ASSERT_NE(idat, std::string::npos);

  // Chunk layout: length (4), type (4), data (length), CRC (4).
  const size_t idatLength = (static_cast<size_t>(static_cast<unsigned char>(good[idat - 2])) << 8) |
                            static_cast<unsigned char>(good[idat - 1]);
  std::string badData = good;
  // Offset 10 skips the four type bytes and six bytes of data, so the change falls behind the
  // two-byte zlib header. The chunk's CRC is left as it was and no longer matches.
  badData[idat + 10] = static_cast<char>(badData[idat + 10] ^ 0x5A);
  std::string badCrc = good;
  // Type and data together take 4 + idatLength bytes, so this is the first byte of the CRC. The
  // image data stays intact, and only a reader that compares checksums can refuse the file.
  badCrc[idat + 4 + idatLength] = static_cast<char>(badCrc[idat + 4 + idatLength] ^ 0x01);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Eight bytes are exactly the PNG signature. The truncated case keeps the chunk type and the
  // first 36 bytes of image data.
  const Case cases[] = {
      {"empty", ""},
      {"text", "CONTAINER not_a_png { }"},
      {"signature only", good.substr(0, 8)},
      {"truncated image data", good.substr(0, idat + 40)},
      {"damaged image data", badData},
      {"checksum of intact data wrong", badCrc},
  };
  fs::create_directories(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir_ / "icon.png";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    PngIcon icon;
    std::string error;
    EXPECT_FALSE(LoadPngIcon(file, &icon, &error));
    EXPECT_NE(error.find("icon.png"), std::string::npos) << error;
  }
  std::string error;
  PngIcon icon;
  EXPECT_FALSE(LoadPngIcon(dir_ / "missing.png", &icon, &error));
  EXPECT_NE(error.find("missing file"), std::string::npos) << error;
}

// A PNG made here from raw scanlines, with correct checksums throughout, so
// that only the image data itself can be wrong.
std::string MakePng(uint32_t width, uint32_t height, int depth, int colourType, int interlace,
                    const std::string& scanlines, bool palette = false) {
  // PNG stores its integers high byte first, whatever the machine's own order: 1000 becomes 00 00
  // 03 E8.
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The length counts the body alone, while the CRC covers type and body. An empty IEND thus has
  // length 0 but still a checksum over its four type letters.
  const auto chunk = [&](const std::string& type, const std::string& body) {
    const std::string crcd = type + body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(crcd.data()), static_cast<uInt>(crcd.size()));
    return be32(static_cast<uint32_t>(body.size())) + crcd + be32(static_cast<uint32_t>(crc));
  };
  // compressBound is the worst case for this input size, so compress cannot run out of room. It
  // replaces packedSize with the size really used, and the string is then cut to that.
  std::string packed(compressBound(static_cast<uLong>(scanlines.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(scanlines.data()),
           static_cast<uLong>(scanlines.size()));
  packed.resize(packedSize);
  // Thirteen bytes: two 4-byte sizes, then depth, colour type, compression method, filter method
  // and interlace. Both methods are 0, the only value PNG defines.
  const std::string header =
      be32(width) + be32(height) +
      std::string{static_cast<char>(depth), static_cast<char>(colourType), 0, 0, static_cast<char>(interlace)};
  // Half the image data in each of two chunks: a stream may span chunks.
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + (palette ? chunk("PLTE", std::string(6, '\x7f')) : "") +
         chunk("IDAT", packed.substr(0, packed.size() / 2)) + chunk("IDAT", packed.substr(packed.size() / 2)) +
         chunk("IEND", "");
}

TEST_F(ResourceFolderTest, ChecksEveryRowOfTheImageData) {
  // 3 x 2 RGBA: per row a filter-type byte and 12 bytes of pixels.
  const std::string row(1, '\0');
  // The second row uses filter type 4, the highest that PNG defines; the failing case below uses
  // 5. Together the rows take 2 x (1 + 12) = 26 bytes.
  const std::string rgbaRows = row + std::string(12, 'x') + '\4' + std::string(12, 'y');
  // Interlaced 3 x 3 grey, 8 bits: Adam7 passes 1 (1 x 1), 4 (1 x 1), 5 (2 x 1), 6 (1 x 2), 7 (3 x 1).
  const std::string adam7 = row + "a" + row + "b" + row + "cd" + row + "e" + row + "f" + row + "ghi";
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  // Most failing cases differ from a valid one in a single point. "A byte short" has 25 bytes for
  // 26, and "a row too many" has 39. The Adam7 data takes 15 bytes, as passes 2 and 3 are empty at
  // this size and have no filter byte, while a plain 3 x 3 grey image takes 3 x (1 + 3) = 12. Nine
  // 1-bit pixels need two bytes after the filter byte, and the 6-byte palette holds the two
  // colours they can name.
  const Case cases[] = {
      {"rgba", MakePng(3, 2, 8, 6, 0, rgbaRows), true},
      {"interlaced grey", MakePng(3, 3, 8, 0, 1, adam7), true},
      {"palette, 1 bit", MakePng(9, 1, 1, 3, 0, row + "\xff\x80", true), true},
      {"unknown filter type", MakePng(3, 2, 8, 6, 0, row + std::string(12, 'x') + '\5' + std::string(12, 'y')), false},
      {"a byte short", MakePng(3, 2, 8, 6, 0, rgbaRows.substr(1)), false},
      {"a row too many", MakePng(3, 2, 8, 6, 0, rgbaRows + row + std::string(12, 'z')), false},
      {"interlaced data read as plain", MakePng(3, 3, 8, 0, 0, adam7), false},
      {"palette missing", MakePng(9, 1, 1, 3, 0, row + "\xff\x80"), false},
      {"no such depth", MakePng(3, 2, 5, 6, 0, rgbaRows), false},
      {"zero width", MakePng(0, 2, 8, 6, 0, row + row), false},
  };
  fs::create_directories(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir_ / "icon.png";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    PngIcon icon;
    std::string error;
    // Compared with c.valid, so a loader that refused everything would fail on the first three
    // cases.
    EXPECT_EQ(LoadPngIcon(file, &icon, &error), c.valid) << error;
  }
}

}  // namespace
}  // namespace bvhost
