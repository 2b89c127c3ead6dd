/*
 * Plays actions on a real host document and on the reference model side by side and reports the
 * first point where the two part. Begin opens a document on both sides; Step then applies one
 * action to both, and Verify reduces each side to a Snapshot, through Real and Expected, and hands
 * the pair to Diff. Problems a Snapshot cannot show, such as a refused call, are left by Note and
 * read by Verify before it compares. The first failure stays, so later checks fail at once.
 * CompareDegraded is the looser comparison for an action during which the host ran out of memory.
 */
#include "runner.h"

#include <algorithm>
#include <new>
#include <sstream>

#include "base/doc_time.h"
#include "files/scene_file.h"

namespace bvval {

namespace {

// The parameters whose values the comparison reads on both sides. A difference in another one,
// such as the link delay, shows only through its effects on visibility, tracks, records or
// console.
constexpr int32_t kViewedParams[] = {bvmodel::kStartHidden, bvmodel::kExact, bvmodel::kRepeat, bvmodel::kFrame,
                                     bvmodel::kFrameList};

// Exact equality of two rational times.
bool SameTime(double n1, double d1, double n2, double d2) {
  if (d1 < 0) n1 = -n1, d1 = -d1;
  if (d2 < 0) n2 = -n2, d2 = -d2;
  // Cross-multiplying avoids a division that would round: 1/2 and 15/30 give 1 * 30 and 15 * 2,
  // both 30, so keys written with different denominators count as the same time.
  return static_cast<long double>(n1) * d2 == static_cast<long double>(n2) * d1;
}
// Strict order of rational times with positive denominators.
bool EarlierTime(const KeyView& a, const KeyView& b) {
  return static_cast<long double>(a.num) * b.den < static_cast<long double>(b.num) * a.den;
}

// Words a mismatch. Going through a stream lets one template serve counts, strings and flags; a
// bool comes out as 0 or 1.
template <class T>
std::string Both(const std::string& what, const T& real, const T& model) {
  std::ostringstream out;
  out << what << ": plug-in " << real << ", model " << model;
  return out.str();
}

// An index past the end gives "nothing", so the caller can quote both consoles at a line that only
// one of them has.
std::string Quote(const std::vector<std::string>& lines, size_t i) {
  return i < lines.size() ? "'" + lines[i] + "'" : std::string("nothing");
}

std::string Entries(const std::map<int32_t, std::string>& m) {
  std::string out = "{";
  // The text starts as "{", so a length above 1 means that an entry is already there and a comma
  // is due.
  for (const auto& e : m) out += (out.size() > 1 ? ", " : "") + std::to_string(e.first) + ": '" + e.second + "'";
  return out + "}";
}

}  // namespace

// True for a load message about a tag whose plug-in is not registered but whose data was kept.
// Both halves of the wording must be there, so a message that a tag was not registered and says
// nothing of keeping it still counts as a problem in the reload.
bool KeptNotice(const std::string& problem) {
  return problem.find(" not registered: ") != std::string::npos &&
         (problem.find(" kept as it was read") != std::string::npos ||
          problem.find(" kept as they were read") != std::string::npos);
}

namespace {

// A kept tag as the comparison shows it: its type and its bytes.
std::string Kept(int32_t type, const std::string& record) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "kept " + std::to_string(type) + " [";
  for (const char c : record) {
    // The cast keeps a byte of 128 or more from becoming a negative index where char is signed.
    // The byte 175, for instance, gives the digits 10 and 15 and so "af".
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out + "]";
}

std::string Record(const std::vector<int32_t>& r) {
  std::string out = "[";
  for (size_t i = 0; i < r.size(); ++i) out += (i ? " " : "") + std::to_string(r[i]);
  return out + "]";
}

// Returns the first difference as text, or an empty string when the tracks agree. The checks run
// from coarse to fine, and the key counts must be found equal before the loop, because it indexes
// both lists with one counter.
std::string DiffTrack(const std::string& where, const TrackView& r, const TrackView& m) {
  if (r.depth != m.depth || r.parameter != m.parameter || r.dtype != m.dtype || r.creator != m.creator)
    return where + ": id (" + std::to_string(r.depth) + ": " + std::to_string(r.parameter) + ", " +
           std::to_string(r.dtype) + ", " + std::to_string(r.creator) + "), model (" + std::to_string(m.depth) + ": " +
           std::to_string(m.parameter) + ", " + std::to_string(m.dtype) + ", " + std::to_string(m.creator) + ")";
  if (r.hasCurve != m.hasCurve) return Both(where + " has a curve", r.hasCurve, m.hasCurve);
  if (r.keys.size() != m.keys.size()) return Both(where + " key count", r.keys.size(), m.keys.size());
  for (size_t k = 0; k < r.keys.size(); ++k) {
    const KeyView& a = r.keys[k];
    const KeyView& b = m.keys[k];
    const std::string key = where + " key " + std::to_string(k);
    if (!SameTime(a.num, a.den, b.num, b.den))
      return key + " time: plug-in " + std::to_string(a.num) + "/" + std::to_string(a.den) + ", model " +
             std::to_string(b.num) + "/" + std::to_string(b.den);
    if (a.type != b.type) return Both(key + " value type", a.type, b.type);
    if (a.value != b.value) return Both(key + " value", a.value, b.value);
  }
  return {};
}

std::string DiffTag(const std::string& where, const TagView& r, const TagView& m) {
  for (int32_t id : kViewedParams) {
    // Whether the parameter is set is compared before its value: at() throws on a missing key, and
    // a parameter that is unset on one side and 0 on the other is a difference of its own.
    const bool rh = r.params.count(id) != 0, mh = m.params.count(id) != 0;
    const std::string p = where + " " + ParamName(id);
    if (rh != mh) return Both(p + " is set", rh, mh);
    if (rh && r.params.at(id) != m.params.at(id)) return Both(p, r.params.at(id), m.params.at(id));
  }
  if (r.dirtyCalls != m.dirtyCalls) return Both(where + " change notices", r.dirtyCalls, m.dirtyCalls);
  if (r.hasDescription != m.hasDescription)
    return Both(where + " description built", r.hasDescription, m.hasDescription);
  // Both sides agree here on whether a description was built. Without one, its result, flags and
  // entries mean nothing and are not compared.
  if (!r.hasDescription) return {};
  if (r.descriptionResult != m.descriptionResult)
    return Both(where + " description result", r.descriptionResult, m.descriptionResult);
  if (r.descriptionFlags != m.descriptionFlags)
    return Both(where + " description flags", r.descriptionFlags, m.descriptionFlags);
  if (r.entries != m.entries) return Both(where + " frame list entries", Entries(r.entries), Entries(m.entries));
  return {};
}

}  // namespace

// Returns the first difference in words, or an empty string when both sides agree. Objects and
// tags are matched by position, so each count is compared before the loop that relies on it.
// Messages name the object as the model does.
std::string Diff(const Snapshot& real, const Snapshot& model) {
  if (real.objects.size() != model.objects.size()) return Both("objects", real.objects.size(), model.objects.size());
  for (size_t i = 0; i < real.objects.size(); ++i) {
    const ObjectView& r = real.objects[i];
    const ObjectView& m = model.objects[i];
    const std::string where = "object '" + m.name + "'";
    if (r.name != m.name) return Both("object " + std::to_string(i) + " name", r.name, m.name);
    if (r.editor != m.editor) return Both(where + " editor visibility", r.editor, m.editor);
    if (r.render != m.render) return Both(where + " render visibility", r.render, m.render);
    if (r.tracks.size() != m.tracks.size()) return Both(where + " tracks", r.tracks.size(), m.tracks.size());
    for (size_t t = 0; t < r.tracks.size(); ++t) {
      const std::string d =
          DiffTrack(where + " track " + std::to_string(m.tracks[t].parameter), r.tracks[t], m.tracks[t]);
      if (!d.empty()) return d;
    }
    if (r.order != m.order) {
      // Finds the first place where the orders part. With the plug-in at tag, kept and the model
      // at tag, tag, the loop stops at index 1 and the message says #2; a side that has run out by
      // then shows as "none".
      size_t at = 0;
      while (at < r.order.size() && at < m.order.size() && r.order[at] == m.order[at]) ++at;
      return where + " tags in order, at #" + std::to_string(at + 1) + ": plug-in " +
             (at < r.order.size() ? r.order[at] : std::string("none")) + ", model " +
             (at < m.order.size() ? m.order[at] : std::string("none"));
    }
    if (r.tags.size() != m.tags.size()) return Both(where + " tags", r.tags.size(), m.tags.size());
    for (size_t t = 0; t < r.tags.size(); ++t) {
      const std::string d = DiffTag(where + " tag #" + std::to_string(t + 1), r.tags[t], m.tags[t]);
      if (!d.empty()) return d;
    }
  }
  // Runs to the longer of the two consoles, so an extra line on either side is reported as well as
  // a changed one.
  for (size_t i = 0; i < std::max(real.console.size(), model.console.size()); ++i)
    if (i >= real.console.size() || i >= model.console.size() || real.console[i] != model.console[i])
      return "console line " + std::to_string(i + 1) + ": plug-in " + Quote(real.console, i) + ", model " +
             Quote(model.console, i);
  if (real.questions != model.questions) return Both("questions asked", real.questions.size(), model.questions.size());
  if (real.unanswered != model.unanswered) return Both("questions unanswered", real.unanswered, model.unanswered);
  if (real.pendingAnswers != model.pendingAnswers)
    return Both("answers not taken", real.pendingAnswers, model.pendingAnswers);
  return {};
}

// ---- the runner ------------------------------------------------------------------

Runner::Runner(bvhost::Host& host, std::filesystem::path scratch, bool sharedConsole)
    : host_(host),
      scratch_(std::move(scratch)),
      sharedConsole_(sharedConsole),
      playedAnimation_(host.playsAnimation()) {
  // The model plays no animation tracks: the host's evaluation leaves them out.
  host_.SetPlaysAnimation(false);
  // An answer an earlier run left (a conversion refused before its question
  // takes none) is no answer of this one.
  if (!sharedConsole_) host_.questions().Clear();
  // The host outlives a run and its lists keep growing, so the counts at the start are remembered.
  // Real and Verify look only at what lies past them; without them, output from an earlier run
  // would count as this run's.
  consoleFrom_ = host_.console().lines().size();
  questionsFrom_ = host_.questions().questions().size();
  unansweredFrom_ = host_.questions().unanswered();
  misusesFrom_ = host_.misuses().size();
}

// Ends the run first, then gives the host back the animation setting it had before the constructor
// switched it off.
Runner::~Runner() {
  End();
  host_.SetPlaysAnimation(playedAnimation_);
}

// Opens an empty document on each side with the same frame rate. It overwrites the handles of the
// current pair, so a run in progress has to be closed with End first.
void Runner::Begin(int32_t fps) {
  doc_ = &host_.NewDocument(fps);
  mdoc_ = model_.NewDocument(fps);
}

// May be called again after a run has ended, as the destructor does: the handles are cleared once
// closed, and a scratch file that is not there only sets the ignored error code.
void Runner::End() {
  if (doc_) host_.CloseDocument(*doc_);
  doc_ = nullptr;
  if (mdoc_) model_.CloseDocument(mdoc_);
  mdoc_ = 0;
  host_.faults() = bvhost::Faults();
  // An answer queued for a question that was not asked (a conversion refused
  // before it) is not the next run's.
  host_.questions().DropAnswers();
  std::error_code ec;
  std::filesystem::remove(scratch_, ec);
}

// Drops the answers on both sides at once. Clearing just one would make the next comparison report
// a difference in answers not taken.
void Runner::DropUntakenAnswers() {
  host_.questions().DropAnswers();
  model_.answers.clear();
}

bvhost::Object* Runner::RealObject(const std::string& name) const { return doc_ ? doc_->FindObject(name) : nullptr; }

bvhost::Tag* Runner::RealTag(const Action& a) const {
  // Actions count tags from 1 and so does the model's FindTag, while the host's counts from 0;
  // hence the subtraction here and none in ModelTag.
  bvhost::Object* op = RealObject(a.object);
  return op ? op->FindTag(bvmodel::kTagType, a.tag - 1) : nullptr;
}

int Runner::ModelObject(const std::string& name) const { return mdoc_ ? model_.FindObject(mdoc_, name) : 0; }

int Runner::ModelTag(const Action& a) const {
  const int op = ModelObject(a.object);
  return op ? model_.FindTag(op, a.tag) : 0;
}

void Runner::Note(const std::string& problem) {
  // Keeps the first problem of a step, since later ones are often its consequences. Step and
  // ReadRecord empty it before they start.
  if (notes_.empty()) notes_ = problem;
}

// Switches the same fault on both sides, so the model predicts what the plug-in does when the host
// refuses. The counter rises with each call, even one that sets a fault to the state it already
// had.
void Runner::SetFault(Fault f, bool on) {
  bvhost::Faults& real = host_.faults();
  bvmodel::Faults& model = model_.faults;
  switch (f) {
    case Fault::kParameterWrites: real.refuseParameterWrites = model.refuseParameterWrites = on; break;
    case Fault::kTrackAlloc: real.refuseTrackAlloc = model.refuseTrackAlloc = on; break;
    case Fault::kCurve: real.refuseCurve = model.refuseCurve = on; break;
    case Fault::kKeys: real.refuseKeys = model.refuseKeys = on; break;
    case Fault::kDescriptionLoad: real.failDescriptionLoad = model.failDescriptionLoad = on; break;
  }
  ++faultsToggled_;
}

void Runner::Evaluate() {
  if (doc_) OnHost([&] { doc_->Execute(); });
  model_.Evaluate(mdoc_);
}

bool Runner::Verify(const std::string& context) {
  // A failure is final for the run: once one is recorded, each later call returns false and leaves
  // the first message in place.
  if (!failure_.empty()) return false;
  std::string why = notes_;
  if (why.empty() && host_.misuses().size() > misusesFrom_)
    why = "the host saw a misuse: " + host_.misuses()[misusesFrom_];
  if (why.empty()) {
    Snapshot real = Real(), model = Expected();
    if (sharedConsole_) {
      // With a shared console, lines and questions may come from elsewhere. They are emptied on
      // both sides, so Diff finds them equal and the rest is still compared.
      for (Snapshot* s : {&real, &model}) {
        s->console.clear();
        s->questions.clear();
        s->unanswered = s->pendingAnswers = 0;
      }
    }
    why = Diff(real, model);
  }
  if (why.empty()) return true;
  failure_ = context.empty() ? why : why + " (" + context + ")";
  return false;
}

// Returns true without looking when compare is false; the caller then has to check by other means,
// such as SameAsModel or CompareDegraded, and do so before the next step, which discards the
// notes.
bool Runner::Step(const Action& a, bool compare) {
  ++steps_;
  notes_.clear();
  if (!watchHost_) {
    Apply(a, compare);
  } else {
    // The host's own memory may run out here (see WatchHost); what then
    // leaves a host operation is what a caller of the host would get.
    try {
      Apply(a, compare);
    } catch (const std::bad_alloc&) {
      // The action was cut short, and in most actions the model has already made its full change
      // by now. The two sides may therefore differ without any fault of the plug-in, and the
      // failure is counted rather than reported.
      hostFailures_ += 1;
    }
  }
  return !compare || Verify("");
}

// Compares as Verify does but ignores notes and misuses and records no failure, so a mismatch
// found here does not end the run.
bool Runner::SameAsModel(std::string* why) const {
  *why = Diff(Real(), Expected());
  return why->empty();
}

// Feeds one raw record to the tag on both sides and compares the answers, how far the plug-in
// read, and then the whole state. Without such a tag in the model nothing is done and the result
// is true.
bool Runner::ReadRecord(const Action& a, const std::vector<int32_t>& record) {
  notes_.clear();
  const int tag = ModelTag(a);
  if (!tag) return true;
  const bool expected = model_.ReadRecord(tag, record);
  bvhost::Tag* real = RealTag(a);
  if (!real) {
    Note("no tag on " + a.object);
  } else {
    // The plug-in's own answer: the host would call any read that ran past
    // the record's end a failure anyway.
    bvhost::HyperFile hf(record);
    const bool got = real->CallRead(hf, 0) != 0;
    host_.RebuildDirtyDescriptions();
    // The second value of a record is its frame count, so a read has to get through count + 2
    // values. For [0 2 5 9 7] that is 4: the trailing 7 may stay unread, but stopping after 3 is
    // noted. A negative count is excluded before the cast, which would turn it into a huge size.
    if (got != expected)
      Note("read of " + Record(record) + " answered " + (got ? "true" : "false") + ", model " +
           (expected ? "true" : "false"));
    else if (hf.unread() > 0 && record.size() >= 2 && record[1] >= 0 &&
             hf.position() < static_cast<size_t>(record[1]) + 2)
      Note("read of " + Record(record) + " stopped after " + std::to_string(hf.position()) + " values");
  }
  return Verify("after reading " + Record(record));
}

// Stops at the first failing step and writes its index to failedAt, which is left untouched on
// success and may be null. The documents stay open afterwards, until End or the destructor closes
// them.
bool Runner::Run(const Sequence& s, size_t* failedAt) {
  Begin(s.fps);
  for (size_t i = 0; i < s.actions.size(); ++i) {
    if (!Step(s.actions[i])) {
      if (failedAt) *failedAt = i;
      return false;
    }
  }
  return true;
}

// Makes one action happen on both sides. The model decides whether it applies: an object or tag
// the model lacks makes the action do nothing on either side. If only the host lacks it, the
// host's part is left out and the comparison shows the difference.
void Runner::Apply(const Action& a, bool compare) {
  switch (a.op) {
    case Op::kObject:
      // An existing name makes this a no-op, which keeps names unique in the document. Both sides
      // find their objects by name, so a second object of the same name could not be told apart.
      if (ModelObject(a.object) || !doc_) return;
      model_.AddObject(mdoc_, a.object);
      OnHost([&] { doc_->AddObject(a.object); });
      return;
    case Op::kDelete: {
      const int op = ModelObject(a.object);
      if (!op) return;
      model_.DeleteObject(op);
      if (bvhost::Object* real = RealObject(a.object)) OnHost([&] { host_.Delete(*real); });
      return;
    }
    case Op::kTag: {
      const int op = ModelObject(a.object);
      if (!op) return;
      model_.CreateTag(op);
      std::string error;
      bvhost::Object* real = RealObject(a.object);
      if (real && !OnHost([&] { return host_.CreateTag(*real, bvmodel::kTagType, &error); }))
        Note("tag " + a.object + ": " + error);
      return;
    }
    case Op::kUntag: {
      const int tag = ModelTag(a);
      if (!tag) return;
      model_.DeleteTag(tag);
      if (bvhost::Tag* real = RealTag(a)) OnHost([&] { host_.Delete(*real); });
      return;
    }
    case Op::kDuplicate: {
      const int from = ModelObject(a.object), to = ModelObject(a.other);
      // The source is the first tag of the object; the tag number of the action plays no part
      // here. An object without one makes the action a no-op.
      if (!from || !to || model_.FindTag(from, 1) == 0) return;
      model_.DuplicateTag(model_.FindTag(from, 1), to);
      bvhost::Object* src = RealObject(a.object);
      bvhost::Object* dst = RealObject(a.other);
      bvhost::Tag* tag = src ? src->FindTag(bvmodel::kTagType, 0) : nullptr;
      if (!tag || !dst) return;
      const bvhost::DuplicateResult r = OnHost([&] { return host_.DuplicateTag(*tag, *dst); });
      if (!r.tag || !r.copied) Note("duplicate " + a.object + " " + a.other + ": " + r.error);
      return;
    }
    case Op::kSet: {
      const int tag = ModelTag(a);
      if (!tag) return;
      model_.SetParam(tag, a.id, a.value);
      // Writes straight into the tag's container and evaluates nothing, so what the value does to
      // visibility shows only after a later action that evaluates.
      if (bvhost::Tag* real = RealTag(a)) OnHost([&] { real->data().SetInt32(a.id, a.value); });
      return;
    }
    case Op::kLink: {
      const int tag = ModelTag(a);
      if (!tag) return;
      std::vector<int> ids;
      std::vector<bvhost::Object*> reals;
      for (const std::string& name : a.links) {
        // Names the model does not know are left out of both lists, which keeps the entries on the
        // two sides in step.
        if (const int id = ModelObject(name)) {
          ids.push_back(id);
          reals.push_back(RealObject(name));
        }
      }
      model_.SetLinks(tag, ids);
      if (bvhost::Tag* real = RealTag(a)) {
        OnHost([&] {
          bvhost::Container& bc = real->data();
          bvhost::InExcludeList* list = bc.GetInExclude(bvmodel::kLinked);
          if (!list) list = &bc.SetInExclude(bvmodel::kLinked);
          list->Clear();
          for (bvhost::Object* op : reals) list->Append(op);
        });
      }
      return;
    }
    case Op::kPress:
    case Op::kConvert: {
      const int tag = ModelTag(a);
      if (!tag) return;
      const int32_t button = a.op == Op::kConvert ? bvmodel::kConvert : a.id;
      // A negative answer queues nothing, so a question the conversion asks then finds no answer
      // waiting.
      if (a.op == Op::kConvert && a.answer >= 0) {
        model_.QueueAnswer(a.answer != 0);
        OnHost([&] { host_.questions().QueueAnswer(a.answer != 0); });
      }
      convertRefused_.reset();
      if (a.op == Op::kConvert) {
        // Copies the model before the real press and after the answer is queued, then plays the
        // conversion on the copy with track creation refused. CompareDegraded uses this second
        // outcome when the host ran out of memory. Taken after the press below, the copy would
        // already hold the conversion's result.
        convertRefused_ = model_;
        convertRefused_->faults.refuseTrackAlloc = true;
        convertRefused_->Press(tag, button);
      }
      model_.Press(tag, button);
      if (bvhost::Tag* real = RealTag(a)) {
        const int32_t result = OnHost([&] { return host_.PressButton(*real, button); });
        if (result != 1) Note(std::string("press ") + ParamName(button) + " answered " + std::to_string(result));
      }
      return;
    }
    case Op::kFrame:
      model_.SetFrame(mdoc_, a.value);
      if (doc_) doc_->SetFrame(a.value);
      Evaluate();
      return;
    case Op::kTime:
      model_.SetTime(mdoc_, a.num, a.den);
      if (doc_) doc_->SetTime(bvhost::MakeTime(a.num, a.den));
      Evaluate();
      return;
    case Op::kPlay: {
      const int32_t step = a.to >= a.value ? 1 : -1;
      // Plays both ends and in either direction: 5 to 3 visits 5, 4 and 3, and equal ends play one
      // frame. The test for the end stands before the increment, so a range ending at the largest
      // Int32 does not overflow.
      for (int32_t f = a.value;; f += step) {
        model_.SetFrame(mdoc_, f);
        if (doc_) doc_->SetFrame(f);
        Evaluate();
        // Each frame is compared, not just the last, because a wrong frame in the middle can be
        // put right by the next one. Step's own Verify then returns false for the failure recorded
        // here.
        if (compare && !Verify("playing, at frame " + std::to_string(f))) return;
        if (f == a.to) break;
      }
      return;
    }
    case Op::kReload: {
      if (!doc_) return;
      const bvhost::SceneSaveResult saved = OnHost([&] { return SaveScene(host_, scratch_, *doc_); });
      bvhost::SceneLoadResult loaded;
      if (saved.ok) loaded = OnHost([&] { return LoadScene(host_, scratch_); });
      // No scene file holds a frame rate of 0 or below: the save refuses it
      // and the document stays as it is; so does it when a save or a load
      // fails.
      if (doc_->fps() <= 0) {
        if (saved.ok) Note("a document at " + std::to_string(doc_->fps()) + " fps was saved");
      } else if (!saved.ok) {
        Note("save: " + saved.error);
      } else if (!loaded.ok) {
        Note("load: " + loaded.error);
      } else {
        // The model reloads only when the host both saved and loaded. After a failure both sides
        // keep the old document and can still be compared.
        mdoc_ = model_.Reload(mdoc_);
      }
      if (loaded.ok && loaded.documents.size() != 1)
        Note("load gave " + std::to_string(loaded.documents.size()) + " documents");
      // Tags of another plug-in are kept, and the load says so: no problem.
      const auto problem = std::find_if(loaded.problems.begin(), loaded.problems.end(),
                                        [](const std::string& p) { return !KeptNotice(p); });
      if (loaded.damaged || problem != loaded.problems.end())
        Note("load: " + (problem == loaded.problems.end() ? std::string("damaged") : *problem));
      if (loaded.ok && !loaded.documents.empty()) {
        // The old document is closed only now that a loaded one can take its place, so doc_ goes
        // on pointing to an open document. Surplus documents are closed at once, as nothing else
        // would hold them.
        OnHost([&] {
          host_.CloseDocument(*doc_);
          doc_ = loaded.documents.front();
          for (size_t i = 1; i < loaded.documents.size(); ++i) host_.CloseDocument(*loaded.documents[i]);
        });
      }
      return;
    }
    case Op::kInspect: {
      // Writing a record sorts the tag's list, so inspecting is not a pure look. Both sides write
      // all their records before anything is compared, which leaves their lists in the same state.
      const auto real = RealRecords();
      const auto model = ModelRecords();
      if (real.size() != model.size()) {
        Note("records: plug-in " + std::to_string(real.size()) + ", model " + std::to_string(model.size()));
        return;
      }
      for (size_t i = 0; i < real.size(); ++i)
        if (real[i] != model[i]) {
          Note("record of tag " + std::to_string(i + 1) + ": plug-in " + Record(real[i]) + ", model " +
               Record(model[i]));
          return;
        }
      return;
    }
    case Op::kFault: SetFault(static_cast<Fault>(a.id), a.value != 0); return;
    case Op::kKeep: {
      const int op = ModelObject(a.object);
      if (!op) return;
      bvhost::ForeignTag kept = bvhost::KeptTag(a.id, a.values);
      // The model takes the very bytes the host made for the kept tag. It has to copy them before
      // the next line moves the tag away.
      model_.Keep(op, a.id, kept.record);
      if (bvhost::Object* real = RealObject(a.object)) OnHost([&] { real->KeepForeignTag(std::move(kept)); });
      return;
    }
    case Op::kRange: {
      const bool expected = model_.SetRange(mdoc_, a.value, a.to);
      // The call in this condition is what changes the real document. The range is no part of what
      // Diff compares, so it is checked here, after a refusal too, when it must have stayed as it
      // was.
      if (doc_ && doc_->SetFrameRange(a.value, a.to) != expected)
        Note("range " + std::to_string(a.value) + " " + std::to_string(a.to) + " answered " +
             (expected ? "false" : "true"));
      if (doc_ && (doc_->firstFrame() != model_.docs.at(mdoc_).firstFrame ||
                   doc_->lastFrame() != model_.docs.at(mdoc_).lastFrame))
        Note("range: the document spans " + std::to_string(doc_->firstFrame()) + ".." +
             std::to_string(doc_->lastFrame()) + ", model " + std::to_string(model_.docs.at(mdoc_).firstFrame) + ".." +
             std::to_string(model_.docs.at(mdoc_).lastFrame));
      return;
    }
  }
}

std::vector<std::vector<int32_t>> Runner::RealRecords() {
  std::vector<std::vector<int32_t>> out;
  if (!doc_) return out;
  for (bvhost::Object* op : doc_->objects())
    for (bvhost::Tag* tag : op->tags()) {
      bool ok = false;
      out.push_back(OnHost([&] { return host_.WriteRecord(*tag, &ok); }));
      if (!ok) Note("write of a tag on " + op->name() + " failed");
    }
  return out;
}

// Goes through objects and then their tags, the order RealRecords uses, so equal positions in the
// two results mean the same tag.
std::vector<std::vector<int32_t>> Runner::ModelRecords() {
  std::vector<std::vector<int32_t>> out;
  if (!mdoc_) return out;
  for (int op : model_.docs.at(mdoc_).objects)
    for (int tag : model_.objects.at(op).tags) out.push_back(model_.WriteRecord(tag));
  return out;
}

Snapshot Runner::Real() const {
  Snapshot s;
  if (doc_) {
    s.frame = doc_->currentFrame();
    for (const bvhost::Object* op : doc_->objects()) {
      ObjectView v;
      v.name = op->name();
      v.editor = op->editorVisibility();
      v.render = op->renderVisibility();
      for (const bvhost::Track* track : op->tracks()) {
        TrackView t;
        t.depth = track->id().depth;
        // A track id of depth 0 has no level to read; its parameter, type and creator keep their
        // defaults.
        if (t.depth > 0) {
          t.parameter = track->id().level[0].id;
          t.dtype = track->id().level[0].dtype;
          t.creator = track->id().level[0].creator;
        }
        t.hasCurve = track->curve() != nullptr;
        if (t.hasCurve)
          for (size_t i = 0; i < track->curve()->keyCount(); ++i) {
            const bvhost::KeyData key = track->curve()->keyAt(i);
            t.keys.push_back({key.time.num, key.time.den, key.value.type, key.value.i32});
          }
        v.tracks.push_back(t);
      }
      for (const bvhost::Object::TagEntry& entry : op->TagsInOrder())
        v.order.push_back(entry.tag ? "tag" : Kept(entry.kept->type, entry.kept->record));
      for (const bvhost::Tag* tag : op->tags()) {
        TagView t;
        // A parameter held in another type than Int32 is shown as not set, so a wrong type
        // surfaces as a difference.
        for (int32_t id : kViewedParams)
          if (tag->data().TypeOf(id) == bvhost::Container::Type::kInt32) t.params[id] = tag->data().GetInt32(id);
        t.dirtyCalls = tag->stats().dirtyCalls;
        t.hasDescription = tag->lastDescription() != nullptr;
        if (t.hasDescription) {
          t.descriptionResult = tag->lastDescriptionResult();
          t.descriptionFlags = tag->lastDescriptionFlags();
          t.entries = tag->lastDescription()->Cycle(bvmodel::kFrameList);
        }
        v.tags.push_back(t);
      }
      s.objects.push_back(v);
    }
  }
  const auto& lines = host_.console().lines();
  // The start is capped at the present length: if the list has become shorter than at the start of
  // the run, the result is empty rather than a range that begins past its end.
  s.console.assign(lines.begin() + static_cast<std::ptrdiff_t>(std::min(consoleFrom_, lines.size())), lines.end());
  const auto& asked = host_.questions().questions();
  s.questions.assign(asked.begin() + static_cast<std::ptrdiff_t>(std::min(questionsFrom_, asked.size())), asked.end());
  s.unanswered = host_.questions().unanswered() - unansweredFrom_;
  s.pendingAnswers = host_.questions().pendingAnswers();
  return s;
}

// Puts the model's state into the form Real gives. The model stores only a parameter and keys for
// a track, so the rest of the id is filled in here, as is the presence of a curve; a real track
// that differs in any of these is reported.
Snapshot Runner::Expected() const {
  Snapshot s;
  if (!mdoc_) return s;
  s.frame = model_.CurrentFrame(mdoc_);
  for (int id : model_.docs.at(mdoc_).objects) {
    const bvmodel::Object& op = model_.objects.at(id);
    ObjectView v;
    v.name = op.name;
    v.editor = op.editor;
    v.render = op.render;
    for (const bvmodel::Track& track : op.tracks) {
      TrackView t;
      t.depth = 1;
      t.parameter = track.parameter;
      t.dtype = BV_DTYPE_LONG;
      t.creator = 0;
      t.hasCurve = true;
      for (const bvmodel::Key& k : track.keys) t.keys.push_back({k.num, k.den, BV_DA_LONG, k.value});
      // Shown in time order; keys of one time in the order they were added.
      std::stable_sort(t.keys.begin(), t.keys.end(), EarlierTime);
      v.tracks.push_back(t);
    }
    for (const bvmodel::Object::Slot& slot : op.order)
      v.order.push_back(slot.tag ? "tag" : Kept(slot.keptType, slot.keptRecord));
    for (int tid : op.tags) {
      const bvmodel::Tag& tag = model_.tags.at(tid);
      TagView t;
      for (int32_t p : kViewedParams)
        if (tag.params.count(p)) t.params[p] = tag.params.at(p);
      t.dirtyCalls = tag.dirtyCalls;
      t.hasDescription = tag.hasDescription;
      t.descriptionResult = tag.descriptionResult;
      t.descriptionFlags = tag.descriptionFlags;
      t.entries = tag.entries;
      v.tags.push_back(t);
    }
    s.objects.push_back(v);
  }
  s.console = model_.console;
  s.questions = model_.questions;
  s.unanswered = model_.unanswered;
  s.pendingAnswers = model_.answers.size();
  return s;
}

// Judges the state after an action in which the host's memory ran out: true when it equals the
// model's or falls short in a way a failed request explains. Parameters, change notices,
// descriptions and questions, which Diff compares, are left out. With once set, a reload may lose
// one frame or tag at most. Read why only after a false result, as a first attempt may have
// written to it.
bool Runner::CompareDegraded(const Action& a, bool once, std::string* why) {
  if (a.op == Op::kConvert && convertRefused_) {
    bvmodel::Model refused = std::move(*convertRefused_);
    convertRefused_.reset();
    // Tries the outcome with refused tracks first by putting that model in place for the length of
    // one nested call. The second swap brings back the full model whatever the result, and the
    // comparison below then uses it.
    std::swap(model_, refused);
    Action other = a;
    other.op = Op::kPress;
    const bool same = CompareDegraded(other, once, why);
    std::swap(model_, refused);
    if (same) return true;
  }
  const Snapshot real = Real();
  const Snapshot model = Expected();
  auto fail = [&](const std::string& w) {
    *why = w;
    return false;
  };
  if (real.objects.size() != model.objects.size())
    return fail(Both("objects", real.objects.size(), model.objects.size()));
  for (size_t i = 0; i < real.objects.size(); ++i) {
    const ObjectView& r = real.objects[i];
    const ObjectView& m = model.objects[i];
    const std::string where = "object '" + m.name + "'";
    if (r.name != m.name || r.editor != m.editor || r.render != m.render)
      return fail(Both(where + " visibility", std::to_string(r.editor) + "/" + std::to_string(r.render),
                       std::to_string(m.editor) + "/" + std::to_string(m.render)));
    if (r.tracks.size() != m.tracks.size()) return fail(Both(where + " tracks", r.tracks.size(), m.tracks.size()));
    for (size_t t = 0; t < r.tracks.size(); ++t) {
      const std::string d = DiffTrack(where + " track", r.tracks[t], m.tracks[t]);
      if (!d.empty()) return fail(d);
    }
  }
  if (real.console != model.console) return fail("console differs");

  // The records, object by object.
  std::vector<std::vector<std::vector<int32_t>>> got, want;
  if (doc_)
    for (bvhost::Object* op : doc_->objects()) {
      got.emplace_back();
      for (bvhost::Tag* tag : op->tags()) got.back().push_back(host_.WriteRecord(*tag));
    }
  for (int op : model_.docs.at(mdoc_).objects) {
    want.emplace_back();
    for (int tag : model_.objects.at(op).tags) want.back().push_back(model_.WriteRecord(tag));
  }
  // `have` is `full` with frames dropped (at most `most` of them).
  auto dropped = [](const std::vector<int32_t>& have, const std::vector<int32_t>& full, size_t most) {
    // A record is a first value, a frame count and the frames. With at most 1 missing, [0 2 5 9]
    // passes against [0 3 5 7 9], as only 7 is gone, while [0 2 5 8] fails because 8 was not
    // there. The sizes are checked before the iterators skip two values, and std::includes needs
    // ascending frames, which written records have.
    if (have.size() < 2 || full.size() < 2 || have[0] != full[0]) return false;
    const std::vector<int32_t> h(have.begin() + 2, have.end()), f(full.begin() + 2, full.end());
    return have[1] == static_cast<int32_t>(h.size()) && h.size() <= f.size() && f.size() - h.size() <= most &&
           std::includes(f.begin(), f.end(), h.begin(), h.end());
  };
  // The largest size_t serves twice: as "no limit" for dropped, and as the mark for "no
  // explanation" in the table below.
  const size_t any = static_cast<size_t>(-1);
  size_t lost = 0;  // by a loaded scene: frames and tags
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string& name = model.objects[i].name;
    const auto& g = got[i];
    const auto& w = want[i];
    const std::string where =
        "object '" + name + "': records " + std::to_string(g.size()) + ", model " + std::to_string(w.size());
    if (a.op == Op::kReload) {
      // Any tag may have lost frames, or not have been made at all.
      // The least loss that explains what loaded: best[k][j] for the real
      // records from k on against the saved ones from j on.
      std::vector<std::vector<size_t>> best(g.size() + 1, std::vector<size_t>(w.size() + 1, any));
      // With no loaded record left to explain, each remaining saved tag is a lost one and costs 1.
      // The last column of the other rows keeps the mark, since a loaded record with no saved one
      // left cannot be explained.
      for (size_t j = 0; j <= w.size(); ++j) best[g.size()][j] = w.size() - j;
      for (size_t k = g.size(); k-- > 0;)
        for (size_t j = w.size(); j-- > 0;) {
          // Each cell needs its neighbours at k + 1 and j + 1, so both loops run backwards. Saved
          // [0 2 5 9] and [0 1 3] against a loaded [0 1 3] give best[0][1] = 0 for the exact match
          // and best[0][0] = 1 for the first tag lost. The mark is tested before adding, as adding
          // 1 to it would wrap to 0.
          size_t& b = best[k][j];
          if (best[k][j + 1] != any) b = best[k][j + 1] + 1;  // tag j was not made
          if (dropped(g[k], w[j], any) && best[k + 1][j + 1] != any)
            b = std::min(b, best[k + 1][j + 1] + (w[j].size() - g[k].size()));
        }
      if (best[0][0] == any) return fail(where + ": the loaded tags are no saved ones with frames or tags dropped");
      // Losses are summed over the objects, so the limit of one holds for the whole scene.
      lost += best[0][0];
      if (once && lost > 1) {
        std::string have, saved;
        for (const auto& r : g) have += " " + Record(r);
        for (const auto& r : w) saved += " " + Record(r);
        return fail(where + ": loaded with one failed request, it lost " + std::to_string(lost) +
                    " frames and tags: records" + have + ", saved" + saved);
      }
      continue;
    }
    const bool made = (a.op == Op::kTag && a.object == name) || (a.op == Op::kDuplicate && a.other == name);
    // The new tag is the last of the model's, so a host that failed to make it must match all the
    // records before it exactly.
    if (made && g.size() + 1 == w.size() && std::equal(g.begin(), g.end(), w.begin())) continue;  // not made
    if (g.size() != w.size()) return fail(where);
    for (size_t t = 0; t < g.size(); ++t) {
      if (g[t] == w[t]) continue;
      const bool last = t + 1 == g.size();
      // A duplicate whose copy found no storage is left empty.
      if (made && last && a.op == Op::kDuplicate && dropped(g[t], w[t], any) && g[t][1] == 0) continue;
      // An added frame that found no storage is not added.
      const bool added = a.op == Op::kPress && a.object == name && a.tag == static_cast<int>(t) + 1 &&
                         (a.id == bvmodel::kAddFrame || a.id == bvmodel::kAddCurrentFrame);
      // Only the tag whose button was pressed may lack a frame, and just one; a frame missing from
      // another tag or after another action is a failure.
      if (added && dropped(g[t], w[t], 1)) continue;
      return fail("object '" + name + "' tag #" + std::to_string(t + 1) + " record " + Record(g[t]) + ", model " +
                  Record(w[t]));
    }
  }
  return true;
}

}  // namespace bvval
