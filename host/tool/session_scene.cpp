// The commands of documents, objects and tags: document, use, range, object,
// delete, tag, untag, duplicate.
#include <algorithm>
#include <string_view>

#include "base/printable.h"
#include "base/scene_rules.h"
#include "boundary/host.h"
#include "files/scene_file.h"
#include "tool/session.h"
#include "tool/session_words.h"

namespace bvtool {

using bvhost::Document;
using bvhost::ExpectInt32;
using bvhost::Object;
using bvhost::ParseInt32;
using bvhost::ParseReal;
using bvhost::ScriptError;
using bvhost::Tag;
using Args = std::vector<std::string>;

namespace {

// "Sphere", "Sphere and Cone", "Sphere, Cone and 3 more".
std::string NameList(const std::vector<Object*>& objects) {
  // Four objects are all named, "A, B, C and D"; a fifth turns the end into a count, "A, B, C, D
  // and 1 more".
  constexpr size_t kNamed = 4;
  std::vector<std::string> names;
  for (size_t i = 0; i < objects.size() && i < kNamed; ++i) names.push_back(bvhost::PrintableName(objects[i]->name()));
  if (objects.size() > kNamed) return Join(names, ", ") + " and " + std::to_string(objects.size() - kNamed) + " more";
  // Needs at least one object, since back() of an empty vector is undefined; OrphanWarnings skips
  // an empty list before calling. With a single name the pop leaves nothing to join, and that name
  // is returned alone.
  const std::string last = names.back();
  names.pop_back();
  return names.empty() ? last : Join(names, ", ") + " and " + last;
}

// A track counts by its parameter alone, for the editor or for the render; whether it holds keys
// is not looked at.
bool HasVisibilityTrack(const Object& op) {
  for (const bvhost::Track* track : op.tracks())
    if (track->parameter() == BV_ID_BASEOBJECT_VISIBILITY_EDITOR ||
        track->parameter() == BV_ID_BASEOBJECT_VISIBILITY_RENDER)
      return true;
  return false;
}

}  // namespace

// Called once another document has become current. It closes the start document if that one is
// still without objects, and takes only one chance: startDocument_ is cleared first, so a start
// document that is kept now is not closed by a later call.
void Session::ReplaceStartDocument() {
  const uint64_t start = startDocument_;
  startDocument_ = 0;
  if (start == current_) return;
  for (Document* doc : host_.documents())
    if (doc->handleId() == start && doc->objects().empty()) {
      // Its node id may come back for another document.
      lastPlayed_.erase(start);
      sceneFiles_.erase(start);
      // Both maps are cleaned before this, and the function returns right after it, so neither doc
      // nor the list being walked is used once the document is closed.
      host_.CloseDocument(*doc);
      return;
    }
}

// Has to run while the tags in `going` still exist, since it asks them for their followers and
// owners. The callers therefore collect the texts first, delete, and warn last.
std::vector<std::string> Session::OrphanWarnings(const std::vector<Tag*>& going, bool withObject) const {
  // Whoever still follows a tag that stays, or plays keys of its own, is
  // switched still; the others keep what the tag last gave them.
  auto stays = [&](const Tag* t) { return std::find(going.begin(), going.end(), t) == going.end(); };
  std::vector<std::string> warnings;
  for (Tag* tag : going) {
    if (!tag->object()) continue;
    std::vector<Object*> left;
    for (const Follower& follower : Followers(host_, *tag)) {
      Object* op = follower.object;
      // The owner is not reported as its own follower, and an object with a visibility track has
      // something else to switch it.
      if (op == tag->object() || HasVisibilityTrack(*op)) continue;
      const auto own = op->tags();
      if (std::any_of(own.begin(), own.end(), stays)) continue;  // its own tag switches it
      bool followsAnother = false;
      for (const Object* other : Current().objects())
        for (const Tag* t : other->tags())
          if (stays(t) && !(withObject && other == tag->object())) {
            const auto theirs = Followers(host_, *t);
            followsAnother = followsAnother || std::any_of(theirs.begin(), theirs.end(),
                                                           [&](const Follower& f) { return f.object == op; });
          }
      if (!followsAnother) left.push_back(op);
    }
    if (left.empty()) continue;
    const bool one = left.size() == 1;
    const std::string owner = bvhost::PrintableName(tag->object()->name());
    std::string text = NameList(left) + " followed " + (withObject ? "the tag on " + owner : "this tag") +
                       (one ? " and now keeps the visibility it shows: it has no keys of its own"
                            : " and now keep the visibility they show: they have no keys of their own");
    // The advice to leave a tag on the owner makes sense only for untag; with delete the owner
    // itself is going.
    if (!withObject)
      text += std::string(" (a tag left on ") + owner + ", even with an empty list, keeps " + (one ? "it" : "them") +
              " following " + owner + ")";
    warnings.push_back(text);
  }
  return warnings;
}

void Session::DoDocument(const Args& a) {
  const std::optional<int32_t> fps = ParseInt32(a[0]);
  if (!fps || *fps <= 0) {
    // Adds the remark on fractions only to a number with a point, such as "23.976". A rate of "-5"
    // or "0" is a whole number and gets the plain message.
    const bool fraction = !fps && ParseReal(a[0]) && a[0].find('.') != std::string::npos;
    throw ScriptError("bad frame rate '" + a[0] + "': expected a whole number of frames a second above 0, such as " +
                      "24, 25 or 30" + (fraction ? " (the host has no fractional rates)" : ""));
  }
  // The new document becomes current first, since ReplaceStartDocument keeps whichever document is
  // current.
  current_ = host_.NewDocument(*fps).handleId();
  ReplaceStartDocument();
}

void Session::DoUse(const Args& a) {
  const int32_t n = ExpectInt32(a[0], "<n>");
  const auto docs = host_.documents();
  // The test for n < 1 comes first, so the cast never sees a negative number, which would turn
  // into a huge unsigned one.
  if (n < 1 || static_cast<size_t>(n) > docs.size())
    throw ScriptError("no document " + a[0] + ": " + std::to_string(docs.size()) + " open ('show documents')");
  current_ = docs[static_cast<size_t>(n - 1)]->handleId();
}

void Session::DoRange(const Args& a) {
  Document& doc = Current();
  if (a.size() == 1)
    throw ScriptError("expected both <first> and <last> ('range " + a[0] + " <last>'), or 'range' alone to show it");
  if (a.size() == 2) {
    const int32_t first = ExpectInt32(a[0], "<first>");
    const int32_t last = ExpectInt32(a[1], "<last>");
    // The refusal offers the two words swapped: 'range 20 10' is answered with 'range 10 20'.
    if (!doc.SetFrameRange(first, last))
      throw ScriptError("bad range " + a[0] + ".." + a[1] +
                        ": the last frame comes before the first (expected 'range " + a[1] + " " + a[0] + "'?)");
    return;
  }
  // Both ends count, so 0..24 is 25 frames. The subtraction is done in 64 bits because the full
  // 32-bit range holds 4294967296 frames, more than an int32_t can hold.
  const int64_t frames = static_cast<int64_t>(doc.lastFrame()) - doc.firstFrame() + 1;
  out_ << "range " << doc.firstFrame() << ".." << doc.lastFrame() << " (" << frames
       << (frames == 1 ? " frame" : " frames") << " at " << doc.fps() << " fps)\n";
}

// The names are all checked before the first is added, so a refused line adds none of its objects.
// CheckNewName is called only for a name that has already failed a quicker test.
void Session::DoObject(const Args& a) {
  Document& doc = Current();
  // Sorted views of the names, a few bytes each: a line may name millions,
  // and each is checked against the document once, not against each other.
  std::vector<std::string_view> sorted(a.begin(), a.end());
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : a) {
    if (bvhost::CheckObjectName(name) != bvhost::NameProblem::kNone) CheckNewName(name);
    // The name is in the sorted list, so lower_bound finds its first copy, and a second copy can
    // only be the next element: in Cone, Cone, Cube the neighbour of the first Cone gives it away.
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(name));
    if (at + 1 != sorted.end() && at[1] == name) throw ScriptError("'" + name + "' is named twice: names are unique");
  }
  for (const Object* op : doc.objects())
    if (std::binary_search(sorted.begin(), sorted.end(), std::string_view(op->name()))) CheckNewName(op->name());
  for (const std::string& name : a) doc.AddObject(name);
}

void Session::DoDelete(const Args& a) {
  Object& op = FindObject(a[0]);
  // Collected before the deletion, while the tags can still be asked who follows them.
  const std::vector<std::string> warnings = OrphanWarnings(op.tags(), true);
  // The handle is read from the object, so this has to come before the host deletes it.
  history_.Forget(op.handleId());
  host_.Delete(op);
  for (const std::string& w : warnings) Warn(w);
}

void Session::DoTag(const Args& a) {
  Object& op = FindObject(a[0]);
  const bvhost::TagType* type = host_.FindTagType(BlinkvaneTagType());
  if (!type) {
    // Without the expected type, the first registered one is used, so the command still works with
    // a plug-in that registers some other tag type.
    const auto types = host_.registrations().tagTypes();
    if (types.empty()) throw ScriptError("the plug-in registered no tag type, so there is no tag to put on");
    type = types.front();
  }
  std::string error;
  if (!host_.CreateTag(op, type->id, &error)) throw ScriptError("the host could not make the tag: " + error);
}

void Session::DoUntag(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const std::vector<std::string> warnings = OrphanWarnings({&tag}, false);
  host_.Delete(tag);
  // The warnings are finished strings that no longer refer to the tag, so they can be shown after
  // it is gone, and only once the deletion has been done.
  for (const std::string& w : warnings) Warn(w);
}

void Session::DoDuplicate(const Args& a) {
  Tag& source = FindTag(a[0]);
  Object& dest = FindObject(a[1]);
  const bvhost::DuplicateResult result = host_.DuplicateTag(source, dest);
  if (!result.tag) throw ScriptError("the host could not duplicate the tag: " + result.error);
  // A missing tag is an error, but a tag that was made while its copy reported failure stays on
  // the object and brings only a warning.
  if (!result.copied) Warn("the plug-in's copy reported failure (" + result.error + ")");
}

// Puts a record on the object for a tag type that nobody has registered. The values are all parsed
// before the object is touched, so one bad number leaves it unchanged; no values at all give an
// empty record.
void Session::DoKeep(const Args& a) {
  Object& op = FindObject(a[0]);
  const int32_t type = ExpectInt32(a[1], "the tag type");
  if (host_.FindTagType(type))
    throw ScriptError("tag type " + a[1] + " is registered, so its tags are not kept but run: use 'tag'");
  std::vector<int32_t> values;
  for (size_t i = 2; i < a.size(); ++i) values.push_back(ExpectInt32(a[i], "a value of the record"));
  op.KeepForeignTag(bvhost::KeptTag(type, values));
}

}  // namespace bvtool
