// The tag's buttons: add the typed frame, add the current frame, remove the
// selected entry, convert to keys.
#include "fixture.h"

namespace bvtest {
namespace {

// Presses the tag's buttons and checks what each press leaves behind: the stored frames, the tag's
// count of dirty calls, the console's last line, the questions asked and the cube's tracks. Tests
// usually fill the list with Load or by presses, note the dirty count, press, then compare.
// Reading the entries makes a description build, which sorts the list and carries out a pending
// selection reset, so where a test calls Entries matters. Every test runs in both rebuild modes.
class CommandsTest : public BothRebuildsTest {
 protected:
  uint64_t Dirty() const { return tag->stats().dirtyCalls; }
  // Drops the record's two leading values, the start state and the frame count: {0, 1, 10} gives
  // {10}.
  std::vector<int32_t> Frames() {
    std::vector<int32_t> r = Record();
    return std::vector<int32_t>(r.begin() + 2, r.end());
  }
};

TEST_P(CommandsTest, OtherMessagesAndButtonsChangeNothing) {
  Load(0, {10});
  const uint64_t dirty = Dirty();
  EXPECT_EQ(tag->CallMessage(5, nullptr), 1);
  // A command message without data must be answered with 1 like any other, and change nothing.
  EXPECT_EQ(tag->CallMessage(BV_MSG_DESCRIPTION_COMMAND, nullptr), 1);
  for (int32_t id : std::vector<int32_t>{kStartHidden, kFrame, kFrameList, kLinked, 1015, 0, -1}) PressUnseen(id);
  EXPECT_EQ(Record(), (std::vector<int32_t>{0, 1, 10}));
  EXPECT_EQ(Dirty(), dirty);
  EXPECT_TRUE(host->questions().questions().empty());
  EXPECT_TRUE(Console().empty() || Console().back().find(BLINKVANE_TEXT_ALREADY_LISTED) == std::string::npos);
}

TEST_P(CommandsTest, AddingTheTypedFrame) {
  SetParameter(kFrame, 25);
  Press(kAddFrame);
  EXPECT_EQ(Frames(), (std::vector<int32_t>{25}));
  const uint64_t dirty = Dirty();
  Press(kAddFrame);
  EXPECT_EQ(Console().back(), AlreadyListed(25));
  EXPECT_EQ(Frames(), (std::vector<int32_t>{25}));
  // A refused duplicate still counts as one dirty call, though the list stays the same.
  EXPECT_EQ(Dirty(), dirty + 1);
  // Without a typed frame the default 0 is added.
  tag->data().Remove(kFrame);
  Press(kAddFrame);
  EXPECT_EQ(Frames(), (std::vector<int32_t>{0, 25}));
  SetParameter(kFrame, -7);
  Press(kAddFrame);
  EXPECT_EQ(Entries().begin()->second, OffLabel(-7));
}

TEST_P(CommandsTest, AddingTheCurrentFrameReportsAListedOne) {
  doc->SetFrame(12);
  Press(kAddCurrentFrame);
  Press(kAddCurrentFrame);
  EXPECT_EQ(Frames(), (std::vector<int32_t>{12}));
  EXPECT_EQ(Console().back(), AlreadyListed(12));
}

TEST_P(CommandsTest, RemovingTakesThePositionInStoredOrder) {
  struct Case {
    const char* what;
    std::vector<int32_t> added;  // pressed onto [10, 50] without a build in between
    bool readInBetween;          // a build sorts the list before the removal
    int32_t selection;
    std::vector<int32_t> left;
  };
  // Position 1 after adding 30: the stored order is 10, 50, 30, so 50 goes; once a build has
  // sorted it to 10, 30, 50, the 30 goes.
  const std::vector<Case> cases = {
      {"as shown", {}, false, 1, {10}},
      {"unsorted", {30}, false, 1, {10, 30}},
      {"sorted by a build", {30}, true, 1, {10, 50}},
      {"past the end", {}, false, 5, {10, 50}},
      {"negative", {}, false, -1, {10, 50}},
  };
  for (const Case& c : cases) {
    Load(0, {10, 50});
    for (int32_t f : c.added) {
      SetParameter(kFrame, f);
      PressUnseen(kAddFrame);
    }
    if (c.readInBetween) Entries();
    SetParameter(kFrameList, c.selection);
    const uint64_t dirty = Dirty();
    PressUnseen(kRemoveFrame);
    EXPECT_EQ(Frames(), c.left) << c.what;
    // Holds for selections 5 and -1 too: nothing is removed, yet the press marks the tag dirty and
    // the next build resets the selection.
    EXPECT_EQ(Dirty(), dirty + 1) << c.what;
    Entries();
    EXPECT_EQ(tag->data().GetInt32(kFrameList), 0) << c.what;
  }
}

TEST_P(CommandsTest, RemovingFromAnEmptyListDoesNothing) {
  SetParameter(kFrameList, 3);
  const uint64_t dirty = Dirty();
  Press(kRemoveFrame);
  EXPECT_EQ(Dirty(), dirty);
  Entries();
  // Unlike a selection out of range on a filled list, an empty list leaves no reset pending, so 3
  // survives the build.
  EXPECT_EQ(tag->data().GetInt32(kFrameList), 3);
}

TEST_P(CommandsTest, ConvertingAsksFirst) {
  Load(0, {10, 20});
  SetParameter(kFrameList, 1);
  SetParameter(kFrame, 4);
  const uint64_t dirty = Dirty();
  // The answer must be queued before the press, which asks the question and uses it up.
  host->questions().QueueAnswer(false);
  Press(kConvert);
  EXPECT_EQ(host->questions().questions(), (std::vector<std::string>{BLINKVANE_TEXT_CONFIRM}));
  EXPECT_EQ(Frames(), (std::vector<int32_t>{10, 20}));
  EXPECT_TRUE(cube->tracks().empty());
  EXPECT_EQ(Dirty(), dirty);

  host->questions().QueueAnswer(true);
  Press(kConvert);
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(cube->tracks().size(), 2u);
  EXPECT_EQ(Dirty(), dirty + 1);
  EXPECT_EQ(Entries(), NoFrames());
  // Parameters stay as they were.
  EXPECT_EQ(tag->data().GetInt32(kFrameList), 1);
  EXPECT_EQ(tag->data().GetInt32(kFrame), 4);

  // An empty list is asked about too, and takes the tracks away.
  host->questions().QueueAnswer(true);
  Press(kConvert);
  // One question each for the declined, the accepted and the empty conversion.
  EXPECT_EQ(host->questions().questions().size(), 3u);
  EXPECT_TRUE(cube->tracks().empty());
  EXPECT_EQ(host->questions().unanswered(), 0u);
}

TEST_P(CommandsTest, ATagInNoDocumentIgnoresWhatNeedsOne) {
  Load(0, {10});
  host->Remove(*cube);
  ASSERT_EQ(tag->document(), nullptr);
  Press(kAddCurrentFrame);
  host->questions().QueueAnswer(true);
  Press(kConvert);
  EXPECT_TRUE(host->questions().questions().empty());
  EXPECT_EQ(Frames(), (std::vector<int32_t>{10}));
  EXPECT_TRUE(cube->tracks().empty());
  // The typed frame needs no document.
  SetParameter(kFrame, 3);
  Press(kAddFrame);
  EXPECT_EQ(Frames(), (std::vector<int32_t>{3, 10}));
  // The queued answer was never used, since no question was asked.
  host->questions().Clear();
  host->Delete(*cube);
}

BV_IN_BOTH_REBUILD_MODES(CommandsTest);

}  // namespace
}  // namespace bvtest
