// Drives one scene through the real host (and the built library) and through
// the reference model side by side, and compares what a user would see.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "actions.h"
#include "boundary/host.h"
#include "memory/host_allocations.h"
#include "model.h"

namespace bvval {

// What the user sees of a scene: objects with their visibility, tracks and
// tags (parameters, change notices, the drop-down as last rebuilt), the
// console and the questions asked.
struct KeyView {
  double num = 0, den = 1;
  int32_t type = 0;
  int32_t value = 0;
};
struct TrackView {
  int32_t depth = 0, parameter = 0, dtype = 0, creator = 0;
  bool hasCurve = false;
  std::vector<KeyView> keys;  // in time order
};
struct TagView {
  std::map<int32_t, int32_t>
      params;  // start hidden, exact, repeat, frame, frame list where the container holds an Int32
  uint64_t dirtyCalls = 0;
  bool hasDescription = false;
  int32_t descriptionResult = 0;
  int32_t descriptionFlags = 0;
  std::map<int32_t, std::string> entries;
};
struct ObjectView {
  std::string name;
  int32_t editor = 0, render = 0;
  std::vector<TrackView> tracks;
  std::vector<TagView> tags;
  // Each tag in its place: "tag", or a kept one's type and record.
  std::vector<std::string> order;
};
// Whether a load's problem only says that tags of a plug-in that is not
// registered are kept (as the validator's sequences make them).
bool KeptNotice(const std::string& problem);

struct Snapshot {
  int32_t frame = 0;
  std::vector<ObjectView> objects;
  std::vector<std::string> console;
  std::vector<std::string> questions;
  size_t unanswered = 0;
  size_t pendingAnswers = 0;
};

// The first difference, as "what: plug-in X, model Y"; empty when equal.
std::string Diff(const Snapshot& real, const Snapshot& model);

class Runner {
 public:
  // `host` is booted; `scratch` is a file name the runner may save scenes to.
  // With `sharedConsole`, other runners use the host at the same time, so the
  // console and the question box are not compared.
  Runner(bvhost::Host& host, std::filesystem::path scratch, bool sharedConsole = false);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // A new document in both, current from now on.
  void Begin(int32_t fps);
  // Applies the action to both. With `compare`, checks the views after it
  // (after every frame of a play) and returns false on the first difference.
  bool Step(const Action& a, bool compare = true);
  bool Run(const Sequence& s, size_t* failedAt = nullptr);
  // Compares the views now; false (and failure() says why) on a difference.
  bool Verify(const std::string& context = "");
  // Hands the action's tag a record to read, in both; false when the answers
  // of read() differ or the views do.
  bool ReadRecord(const Action& tag, const std::vector<int32_t>& record);
  // Closes the documents the runner made and takes the faults back.
  void End();
  // Drops the answers queued that no question took (a conversion refused
  // before it), on the host and in the model: documents that share the
  // host's question box would otherwise take each other's.
  void DropUntakenAnswers();
  // From now on the host operations of each step are watched (see
  // host_allocations.h), so that the host's own N-th request can be made to
  // fail there and nowhere in the model; a step that the host's memory
  // failed ends at that point, as the host left it.
  void WatchHost(bool on) { watchHost_ = on; }
  uint64_t hostFailures() const { return hostFailures_; }
  // What the user sees is what the model says (notes of the step aside).
  bool SameAsModel(std::string* why) const;

  const std::string& failure() const { return failure_; }
  Snapshot Real() const;
  Snapshot Expected() const;
  // Every tag's record, in object and tag order (writing sorts the lists).
  std::vector<std::vector<int32_t>> RealRecords();
  std::vector<std::vector<int32_t>> ModelRecords();
  // After an allocation failed during action `a`: the scene must still be
  // what the model says, except for the quiet drops that action may make (a
  // frame it added, a tag it made, the copy of a duplicate, frames or tags
  // of a loaded scene). With `once`, a single request failed, so a loaded
  // scene lost one frame or one tag at most. A conversion may also have been
  // refused whole, as a refused track refuses it: its linked objects' new
  // tracks take storage.
  bool CompareDegraded(const Action& a, bool once, std::string* why);

  bvhost::Host& host() { return host_; }
  bvhost::Document* document() { return doc_; }
  bvmodel::Model& model() { return model_; }
  int modelDocument() const { return mdoc_; }
  uint64_t steps() const { return steps_; }
  uint64_t faultsToggled() const { return faultsToggled_; }

 private:
  bvhost::Object* RealObject(const std::string& name) const;
  bvhost::Tag* RealTag(const Action& a) const;
  int ModelObject(const std::string& name) const;
  int ModelTag(const Action& a) const;
  void Apply(const Action& a, bool compare);
  void Evaluate();
  void Note(const std::string& problem);
  void SetFault(Fault f, bool on);
  template <class F>
  decltype(auto) OnHost(F&& f) {
    bvhost::WatchHostAllocations watch(watchHost_);
    return f();
  }

  bvhost::Host& host_;
  std::filesystem::path scratch_;
  bvmodel::Model model_;
  // The model as it would be had the last conversion been refused.
  std::optional<bvmodel::Model> convertRefused_;
  bvhost::Document* doc_ = nullptr;
  int mdoc_ = 0;
  size_t consoleFrom_ = 0;
  size_t questionsFrom_ = 0;
  size_t unansweredFrom_ = 0;
  size_t misusesFrom_ = 0;
  bool sharedConsole_ = false;
  bool playedAnimation_ = true;
  std::string failure_;
  std::string notes_;
  uint64_t steps_ = 0;
  uint64_t faultsToggled_ = 0;
  bool watchHost_ = false;
  uint64_t hostFailures_ = 0;
};

}  // namespace bvval
