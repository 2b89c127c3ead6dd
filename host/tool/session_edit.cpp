// The commands that edit a tag as the attribute manager does: set, link,
// press, frames, unframe, answer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "boundary/host.h"
#include "scene/description.h"
#include "scene/track.h"
#include "tool/session.h"
#include "tool/session_words.h"

namespace bvtool {

using bvhost::DescElement;
using bvhost::ExpectInt32;
using bvhost::Object;
using bvhost::ParseInt32;
using bvhost::ParseReal;
using bvhost::Quote;
using bvhost::ScriptError;
using bvhost::Shown;
using bvhost::Tag;
using Args = std::vector<std::string>;

namespace {

// A bound (MIN or MAX) the description gives the element.
std::optional<double> Bound(const DescElement& e, const char* which) {
  // A bound that is missing, unreadable, infinite or not a number counts as no bound, so callers
  // compare only with finite values.
  const auto it = e.props.find(which);
  if (it == e.props.end()) return std::nullopt;
  const auto v = ParseReal(it->second);
  return v && std::isfinite(*v) ? v : std::nullopt;
}

}  // namespace

// The value is parsed before it is stored, so a bad one throws with the tag's data untouched. A
// value out of bounds is no error: it is moved to the bound with a warning.
void Session::DoSet(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const DescElement& e = FindElement(tag, a[1], false);
  const std::string& value = a[2];
  // An entry is picked from the drop-down as the attribute manager shows it.
  const bvhost::Description* shown = e.hasCycle ? DrawnDescription(tag) : nullptr;
  bvhost::Container& data = tag.data();
  if (e.kind == "BOOL") {
    const auto v = ParseInt32(value);
    if (!v || (*v != 0 && *v != 1))
      throw ScriptError("bad value '" + value + "' for " + e.symbol + " (a check box): expected 0 or 1");
    data.SetInt32(e.id, *v);
  } else if (e.kind == "LONG") {
    int32_t v = ExpectInt32(value, e.symbol);
    // As an attribute manager keeps a number within its description's bounds.
    const auto min = Bound(e, "MIN"), max = Bound(e, "MAX");
    if (min && v < *min) {
      // A whole number has to land inside a fractional bound, so a minimum of 2.5 gives 3 and,
      // below, a maximum of 7.5 gives 7. Limiting the result to the int32 range before the cast
      // keeps a bound such as 1e12 from overflowing it.
      v = static_cast<int32_t>(std::min<double>(INT32_MAX, std::ceil(*min)));
      Warn(e.symbol + " takes no less than " + std::to_string(v) + ": set to " + std::to_string(v) + ", not " + value);
    } else if (max && v > *max) {
      v = static_cast<int32_t>(std::max<double>(INT32_MIN, std::floor(*max)));
      Warn(e.symbol + " takes no more than " + std::to_string(v) + ": set to " + std::to_string(v) + ", not " + value);
    }
    data.SetInt32(e.id, v);
    // The number is stored already, and an entry that is not listed earns only a warning. When the
    // tag gave no description, `shown` is null and nothing can be compared.
    if (shown) {
      const auto entries = shown->Cycle(e.id);
      const std::string see = "; 'show tag " + Quote(a[0]) + "' lists them";
      if (Blank(entries))
        Warn(e.symbol + " lists nothing: the list is empty, so there is no entry to act on");
      else if (!entries.count(v))
        Warn(e.symbol + " has no entry " + std::to_string(v) + " (it has " + EntryKeys(entries) + see +
             "): a button acting on the selected entry will do nothing");
    }
  } else if (e.kind == "REAL") {
    // A decimal bound is taken exactly, with no rounding, so the warning can print the bound
    // itself.
    auto v = ParseReal(value);
    if (!v) throw ScriptError("bad number '" + value + "' for " + e.symbol + ": expected a decimal number");
    const auto min = Bound(e, "MIN"), max = Bound(e, "MAX");
    if (min && *v < *min) {
      Warn(e.symbol + " takes no less than " + FormatNumber(*min) + ": set to it, not " + value);
      v = *min;
    } else if (max && *v > *max) {
      Warn(e.symbol + " takes no more than " + FormatNumber(*max) + ": set to it, not " + value);
      v = *max;
    }
    data.SetReal(e.id, *v);
  } else {
    // The remaining settable kinds take the word as text, with no check of their own.
    data.SetString(e.id, value);
  }
}

void Session::DoLink(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const bvhost::DescriptionResource* res = host_.registrations().FindDescription(tag.type());
  const DescElement* list = nullptr;
  // Only the first object list of the description is used; a later one cannot be reached with this
  // command.
  if (res)
    for (const DescElement& e : res->elements)
      if (e.kind == "IN_EXCLUDE" && !list) list = &e;
  if (!list) throw ScriptError("tag type '" + tag.tagType().name + "' has no object list to link to");
  std::vector<Object*> objects;
  // `named` counts how often a name was given and `order` keeps the first mentions in the order
  // typed. For the names A B A the list gets three entries, and one warning says that A is held
  // twice.
  std::map<std::string, int> named;
  std::vector<std::string> order;
  for (size_t i = 1; i < a.size(); ++i) {
    objects.push_back(&FindObject(a[i]));
    if (named[a[i]]++ == 0) order.push_back(a[i]);
  }
  // The list is touched only after every name was found, so an unknown object throws and leaves
  // the old links in place.
  bvhost::InExcludeList& entries = tag.data().SetInExclude(list->id);
  for (Object* op : objects) entries.Append(op);
  for (const std::string& name : order)
    if (named[name] > 1)
      Warn("'" + name + "' is named " + std::to_string(named[name]) + " times: the list holds it " +
           std::to_string(named[name]) + " times (it follows the tag all the same)");
}

// Takes note of the drop-downs and of several counters, presses the button, and compares. Each
// sign that the press had an effect ends the method early; the warnings at the end are reached
// only when none was found.
void Session::DoPress(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const DescElement& e = FindElement(tag, a[1], true);
  // A press that changed no drop-down, said nothing and asked nothing while a
  // drop-down selects nothing listed did nothing, and the user is told why.
  // The drop-downs before the press are the ones last drawn when that drawing
  // is still current; otherwise they are not drawn for it (a build per press
  // makes entering a long list by script quadratic), and a press that marked
  // its description changed is taken to have changed it.
  struct DropDown {
    int32_t id;
    std::string symbol;
    std::map<int32_t, std::string> entries;
    int32_t selected;
  };
  std::vector<DropDown> before;
  const bvhost::Description* drawn = tag.lastDescription();
  // The last drawing can stand for the state before the press only if there is one, nothing marked
  // it stale since, and its result was not 0.
  const bool known = drawn && !tag.descriptionDirty() && tag.lastDescriptionResult() != 0;
  if (known) {
    // The entries and the selected value are copied now, because the press may change both and the
    // warnings speak of the state before it.
    for (const auto& element : drawn->elements())
      if (element->info.hasCycle)
        before.push_back({element->info.id, element->info.symbol, drawn->Cycle(element->info.id),
                          tag.data().GetInt32(element->info.id, 0)});
  } else if (const bvhost::DescriptionResource* res = host_.registrations().FindDescription(tag.type())) {
    // Without a current drawing only the ids and selections are known. The entries stay empty here
    // and are filled in after the press, provided that it marked no change.
    for (const DescElement& element : res->elements)
      if (element.hasCycle) before.push_back({element.id, element.symbol, {}, tag.data().GetInt32(element.id, 0)});
  }
  // These counts are read right before the press, so that any difference afterwards comes from the
  // press itself.
  const uint64_t changes = tag.descriptionChanges();
  const size_t console = host_.console().lines().size();
  const int questions = questionsAsked_;
  const uint64_t refusedKeys = bvhost::RefusedKeys();
  host_.PressButton(tag, e.id);
  FlushConsole();
  // The plug-in only sees a key fail (a conversion then leaves all as it
  // was, and says nothing): the bound it met is the host's to name.
  if (bvhost::RefusedKeys() != refusedKeys)
    Warn(a[1] + ": the host holds at most " + std::to_string(bvhost::kMaxHeldKeys) +
         " keys in all documents, and refused those past them (it holds " + std::to_string(bvhost::HeldKeys()) + ")");
  // Comparing the number of lines works although FlushConsole has run, as flushing moves the
  // session's own mark and leaves the console's lines alone.
  if (host_.console().lines().size() != console || questionsAsked_ != questions) return;
  // There are no earlier entries to compare with, so a changed description has to count as an
  // effect. This return also saves the drawing below.
  if (!known && tag.descriptionChanges() != changes) return;
  const bvhost::Description* after = DrawnDescription(tag);
  if (!after) return;
  for (DropDown& d : before) {
    if (!known)
      d.entries = after->Cycle(d.id);  // unmarked, so unchanged
    else if (after->Cycle(d.id) != d.entries)
      return;
  }
  // Reached only when no list changed, so an empty list, or a selection that is not in it,
  // explains why nothing happened. With entries 0 and 1 and a selection of 5, the warning names 5
  // and lists the two.
  for (const DropDown& d : before) {
    const int32_t selected = d.selected;
    if (Blank(d.entries))
      Warn(a[1] + " did nothing: " + d.symbol + " is empty");
    else if (!d.entries.count(selected))
      Warn(a[1] + " did nothing: " + d.symbol + " selects entry " + std::to_string(selected) +
           ", which it does not have (its entries are " + EntryKeys(d.entries) + ")");
  }
}

// Reads every word into a span first and expands the spans last, so that nothing large is built
// before the limit has been checked. Frames keep the order typed, and repeated ones stay:
// DoUnframe counts on that to remove a frame listed twice.
std::vector<int32_t> Session::FrameWords(const Args& words, size_t at) const {
  struct Span {
    int32_t first, last, step;
  };
  std::vector<Span> spans;
  int64_t count = 0;
  for (size_t w = at; w < words.size(); ++w) {
    const std::string& word = words[w];
    const std::string expected = "bad frame '" + Shown(word) +
                                 "': expected a frame number, or <first>-<last> with an optional /<step>, as in " +
                                 "100-120/4";
    // The search starts at the second character, so a leading minus belongs to the number: "-5--2"
    // splits at the second dash into -5 and -2.
    const size_t dash = word.find('-', 1);
    if (dash == std::string::npos) {
      const auto frame = ParseInt32(word);
      if (!frame) throw ScriptError(expected);
      spans.push_back({*frame, *frame, 1});
    } else {
      // For "30-40/5" the dash is at 2 and the slash at 5, so the last frame is the two characters
      // between them, "40", and the step is "5". With no slash the step is 1.
      const size_t slash = word.find('/', dash);
      const auto first = ParseInt32(word.substr(0, dash));
      const auto last =
          ParseInt32(word.substr(dash + 1, slash == std::string::npos ? std::string::npos : slash - dash - 1));
      const auto step = slash == std::string::npos ? std::optional<int32_t>(1) : ParseInt32(word.substr(slash + 1));
      if (!first || !last) throw ScriptError(expected);
      if (!step)
        throw ScriptError("bad step in '" + Shown(word) + "': expected a whole number of frames from 1 to " +
                          std::to_string(INT32_MAX) + " after the '/'");
      if (*first > *last)
        throw ScriptError("bad range '" + Shown(word) + "': expected <first> no later than <last>, as in " +
                          std::to_string(*last) + "-" + std::to_string(*first));
      if (*step < 1) throw ScriptError("bad step in '" + Shown(word) + "': expected a step of 1 or more frames");
      spans.push_back({*first, *last, *step});
    }
    // 100-120/4 adds 20 / 4 + 1 = 6 frames, 100 to 120. The sum is made in 64 bits, as the span of
    // two int32 values may not fit in one, and it is checked after each word, so it cannot grow
    // far past the limit.
    count += (static_cast<int64_t>(spans.back().last) - spans.back().first) / spans.back().step + 1;
    if (count > kMaxPlayFrames)
      throw ScriptError("the line names more than " + std::to_string(kMaxPlayFrames) + " frames (by '" + Shown(word) +
                        "'): expected at most " + std::to_string(kMaxPlayFrames) + " a line");
  }
  std::vector<int32_t> frames;
  frames.reserve(static_cast<size_t>(count));
  // The counter is 64 bits wide because the last step may go past INT32_MAX before the loop ends;
  // a 32-bit one would overflow there.
  for (const Span& span : spans)
    for (int64_t f = span.first; f <= span.last; f += span.step) frames.push_back(static_cast<int32_t>(f));
  return frames;
}

void Session::DoFrames(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const DescElement& frame = FindElement(tag, face::kFrame, false);
  const DescElement& add = FindElement(tag, face::kAddFrame, true);
  // The tag, both elements and all the words are checked before the first press, so a typing error
  // in the last word adds no frame at all.
  const std::vector<int32_t> frames = FrameWords(a, 1);
  // As a user enters them: the frame typed, the button pressed.
  for (const int32_t f : frames) {
    tag.data().SetInt32(frame.id, f);
    host_.PressButton(tag, add.id);
    FlushConsole();
  }
}

// Works on drop-down entries, not on frame numbers: it maps each frame to the keys of its entries,
// checks that enough are listed, removes them, and draws the list again to confirm the result.
void Session::DoUnframe(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const DescElement& list = FindElement(tag, face::kFrameList, false);
  const DescElement& remove = FindElement(tag, face::kRemoveFrame, true);
  const std::vector<int32_t> frames = FrameWords(a, 1);
  // The entries as the attribute manager shows them, each frame's keys in
  // order (a frame may be listed twice).
  auto entriesOf = [&] {
    std::map<int32_t, std::vector<int32_t>> keys;
    const TagFace drawn = Face(tag);
    if (!drawn.drawn) throw ScriptError("the tag gave no description, so its frame list cannot be shown");
    // Entries that carry no frame are passed over, so they can be neither matched nor removed.
    for (const FaceEntry& e : drawn.entries)
      if (e.frame) keys[*e.frame].push_back(e.key);
    return keys;
  };
  std::map<int32_t, std::vector<int32_t>> keys = entriesOf();
  // Counts how often each frame was named, since naming it twice asks for two of its entries to
  // go. All frames are checked before any press: a frame named twice but listed once throws with
  // the list still whole.
  std::map<int32_t, size_t> named;
  for (const int32_t f : frames) ++named[f];
  for (const auto& n : named) {
    const auto it = keys.find(n.first);
    const size_t listed = it == keys.end() ? 0 : it->second.size();
    if (listed >= n.second) continue;
    std::vector<std::string> shown;
    for (const auto& k : keys) {
      // The message shows at most 12 frames and then "...", so a long list does not flood it.
      if (shown.size() == 12) {
        shown.push_back("...");
        break;
      }
      shown.push_back(std::to_string(k.first));
    }
    const std::string lists = shown.empty() ? "it lists no frame" : "it lists " + Join(shown, ", ");
    throw ScriptError(listed == 0 ? "no frame " + std::to_string(n.first) + " in the list of " + Quote(a[0]) + " (" +
                                        lists + "): nothing was removed"
                                  : "frame " + std::to_string(n.first) + " is named " + std::to_string(n.second) +
                                        " times but listed " + std::to_string(listed) + ": nothing was removed");
  }
  // Each entry picked and removed, the latest first: a removal leaves the
  // entries before it where they were, so the drop-down is drawn once.
  std::vector<int32_t> picked;
  // Takes the first entries of each frame in the order drawn. The check above made sure there are
  // at least n.second of them, so the index stays within the list.
  for (const auto& n : named)
    for (size_t i = 0; i < n.second; ++i) picked.push_back(keys[n.first][i]);
  // Sorting through reverse iterators puts the highest key first: 1, 4, 2 becomes 4, 2, 1. Going
  // upwards, a removal could shift the keys still to come, and the wrong entries would go.
  std::sort(picked.rbegin(), picked.rend());
  for (const int32_t key : picked) {
    tag.data().SetInt32(list.id, key);
    host_.PressButton(tag, remove.id);
    FlushConsole();
  }
  // The plug-in does the removing, so its result is read back. A frame listed 3 times and named
  // once must be left 2 times. `before` is sure to be found, as the first check threw for any
  // frame that is not listed.
  const auto after = entriesOf();
  for (const auto& n : named) {
    const auto before = keys.find(n.first);
    const auto now = after.find(n.first);
    const size_t left = now == after.end() ? 0 : now->second.size();
    if (left + n.second != before->second.size())
      throw ScriptError("the tag still lists frame " + std::to_string(n.first) + " " + std::to_string(left) +
                        (left == 1 ? " time" : " times") + " after its entries were removed");
  }
}

// Answers queue up and AnswerQuestion takes the oldest first, so they have to be given in the
// order the questions will come, ahead of the command that asks them.
void Session::DoAnswer(const Args& a) { answers_.push_back(bvhost::ParseAnswer(a[0])); }

}  // namespace bvtool
