// What a scene once lost on its way through the host, one row of the table
// each: how it was lost, and that it now comes back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "boundary/host.h"
#include "fake_tag.h"
#include "files/scene_file.h"
#include "file_bytes.h"

namespace bvhost {
namespace {

namespace fs = std::filesystem;
using testing::FakeTag;

using testing::ReadBytes;

// The plug-in's tag and two tag types of another plug-in, by their ids.
constexpr int32_t kOurs = FakeTag::kId;
constexpr int32_t kTheirs = FakeTag::kId + 1;
constexpr int32_t kOthers = FakeTag::kId + 2;

Tag& AddTag(Host& host, Object& op, int32_t type, std::vector<int32_t> record) {
  Tag* tag = host.CreateTag(op, type);
  EXPECT_NE(tag, nullptr);
  FakeTag::Data(*tag).record = std::move(record);
  return *tag;
}

// Each row runs in a folder of its own.
struct Row {
  const char* name;
  std::function<void(const fs::path& dir)> run;
};

// A host that has not our plug-in's other tag types keeps their tags as
// records, writes them back byte for byte where they stood among the
// object's tags, lets their In/Exclude entries follow the objects, and says
// so in one line per tag type however many tags there are.
void ForeignTagsAreKept(const fs::path& dir) {
  const fs::path made = dir / "made.bvscene", kept = dir / "kept.bvscene", edited = dir / "edited.bvscene";
  {
    Host host;
    for (int32_t id : {kOurs, kTheirs, kOthers}) ASSERT_TRUE(FakeTag::Register(host, BV_TAG_VISIBLE, id));
    Document& doc = host.NewDocument(25);
    Object& a = doc.AddObject("A");
    Object& b = doc.AddObject("B");
    Object& c = doc.AddObject("C");
    AddTag(host, a, kOurs, {1, 10});
    Tag& theirs = AddTag(host, a, kTheirs, {2, 7, 8});
    theirs.data().SetString(1, "their own");
    InExcludeList& list = theirs.data().SetContainer(2).SetInExclude(3);
    list.Append(&c);
    list.Append(&b);
    AddTag(host, a, kOurs, {0});
    for (int i = 0; i < 20000; ++i) AddTag(host, b, kOthers, {1, i});
    ASSERT_TRUE(SaveScene(host, made, doc).ok);
  }
  {
    Host host;
    ASSERT_TRUE(FakeTag::Register(host, BV_TAG_VISIBLE, kOurs));
    SceneLoadResult loaded = LoadScene(host, made);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_FALSE(loaded.damaged);
    ASSERT_EQ(loaded.problems.size(), 2u);
    EXPECT_NE(loaded.problems[0].find("tag type 1000002 is not registered: 1 tag of it is kept"), std::string::npos)
        << loaded.problems[0];
    EXPECT_NE(loaded.problems[1].find("tag type 1000003 is not registered: 20000 tags of it are kept"),
              std::string::npos)
        << loaded.problems[1];
    Document& doc = *loaded.documents.at(0);
    // The fake tag writes what it is given: what it read, with its count.
    for (Object* op : doc.objects())
      for (Tag* tag : op->tags()) {
        testing::FakeTagData& data = FakeTag::Data(*tag);
        data.record = {static_cast<int32_t>(data.readValues.size())};
        data.record.insert(data.record.end(), data.readValues.begin(), data.readValues.end());
      }
    ASSERT_TRUE(SaveScene(host, kept, doc).ok);
    const std::string before = ReadBytes(made), after = ReadBytes(kept);
    size_t differ = 0;
    while (differ < before.size() && differ < after.size() && before[differ] == after[differ]) ++differ;
    EXPECT_TRUE(before == after) << "written back otherwise than it was read: " << before.size() << " bytes, then "
                                 << after.size() << ", the first difference at offset " << differ;

    // Edits around them: B goes (its foreign tags with it, its entry in the
    // list to nothing), a tag of ours comes before the foreign one.
    Object& a = *doc.FindObject("A");
    host.Delete(*doc.FindObject("B"));
    Tag* first = host.CreateTag(a, kOurs);
    ASSERT_NE(first, nullptr);
    a.AttachTag(a.DetachTag(*first), 0);
    FakeTag::Data(*first).record = {1, 5};
    ASSERT_TRUE(SaveScene(host, edited, doc).ok);
  }
  Host host;
  for (int32_t id : {kOurs, kTheirs, kOthers}) ASSERT_TRUE(FakeTag::Register(host, BV_TAG_VISIBLE, id));
  const SceneLoadResult loaded = LoadScene(host, edited);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_TRUE(loaded.problems.empty());
  const Document& doc = *loaded.documents.at(0);
  ASSERT_EQ(doc.objects().size(), 2u);
  const Object& a = *doc.FindObject("A");
  const std::vector<Tag*> tags = a.tags();
  ASSERT_EQ(tags.size(), 4u);
  const std::vector<int32_t> types = {tags[0]->type(), tags[1]->type(), tags[2]->type(), tags[3]->type()};
  EXPECT_EQ(types, (std::vector<int32_t>{kOurs, kOurs, kTheirs, kOurs}));
  EXPECT_EQ(FakeTag::Data(*tags[2]).readValues, (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(tags[2]->data().GetString(1).value_or(""), "their own");
  const Container* inner = tags[2]->data().GetContainer(2);
  ASSERT_NE(inner, nullptr);
  const InExcludeList* list = inner->GetInExclude(3);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->Resolve(0, &doc), doc.FindObject("C"));
  EXPECT_EQ(list->Resolve(1, &doc), nullptr);
}

const Row kDataLost[] = {
    {"tags of a plug-in that is not registered", ForeignTagsAreKept},
};

TEST(DataLost, NothingOfTheSceneIsLost) {
  for (const Row& row : kDataLost) {
    SCOPED_TRACE(row.name);
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("bvhost_data_lost-" + std::to_string(std::random_device()()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    row.run(dir);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace bvhost
