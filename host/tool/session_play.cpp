// The commands of time and playing: time, evaluate, play, timeline (farm.cpp
// has the farm); and what the timelines mark of the tags.
#include <algorithm>
#include <map>
#include <set>

#include "base/doc_time.h"
#include "base/printable.h"
#include "base/scene_rules.h"
#include "boundary/host.h"
#include "tool/session.h"

namespace bvtool {

using bvhost::Document;
using bvhost::Object;
using bvhost::ScriptError;
using bvhost::Tag;
using Args = std::vector<std::string>;

// Walks the tags of each object once and files what they draw under object handles. Frames of
// several tags on one object end up in one list, while repeats and lags keep one entry per tag,
// because each has its own period.
Marks Session::ListedFrames(Document& doc) {
  Marks marks;
  std::map<uint64_t, std::set<uint64_t>> following;  // marks.followers, to look up
  for (Object* op : doc.objects())
    for (Tag* tag : op->tags()) {
      const TagFace drawn = Face(*tag);
      auto& listed = marks.listed[op->handleId()];
      listed.insert(listed.end(), drawn.frames.begin(), drawn.frames.end());
      const auto frames = SortedFrames(drawn.frames);
      if (drawn.period > 0) marks.repeating[op->handleId()].push_back({frames, drawn.period});
      auto& followers = marks.followers[op->handleId()];
      for (const Follower& f : drawn.followers) {
        if (f.object == op) continue;
        // insert reports true only the first time, so an object that follows two tags of the same
        // owner is listed once, in the order met. The set serves only this test; the vector keeps
        // the order.
        if (following[op->handleId()].insert(f.object->handleId()).second) followers.push_back(f.object->handleId());
        // A follower that lags shows the tag's marks that much later.
        if (f.lag > 0 && !frames->empty()) marks.lagging[f.object->handleId()].push_back({frames, drawn.period, f.lag});
      }
    }
  // unique drops only neighbours that are equal, so the sort has to come first: 10, 5, 10 becomes
  // 5, 10, 10 and then 5, 10.
  for (auto& listed : marks.listed) {
    std::sort(listed.second.begin(), listed.second.end());
    listed.second.erase(std::unique(listed.second.begin(), listed.second.end()), listed.second.end());
  }
  return marks;
}

// The text timeline gets marks only if some tag of the document repeats, and then those of the
// whole document, not just of that tag. DoSvg calls ListedFrames directly and so has marks without
// a repeat too.
Marks Session::TimelineMarks(Document& doc) {
  for (Object* op : doc.objects())
    for (Tag* tag : op->tags())
      if (RepeatEvery(host_, *tag) > 0) return ListedFrames(doc);
  return {};
}

void Session::DoTime(const Args& a) {
  Document& doc = Current();
  const bvhost::ScriptTime t = bvhost::ParseTime(a[0]);
  // A time in seconds arrives as a fraction, num over den, and is checked before the document is
  // touched, so a bad one leaves the current time alone. Either way the scene is then evaluated at
  // the new time.
  if (t.seconds) {
    const BvTime time = bvhost::MakeTime(t.num, t.den);
    if (!bvhost::ValidTime(time)) throw ScriptError("bad time '" + a[0] + "': the denominator must not be 0");
    doc.SetTime(time);
  } else {
    doc.SetFrame(t.frame);
  }
  Evaluate();
}

void Session::DoEvaluate(const Args&) { Evaluate(); }

void Session::DoPlay(const Args& a) {
  Current();
  const auto range = RangeArgs(a, 0);
  Play(range.first, range.second);
}

void Session::DoTimeline(const Args& a) {
  Document& doc = Current();
  // timeline [<from> <to>] [<format>]
  if (a.size() == 2 && ParseFormat(a[1]))
    throw ScriptError("expected both <from> and <to>, or neither, before '" + a[1] + "'");
  const bool named = a.size() >= 2;
  if (a.size() == 1 && !ParseFormat(a[0]) && bvhost::ParseInt32(a[0]))
    throw ScriptError("expected both <from> and <to>, or neither ('timeline " + a[0] + " <to>')");
  const auto range = RangeOrDocument(a, 0);
  // Two words or more begin with a range, so the format can only be the third: index 2 after
  // 'timeline 1 10', index 0 without a range. With no word at that index the format is text.
  const size_t formatAt = named ? 2 : 0;
  const Format format = a.size() > formatAt ? ExpectFormat(a[formatAt]) : Format::kText;
  if (format == Format::kText) {
    Play(range.first, range.second);
    // Play gets the ends as they were given, but the drawing is handed the lower one first: 20 and
    // 10 are drawn as 10..20.
    ShowTimeline(out_, doc, history_, std::min(range.first, range.second), std::max(range.first, range.second),
                 TimelineLook(), TimelineMarks(doc));
    return;
  }
  // Rows as the frames are played, so that a long range keeps nothing.
  const RowsAside aside(*this);
  RowWriter rows(
      out_, format, {"frame", "object", "editor", "render"},
      {{"from", Field::Number(range.first)}, {"to", Field::Number(range.second)}, {"fps", Field::Number(doc.fps())}});
  // The callback writes one row per object for each call, with the frame read from the document at
  // that moment. A document without objects gives no rows.
  Play(range.first, range.second, [&](Document& d) {
    const Field frame = Field::Number(d.currentFrame());
    for (const Object* op : d.objects())
      rows.Row({frame, Field::Text(bvhost::PrintableName(op->name())),
                Field::Text(VisibilityWord(op->editorVisibility())),
                Field::Text(VisibilityWord(op->renderVisibility()))});
  });
  rows.End();
}

}  // namespace bvtool
