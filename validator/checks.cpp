// Records and scene files: round trips, damaged records and scenes, refused
// host operations and write limits.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "check_tools.h"
#include "runner.h"
#include "files/scene_file.h"

namespace fs = std::filesystem;

namespace bvval {

// ---- records and scene files ---------------------------------------------------------------

void CheckRoundTrips(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  std::vector<std::string> files;
  for (size_t k = 0; k < cfg.roundTrips; ++k) {
    ch.Progress("round trip " + std::to_string(k));
    // The printed sequence seed comes from this value, so one trip can be repeated without the
    // ones before it.
    const uint64_t seed = MixSeed(cfg.seed ^ 0x5EED, k);
    Runner r(*h, Scratch(cfg, "trip"));
    const std::string what = "round trip " + std::to_string(k) + " (sequence seed " + std::to_string(seed) + ")";
    if (!r.Run(StorableSequenceOf(cfg, seed))) {
      ReportMismatch(ch, what, r.failure());
      continue;
    }
    const fs::path first = Scratch(cfg, "trip-first"), second = Scratch(cfg, "trip-second");
    if (!SaveScene(*h, first, *r.document()).ok) ch.Report("mismatch", what + ": save failed");
    // The result is dropped; the call brings the model's lists into the order the save gave the
    // real ones, which the comparison after the reload relies on.
    r.ModelRecords();  // saving sorted the lists
    if (!r.Step(Make(Op::kReload))) {
      ReportMismatch(ch, what + ", reloaded", r.failure());
      continue;
    }
    if (!SaveScene(*h, second, *r.document()).ok) ch.Report("mismatch", what + ": second save failed");
    r.ModelRecords();
    const std::string a = ReadFile(first), b = ReadFile(second);
    // If one file is the start of the other, the byte reported is the length of the shorter one.
    if (a != b) {
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      ch.Report("mismatch", what + ": saved, loaded and saved again, the files differ from byte " + std::to_string(at));
    }
    // Only trips that got through the reload are kept for the second host below.
    files.push_back(a);
    // The loaded scene goes on behaving as the model says.
    SeededChooser c(MixSeed(seed, 7));
    const Sequence more = RandomSequence(c, 30);
    for (const Action& x : more.actions)
      if (!r.Step(x)) {
        ReportMismatch(ch, what + ", after loading", r.failure());
        break;
      }
    ch.Count("steps", r.steps());
    ch.Count("round-trips");
    fs::remove(first);
    fs::remove(second);
  }
  UnloadClean(*host, ch, "round-trips");

  // The same files in another host read and write back to the same bytes.
  auto other = BootedHost(cfg, ch, &h);
  if (!other) return;
  const fs::path in = Scratch(cfg, "trip-in"), out = Scratch(cfg, "trip-out");
  for (const std::string& bytes : files) {
    WriteFile(in, bytes);
    const bvhost::SceneLoadResult loaded = LoadScene(*h, in);
    // A saved scene holds exactly one document; the lines below use the front one, so an empty
    // list must not get past this test.
    if (!loaded.ok || loaded.damaged || loaded.documents.size() != 1) {
      ch.Report("mismatch", "a saved scene did not load in a fresh host: " + loaded.error);
      continue;
    }
    if (!SaveScene(*h, out, *loaded.documents.front()).ok || ReadFile(out) != bytes)
      ch.Report("mismatch", "a saved scene loaded into a fresh host saves to other bytes");
    // Closed each time, so documents do not pile up in the host or remain when it is unloaded.
    h->CloseDocument(*loaded.documents.front());
  }
  fs::remove(in);
  fs::remove(out);
  UnloadClean(*other, ch, "round trips in a fresh host");
  ch.Count("checks");
}

// Feeds the tag one record after another in a single document and compares it with the model after
// each. The chooser is shared with the helper below, so adding a record shifts the random values
// of those after it.
void CheckRecords(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  Runner r(*h, Scratch(cfg, "records"));
  // The actions are stepped by hand rather than through Run, because records are read between
  // them; End below closes what Begin opened.
  r.Begin(25);
  for (const Action& a : {NewObject("A"), NewObject("B"), PutTag("A"), Link("A", {"B"})}) r.Step(a);
  const Action tag = Make(Op::kTag, "A");
  // The second value counts those that follow, here 3. This record is read before each tested one,
  // so anything a short record fails to replace shows up as a leftover.
  const std::vector<int32_t> earlier{1, 3, 30, 10, 20};
  SeededChooser c(MixSeed(cfg.seed, 0x2EC0));

  // After a record, the tag shows what it read: record, drop-down, frames.
  auto exercise = [&](const std::vector<int32_t>& record, const std::string& what) {
    if (!r.ReadRecord(tag, earlier) || !r.ReadRecord(tag, record)) {
      ReportMismatch(ch, what, r.failure());
      return false;
    }
    // Picks one of the values after the first two, or 0 when the record has none.
    const int32_t some = record.size() > 2 ? record[2 + c.Below(static_cast<uint32_t>(record.size() - 2))] : 0;
    // Subtracting 1 from the smallest int32 would overflow, which is undefined for signed values,
    // so that case goes round to the largest by hand.
    const int32_t before = some == kMin ? kMax : some - 1;
    // Moves onto the chosen frame, off it and back, then selects and removes an entry, so the list
    // is used as well as displayed.
    for (const Action& a : {Make(Op::kInspect), Press("A", bvmodel::kAddFrame), At(some), At(before), At(some),
                            Set("A", bvmodel::kFrameList, 1), Press("A", bvmodel::kRemoveFrame), Make(Op::kInspect)})
      if (!r.Step(a)) {
        ReportMismatch(ch, what, r.failure());
        return false;
      }
    ch.Count("damaged");
    return true;
  };

  // Well-formed records of many shapes, each truncated at every length.
  std::vector<std::vector<int32_t>> records = {{0, 0},       {1, 3, 40, 10, 25},    {2, 2, 7, 7}, {0, 3, 3, -5, 0},
                                               {0, 1, kMin}, {kMax, 2, kMax, kMin}, {-1, 0}};
  for (int i = 0; i < 30; ++i) {
    std::vector<int32_t> rec{static_cast<int32_t>(c.Below(3)), 0};
    const int n = static_cast<int>(c.Below(12));
    for (int k = 0; k < n; ++k) rec.push_back(c.Chance(10) ? (c.Chance(50) ? kMin : kMax) : c.Between(-50, 50));
    // The count is set to the true number of values, which makes the record well formed before it
    // is cut.
    rec[1] = n;
    records.push_back(rec);
  }
  for (const auto& rec : records) {
    std::vector<int32_t> extra = rec;
    extra.push_back(99);  // a value after the record's end is not read
    exercise(extra, "record " + Join(extra));
    // The upper bound is inclusive, so the uncut record runs too: {1, 3, 40, 10, 25} is tried at
    // six lengths, 0 to 5.
    for (size_t len = 0; len <= rec.size(); ++len)
      exercise(std::vector<int32_t>(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(len)),
               "record " + Join(rec) + " cut to " + std::to_string(len) + " values");
  }
  // Random values: counts that lie, negative, huge.
  for (int i = 0; i < 300; ++i) {
    std::vector<int32_t> rec;
    const int len = static_cast<int>(c.Below(10));
    for (int k = 0; k < len; ++k) rec.push_back(c.Chance(20) ? (c.Chance(50) ? kMin : kMax) : c.Between(-8, 12));
    exercise(rec, "random record " + Join(rec));
  }
  // A count that the values do not back must not reserve storage for it.
  for (const auto& rec : std::vector<std::vector<int32_t>>{
           {0, 2000000000}, {1, kMax, 5, 6}, {0, 1 << 30, 1, 2, 3}, {0, 1 << 20, 4}, {1, 50000, 8, 9}, {0, 5000}}) {
    // Starts from an empty list, so the growth measured next belongs to the tested record alone.
    r.ReadRecord(tag, {0, 0});
    const int64_t bytes = h->memory().liveBytes();
    r.ReadRecord(tag, rec);
    // What the delivered values need, and some room for growth.
    const int64_t grown = h->memory().liveBytes() - bytes;
    // For {0, 2000000000} the limit is 4096 + 64 = 4160 bytes. Even the smallest false count,
    // 5000, would need 20000 bytes at 4 bytes a value and be noticed.
    if (grown > 4096 + 32 * static_cast<int64_t>(rec.size()))
      ch.Report("mismatch",
                "record " + Join(rec) + ": the tag holds " + std::to_string(grown) + " more bytes after it");
    // The reads above drop their results; this run compares the same record with the model.
    exercise(rec, "record " + Join(rec));
  }
  ch.Count("steps", r.steps());
  // The document has to be closed before the unload, which reports host objects that are left.
  r.End();
  UnloadClean(*host, ch, "records");
  ch.Count("checks");
}

// Saves a random scene and then loads damaged copies of its bytes in three ways: cut short,
// changed at random, and with only the last record shortened. The intact bytes stay in memory,
// since each load overwrites the file.
void CheckDamagedScenes(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  const fs::path file = Scratch(cfg, "damaged"), again = Scratch(cfg, "damaged-again");
  for (size_t k = 0; k < cfg.damagedScenes; ++k) {
    ch.Progress("damaged scene " + std::to_string(k));
    const uint64_t seed = MixSeed(cfg.seed ^ 0xDA3A, k);
    Runner r(*h, Scratch(cfg, "damaged-state"));
    Sequence s = StorableSequenceOf(cfg, seed);
    // The last tag of the scene is the last thing in its file.
    s.actions.push_back(NewObject("Last"));
    s.actions.push_back(PutTag("Last"));
    AddFrames(s.actions, "Last", {4, -2, 9});
    if (!r.Run(s)) {
      ReportMismatch(ch, "damaged scene " + std::to_string(k) + " (sequence seed " + std::to_string(seed) + ")",
                     r.failure());
      continue;
    }
    if (!SaveScene(*h, file, *r.document()).ok) {
      ch.Report("mismatch", "damaged scene: save failed");
      continue;
    }
    // Taken after the save, so the lists are in saved order. The last entry belongs to the tag
    // added last above.
    const std::vector<std::vector<int32_t>> records = r.ModelRecords();
    const std::string bytes = ReadFile(file);
    // The number of open documents before any damaged load; a refused load has to return to it.
    const size_t docs = h->documents().size();

    auto load = [&](const std::string& data, const std::string& what) -> bvhost::SceneLoadResult {
      WriteFile(file, data);
      bvhost::SceneLoadResult result = LoadScene(*h, file);
      ch.Count("damaged");
      // A refusal must hand back no documents, leave none open in the host and say why.
      if (!result.ok && (!result.documents.empty() || h->documents().size() != docs || result.error.empty()))
        ch.Report("mismatch", what + ": a refused scene left documents behind or gave no reason");
      return result;
    };
    // Without closing these, the next refused load would be blamed for documents an earlier one
    // left open.
    auto drop = [&](const bvhost::SceneLoadResult& result) {
      for (bvhost::Document* d : result.documents) h->CloseDocument(*d);
    };

    // Cut short anywhere: refused with a reason.
    const size_t step = std::max<size_t>(1, bytes.size() / 300);
    // Far from the end the lengths go in steps, within the last 64 bytes one by one. A file of
    // 3000 bytes is cut at 0, 10, 20 and so on to 2940, then at each length up to 2999.
    for (size_t len = 0; len < bytes.size(); len += (bytes.size() - len <= 64 ? 1 : step)) {
      const bvhost::SceneLoadResult result =
          load(bytes.substr(0, len), "scene cut to " + std::to_string(len) + " bytes");
      if (result.ok)
        ch.Report("mismatch",
                  "a scene cut to " + std::to_string(len) + " of " + std::to_string(bytes.size()) + " bytes loaded");
      drop(result);
    }
    // Bytes changed at random: refused, or loaded and usable.
    SeededChooser c(seed);
    for (int i = 0; i < 150; ++i) {
      std::string damaged = bytes;
      // One to four bytes are written. A new byte may equal the old one, so a copy can come out
      // unchanged and a successful load is no mismatch here.
      const int flips = 1 + static_cast<int>(c.Below(4));
      for (int f = 0; f < flips; ++f)
        damaged[c.Below(static_cast<uint32_t>(damaged.size()))] = static_cast<char>(c.Below(256));
      const bvhost::SceneLoadResult result = load(damaged, "scene with changed bytes");
      // The list is empty after a refusal. A loaded document has to run at several frames, build
      // each tag's description and save again.
      for (bvhost::Document* d : result.documents) {
        for (int32_t f : {0, 5, -1}) {
          d->SetFrame(f);
          d->Execute();
        }
        for (bvhost::Object* op : d->objects())
          for (bvhost::Tag* t : op->tags()) h->BuildDescription(*t);
        if (!SaveScene(*h, again, *d).ok) ch.Report("mismatch", "a loaded damaged scene could not be saved");
      }
      drop(result);
    }
    // The last tag's record cut short inside a well-formed file: the scene
    // loads, names that tag as damaged, and the tag holds what it read.
    const std::vector<int32_t>& last = records.back();
    // The record is stored as a count followed by its values, 4 bytes each: 5 values take 24
    // bytes.
    const size_t tail = 4 * (last.size() + 1);
    std::string expectTail;
    for (int32_t v : std::vector<int32_t>{static_cast<int32_t>(last.size())})
      expectTail.append(reinterpret_cast<const char*>(&v), 4);
    for (int32_t v : last) expectTail.append(reinterpret_cast<const char*>(&v), 4);
    // The cuts below rely on this layout; if something else ended the file, they would damage that
    // instead. The size test comes first so that the subtraction cannot wrap.
    if (bytes.size() < tail || bytes.compare(bytes.size() - tail, tail, expectTail) != 0) {
      ch.Report("mismatch", "damaged scene: the last tag's record is not at the end of the file");
      continue;
    }
    // Stops before the full length, so each pass is a real cut.
    for (size_t len = 0; len < last.size(); ++len) {
      // The count is rewritten to match the shorter record, so the file stays well formed and only
      // the tag finds too few values. For 2 of 5 values the tail is 12 bytes instead of 24.
      std::string cut = bytes.substr(0, bytes.size() - tail);
      const int32_t n = static_cast<int32_t>(len);
      cut.append(reinterpret_cast<const char*>(&n), 4);
      cut.append(reinterpret_cast<const char*>(last.data()), 4 * len);
      const bvhost::SceneLoadResult result = load(cut, "last record cut to " + std::to_string(len));
      const std::string what =
          "a scene whose last tag record " + Join(last) + " is cut to " + std::to_string(len) + " values";
      // (Beside it, the notices of kept tags the sequence made.)
      const auto damaged = std::count_if(result.problems.begin(), result.problems.end(),
                                         [](const std::string& p) { return p.rfind("damaged scene: ", 0) == 0; });
      // This count includes the damaged-scene problem itself, so a value of 1 for both means that
      // nothing else was reported apart from the notices.
      const auto others = std::count_if(result.problems.begin(), result.problems.end(),
                                        [](const std::string& p) { return !KeptNotice(p); });
      if (!result.ok || !result.damaged || damaged != 1 || others != 1) {
        ch.Report("mismatch", what + ": not loaded with one damaged-scene problem");
        drop(result);
        continue;
      }
      // Expected: every other tag as saved; the last one as its read leaves it.
      bvmodel::Model m;
      // A new model with a single tag reads the same cut record; what it then writes is the record
      // expected of the loaded tag.
      const int mtag = m.CreateTag(m.AddObject(m.NewDocument(25), "x"));
      m.ReadRecord(mtag, std::vector<int32_t>(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(len)));
      std::vector<std::vector<int32_t>> want = records;
      want.back() = m.WriteRecord(mtag);
      std::vector<std::vector<int32_t>> got;
      // Object by object and tag by tag, the order that the saved records must share for the
      // comparison to hold.
      for (bvhost::Object* op : result.documents.front()->objects())
        for (bvhost::Tag* t : op->tags()) got.push_back(h->WriteRecord(*t));
      if (got != want) ch.Report("mismatch", what + ": the loaded tags hold other records");
      drop(result);
    }
  }
  fs::remove(file);
  fs::remove(again);
  UnloadClean(*host, ch, "damaged scenes");
  ch.Count("checks");
}

// Collects all the scenes first, then runs each with its own runner on one host. They differ in
// which operation the host refuses, and the model has to follow each refusal.
void CheckRefusals(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  std::vector<Sequence> scenes;
  {
    // A failed conversion keeps the list and the tracks the object had.
    Sequence s;
    s.fps = 25;
    auto& a = s.actions;
    for (const char* name : {"A", "B"}) a.push_back(NewObject(name));
    a.push_back(PutTag("A"));
    AddFrames(a, "A", {5, 10});
    a.push_back(Convert("A", 1));
    // The new list differs from the frames already converted, so losing either the list or the old
    // tracks would be visible.
    AddFrames(a, "A", {7, 12, -3});
    // One fault at a time, switched off before the next, so each pass shows the effect of a single
    // refusal.
    for (Fault f : {Fault::kTrackAlloc, Fault::kCurve, Fault::kKeys}) {
      a.push_back(SetFault(f, true));
      a.push_back(Convert("A", 1));
      a.push_back(Make(Op::kInspect));
      a.push_back(SetFault(f, false));
    }
    // With the faults off, the kept list must still convert.
    a.push_back(Convert("A", 1));
    a.push_back(Make(Op::kInspect));
    // Refused writes: nothing changes visibility, and nothing else breaks.
    AddFrames(a, "A", {2, 4});
    a.push_back(Link("A", {"B"}));
    a.push_back(SetFault(Fault::kParameterWrites, true));
    a.push_back(Play(0, 6));
    a.push_back(Set("A", bvmodel::kStartHidden, 1));
    a.push_back(At(3));
    a.push_back(Link("A", {}));
    a.push_back(At(4));
    a.push_back(SetFault(Fault::kParameterWrites, false));
    // The same stretch as before, now with writes allowed, so frames that were refused earlier get
    // their turn.
    a.push_back(Play(0, 6));
    // A description that does not load keeps the selection reset pending.
    a.push_back(SetFault(Fault::kDescriptionLoad, true));
    a.push_back(Set("A", bvmodel::kFrameList, 1));
    a.push_back(Press("A", bvmodel::kRemoveFrame));
    a.push_back(Press("A", bvmodel::kAddFrame));
    a.push_back(SetFault(Fault::kDescriptionLoad, false));
    a.push_back(Press("A", bvmodel::kAddFrame));
    a.push_back(Make(Op::kInspect));
    scenes.push_back(s);
  }
  // A conversion refused its keys has read the list in order, one refused its
  // track or curve has not: with no description build in between to sort
  // it, the next removal shows which.
  for (Fault refused : {Fault::kKeys, Fault::kCurve, Fault::kTrackAlloc}) {
    Sequence s;
    s.fps = 60;
    // The description fault is set before the first frame is added and stays on to the end, so no
    // build can sort the list before the removal.
    s.actions = {NewObject("B"),
                 PutTag("B"),
                 SetFault(Fault::kDescriptionLoad, true),
                 At(24),
                 Press("B", bvmodel::kAddCurrentFrame),
                 Press("B", bvmodel::kAddFrame),
                 SetFault(refused, true),
                 Convert("B", 1),
                 Press("B", bvmodel::kRemoveFrame),
                 Make(Op::kInspect)};
    scenes.push_back(s);
  }
  {
    // No positive frame rate: the conversion changes nothing and keeps the list.
    for (int32_t fps : {0, -5}) {
      Sequence s;
      s.fps = fps;
      s.actions = {NewObject("A"), PutTag("A")};
      AddFrames(s.actions, "A", {3, 8});
      s.actions.push_back(Convert("A", 1));
      s.actions.push_back(Play(-2, 9));
      s.actions.push_back(Make(Op::kInspect));
      scenes.push_back(s);
    }
  }
  // A mismatch does not stop the scenes after it. Index 0 is the long scene, 1 to 3 are refused
  // keys, curve and track, and 4 and 5 are the frame rates 0 and -5.
  for (size_t i = 0; i < scenes.size(); ++i) {
    Runner r(*h, Scratch(cfg, "refusals"));
    if (!r.Run(scenes[i])) ReportMismatch(ch, "refusal scene " + std::to_string(i), r.failure());
    ch.Count("faults", r.faultsToggled());
    ch.Count("steps", r.steps());
  }
  UnloadClean(*host, ch, "refusals");
  ch.Count("checks");
}

// Saves with room for 0, 1, 2 and more values up to the full number, then does the same with one
// tag's own write. Only full room may succeed.
void CheckWriteLimits(const Config& cfg, Channel& ch) {
  bvhost::Host* h = nullptr;
  auto host = BootedHost(cfg, ch, &h);
  if (!host) return;
  {
    Runner r(*h, Scratch(cfg, "limits-state"));
    Sequence s;
    s.fps = 25;
    // Three tags on two objects, so the limit falls inside records as well as between them.
    s.actions = {NewObject("A"), NewObject("B"), PutTag("A"), PutTag("B"), PutTag("A")};
    AddFrames(s.actions, "A", {1, 2, 3});
    AddFrames(s.actions, "B", {9});
    if (!r.Run(s)) ReportMismatch(ch, "write limits", r.failure());
    const fs::path file = Scratch(cfg, "limits");
    if (!SaveScene(*h, file, *r.document()).ok) ch.Report("mismatch", "write limits: the first save failed");
    const std::string saved = ReadFile(file);
    // The document must differ from the saved file now, or a failed save that replaced the file
    // could go unnoticed.
    r.Step(Set("B", bvmodel::kFrame, 11));
    r.Step(Press("B", bvmodel::kAddFrame));
    size_t total = 0;
    for (const auto& rec : r.ModelRecords()) total += rec.size();
    // The one save meant to succeed comes last, so the file still holds the old bytes for each
    // comparison before it.
    for (size_t limit = 0; limit <= total; ++limit) {
      h->faults().hyperFileWriteLimit = static_cast<int64_t>(limit);
      const bvhost::SceneSaveResult result = SaveScene(*h, file, *r.document());
      ch.Count("faults");
      if (limit < total && (result.ok || ReadFile(file) != saved))
        ch.Report("mismatch", "a save with room for " + std::to_string(limit) + " of " + std::to_string(total) +
                                  " values did not fail cleanly");
      if (limit == total && !result.ok)
        ch.Report("mismatch", "a save with room for every value failed: " + result.error);
    }
    // The limit belongs to the host, not to this loop, so it is lifted before anything else
    // writes.
    h->faults().hyperFileWriteLimit = -1;
    // The tag's own write says when the file refused a value.
    bvhost::Tag* tag = r.document()->FindObject("A")->FindTag(bvmodel::kTagType, 0);
    // The size is that of the first real record, which must belong to the tag found above, the
    // first one on A.
    const size_t size = r.RealRecords().front().size();
    for (size_t limit = 0; limit <= size; ++limit) {
      // A new file object for each limit, so values from the last attempt do not use up the room.
      bvhost::HyperFile hf(static_cast<int64_t>(limit));
      const int32_t result = tag->CallWrite(hf);
      ch.Count("faults");
      // A nonzero answer means that everything was written, which is right only when the limit
      // equals the size; a failure with enough room is a mismatch too.
      if ((result != 0) != (limit == size))
        ch.Report("mismatch", "write with room for " + std::to_string(limit) + " of " + std::to_string(size) +
                                  " values answered " + std::to_string(result));
    }
    fs::remove(file);
  }
  // The runner's block has ended by now, so the unload does not count what it held.
  UnloadClean(*host, ch, "write limits");
  ch.Count("checks");
}

}  // namespace bvval
