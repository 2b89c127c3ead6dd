// The order the frame list is kept in shows only through the remove command,
// which erases at a position of the stored order: whether the list was
// sorted before decides which frame goes. Random sequences of loads, adds,
// removes and reads are checked against a model that sorts exactly when a
// reader finds the list unsorted: a description build after every command
// when the host rebuilds at once, none when it rebuilds late.
#include <algorithm>
#include <random>

#include "fixture.h"

namespace bvtest {
namespace {

struct Model {
  bool immediate = true;
  std::vector<int32_t> stored;
  bool sorted = false;
  // A command marked the description changed: with immediate rebuilds the
  // host builds it at the end of that operation (or of the next), and the
  // build reads the list; late, nothing builds it here.
  bool dirty = false;
  size_t duplicates = 0;

  void AfterHostOperation() {
    if (immediate && dirty) Read();
    if (immediate) dirty = false;
  }
  void Load(const std::vector<int32_t>& frames) {
    stored = frames;
    sorted = false;
    AfterHostOperation();
  }
  void Read() {
    if (!sorted) std::sort(stored.begin(), stored.end());
    sorted = true;
  }
  void Write() {
    Read();
    AfterHostOperation();
  }
  void Add(int32_t frame) {
    dirty = true;
    if (!stored.empty()) Read();
    if (std::find(stored.begin(), stored.end(), frame) != stored.end()) {
      ++duplicates;
    } else {
      stored.push_back(frame);
      sorted = false;
    }
    AfterHostOperation();
  }
  void Remove(int32_t position) {
    dirty = dirty || !stored.empty();
    if (position >= 0 && position < static_cast<int32_t>(stored.size())) stored.erase(stored.begin() + position);
    AfterHostOperation();
  }
};

class FrameOrderTest : public BothRebuildsTest {};

TEST_P(FrameOrderTest, RemovalsFollowTheStoredOrder) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Model model;
    model.immediate = !late();
    Load(0, {});
    model.Load({});
    host->console().Clear();
    for (int step = 0; step < 60; ++step) {
      const int count = static_cast<int>(model.stored.size());
      switch (pick(0, 9)) {
        case 0: {  // a record in any order, repeated frames included
          std::vector<int32_t> frames(static_cast<size_t>(pick(0, 8)));
          for (int32_t& f : frames) f = pick(-5, 25);
          Load(0, frames);
          model.Load(frames);
          break;
        }
        case 1:
        case 2: {  // read: the record goes out in ascending order
          model.Write();
          std::vector<int32_t> expected{0, static_cast<int32_t>(model.stored.size())};
          expected.insert(expected.end(), model.stored.begin(), model.stored.end());
          ASSERT_EQ(Record(), expected) << "seed " << seed << ", step " << step;
          break;
        }
        case 3:
        case 4:
        case 5: {
          const int32_t frame = pick(-5, 25);
          SetParameter(kFrame, frame);
          Press(kAddFrame);
          model.Add(frame);
          break;
        }
        default: {
          const int32_t position = pick(-1, count);
          SetParameter(kFrameList, position);
          Press(kRemoveFrame);
          model.Remove(position);
          break;
        }
      }
    }
    model.Write();
    std::vector<int32_t> expected{0, static_cast<int32_t>(model.stored.size())};
    expected.insert(expected.end(), model.stored.begin(), model.stored.end());
    EXPECT_EQ(Record(), expected) << "seed " << seed;
    EXPECT_EQ(Console().size(), model.duplicates) << "seed " << seed;
  }
}

BV_IN_BOTH_REBUILD_MODES(FrameOrderTest);

}  // namespace
}  // namespace bvtest
