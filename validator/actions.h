// What a user does to a scene, as the validator drives it: one action per
// line of the host tool's scene script. Actions name objects, so any
// subsequence of a sequence is still a sequence (an action whose object is
// gone does nothing), which is what lets a failing one be shortened.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bvval {

enum class Op {
  kObject,     // object <name>
  kDelete,     // delete <name>
  kTag,        // tag <name>
  kUntag,      // untag <tag>
  kDuplicate,  // duplicate <name> <other>
  kSet,        // set <tag> <param> <value>
  kLink,       // link <tag> <names...>
  kPress,      // press <tag> <button>
  kConvert,    // [answer yes|no] press <tag> BLINKVANE_CONVERT_TO_KEYS
  kFrame,      // time <frame>
  kTime,       // time <num>/<den>
  kPlay,       // play <from> <to>
  kReload,     // save + load
  kInspect,    // show tag: every tag's record
  kFault,      // fault <name> on|off
  kRange,      // range <first> <last>
  kKeep,       // keep <name> <type> <values...>: a tag of a plug-in that is not here
};

enum class Fault : int32_t {
  kParameterWrites,
  kTrackAlloc,
  kCurve,
  kKeys,
  kDescriptionLoad,
};

struct Action {
  Op op = Op::kFrame;
  std::string object;   // the object, or the object carrying the tag
  int tag = 1;          // which of its tags, from 1
  std::string other;    // duplicate: the destination
  int32_t id = 0;       // set: parameter; press: button; fault: which
  int32_t value = 0;    // set: value; frame: the frame; play, range: from; fault: 1 on
  int32_t to = 0;       // play, range: to
  int32_t answer = -1;  // convert: 1 yes, 0 no, -1 none queued
  double num = 0;       // time
  double den = 1;
  std::vector<std::string> links;
  std::vector<int32_t> values;  // keep: the kept tag's record
};

struct Sequence {
  int32_t fps = 25;
  std::vector<Action> actions;
};

// Where random choices come from: a seeded engine, or the bytes of a fuzzer
// input (which give 0 once they run out).
class Chooser {
 public:
  virtual ~Chooser() = default;
  // A number in [0, n); n >= 1.
  virtual uint32_t Below(uint32_t n) = 0;
  virtual bool exhausted() const { return false; }
  int32_t Between(int32_t lo, int32_t hi);  // inclusive
  bool Chance(uint32_t percent) { return Below(100) < percent; }
};

class SeededChooser : public Chooser {
 public:
  explicit SeededChooser(uint64_t seed) : engine_(seed) {}
  uint32_t Below(uint32_t n) override;

 private:
  std::mt19937_64 engine_;
};

class ByteChooser : public Chooser {
 public:
  ByteChooser(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Below(uint32_t n) override;
  bool exhausted() const override { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A random sequence of `length` actions (a fuzzer's: until the bytes run out).
Sequence RandomSequence(Chooser& c, size_t length);

// The actions that find what they name (objects, tags), with link lists
// reduced to existing objects: what the host tool would accept of it.
Sequence Effective(const Sequence& s);

// The scene script that replays the sequence in the host tool.
std::string Script(const Sequence& s, const std::string& sceneFile = "replay.scene");
std::string ActionLine(const Action& a, const std::string& sceneFile = "replay.scene");
// The sequence a script of the lines above describes, read as the host tool
// reads it; false (and which line, and why) otherwise.
bool ParseScript(const std::string& text, Sequence* out, std::string* error);
const char* ParamName(int32_t id);
const char* FaultName(Fault f);

// A stable 64-bit mix, for deriving one seed from another.
uint64_t MixSeed(uint64_t seed, uint64_t n);

}  // namespace bvval
