#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fake_tag.h"
#include "host.h"

namespace bvhost {
namespace {

namespace fs = std::filesystem;
using testing::FakeTag;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SceneFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FakeTag::Register(host_));
    dir_ = fs::path(::testing::TempDir()) /
           ("bvhost_scene_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Tag& AddTag(Object& op, std::vector<int32_t> record) {
    Tag* tag = host_.CreateTag(op, FakeTag::kId);
    EXPECT_NE(tag, nullptr);
    FakeTag::Data(*tag).record = std::move(record);
    return *tag;
  }

  // A document with two tagged objects, saved to `file`.
  Document& SmallScene() {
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
  list.Append(&c);
  list.Append(&b);
  a.data().SetContainer(2001).SetString(1, "inner");
  Track& track = host_.AllocTrack(MakeDescId(BV_ID_BASEOBJECT_VISIBILITY_RENDER, BV_DTYPE_LONG, 0));
  Curve& curve = track.CreateCurve();
  curve.AddKey({0.0, 1.0}).SetValue(MakeInt32(1));
  curve.AddKey({10.0, 24.0}).SetValue(MakeInt32(0));
  host_.InsertTrackSorted(b, track);
  Tag& tag = AddTag(a, {2, 5, 6});
  tag.data().SetInt32(77, 5);
  AddTag(c, {0});

  const fs::path file = dir_ / "scene.bvs";
  const SceneSaveResult saved = host_.SaveScene(file, doc);
  ASSERT_TRUE(saved.ok) << saved.error;
  const SceneLoadResult loaded = host_.LoadScene(file);
  ASSERT_TRUE(loaded.ok) << loaded.error;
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
  EXPECT_TRUE(FakeTag::Data(*objects[2]->tags()[0]).readValues.empty());
}

TEST_F(SceneFileTest, BadRecordIsDamageOfThatTagAlone) {
  Document& doc = host_.NewDocument(25);
  AddTag(doc.AddObject("Short"), {5, 1, 2});  // claims five values, holds two
  AddTag(doc.AddObject("Fine"), {1, 9});
  AddTag(doc.AddObject("Refused"), {-1});     // read() answers 0
  const fs::path file = dir_ / "scene.bvs";
  ASSERT_TRUE(host_.SaveScene(file, doc).ok);

  const SceneLoadResult loaded = host_.LoadScene(file);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_TRUE(loaded.damaged);
  ASSERT_EQ(loaded.problems.size(), 2u);
  EXPECT_NE(loaded.problems[0].find("damaged scene"), std::string::npos);
  EXPECT_NE(loaded.problems[0].find("object 'Short'"), std::string::npos);
  EXPECT_NE(loaded.problems[1].find("object 'Refused'"), std::string::npos);

  const std::vector<Object*> objects = loaded.documents.at(0)->objects();
  const testing::FakeTagData& shortTag = FakeTag::Data(*objects[0]->tags().at(0));
  EXPECT_EQ(shortTag.readValues, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(shortTag.readFailed);
  EXPECT_EQ(shortTag.valueAfterFailedRead, FakeTag::kUntouched);
  const testing::FakeTagData& fine = FakeTag::Data(*objects[1]->tags().at(0));
  EXPECT_EQ(fine.readValues, (std::vector<int32_t>{9}));
  EXPECT_FALSE(fine.readFailed);
}

TEST_F(SceneFileTest, StructuralDamageLoadsNothing) {
  const fs::path good = dir_ / "good.bvs";
  ASSERT_TRUE(host_.SaveScene(good, SmallScene()).ok);
  const std::string bytes = ReadBytes(good);

  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"bad magic", "X" + bytes.substr(1)},
      {"unknown version", bytes.substr(0, 8) + std::string("\x63\0\0\0", 4) + bytes.substr(12)},
      {"trailing bytes", bytes + "junk"},
      {"empty file", ""},
  };
  for (size_t cut = 1; cut < bytes.size(); ++cut) cases.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});

  const size_t documentsBefore = host_.documents().size();
  const int allocsBefore = FakeTag::allocs();
  const fs::path file = dir_ / "damaged.bvs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(file, c.bytes);
    const SceneLoadResult loaded = host_.LoadScene(file);
    EXPECT_FALSE(loaded.ok);
    EXPECT_FALSE(loaded.error.empty());
    EXPECT_TRUE(loaded.documents.empty());
  }
  EXPECT_EQ(host_.documents().size(), documentsBefore);
  EXPECT_EQ(FakeTag::allocs(), allocsBefore);
  EXPECT_FALSE(host_.LoadScene(dir_ / "missing.bvs").ok);
}

TEST_F(SceneFileTest, FailedSaveLeavesThePreviousFile) {
  struct Case {
    std::string name;
    std::function<fs::path(Host&, const fs::path& dir, Document&)> arrange;  // gives the target, empty: the previous file
  };
  const std::vector<Case> cases = {
      {"hyper-file refuses writes",
       [](Host& host, const fs::path& dir, Document&) {
         host.faults().hyperFileWriteLimit = 4;  // the first tag's three values, then one
         return dir / "scene.bvs";
       }},
      {"write() reports failure",
       [](Host&, const fs::path&, Document& doc) {
         FakeTag::Data(*doc.objects()[1]->tags()[0]).writeResult = 0;
         return fs::path();  // the previous file
       }},
      {"target is a folder",
       [](Host&, const fs::path& dir, Document&) {
         fs::create_directories(dir / "folder.bvs");
         return dir / "folder.bvs";
       }},
      {"folder missing", [](Host&, const fs::path& dir, Document&) { return dir / "nowhere" / "scene.bvs"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.faults() = Faults();
    Document& doc = SmallScene();
    const fs::path previous = dir_ / "scene.bvs";
    ASSERT_TRUE(host_.SaveScene(previous, doc).ok);
    const std::string before = ReadBytes(previous);

    doc.SetFrame(40);  // a save that went through would change the file
    fs::path target = c.arrange(host_, dir_, doc);
    if (target.empty()) target = previous;
    const bool existed = fs::exists(target);
    const SceneSaveResult saved = host_.SaveScene(target, doc);
    EXPECT_FALSE(saved.ok);
    EXPECT_FALSE(saved.error.empty());
    EXPECT_EQ(ReadBytes(previous), before);
    EXPECT_EQ(fs::exists(target), existed);
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_NE(entry.path().extension(), ".saving") << entry.path();
    host_.CloseDocument(doc);
  }
}

}  // namespace
}  // namespace bvhost
