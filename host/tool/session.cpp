#include "tool/session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string_view>

#include "scene/description.h"
#include "base/doc_time.h"
#include "base/interrupt.h"
#include "blinkvane/identity.h"
#include "tool/files.h"
#include "boundary/host.h"
#include "base/printable.h"
#include "base/safe_file.h"
#include "files/scene_file.h"
#include "base/scene_rules.h"
#include "tool/terminal.h"
#include "tool/words.h"

namespace bvtool {

using bvhost::DescElement;
using bvhost::Document;
using bvhost::ExpectInt32;
using bvhost::Host;
using bvhost::Object;
using bvhost::ParseInt32;
using bvhost::ParseReal;
using bvhost::Quote;
using bvhost::ScriptError;
using bvhost::Shown;
using bvhost::Tag;
using Args = std::vector<std::string>;

namespace {

constexpr int32_t kBlinkvaneC = ID_BLINKVANE_C;

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string close = bvhost::Closest(word, candidates);
  return close.empty() ? "" : " (did you mean '" + close + "'?)";
}

std::string Ordinal(int32_t n) {
  const int32_t tens = n % 100;
  const char* suffix = (tens >= 11 && tens <= 13) ? "th"
                       : n % 10 == 1              ? "st"
                       : n % 10 == 2              ? "nd"
                       : n % 10 == 3              ? "rd"
                                                  : "th";
  return std::to_string(n) + suffix;
}

void CheckFolderOf(const std::string& file, const std::string& verb) {
  const std::filesystem::path folder = std::filesystem::u8path(file).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    throw ScriptError("could not " + verb + " '" + file + "': there is no folder '" + folder.u8string() + "'");
}

// The file named like `file`, with the scene files' extension.
std::string SceneName(const std::string& file) {
  std::filesystem::path p = std::filesystem::u8path(file);
  p.replace_extension(bvhost::kSceneExtension);
  return p.u8string();
}

// A drop-down with nothing listed shows one blank entry.
bool Blank(const std::map<int32_t, std::string>& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [](const auto& e) { return e.second.find_first_not_of(' ') == std::string::npos; });
}

std::string EntryKeys(const std::map<int32_t, std::string>& entries) {
  if (entries.empty()) return "none";
  const int32_t first = entries.begin()->first, last = entries.rbegin()->first;
  if (static_cast<int64_t>(last) - first + 1 == static_cast<int64_t>(entries.size()))
    return first == last ? std::to_string(first) : std::to_string(first) + ".." + std::to_string(last);
  std::string keys;
  for (const auto& e : entries) keys += (keys.empty() ? "" : ", ") + std::to_string(e.first);
  return keys;
}

// The frame a drop-down entry names: the whole number its label ends with.
std::optional<int32_t> TrailingFrame(const std::string& label) {
  size_t end = label.find_last_not_of(' ');
  if (end == std::string::npos) return std::nullopt;
  size_t start = end + 1;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(label[start - 1]))) --start;
  if (start == end + 1) return std::nullopt;
  if (start > 0 && label[start - 1] == '-' && (start == 1 || label[start - 2] == ' ')) --start;
  return ParseInt32(label.substr(start, end + 1 - start));
}

// "Sphere", "Sphere and Cone", "Sphere, Cone and 3 more".
std::string NameList(const std::vector<Object*>& objects) {
  constexpr size_t kNamed = 4;
  std::vector<std::string> names;
  for (size_t i = 0; i < objects.size() && i < kNamed; ++i) names.push_back(bvhost::Printable(objects[i]->name()));
  if (objects.size() > kNamed) return Join(names, ", ") + " and " + std::to_string(objects.size() - kNamed) + " more";
  const std::string last = names.back();
  names.pop_back();
  return names.empty() ? last : Join(names, ", ") + " and " + last;
}

bool HasVisibilityTrack(const Object& op) {
  for (const bvhost::Track* track : op.tracks())
    if (track->parameter() == BV_ID_BASEOBJECT_VISIBILITY_EDITOR ||
        track->parameter() == BV_ID_BASEOBJECT_VISIBILITY_RENDER)
      return true;
  return false;
}

}  // namespace

Format ExpectFormat(const std::string& word) {
  if (const auto format = ParseFormat(word)) return *format;
  throw ScriptError("unknown format '" + Shown(word) + "'" + DidYouMean(word, {"text", "csv", "json"}) +
                    ": expected text, csv or json");
}

Session::Session(Host& host, std::ostream& out) : host_(host), out_(out) {
  host_.questions().SetAsker([this](const std::string& question) { return AnswerQuestion(question); });
}

Session::~Session() { host_.questions().SetAsker(nullptr); }

void Session::Run(Args words) {
  if (words.empty()) return;
  const bvhost::ScriptCommand& command = bvhost::CheckCommand(words);
  Args args = std::move(words);
  args.erase(args.begin());
  try {
    (this->*(command.run))(args);
  } catch (...) {
    FlushConsole();
    throw;
  }
  FlushConsole();
}

void Session::FlushConsole() {
  const auto& lines = host_.console().lines();
  // A line among CSV or JSON rows would break them.
  std::ostream& to = recording_ && aside_ && consoleSeen_ < lines.size() ? *aside_ : out_;
  out_.flush();
  for (; consoleSeen_ < lines.size(); ++consoleSeen_)
    to << "console: " << bvhost::Printable(lines[consoleSeen_]) << "\n";
  to.flush();
}

void Session::SkipConsole() { consoleSeen_ = host_.console().lines().size(); }

bool Session::AnswerQuestion(const std::string& question) {
  // Runs inside the plug-in's call: nothing may escape from here.
  ++questionsAsked_;
  try {
    FlushConsole();
    if (!answers_.empty()) {
      const bool yes = answers_.front();
      answers_.pop_front();
      out_ << "question: " << question << " -> " << (yes ? "yes" : "no") << "\n";
      return yes;
    }
    if (prompt_) {
      const Reply reply = prompt_(question);
      const bool yes = reply == Reply::kYes;
      out_ << "question: " << question << " -> " << (yes ? "yes" : "no")
           << (reply == Reply::kCancelled ? " (cancelled)"
               : reply == Reply::kEnd     ? " (end of input)"
                                          : "")
           << "\n";
      return yes;
    }
    out_ << "question: " << question << " -> no (no answer queued)\n";
  } catch (...) {
  }
  return false;
}

// ---- lookups -----------------------------------------------------------------

Document& Session::Current() const {
  for (Document* doc : host_.documents())
    if (doc->handleId() == current_) return *doc;
  throw ScriptError("no document yet: start one with 'document <fps>' or open one with 'load <file>'");
}

Object& Session::FindObject(const std::string& name) const {
  Document& doc = Current();
  if (Object* op = doc.FindObject(name)) return *op;
  std::vector<std::string> names;
  for (const Object* op : doc.objects()) names.push_back(op->name());
  if (names.empty()) throw ScriptError("unknown object '" + Shown(name) + "': the document has no objects yet");
  throw ScriptError("unknown object '" + Shown(name) + "'" + DidYouMean(name, names) + ": the objects are " +
                    Join(names, ", "));
}

Tag& Session::FindTag(const std::string& ref) const {
  const bvhost::TagRef parsed =
      bvhost::ParseTagRef(ref, [this](const std::string& whole) { return Current().FindObject(whole) != nullptr; });
  const std::string& name = parsed.object;
  const int32_t n = parsed.index;
  Object& op = FindObject(name);
  const auto tags = op.tags();
  if (tags.empty()) throw ScriptError("object '" + name + "' has no tag: put one on with 'tag " + Quote(name) + "'");
  if (static_cast<size_t>(n) > tags.size())
    throw ScriptError("object '" + name + "' has " + std::to_string(tags.size()) +
                      (tags.size() == 1 ? " tag" : " tags") + ", so it has no " + Ordinal(n) + " ('" + ref + "')");
  return *tags[static_cast<size_t>(n - 1)];
}

const DescElement& Session::FindElement(const Tag& tag, const std::string& symbol, bool buttons) const {
  const bvhost::DescriptionResource* res = host_.registrations().FindDescription(tag.type());
  if (!res) throw ScriptError("tag type '" + tag.tagType().name + "' registered no description: it has no parameters");
  const DescElement* found = nullptr;
  std::vector<std::string> wanted;
  for (const DescElement& e : res->elements) {
    const bool fits = buttons ? e.kind == "BUTTON" : Settable(e.kind);
    if (!fits || e.symbol.empty()) continue;
    if (e.symbol == symbol) found = &e;
    // The host's own elements (the tag's name) are accepted, but not offered.
    if (e.symbol.rfind("ID_", 0) != 0) wanted.push_back(e.symbol);
  }
  if (found) return *found;
  for (const DescElement& e : res->elements) {
    if (e.symbol != symbol) continue;
    if (e.kind == "BUTTON") throw ScriptError(symbol + " is a button: use 'press <object> " + symbol + "'");
    if (e.kind == "IN_EXCLUDE") throw ScriptError(symbol + " is an object list: use 'link <object> [<name> ...]'");
    if (e.kind == "GROUP") throw ScriptError(symbol + " is a group of the layout and holds no value");
    if (!buttons) throw ScriptError(symbol + " (" + e.kind + ") cannot be set here");
    throw ScriptError(symbol + " is not a button: use 'set <object> " + symbol + " <value>'");
  }
  throw ScriptError("unknown " + std::string(buttons ? "button" : "parameter") + " '" + Shown(symbol) + "' of " +
                    tag.tagType().name + DidYouMean(symbol, wanted) + ": expected one of " + Join(wanted, ", "));
}

void Session::CheckNewName(const std::string& name) const {
  switch (bvhost::CheckObjectName(name)) {
    case bvhost::NameProblem::kEmpty: throw ScriptError("an object needs a name: expected 'object <name>'");
    case bvhost::NameProblem::kHash:
      throw ScriptError("object names cannot contain '#' (it addresses tags, as in Cube#2): '" + name + "'");
    case bvhost::NameProblem::kNul: throw ScriptError("object names cannot contain a NUL byte: '" + name + "'");
    case bvhost::NameProblem::kNone: break;
  }
  if (Current().FindObject(name)) throw ScriptError("there is an object '" + name + "' already: names are unique");
}

std::pair<int32_t, int32_t> Session::RangeArgs(const Args& args, size_t at) const {
  const int32_t from = ExpectInt32(args[at], "<from>");
  const int32_t to = ExpectInt32(args[at + 1], "<to>");
  const int64_t frames = std::abs(static_cast<int64_t>(to) - from) + 1;
  if (frames > kMaxPlayFrames)
    throw ScriptError("the range " + args[at] + ".." + args[at + 1] + " has " + std::to_string(frames) +
                      " frames: expected at most " + std::to_string(kMaxPlayFrames));
  return {from, to};
}

// The range a view shows: given, else the last one played, else all recorded.
std::pair<int32_t, int32_t> Session::ShownRange(const Args& args, size_t at) const {
  Document& doc = Current();
  if (args.size() == at + 2) {
    auto range = RangeArgs(args, at);
    if (range.first > range.second) std::swap(range.first, range.second);
    return range;
  }
  if (args.size() != at) throw ScriptError("expected both <from> and <to>, or neither");
  const auto played = lastPlayed_.find(doc.handleId());
  if (played != lastPlayed_.end()) return played->second;
  if (const auto recorded = history_.Range(doc)) return *recorded;
  throw ScriptError("no frame has been evaluated yet: use 'play <from> <to>' or 'timeline <from> <to>'");
}

// ---- evaluation ------------------------------------------------------------------

void Session::Evaluate() {
  Document& doc = Current();
  doc.Execute();  // the animation (unless switched off), then the tags
  history_.Record(doc);
}

void Session::Warn(const std::string& text) {
  if (warn_) {
    out_.flush();
    warn_(text);
  } else {
    out_ << "warning: " << text << "\n";
  }
}

TimelineStyle Session::TimelineLook() const { return {TerminalColumns(), style_.colour}; }

const bvhost::Description* Session::DrawnDescription(Tag& tag) {
  // The attribute manager draws what the host built last, and has the tag
  // build it again when it changed, was never built or failed last time.
  const bvhost::Description* shown = host_.ShowDescription(tag);
  FlushConsole();
  return shown;
}

Marks Session::ListedFrames(Document& doc) {
  Marks marks;
  for (Object* op : doc.objects())
    for (Tag* tag : op->tags()) {
      const bvhost::Description* desc = DrawnDescription(*tag);
      if (!desc) continue;
      for (const auto& e : desc->elements()) {
        if (!e->info.hasCycle) continue;
        const auto entries = desc->Cycle(e->info.id);
        if (Blank(entries)) continue;
        for (const auto& entry : entries)
          if (const auto frame = TrailingFrame(entry.second)) marks.listed[op->handleId()].push_back(*frame);
      }
      for (const Object* follower : Followers(*tag)) {
        auto& followers = marks.followers[op->handleId()];
        if (follower != op && std::find(followers.begin(), followers.end(), follower->handleId()) == followers.end())
          followers.push_back(follower->handleId());
      }
    }
  AddRepeating(doc, marks);
  return marks;
}

std::vector<Object*> Session::Followers(const Tag& tag) const {
  std::vector<Object*> out;
  const bvhost::DescriptionResource* res = host_.registrations().FindDescription(tag.type());
  if (!res) return out;
  for (const DescElement& e : res->elements) {
    if (e.kind != "IN_EXCLUDE") continue;
    const bvhost::InExcludeList* list = tag.data().GetInExclude(e.id);
    if (!list) continue;
    for (int32_t i = 0; i < list->count(); ++i)
      if (Object* op = list->Resolve(i, tag.document()))
        if (std::find(out.begin(), out.end(), op) == out.end()) out.push_back(op);
  }
  return out;
}

std::vector<std::string> Session::OrphanWarnings(const std::vector<Tag*>& going, bool withObject) const {
  // Whoever still follows a tag that stays, or plays keys of its own, is
  // switched still; the others keep what the tag last gave them.
  auto stays = [&](const Tag* t) { return std::find(going.begin(), going.end(), t) == going.end(); };
  std::vector<std::string> warnings;
  for (Tag* tag : going) {
    if (!tag->object()) continue;
    std::vector<Object*> left;
    for (Object* op : Followers(*tag)) {
      if (op == tag->object() || HasVisibilityTrack(*op)) continue;
      const auto own = op->tags();
      if (std::any_of(own.begin(), own.end(), stays)) continue;  // its own tag switches it
      bool followsAnother = false;
      for (const Object* other : Current().objects())
        for (const Tag* t : other->tags())
          if (stays(t) && !(withObject && other == tag->object())) {
            const auto theirs = Followers(*t);
            followsAnother = followsAnother || std::find(theirs.begin(), theirs.end(), op) != theirs.end();
          }
      if (!followsAnother) left.push_back(op);
    }
    if (left.empty()) continue;
    const bool one = left.size() == 1;
    const std::string owner = bvhost::Printable(tag->object()->name());
    std::string text = NameList(left) + " followed " + (withObject ? "the tag on " + owner : "this tag") +
                       (one ? " and now keeps the visibility it shows: it has no keys of its own"
                            : " and now keep the visibility they show: they have no keys of their own");
    if (!withObject)
      text += std::string(" (a tag left on ") + owner + ", even with an empty list, keeps " + (one ? "it" : "them") +
              " following " + owner + ")";
    warnings.push_back(text);
  }
  return warnings;
}

void Session::Play(int32_t from, int32_t to, const std::function<void(Document&)>& each) {
  Document& doc = Current();
  const int32_t step = to < from ? -1 : 1;
  for (int32_t f = from;; f += step) {
    // Ctrl-C stops between frames: the document stands at the last one played.
    if (bvhost::InterruptRequested()) {
      const std::string range = std::to_string(from) + ".." + std::to_string(to);
      if (f == from) throw ScriptError("interrupted: no frame of " + range + " was played");
      lastPlayed_[doc.handleId()] = {std::min(from, f - step), std::max(from, f - step)};
      throw ScriptError("interrupted: frames " + std::to_string(from) + ".." + std::to_string(f - step) + " of " +
                        range + " were played");
    }
    doc.SetFrame(f);
    Evaluate();
    FlushConsole();
    if (each) each(doc);
    if (f == to) break;
  }
  auto& played = lastPlayed_[doc.handleId()];
  played = {std::min(from, to), std::max(from, to)};
}

// ---- commands ----------------------------------------------------------------------

void Session::DoDocument(const Args& a) {
  const std::optional<int32_t> fps = ParseInt32(a[0]);
  if (!fps || *fps <= 0) {
    const bool fraction = !fps && ParseReal(a[0]) && a[0].find('.') != std::string::npos;
    throw ScriptError("bad frame rate '" + a[0] + "': expected a whole number of frames a second above 0, such as " +
                      "24, 25 or 30" + (fraction ? " (the host has no fractional rates)" : ""));
  }
  current_ = host_.NewDocument(*fps).handleId();
}

void Session::DoUse(const Args& a) {
  const int32_t n = ExpectInt32(a[0], "<n>");
  const auto docs = host_.documents();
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
    if (!doc.SetFrameRange(first, last))
      throw ScriptError("bad range " + a[0] + ".." + a[1] + ": the last frame comes before the first (expected 'range " +
                        a[1] + " " + a[0] + "'?)");
    return;
  }
  const int64_t frames = static_cast<int64_t>(doc.lastFrame()) - doc.firstFrame() + 1;
  out_ << "range " << doc.firstFrame() << ".." << doc.lastFrame() << " (" << frames
       << (frames == 1 ? " frame" : " frames") << " at " << doc.fps() << " fps)\n";
}

int32_t Session::RepeatPeriod(const Tag& tag) const {
  const bvhost::DescriptionResource* res = host_.registrations().FindDescription(tag.type());
  if (!res) return 0;
  for (const DescElement& e : res->elements)
    if (e.symbol == "BLINKVANE_REPEAT" && e.kind == "LONG") return tag.data().GetInt32(e.id, 0);
  return 0;
}

// As the tag plays it: a period repeats the list only when it exceeds the
// list's span (last listed frame - first).
void Session::AddRepeating(Document& doc, Marks& marks) {
  for (Object* op : doc.objects())
    for (Tag* tag : op->tags()) {
      const int32_t period = RepeatPeriod(*tag);
      if (period <= 0) continue;
      const bvhost::Description* desc = DrawnDescription(*tag);
      if (!desc) continue;
      Repeating r;
      r.period = period;
      for (const auto& e : desc->elements()) {
        if (!e->info.hasCycle) continue;
        const auto entries = desc->Cycle(e->info.id);
        if (Blank(entries)) continue;
        for (const auto& entry : entries)
          if (const auto frame = TrailingFrame(entry.second)) r.frames.push_back(*frame);
      }
      if (r.frames.empty()) continue;
      const auto span = std::minmax_element(r.frames.begin(), r.frames.end());
      if (period > static_cast<int64_t>(*span.second) - *span.first) marks.repeating[op->handleId()].push_back(r);
    }
}

Marks Session::TimelineMarks(Document& doc) {
  for (Object* op : doc.objects())
    for (Tag* tag : op->tags())
      if (RepeatPeriod(*tag) > 0) return ListedFrames(doc);
  return {};
}

void Session::DoObject(const Args& a) {
  Document& doc = Current();
  // Sorted views of the names, a few bytes each: a line may name millions,
  // and each is checked against the document once, not against each other.
  std::vector<std::string_view> sorted(a.begin(), a.end());
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : a) {
    if (bvhost::CheckObjectName(name) != bvhost::NameProblem::kNone) CheckNewName(name);
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(name));
    if (at + 1 != sorted.end() && at[1] == name) throw ScriptError("'" + name + "' is named twice: names are unique");
  }
  for (const Object* op : doc.objects())
    if (std::binary_search(sorted.begin(), sorted.end(), std::string_view(op->name()))) CheckNewName(op->name());
  for (const std::string& name : a) doc.AddObject(name);
}

void Session::DoDelete(const Args& a) {
  Object& op = FindObject(a[0]);
  const std::vector<std::string> warnings = OrphanWarnings(op.tags(), true);
  history_.Forget(op.handleId());
  host_.Delete(op);
  for (const std::string& w : warnings) Warn(w);
}

void Session::DoTag(const Args& a) {
  Object& op = FindObject(a[0]);
  const bvhost::TagType* type = host_.FindTagType(kBlinkvaneC);
  if (!type) {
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
  for (const std::string& w : warnings) Warn(w);
}

void Session::DoDuplicate(const Args& a) {
  Tag& source = FindTag(a[0]);
  Object& dest = FindObject(a[1]);
  const bvhost::DuplicateResult result = host_.DuplicateTag(source, dest);
  if (!result.tag) throw ScriptError("the host could not duplicate the tag: " + result.error);
  if (!result.copied) Warn("the plug-in's copy reported failure (" + result.error + ")");
}

void Session::DoKeep(const Args& a) {
  Object& op = FindObject(a[0]);
  const int32_t type = ExpectInt32(a[1], "the tag type");
  if (host_.FindTagType(type))
    throw ScriptError("tag type " + a[1] + " is registered, so its tags are not kept but run: use 'tag'");
  std::vector<int32_t> values;
  for (size_t i = 2; i < a.size(); ++i) values.push_back(ExpectInt32(a[i], "a value of the record"));
  op.KeepForeignTag(bvhost::KeptTag(type, values));
}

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
    const int32_t v = ExpectInt32(value, e.symbol);
    data.SetInt32(e.id, v);
    if (shown) {
      const auto entries = shown->Cycle(e.id);
      const std::string see = "; 'show tag " + Quote(a[0]) + "' lists them";
      if (Blank(entries))
        Warn(e.symbol + " lists nothing: the list is empty, so there is no entry to act on");
      else if (!entries.count(v))
        Warn(e.symbol + " has no entry " + value + " (it has " + EntryKeys(entries) + see +
             "): a button acting on the selected entry will do nothing");
    }
  } else if (e.kind == "REAL") {
    const auto v = ParseReal(value);
    if (!v) throw ScriptError("bad number '" + value + "' for " + e.symbol + ": expected a decimal number");
    data.SetReal(e.id, *v);
  } else {
    data.SetString(e.id, value);
  }
}

void Session::DoLink(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const bvhost::DescriptionResource* res = host_.registrations().FindDescription(tag.type());
  const DescElement* list = nullptr;
  if (res)
    for (const DescElement& e : res->elements)
      if (e.kind == "IN_EXCLUDE" && !list) list = &e;
  if (!list) throw ScriptError("tag type '" + tag.tagType().name + "' has no object list to link to");
  std::vector<Object*> objects;
  std::map<std::string, int> named;
  std::vector<std::string> order;
  for (size_t i = 1; i < a.size(); ++i) {
    objects.push_back(&FindObject(a[i]));
    if (named[a[i]]++ == 0) order.push_back(a[i]);
  }
  bvhost::InExcludeList& entries = tag.data().SetInExclude(list->id);
  for (Object* op : objects) entries.Append(op);
  for (const std::string& name : order)
    if (named[name] > 1)
      Warn("'" + name + "' is named " + std::to_string(named[name]) + " times: the list holds it " +
           std::to_string(named[name]) + " times (it follows the tag all the same)");
}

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
  const bool known = drawn && !tag.descriptionDirty() && tag.lastDescriptionResult() != 0;
  if (known) {
    for (const auto& element : drawn->elements())
      if (element->info.hasCycle)
        before.push_back({element->info.id, element->info.symbol, drawn->Cycle(element->info.id),
                          tag.data().GetInt32(element->info.id, 0)});
  } else if (const bvhost::DescriptionResource* res = host_.registrations().FindDescription(tag.type())) {
    for (const DescElement& element : res->elements)
      if (element.hasCycle) before.push_back({element.id, element.symbol, {}, tag.data().GetInt32(element.id, 0)});
  }
  const uint64_t changes = tag.descriptionChanges();
  const size_t console = host_.console().lines().size();
  const int questions = questionsAsked_;
  host_.PressButton(tag, e.id);
  FlushConsole();
  if (host_.console().lines().size() != console || questionsAsked_ != questions) return;
  if (!known && tag.descriptionChanges() != changes) return;
  const bvhost::Description* after = DrawnDescription(tag);
  if (!after) return;
  for (DropDown& d : before) {
    if (!known)
      d.entries = after->Cycle(d.id);  // unmarked, so unchanged
    else if (after->Cycle(d.id) != d.entries)
      return;
  }
  for (const DropDown& d : before) {
    const int32_t selected = d.selected;
    if (Blank(d.entries))
      Warn(a[1] + " did nothing: " + d.symbol + " is empty");
    else if (!d.entries.count(selected))
      Warn(a[1] + " did nothing: " + d.symbol + " selects entry " + std::to_string(selected) +
           ", which it does not have (its entries are " + EntryKeys(d.entries) + ")");
  }
}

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
    const size_t dash = word.find('-', 1);
    if (dash == std::string::npos) {
      const auto frame = ParseInt32(word);
      if (!frame) throw ScriptError(expected);
      spans.push_back({*frame, *frame, 1});
    } else {
      const size_t slash = word.find('/', dash);
      const auto first = ParseInt32(word.substr(0, dash));
      const auto last =
          ParseInt32(word.substr(dash + 1, slash == std::string::npos ? std::string::npos : slash - dash - 1));
      const auto step = slash == std::string::npos ? std::optional<int32_t>(1) : ParseInt32(word.substr(slash + 1));
      if (!first || !last || !step) throw ScriptError(expected);
      if (*first > *last)
        throw ScriptError("bad range '" + Shown(word) + "': expected <first> no later than <last>, as in " +
                          std::to_string(*last) + "-" + std::to_string(*first));
      if (*step < 1) throw ScriptError("bad step in '" + Shown(word) + "': expected a step of 1 or more frames");
      spans.push_back({*first, *last, *step});
    }
    count += (static_cast<int64_t>(spans.back().last) - spans.back().first) / spans.back().step + 1;
    if (count > kMaxPlayFrames)
      throw ScriptError("the line names more than " + std::to_string(kMaxPlayFrames) + " frames (by '" + Shown(word) +
                        "'): expected at most " + std::to_string(kMaxPlayFrames) + " a line");
  }
  std::vector<int32_t> frames;
  frames.reserve(static_cast<size_t>(count));
  for (const Span& span : spans)
    for (int64_t f = span.first; f <= span.last; f += span.step) frames.push_back(static_cast<int32_t>(f));
  return frames;
}

void Session::DoFrames(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const DescElement& frame = FindElement(tag, "BLINKVANE_FRAME", false);
  const DescElement& add = FindElement(tag, "BLINKVANE_ADD_FRAME", true);
  const std::vector<int32_t> frames = FrameWords(a, 1);
  // As a user enters them: the frame typed, the button pressed.
  for (const int32_t f : frames) {
    tag.data().SetInt32(frame.id, f);
    host_.PressButton(tag, add.id);
    FlushConsole();
  }
}

void Session::DoUnframe(const Args& a) {
  Tag& tag = FindTag(a[0]);
  const DescElement& list = FindElement(tag, "BLINKVANE_FRAME_LIST", false);
  const DescElement& remove = FindElement(tag, "BLINKVANE_REMOVE_FRAME", true);
  const std::vector<int32_t> frames = FrameWords(a, 1);
  // The entries as the attribute manager shows them, each frame's keys in
  // order (a frame may be listed twice).
  auto entriesOf = [&] {
    std::map<int32_t, std::vector<int32_t>> keys;
    const bvhost::Description* shown = DrawnDescription(tag);
    if (!shown) throw ScriptError("the tag gave no description, so its frame list cannot be shown");
    const auto entries = shown->Cycle(list.id);
    if (!Blank(entries))
      for (const auto& e : entries)
        if (const auto f = TrailingFrame(e.second)) keys[*f].push_back(e.first);
    return keys;
  };
  std::map<int32_t, std::vector<int32_t>> keys = entriesOf();
  std::map<int32_t, size_t> named;
  for (const int32_t f : frames) ++named[f];
  for (const auto& n : named) {
    const auto it = keys.find(n.first);
    const size_t listed = it == keys.end() ? 0 : it->second.size();
    if (listed >= n.second) continue;
    std::vector<std::string> shown;
    for (const auto& k : keys) {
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
  for (const auto& n : named)
    for (size_t i = 0; i < n.second; ++i) picked.push_back(keys[n.first][i]);
  std::sort(picked.rbegin(), picked.rend());
  for (const int32_t key : picked) {
    tag.data().SetInt32(list.id, key);
    host_.PressButton(tag, remove.id);
    FlushConsole();
  }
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

void Session::DoAnswer(const Args& a) { answers_.push_back(bvhost::ParseAnswer(a[0])); }

void Session::DoTime(const Args& a) {
  Document& doc = Current();
  const bvhost::ScriptTime t = bvhost::ParseTime(a[0]);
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
  const auto range = RangeArgs(a, 0);
  const Format format = a.size() > 2 ? ExpectFormat(a[2]) : Format::kText;
  if (format == Format::kText) {
    Play(range.first, range.second);
    ShowTimeline(out_, doc, history_, std::min(range.first, range.second), std::max(range.first, range.second),
                 TimelineLook(), TimelineMarks(doc));
    return;
  }
  // Rows as the frames are played, so that a long range keeps nothing.
  const Recording recording(*this);
  RecordWriter rows(
      out_, format, {"frame", "object", "editor", "render"},
      {{"from", Field::Number(range.first)}, {"to", Field::Number(range.second)}, {"fps", Field::Number(doc.fps())}});
  Play(range.first, range.second, [&](Document& d) {
    const Field frame = Field::Number(d.currentFrame());
    for (const Object* op : d.objects())
      rows.Row({frame, Field::Text(bvhost::Printable(op->name())), Field::Text(VisibilityWord(op->editorVisibility())),
                Field::Text(VisibilityWord(op->renderVisibility()))});
  });
  rows.End();
}

void Session::ShowTag(Tag& tag) {
  // The attribute manager draws what the host built last, and has the tag
  // build it again when it changed, was never built or failed last time.
  const bvhost::Description* shown = host_.ShowDescription(tag);
  FlushConsole();
  std::string title =
      tag.tagType().name + " on " + (tag.object() ? bvhost::Printable(tag.object()->name()) : "nothing");
  if (tag.object() && tag.object()->tags().size() > 1) title += "#" + std::to_string(tag.object()->IndexOf(&tag) + 1);
  out_ << title << "\n";
  ShowAttributes(out_, tag, shown);
}

void Session::DoShow(const Args& a) {
  Document& doc = Current();
  const std::string what = a.empty() ? "objects" : a[0];
  auto noMore = [&](size_t n) {
    if (a.size() > n) throw ScriptError("too many words for 'show " + what + "'");
  };
  auto everyTag = [&] {
    for (Object* op : doc.objects())
      for (Tag* tag : op->tags()) ShowTag(*tag);
  };
  auto everyTrack = [&] {
    for (Object* op : doc.objects())
      if (!op->tracks().empty()) ShowTracks(out_, *op, doc.fps());
  };
  if (what == "objects") {
    noMore(1);
    ShowObjects(out_, doc);
  } else if (what == "tag" || what == "tags") {
    noMore(2);
    if (a.size() == 2) {
      ShowTag(FindTag(a[1]));
    } else {
      bool any = false;
      for (Object* op : doc.objects()) any = any || !op->tags().empty();
      if (!any) throw ScriptError("no object carries a tag: put one on with 'tag <object>'");
      everyTag();
    }
  } else if (what == "tracks") {
    noMore(2);
    if (a.size() == 2) {
      ShowTracks(out_, FindObject(a[1]), doc.fps());
    } else {
      bool any = false;
      for (Object* op : doc.objects()) any = any || !op->tracks().empty();
      if (!any) out_ << "(no object has tracks)\n";
      everyTrack();
    }
  } else if (what == "console") {
    noMore(1);
    for (const std::string& line : host_.console().lines()) out_ << "  " << bvhost::Printable(line) << "\n";
  } else if (what == "timeline") {
    // Nothing to draw is no mistake: the view says so.
    if (a.size() == 1 && !history_.Range(doc)) {
      out_ << "timeline: no frame evaluated yet (play a range with 'play' or 'timeline')\n";
      return;
    }
    const auto range = ShownRange(a, 1);
    ShowTimeline(out_, doc, history_, range.first, range.second, TimelineLook(), TimelineMarks(doc));
  } else if (what == "documents") {
    noMore(1);
    const auto docs = host_.documents();
    for (size_t i = 0; i < docs.size(); ++i)
      out_ << (docs[i] == &doc ? "* " : "  ") << i + 1 << "  " << docs[i]->fps() << " fps, frame "
           << docs[i]->currentFrame() << ", " << docs[i]->objects().size()
           << (docs[i]->objects().size() == 1 ? " object" : " objects") << ", range " << docs[i]->firstFrame()
           << ".." << docs[i]->lastFrame() << "\n";
  } else if (what == "builds") {
    noMore(1);
    for (Object* op : doc.objects())
      for (Tag* tag : op->tags()) {
        std::string name = bvhost::Printable(op->name());
        if (op->tags().size() > 1) name += "#" + std::to_string(op->IndexOf(tag) + 1);
        const uint64_t builds = tag->descriptionBuilds();
        out_ << "  " << name << "  " << builds << (builds == 1 ? " build\n" : " builds\n");
      }
  } else if (what == "all") {
    noMore(1);
    ShowObjects(out_, doc);
    everyTag();
    everyTrack();
  } else {
    const std::vector<std::string> views = {"objects",  "tag",       "tracks", "console",
                                            "timeline", "documents", "builds", "all"};
    throw ScriptError("unknown view '" + Shown(what) + "'" + DidYouMean(what, views) + ": expected one of " +
                      Join(views, ", "));
  }
}

void Session::DoSvg(const Args& a) {
  Document& doc = Current();
  const auto range = ShownRange(a, 1);
  CheckFolderOf(a[0], "write");
  // As save does: a file is overwritten only when it is of the kind written.
  const std::string over = "will not write the picture over '" + a[0] + "': ";
  switch (KindOf(std::filesystem::u8path(a[0]))) {
    case FileKind::kFolder: throw ScriptError("could not write '" + a[0] + "': it is a folder");
    case FileKind::kScript: throw ScriptError(over + "it is a scene script");
    case FileKind::kScene: throw ScriptError(over + "it is a scene file");
    case FileKind::kEmpty:
    case FileKind::kOther: throw ScriptError(over + "it is not an SVG picture, and svg overwrites only those");
    default: break;
  }
  const SvgPicture svg = TimelineSvg(doc, history_, range.first, range.second, ListedFrames(doc));
  std::string why;
  bvhost::FileWriteOptions options;
  options.spaceLeft = host_.faults().SpaceLeft();
  if (!bvhost::WriteFileWhole(std::filesystem::u8path(a[0]), svg.text, &why, options))
    throw ScriptError("could not write '" + a[0] + "': " + why + " (no file was changed)");
  if (style_.quiet) return;
  out_ << "wrote the timeline " << range.first << ".." << range.second << " to " << a[0] << " (" << svg.width << " by "
       << svg.height << " pixels)\n";
}

void Session::DoSave(const Args& a) {
  Document& doc = Current();
  const std::filesystem::path given = std::filesystem::u8path(a[0]);
  if (KindOf(given) == FileKind::kFolder) throw ScriptError("could not save '" + a[0] + "': it is a folder");
  if (given.filename().empty())
    throw ScriptError("could not save '" + a[0] + "': expected the name of a file, not of a folder");
  // A name without an extension is given the scene files' one.
  const std::string name = given.has_extension() ? a[0] : a[0] + bvhost::kSceneExtension;
  const std::filesystem::path file = std::filesystem::u8path(name);
  CheckFolderOf(name, "save");
  const std::string instead = SceneName(name) != name ? " (save it as " + Quote(SceneName(name)) + ")" : "";
  switch (KindOf(file)) {
    case FileKind::kFolder: throw ScriptError("could not save '" + name + "': it is a folder");
    case FileKind::kScript:
      throw ScriptError("will not save over '" + name + "': it is a scene script, not a scene file" + instead);
    case FileKind::kEmpty:
    case FileKind::kSvg:
    case FileKind::kOther:
      throw ScriptError("will not save over '" + name + "': it is not a scene file, and save overwrites only those" +
                        instead);
    case FileKind::kMissing:
      if (file.extension() == ".bvs")
        Warn("'" + name + "' is named as a scene script: scene files are named *" + bvhost::kSceneExtension);
      break;
    default: break;
  }
  const bvhost::SceneSaveResult saved = SaveScene(host_, file, doc);
  FlushConsole();
  if (!saved.ok) throw ScriptError("could not save '" + name + "': " + saved.error + " (no file was changed)");
  if (!style_.quiet) out_ << "saved " << name << "\n";
}

void Session::DoLoad(const Args& a) {
  const std::filesystem::path file = std::filesystem::u8path(a[0]);
  switch (KindOf(file)) {
    case FileKind::kMissing: throw ScriptError("no scene file '" + a[0] + "': check the name and folder");
    case FileKind::kFolder: throw ScriptError("'" + a[0] + "' is a folder, not a scene file");
    case FileKind::kNotRegular: throw ScriptError("'" + a[0] + "' is not a regular file, so no scene file");
    case FileKind::kEmpty: throw ScriptError("'" + a[0] + "' is empty, so no scene file");
    case FileKind::kScript:
      throw ScriptError("'" + a[0] + "' is a scene script, not a scene file: play it with 'blinkvane-host --echo " +
                        Quote(a[0]) + "' (load opens what save writes, *" + bvhost::kSceneExtension + ")");
    case FileKind::kSvg:
    case FileKind::kOther:
      throw ScriptError("'" + a[0] + "' is not a scene file: it does not start as the files save writes do");
    case FileKind::kScene: break;
  }
  bvhost::SceneLoadResult loaded = LoadScene(host_, file);
  FlushConsole();
  if (!loaded.ok) throw ScriptError("cannot load '" + a[0] + "': " + loaded.error);
  if (loaded.damaged || loaded.documents.empty()) {
    // Half a scene is no scene: nothing of the file stays open.
    for (Document* doc : loaded.documents) host_.CloseDocument(*doc);
    if (loaded.documents.empty()) throw ScriptError("'" + a[0] + "' holds no document");
    std::vector<std::string> problems;
    for (std::string p : loaded.problems) {
      const std::string prefix = "damaged scene: ";
      problems.push_back(p.rfind(prefix, 0) == 0 ? p.substr(prefix.size()) : p);
    }
    throw ScriptError("cannot load '" + a[0] + "': the scene is damaged: " + Join(problems, "; "));
  }
  for (const std::string& p : loaded.problems) Warn(p);
  current_ = loaded.documents.front()->handleId();
  Document& doc = Current();
  if (style_.quiet) return;
  out_ << "loaded " << a[0] << ": " << doc.objects().size() << (doc.objects().size() == 1 ? " object" : " objects")
       << " at " << doc.fps() << " fps, frame " << doc.currentFrame() << "\n";
}

void Session::DoAnimation(const Args& a) {
  const std::optional<bool> on = bvhost::ParseOnOff(a[0]);
  if (!on) throw ScriptError("bad setting '" + a[0] + "': expected 'animation on' or 'animation off'");
  host_.SetPlaysAnimation(*on);
}

void Session::DoFault(const Args& a) {
  const bvhost::FaultSwitch& fault = bvhost::FindFaultSwitch(a[0]);
  const std::optional<bool> on = bvhost::ParseOnOff(a[1]);
  if (!on) throw ScriptError("bad setting '" + a[1] + "': expected on or off");
  host_.faults().*fault.flag = *on;
}

void Session::DoSay(const Args& a) { out_ << Join(a, " ") << "\n"; }

void Session::DoHelp(const Args& a) { out_ << bvhost::CommandHelp(a.empty() ? "" : a[0]); }

void Session::DoQuit(const Args&) { quit_ = true; }

}  // namespace bvtool
