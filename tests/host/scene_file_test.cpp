/*
 * Saves scenes from a Host, loads them back into the same Host and checks both what survives and
 * what is refused. FakeTag plays the plug-in: a tag's record goes out on save and comes back as
 * readValues on load. Bad input is made by cutting or altering a saved file's bytes, by records
 * that read badly, and by SceneBytes, which lays a file out number by number. A load that fails
 * must open no document, and a save that fails must leave the previous file unchanged; a bad tag
 * record only marks a successful load as damaged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fake_tag.h"
#include "boundary/host.h"
#include "files/scene_file.h"
#include "memory/host_allocations.h"
#include "file_bytes.h"

namespace bvhost {
namespace {

namespace fs = std::filesystem;
using testing::FakeTag;

using testing::ReadBytes;
using testing::WriteBytes;

// googletest builds a new fixture for each test, so documents left open in one never show in the
// counts of another.
class SceneFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because AddTag creates tags by FakeTag::kId. A fatal failure here makes
    // googletest skip the test body.
    ASSERT_TRUE(FakeTag::Register(host_));
    // A folder of this run's own: other builds may run the same tests now.
    dir_ = fs::path(::testing::TempDir()) /
           ("bvhost_scene_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device()()));
    // Clears whatever an earlier run may have left under the same name, so a test that counts
    // files starts from none.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The record's first number says how many values follow: {2, 5, 6} is read back as 5 and 6. Some
  // tests break that rule on purpose to get a record that reads badly.
  Tag& AddTag(Object& op, std::vector<int32_t> record) {
    Tag* tag = host_.CreateTag(op, FakeTag::kId);
    EXPECT_NE(tag, nullptr);
    FakeTag::Data(*tag).record = std::move(record);
    return *tag;
  }

  // A document with two tagged objects, saved to `file`.
  Document& SmallScene() {
    // The document is only built and left open in host_. The caller saves it, and closes it where
    // the number of open documents matters.
    Document& doc = host_.NewDocument(25);
    AddTag(doc.AddObject("A"), {2, 5, 6});
    AddTag(doc.AddObject("B"), {1, 9});
    return doc;
  }

  Host host_;
  fs::path dir_;
};

TEST_F(SceneFileTest, RoundTripKeepsTheScene) {
  Document& doc = host_.NewDocument(24);
  doc.SetTime({7.0, 24.0});
  Object& a = doc.AddObject("A");
  Object& b = doc.AddObject("B", 5159);
  Object& c = doc.AddObject("C");
  a.data().SetInt32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR, BV_VISIBILITY_OFF);
  InExcludeList& list = a.data().SetInExclude(2000);
  // C goes in before B, against the order of the objects, so entries matched by position in the
  // document would resolve to the wrong ones.
  list.Append(&c);
  list.Append(&b);
  a.data().SetContainer(2001).SetString(1, "inner");
  Track& track = host_.AllocTrack(MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_RENDER, BV_DTYPE_LONG, 0));
  Curve& curve = track.CreateCurve();
  curve.AddKey({0.0, 1.0})->SetValue(MakeInt32(1));
  // At 24 frames a second 10/24 s is frame 10, so the track gives 1 at frame 9 and 0 at frame 10.
  // Those two frames are read after the load to catch a key that moved.
  curve.AddKey({10.0, 24.0})->SetValue(MakeInt32(0));
  host_.InsertTrackSorted(b, track);
  Tag& tag = AddTag(a, {2, 5, 6});
  // Kept in the tag's own container, apart from the record the plug-in writes. Both must come
  // back.
  tag.data().SetInt32(77, 5);
  AddTag(c, {0});

  const fs::path file = dir_ / "scene.bvs";
  const SceneSaveResult saved = SaveScene(host_, file, doc);
  ASSERT_TRUE(saved.ok) << saved.error;
  const SceneLoadResult loaded = LoadScene(host_, file);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  // ok and damaged are separate answers: a load can succeed and still report bad tags, so both are
  // checked.
  EXPECT_FALSE(loaded.damaged);
  EXPECT_TRUE(loaded.problems.empty());
  ASSERT_EQ(loaded.documents.size(), 1u);

  const Document& back = *loaded.documents[0];
  EXPECT_EQ(back.fps(), 24);
  EXPECT_EQ(back.time().num, 7.0);
  EXPECT_EQ(back.time().den, 24.0);
  const std::vector<Object*> objects = back.objects();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0]->name(), "A");
  EXPECT_EQ(objects[1]->type(), 5159);
  EXPECT_EQ(objects[0]->editorVisibility(), BV_VISIBILITY_OFF);
  // The render visibility track belongs to B, so A still answers with the default.
  EXPECT_EQ(objects[0]->renderVisibility(), BV_VISIBILITY_DEFAULT);

  // List entries point at the loaded objects, not the saved ones.
  const InExcludeList* backList = objects[0]->data().GetInExclude(2000);
  ASSERT_NE(backList, nullptr);
  ASSERT_EQ(backList->count(), 2);
  EXPECT_EQ(backList->Resolve(0, &back), objects[2]);
  EXPECT_EQ(backList->Resolve(1, &back), objects[1]);
  ASSERT_NE(objects[0]->data().GetContainer(2001), nullptr);
  EXPECT_EQ(objects[0]->data().GetContainer(2001)->GetString(1), "inner");

  const Track* backTrack = objects[1]->FindTrack(BV_ID_BASEOBJECT_VISIBILITY_RENDER);
  ASSERT_NE(backTrack, nullptr);
  EXPECT_EQ(backTrack->id().level[0].dtype, BV_DTYPE_LONG);
  EXPECT_EQ(backTrack->Int32AtFrame(9, 24), 1);
  EXPECT_EQ(backTrack->Int32AtFrame(10, 24), 0);

  ASSERT_EQ(objects[0]->tags().size(), 1u);
  const Tag& backTag = *objects[0]->tags()[0];
  EXPECT_EQ(FakeTag::Data(backTag).readValues, (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(backTag.data().GetInt32(77), 5);
  // A record of {0} is valid: it announces no values and gives none.
  EXPECT_TRUE(FakeTag::Data(*objects[2]->tags()[0]).readValues.empty());
}

// The frame range is one of the document's settings, kept in its container:
// a document that never had it set stores nothing, so its file is what it was
// before the range existed, and such a file loads with the default.
TEST_F(SceneFileTest, TheFrameRangeTravelsWithTheDocument) {
  const BvHostTable* t = host_.table();
  const BvHost ctx = host_.context();
  // Cross-multiplying compares two fractions without reducing them: 18/5 equals 90/25 because 18 *
  // 25 = 90 * 5.
  auto same = [](const BvTime& a, double num, double den) { return a.num * den == num * a.den; };

  Document& plain = host_.NewDocument(25);
  EXPECT_EQ(plain.firstFrame(), kDefaultFirstFrame);
  EXPECT_EQ(plain.lastFrame(), kDefaultLastFrame);
  EXPECT_TRUE(same(t->doc_min_time(ctx, plain.handle()), 0, 25));
  EXPECT_TRUE(same(t->doc_max_time(ctx, plain.handle()), 90, 25));
  // Asked after the getters and the table calls above, because answering with a default must not
  // store it.
  EXPECT_TRUE(plain.data().empty());
  Object& op = plain.AddObject("A");
  EXPECT_TRUE(same(t->doc_max_time(ctx, op.handle()), 0, 1)) << "not a document";

  Document& ranged = host_.NewDocument(24);
  // An end before the start is refused, and the last frame keeps its default.
  EXPECT_FALSE(ranged.SetFrameRange(5, 4));
  EXPECT_EQ(ranged.lastFrame(), kDefaultLastFrame);
  ASSERT_TRUE(ranged.SetFrameRange(-10, 300));
  EXPECT_TRUE(same(t->doc_min_time(ctx, ranged.handle()), -10, 24));
  EXPECT_TRUE(same(t->doc_max_time(ctx, ranged.handle()), 300, 24));

  // A damaged file may end the range before it starts: it ends where it starts.
  Document& inverted = host_.NewDocument(30);
  // Written straight into the container, since SetFrameRange refuses a range that ends before it
  // starts.
  inverted.data().SetInt32(kDocumentFirstFrame, 40);
  inverted.data().SetInt32(kDocumentLastFrame, -50);

  const fs::path file = dir_ / "ranges.bvscene";
  ASSERT_TRUE(SaveScene(host_, file, {&plain, &ranged, &inverted}).ok);
  const SceneLoadResult loaded = LoadScene(host_, file);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  ASSERT_EQ(loaded.documents.size(), 3u);
  EXPECT_TRUE(loaded.documents[0]->data().empty());
  EXPECT_EQ(loaded.documents[0]->lastFrame(), kDefaultLastFrame);
  EXPECT_EQ(loaded.documents[1]->firstFrame(), -10);
  EXPECT_EQ(loaded.documents[1]->lastFrame(), 300);
  EXPECT_TRUE(same(t->doc_max_time(ctx, loaded.documents[1]->handle()), 300, 24));
  EXPECT_EQ(loaded.documents[2]->firstFrame(), 40);
  // The start of 40 is kept, and the stored end of -50 is answered as 40.
  EXPECT_EQ(loaded.documents[2]->lastFrame(), 40);
}

TEST_F(SceneFileTest, BadRecordIsDamageOfThatTagAlone) {
  Document& doc = host_.NewDocument(25);
  AddTag(doc.AddObject("Short"), {5, 1, 2});  // claims five values, holds two
  AddTag(doc.AddObject("Fine"), {1, 9});
  AddTag(doc.AddObject("Refused"), {-1});  // read() answers 0
  const fs::path file = dir_ / "scene.bvs";
  ASSERT_TRUE(SaveScene(host_, file, doc).ok);

  const SceneLoadResult loaded = LoadScene(host_, file);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_TRUE(loaded.damaged);
  // Problems are listed in the order of the objects, and 'Fine', which lies between the two bad
  // ones, adds none.
  ASSERT_EQ(loaded.problems.size(), 2u);
  EXPECT_NE(loaded.problems[0].find("damaged scene"), std::string::npos);
  EXPECT_NE(loaded.problems[0].find("object 'Short'"), std::string::npos);
  EXPECT_NE(loaded.problems[1].find("object 'Refused'"), std::string::npos);

  const std::vector<Object*> objects = loaded.documents.at(0)->objects();
  const testing::FakeTagData& shortTag = FakeTag::Data(*objects[0]->tags().at(0));
  // Of the five values claimed, 1 and 2 are read. The read after them fails and must leave the
  // plug-in's variable as it was, and the tag itself stays on its object.
  EXPECT_EQ(shortTag.readValues, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(shortTag.readFailed);
  EXPECT_EQ(shortTag.valueAfterFailedRead, FakeTag::kUntouched);
  const testing::FakeTagData& fine = FakeTag::Data(*objects[1]->tags().at(0));
  // This record follows the short one, so getting 9 here shows that the failed read did not run on
  // into its neighbour.
  EXPECT_EQ(fine.readValues, (std::vector<int32_t>{9}));
  EXPECT_FALSE(fine.readFailed);
}

TEST_F(SceneFileTest, StructuralDamageLoadsNothing) {
  const fs::path good = dir_ / "good.bvs";
  ASSERT_TRUE(SaveScene(host_, good, SmallScene()).ok);
  const std::string bytes = ReadBytes(good);

  struct Case {
    std::string name;
    std::string bytes;
  };
  // The magic fills bytes 0 to 7 and the version bytes 8 to 11, low byte first, so the second case
  // claims version 99 and leaves the rest alone.
  std::vector<Case> cases = {
      {"bad magic", "X" + bytes.substr(1)},
      {"unknown version", bytes.substr(0, 8) + std::string("\x63\0\0\0", 4) + bytes.substr(12)},
      {"trailing bytes", bytes + "junk"},
      {"empty file", ""},
  };
  // Tries each proper prefix from one byte up, so a cut falls inside numbers and names as well as
  // between them. Length 0 is the empty file above.
  for (size_t cut = 1; cut < bytes.size(); ++cut)
    cases.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});

  // SmallScene's document is still open, so the counts are compared with their starting values and
  // not with zero.
  const size_t documentsBefore = host_.documents().size();
  const int allocsBefore = FakeTag::allocs();
  const fs::path file = dir_ / "damaged.bvs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(file, c.bytes);
    const SceneLoadResult loaded = LoadScene(host_, file);
    EXPECT_FALSE(loaded.ok);
    EXPECT_FALSE(loaded.error.empty());
    EXPECT_TRUE(loaded.documents.empty());
  }
  EXPECT_EQ(host_.documents().size(), documentsBefore);
  // No tag may be created even when only the last byte is missing, so the damage has to be found
  // before the plug-in is asked for any tag.
  EXPECT_EQ(FakeTag::allocs(), allocsBefore);
  EXPECT_FALSE(LoadScene(host_, dir_ / "missing.bvs").ok);
}

TEST_F(SceneFileTest, FailedSaveLeavesThePreviousFile) {
  struct Case {
    std::string name;
    std::function<fs::path(Host&, const fs::path& dir, Document&)>
        arrange;  // gives the target, empty: the previous file
  };
  const std::vector<Case> cases = {
      {"hyper-file refuses writes",
       [](Host& host, const fs::path& dir, Document&) {
         // The two records hold 3 + 2 = 5 values, so a limit of 4 refuses only the last one, when
         // nearly all tag data has been taken.
         host.faults().hyperFileWriteLimit = 4;  // the first tag's three values, then one
         return dir / "scene.bvs";
       }},
      {"write() reports failure",
       [](Host&, const fs::path&, Document& doc) {
         // The values themselves are accepted here; the plug-in's answer of 0 alone must stop the
         // save.
         FakeTag::Data(*doc.objects()[1]->tags()[0]).writeResult = 0;
         return fs::path();  // the previous file
       }},
      {"target is a folder",
       [](Host&, const fs::path& dir, Document&) {
         fs::create_directories(dir / "folder.bvs");
         return dir / "folder.bvs";
       }},
      {"folder missing", [](Host&, const fs::path& dir, Document&) { return dir / "nowhere" / "scene.bvs"; }},
      {"disk full",
       [](Host& host, const fs::path&, Document&) {
         host.faults().diskSpaceLeft = 10;
         return fs::path();
       }},
      {"frame rate no file holds",
       [](Host&, const fs::path&, Document& doc) {
         // A load refuses a frame rate of 0, so the save must not write one.
         doc.SetFps(0);
         return fs::path();
       }},
      {"two objects of one name",
       [](Host&, const fs::path&, Document& doc) {
         // SmallScene already has an 'A', and a load refuses a second object of the same name.
         doc.AddObject("A");
         return fs::path();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults outlive a round. The write limit of 4 from the first case would otherwise fail the
    // save that makes the next round's previous file.
    host_.faults() = Faults();
    Document& doc = SmallScene();
    const fs::path previous = dir_ / "scene.bvs";
    ASSERT_TRUE(SaveScene(host_, previous, doc).ok);
    const std::string before = ReadBytes(previous);

    doc.SetFrame(40);  // a save that went through would change the file
    // Arranged after the first save, so the faults and changes reach only the second one.
    fs::path target = c.arrange(host_, dir_, doc);
    if (target.empty()) target = previous;
    // This differs by case: the folder exists already, while the target in the missing folder does
    // not and must not appear.
    const bool existed = fs::exists(target);
    const SceneSaveResult saved = SaveScene(host_, target, doc);
    EXPECT_FALSE(saved.ok);
    EXPECT_FALSE(saved.error.empty());
    EXPECT_EQ(ReadBytes(previous), before);
    EXPECT_EQ(fs::exists(target), existed);
    size_t files = 0;
    // Folders are not counted, so folder.bvs may stay from its round on. A temporary file left
    // anywhere below dir_ would make the count 2.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the previous file";
    host_.CloseDocument(doc);
  }
}

// Scene bytes laid out by hand, for what no save writes.
class SceneBytes {
 public:
  // The header takes 12 bytes: eight of magic, given with their length, and four of version.
  SceneBytes() {
    bytes_.append("BVSCENE\x1a", 8);
    I32(kSceneFormatVersion);
  }
  SceneBytes& I32(int32_t v) {
    // Low byte first whatever the machine's own order: 25 becomes 19 00 00 00. The cast to
    // unsigned makes the shifts well defined for negative values, so -25 becomes E7 FF FF FF.
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  SceneBytes& U8(uint8_t v) {
    bytes_ += static_cast<char>(v);
    return *this;
  }
  SceneBytes& F64(double v) {
    // The bits are copied unchanged, so a NaN or any other value can be written; 1.0 ends in the
    // bytes F0 3F.
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return *this;
  }
  SceneBytes& Text(const std::string& s) {
    // The length goes first and no terminator follows, which lets a name hold a NUL byte.
    I32(static_cast<int32_t>(s.size()));
    bytes_ += s;
    return *this;
  }
  // One document: its rate, time and empty container, then the objects.
  SceneBytes& Document(int32_t fps, double num, double den, int32_t objects) {
    // The leading 1 is the number of documents, so this is called once per file. Nothing checks
    // `objects` against the objects added afterwards, which lets a test claim more than it writes.
    I32(1).I32(fps).F64(num).F64(den).I32(0).I32(objects);
    return *this;
  }
  // An object with an empty container, no tracks and no tags.
  SceneBytes& Object(const std::string& name) {
    Text(name).I32(kNullObjectType).I32(0).I32(0).I32(0);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

TEST_F(SceneFileTest, FilesAreHeldToTheRulesOfScripts) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // part of the reason given
  };
  // Apart from the last case, the layout is sound and one value breaks a rule, so the refusal has
  // to come from the check of that value. The key case spells out one track: an id of one level, a
  // curve, a single key at 5/0 with its value, then no tags.
  const std::vector<Case> cases = {
      {"frame rate 0", SceneBytes().Document(0, 0, 1, 0).bytes(), "frame rate 0: expected a whole number"},
      {"frame rate below 0", SceneBytes().Document(-25, 0, 1, 0).bytes(), "frame rate -25"},
      {"time over 0", SceneBytes().Document(25, 1, 0, 0).bytes(), "time 1/0: expected finite numbers"},
      {"time of NaN", SceneBytes().Document(25, nan, 1, 0).bytes(), "time nan/1"},
      {"no name", SceneBytes().Document(25, 0, 1, 1).Object("").bytes(), "object 1 has no name"},
      {"a name with #", SceneBytes().Document(25, 0, 1, 1).Object("Cube#2").bytes(), "holds '#'"},
      {"a name with NUL", SceneBytes().Document(25, 0, 1, 1).Object(std::string("Cu\0be", 5)).bytes(),
       "'Cu\\x00be' holds a NUL byte"},
      {"one name twice", SceneBytes().Document(25, 0, 1, 2).Object("A").Object("A").bytes(),
       "object 2: another object is named 'A' already"},
      {"a key over 0",
       SceneBytes()
           .Document(25, 0, 1, 1)
           .Text("A")
           .I32(kNullObjectType)
           .I32(0)
           .I32(1)
           .I32(1)
           .I32(BV_ID_BASEOBJECT_VISIBILITY_EDITOR)
           .I32(BV_DA_LONG)
           .I32(0)
           .U8(1)
           .I32(1)
           .F64(5)
           .F64(0)
           .I32(BV_DA_LONG)
           .I32(0)
           .I32(0)
           .bytes(),
       "a key at 5/0"},
      {"more objects than the file holds", SceneBytes().Document(25, 0, 1, 0x7FFFFFFF).bytes(), "object count"},
  };
  const fs::path file = dir_ / "crafted.bvs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(file, c.bytes);
    const SceneLoadResult loaded = LoadScene(host_, file);
    EXPECT_FALSE(loaded.ok);
    EXPECT_NE(loaded.error.find(c.error), std::string::npos) << loaded.error;
    // The test opens no document itself, so one left by a refused file would show here.
    EXPECT_TRUE(host_.documents().empty());
  }
}

TEST_F(SceneFileTest, ANameWithControlCharactersLoadsAsItIs) {
  // A newline and an escape character are allowed in a name, unlike '#' and NUL, and must come
  // back unchanged.
  const std::string name = "Cube\nconsole: forged\x1b[2J";
  const fs::path file = dir_ / "names.bvs";
  WriteBytes(file, SceneBytes().Document(25, 0, 1, 2).Object(name).Object("Other").bytes());
  const SceneLoadResult loaded = LoadScene(host_, file);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loaded.documents.at(0)->objects().at(0)->name(), name);
}

TEST_F(SceneFileTest, ALoadThatRunsOutOfMemoryOpensNothing) {
  Document& doc = SmallScene();
  // Adds a link between objects, so the loads below also allocate for a list and its entries.
  doc.objects()[0]->data().SetInExclude(2000).Append(doc.objects()[1]);
  const fs::path file = dir_ / "scene.bvs";
  ASSERT_TRUE(SaveScene(host_, file, doc).ok);
  host_.CloseDocument(doc);
  Document& open = host_.NewDocument(30);
  open.AddObject("Open");

  uint64_t requests = 0;
  {
    // The first load runs without faults to learn how many requests a load makes. The difference
    // is taken before the document is closed, so closing adds nothing to it.
    const uint64_t before = HostAllocations::requests();
    WatchHostAllocations watch;
    const SceneLoadResult loaded = LoadScene(host_, file);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    requests = HostAllocations::requests() - before;
    host_.CloseDocument(*loaded.documents.at(0));
  }
  // Guards the loop below: with a count near zero it would pass while testing almost nothing.
  ASSERT_GT(requests, 20u);
  for (uint64_t n = 1; n <= requests; ++n) {
    // A count of 1 fails only request n, so code that carries on afterwards gets memory again; -1
    // fails request n and those after it, so cleaning up must manage without new memory.
    for (int64_t count : {int64_t{1}, int64_t{-1}}) {
      SCOPED_TRACE("request " + std::to_string(n) + (count < 0 ? " and on" : ""));
      const int allocs = FakeTag::allocs();
      const int frees = FakeTag::frees();
      const uint64_t failed = HostAllocations::failed();
      SceneLoadResult loaded;
      {
        WatchHostAllocations watch;
        HostAllocations::FailAt(static_cast<int64_t>(n), count);
        try {
          // When this throws, `loaded` keeps its initial state, and the checks below treat that
          // like a load that returned a failure.
          loaded = LoadScene(host_, file);
        } catch (const std::bad_alloc&) {
        }
        // Disarmed before the checks, which allocate too.
        HostAllocations::Disarm();
      }
      // The last few requests of the first load were once-only ones.
      const bool hit = HostAllocations::failed() != failed;
      EXPECT_EQ(loaded.ok, !hit);
      EXPECT_EQ(host_.documents().size(), loaded.ok ? 2u : 1u);
      // Closing what was loaded leaves `open` as the sole document, so each round starts from the
      // same state.
      for (Document* d : loaded.documents) host_.CloseDocument(*d);
      EXPECT_EQ(host_.documents(), std::vector<Document*>{&open});
      EXPECT_EQ(open.objects().size(), 1u);
      // Every tag the load made went back to its plug-in.
      EXPECT_EQ(FakeTag::allocs() - allocs, FakeTag::frees() - frees);
    }
  }
  EXPECT_EQ(FakeTag::allocs() - FakeTag::frees(), 0);
  EXPECT_TRUE(host_.Leaks().clean()) << host_.Leaks().ToString();
}

TEST_F(SceneFileTest, AFileMadeToExhaustMemoryIsRefused) {
  // A million bytes of empty tracks: five bytes each in the file, a node of
  // hundreds of bytes each in the host.
  SceneBytes scene;
  // One object announcing 200000 tracks. Each is five zero bytes, an id of no levels and no curve,
  // and the four zero bytes after them say that there are no tags.
  scene.Document(25, 0, 1, 1).Text("A").I32(kNullObjectType).I32(0).I32(200000);
  std::string bytes = scene.bytes();
  for (int i = 0; i < 200000; ++i) bytes.append("\0\0\0\0\0", 5);
  bytes.append("\0\0\0\0", 4);
  const fs::path file = dir_ / "tracks.bvs";
  WriteBytes(file, bytes);
  const SceneLoadResult loaded = LoadScene(host_, file);
  EXPECT_FALSE(loaded.ok);
  // The file is 1000065 bytes, so 32 times its size is about 32 MB, or some 160 bytes for each
  // track. The counts are true, so only the memory estimate can refuse it.
  EXPECT_NE(loaded.error.find("would take more than 32 times its size in memory"), std::string::npos) << loaded.error;
  EXPECT_TRUE(host_.documents().empty());
}

}  // namespace
}  // namespace bvhost
