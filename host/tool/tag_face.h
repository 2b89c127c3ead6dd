// The Blinkvane tag as the tool sees it: everything the tool knows of that
// tag, and nothing of it anywhere else. The tag's own parameters are found by
// their symbols in the description it registered; its frames are read from
// the labels of its frame list as the attribute manager draws them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bvhost {
class Host;
class Object;
class Tag;
}  // namespace bvhost

namespace bvtool {

// The tag type `tag` puts on an object.
int32_t BlinkvaneTagType();

// The symbols of the tag's parameters and buttons the tool drives.
namespace face {
constexpr char kFrame[] = "BLINKVANE_FRAME";
constexpr char kAddFrame[] = "BLINKVANE_ADD_FRAME";
constexpr char kFrameList[] = "BLINKVANE_FRAME_LIST";
constexpr char kRemoveFrame[] = "BLINKVANE_REMOVE_FRAME";
constexpr char kRepeat[] = "BLINKVANE_REPEAT";
constexpr char kExact[] = "BLINKVANE_EXACT";
constexpr char kConvertToKeys[] = "BLINKVANE_CONVERT_TO_KEYS";
constexpr char kLinkedObjects[] = "BLINKVANE_LINKED_OBJECTS";
constexpr char kLinkDelay[] = "BLINKVANE_LINK_DELAY";
}  // namespace face

// One entry of the frame list's drop-down as drawn.
struct FaceEntry {
  int32_t key = 0;
  std::string label;
  std::optional<int32_t> frame;  // the frame the label names
};

// An object in the tag's linked list. `place` is its entry's place in the
// list, 1 first, entries of deleted objects counting: what an effect that
// depends on the order (a follower shown later than the one before) needs.
// `lag` is how many frames later it shows what the tag plays: 0 when it
// copies the tagged object, else Delay per Linked Object times its place,
// the last one when it is listed twice (that entry's write comes last).
struct Follower {
  bvhost::Object* object = nullptr;
  int32_t place = 0;
  int64_t lag = 0;
};

// The tag as drawn, in one call.
struct TagFace {
  bool drawn = false;               // the tag gave a description
  std::vector<FaceEntry> entries;   // the frame list's entries; none when it is empty
  int32_t selected = 0;             // the entry the frame list selects
  std::vector<int32_t> frames;      // the frames listed, in the list's order
  int32_t repeatEvery = 0;          // Repeat Every as set
  int64_t period = 0;               // the period the list repeats with; 0: it does not repeat
  std::vector<Follower> followers;  // each object once, at its first place, in order; no lag
                                    // while no frame is listed
};

// Draws the tag's description when it went stale, as the attribute manager
// does, and reads it.
TagFace DrawnTag(bvhost::Host& host, bvhost::Tag& tag);

// The tag's followers, read from its data alone (no drawing). The tagged
// object is among them when the list holds it: it follows nobody, but keeps
// its place.
std::vector<Follower> Followers(const bvhost::Host& host, const bvhost::Tag& tag);

// Repeat Every as set, read from the data alone (0: none, or not this tag).
int32_t RepeatEvery(const bvhost::Host& host, const bvhost::Tag& tag);

// Delay per Linked Object as the tag plays it: below 1 (a damaged scene may
// hold one) the followers copy, 0.
int32_t LinkDelay(const bvhost::Host& host, const bvhost::Tag& tag);

// Whether the period repeats a list of the frames: it must exceed their span
// (last - first), as the tag plays it.
bool RepeatsList(int64_t period, const std::vector<int32_t>& frames);

}  // namespace bvtool
