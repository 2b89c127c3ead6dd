// The reference model: what a Blinkvane C tag does, written down from its
// behaviour rules alone, together with just enough of a host (documents,
// objects, visibility, tracks, console, question box, description rebuilds)
// to say what a user sees after every action. Plain C++, no host code (only
// the codes of the boundary and the resource's parameter ids): the validator
// compares the real host running the built library against it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "blinkvane_c.h"
#include "bv_host_api.h"

namespace bvmodel {

// The tag's id, kept here on purpose rather than read from the plug-in's
// header: the model states on its own what the tag must be.
constexpr int32_t kTagType = 1039814;
// The tag's parameters as the resource names them, and the object's.
constexpr int32_t kStartHidden = BLINKVANE_START_HIDDEN;
constexpr int32_t kFrame = BLINKVANE_FRAME;
constexpr int32_t kAddFrame = BLINKVANE_ADD_FRAME;
constexpr int32_t kRemoveFrame = BLINKVANE_REMOVE_FRAME;
constexpr int32_t kAddCurrentFrame = BLINKVANE_ADD_CURRENT_FRAME;
constexpr int32_t kFrameList = BLINKVANE_FRAME_LIST;
constexpr int32_t kConvert = BLINKVANE_CONVERT_TO_KEYS;
constexpr int32_t kExact = BLINKVANE_EXACT;
constexpr int32_t kRepeat = BLINKVANE_REPEAT;
constexpr int32_t kDelay = BLINKVANE_LINK_DELAY;
constexpr int32_t kLinked = BLINKVANE_LINKED_OBJECTS;
constexpr int32_t kEditor = BV_ID_BASEOBJECT_VISIBILITY_EDITOR;
constexpr int32_t kRender = BV_ID_BASEOBJECT_VISIBILITY_RENDER;
constexpr int32_t kOn = BV_VISIBILITY_ON;
constexpr int32_t kOff = BV_VISIBILITY_OFF;
constexpr int32_t kDefault = BV_VISIBILITY_DEFAULT;
// The most keys a conversion writes to one track of a repeating list.
constexpr int64_t kRepeatKeyLimit = 10000000;
// The most keys a conversion writes to the tracks of all the linked objects
// that chase with a delay, a track each way.
constexpr int64_t kChaseKeyLimit = 10000000;

// trunc(floor(fps * num) / floor(den)); NaN gives 0, beyond Int32 saturates.
int32_t FrameOf(double num, double den, int32_t fps);

struct Key {
  double num = 0;  // time num / den seconds
  double den = 1;
  int32_t value = 0;
};

struct Track {
  int32_t parameter = 0;
  std::vector<Key> keys;  // in the order they were added
};

struct Object {
  int id = 0;
  int doc = 0;
  std::string name;
  int32_t editor = kDefault;
  int32_t render = kDefault;
  std::vector<Track> tracks;  // ascending by parameter
  std::vector<int> tags;
};

struct Tag {
  int id = 0;
  int object = 0;
  // The parameter container: Int32 values, and the linked-object list.
  std::map<int32_t, int32_t> params;
  bool hasLinks = false;
  std::vector<int> links;  // object ids; 0 refers to nothing

  // The tag's own state.
  std::vector<int64_t> frames;  // stored order
  bool sorted = false;
  int32_t startHidden = 0;
  std::vector<int> remembered;  // linked objects found at the last evaluation (0: none)
  int32_t lastFrame = 0;
  int32_t resetSelection = 0;
  // With Exact at Every Frame on: the frame of the last evaluation, once one
  // was made with the switch on (since the tag was made or the switch was off).
  int32_t exactFrame = 0;
  bool exactSeen = false;
  // Repeat Every as last read, and the period the list repeats with: that
  // value when it exceeds the list's span, else 0. Both 0 after a change of
  // the list, so that it is looked at again.
  int32_t repeatAsked = 0;
  int64_t repeat = 0;

  // What the host keeps of it.
  uint64_t dirtyCalls = 0;
  bool dirty = false;
  bool hasDescription = false;
  int32_t descriptionResult = 0;
  int32_t descriptionFlags = 0;
  std::map<int32_t, std::string> entries;
};

struct Document {
  int id = 0;
  int32_t fps = 0;
  double num = 0;
  double den = 1;
  std::vector<int> objects;
  // The frame range (a new document's: 0 to 90).
  int32_t firstFrame = 0;
  int32_t lastFrame = 90;
};

struct Faults {
  bool refuseParameterWrites = false;
  bool refuseTrackAlloc = false;
  bool refuseCurve = false;
  bool refuseKeys = false;
  bool failDescriptionLoad = false;
};

class Model {
 public:
  int NewDocument(int32_t fps);
  void CloseDocument(int doc);
  int AddObject(int doc, const std::string& name);
  void DeleteObject(int object);
  // Null (0) when the object carries fewer tags.
  int FindTag(int object, int index) const;
  int FindObject(int doc, const std::string& name) const;

  int CreateTag(int object);
  void DeleteTag(int tag);
  int DuplicateTag(int source, int destObject);
  void SetParam(int tag, int32_t id, int32_t value);
  void SetLinks(int tag, const std::vector<int>& objects);
  void ClearLinks(int tag);

  void QueueAnswer(bool yes) { answers.push_back(yes); }
  // A button of the tag's description, then the description rebuild.
  void Press(int tag, int32_t button);

  void SetFrame(int doc, int32_t frame);
  void SetTime(int doc, double num, double den);
  int32_t CurrentFrame(int doc) const;
  // False, changing nothing, when last lies before first.
  bool SetRange(int doc, int32_t first, int32_t last);
  // Every tag of the document in object order, then the rebuild.
  void Evaluate(int doc);

  // The record the tag writes (which sorts its list).
  std::vector<int32_t> WriteRecord(int tag);
  // What read() makes of a record; false when the record ends early.
  bool ReadRecord(int tag, const std::vector<int32_t>& record);
  // Saves the document, loads it as a new one and closes the old one.
  int Reload(int doc);

  // Frames in ascending order without touching the sorted flag.
  std::vector<int64_t> SortedFrames(int tag) const;

  std::map<int, Document> docs;
  std::map<int, Object> objects;
  std::map<int, Tag> tags;
  std::vector<std::string> console;
  std::vector<std::string> questions;
  size_t unanswered = 0;
  std::deque<bool> answers;
  Faults faults;

 private:
  int NextId() { return ++lastId_; }
  bool Alive(int object) const { return object != 0 && objects.count(object) != 0; }
  // The object the list entry stands for in the document, or 0.
  int Resolve(int entry, int doc) const;
  void WriteParam(int object, int32_t param, int32_t value);
  void WriteMode(int object, int32_t mode);
  void MarkDirty(Tag& t);
  void Rebuild();
  void BuildDescription(Tag& t);
  void SortIfNeeded(Tag& t);
  // Position of the frame in the ascending list, or -1 (sorts a non-empty list).
  int64_t Find(Tag& t, int64_t frame);
  void AddFrame(Tag& t, int32_t frame);
  void Execute(Tag& t, int doc);
  // A period read that differs from the one read before.
  void ApplyRepeat(Tag& t, int32_t period);
  // Where the frame stands in the list with every repetition typed in: the
  // frame of the first period and the repetitions before it (0 when the list
  // does not repeat or the frame lies before its first repetition).
  int32_t Unrepeated(const Tag& t, int32_t frame, int64_t* periods) const;
  void FramesChanged(Tag& t);
  bool ConvertToKeys(Tag& t);
  // The delay with which the linked objects chase: above 0 with frames
  // listed and a linked list of entries, else 0 (they copy).
  int32_t ChaseDelay(const Tag& t) const;
  // What playing the list forward from the start leaves at a frame, however
  // far before or after the list (the list sorted, not empty).
  int32_t ForwardMode(const Tag& t, int64_t at) const;
  // The keys of the chasing objects' tracks, counted to just past the limit.
  int64_t ChaseKeys(Tag& t);
  // A chasing object's track of one visibility, shift frames behind.
  Track ChaseTrack(const Tag& t, int32_t parameter, int64_t shift) const;
  int DocOfTag(const Tag& t) const;

  int lastId_ = 0;
};

}  // namespace bvmodel
