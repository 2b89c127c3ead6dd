/*
 * Carries out scene-script lines on a host and holds what the command methods share: lookups of
 * documents, objects, tags and parameters, range checks, evaluation and playing. Run checks a
 * line, calls the command's method through the table, redraws when the command asks for it and
 * then prints new console lines. Lookups throw ScriptError with a message that names what would
 * have been accepted, so commands do them before changing anything. Documents are kept by id and
 * console output by a count of lines already seen, and the host's questions come back into the
 * session through AnswerQuestion.
 */
#include "tool/session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "base/interrupt.h"
#include "base/printable.h"
#include "base/scene_rules.h"
#include "boundary/host.h"
#include "scene/description.h"
#include "tool/session_words.h"
#include "tool/terminal.h"

namespace bvtool {

using bvhost::DescElement;
using bvhost::Document;
using bvhost::ExpectInt32;
using bvhost::Host;
using bvhost::Object;
using bvhost::Quote;
using bvhost::ScriptError;
using bvhost::Shown;
using bvhost::Tag;
using Args = std::vector<std::string>;

namespace {

// The last two digits decide first, as 11 to 13 take "th" whatever their last digit: 112 gives
// "112th", while 22 gives "22nd".
std::string Ordinal(int32_t n) {
  const int32_t tens = n % 100;
  const char* suffix = (tens >= 11 && tens <= 13) ? "th"
                       : n % 10 == 1              ? "st"
                       : n % 10 == 2              ? "nd"
                       : n % 10 == 3              ? "rd"
                                                  : "th";
  return std::to_string(n) + suffix;
}

}  // namespace

Format ExpectFormat(const std::string& word) {
  if (const auto format = ParseFormat(word)) return *format;
  throw ScriptError("unknown format '" + Shown(word) + "'" + DidYouMean(word, {"text", "csv", "json"}) +
                    ": expected text, csv or json");
}

Session::Session(Host& host, std::ostream& out) : host_(host), out_(out) {
  // The callback holds `this`, so the destructor has to take it out again before the session is
  // gone: the host outlives the session and could still ask.
  host_.questions().SetAsker([this](const std::string& question) { return AnswerQuestion(question); });
  // A host opens with a new document, at its own default rate.
  const Document& doc = host_.NewDocument();
  current_ = startDocument_ = doc.handleId();
}

Session::~Session() { host_.questions().SetAsker(nullptr); }

// The command's own word is taken off, so a[0] in a Do method is the first argument. An empty line
// does nothing, not even a redraw.
void Session::Run(Args words) {
  if (words.empty()) return;
  const bvhost::ScriptCommand& command = bvhost::CheckCommand(words);
  Args args = std::move(words);
  args.erase(args.begin());
  try {
    (this->*(command.run))(args);
  } catch (...) {
    // A command refused half way may have changed the scene all the same.
    if (command.redraws) {
      // A second failure while redrawing is dropped, so that the caller gets the command's own
      // error from the `throw` below.
      try {
        Redraw();
      } catch (...) {
      }
    }
    FlushConsole();
    throw;
  }
  if (command.redraws) Redraw();
  FlushConsole();
}

// Prints from consoleSeen_ on and moves it forward, so a line is shown once however often this is
// called. The other stream is used only when rows are being written, a stream was set aside and
// there is something new. out_ is flushed first, so that rows and console lines keep their order
// when both end up on one terminal.
void Session::FlushConsole() {
  const auto& lines = host_.console().lines();
  // A line among CSV or JSON rows would break them.
  std::ostream& to = rowsOut_ && aside_ && consoleSeen_ < lines.size() ? *aside_ : out_;
  out_.flush();
  // With consoleOnce_ set, insert tells whether the text is new to the set, and a repeated line is
  // passed over but still counted as seen.
  for (; consoleSeen_ < lines.size(); ++consoleSeen_)
    if (!consoleOnce_ || consoleOnce_->insert(lines[consoleSeen_]).second)
      to << "console: " << bvhost::Printable(lines[consoleSeen_]) << "\n";
  to.flush();
}

void Session::SkipConsole() { consoleSeen_ = host_.console().lines().size(); }

// A queued answer is used first, then the prompt, and failing both the answer is no. The count
// goes up before anything can fail, since DoPress compares it to learn whether a press asked
// something. Console lines are flushed first, so that what the plug-in printed before asking
// stands above the question.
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
    // Only kYes counts as yes. A cancelled prompt and the end of input both answer no, and the
    // printed line says which it was.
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
  // The id is looked up anew on each call, so a document that has been closed since leads to the
  // error below and not to a stale pointer.
  for (Document* doc : host_.documents())
    if (doc->handleId() == current_) return *doc;
  throw ScriptError("no document open: start one with 'document <fps>' or open one with 'load <file>'");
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

// The callback lets ParseTagRef ask whether the whole text is an object's name. Tags count from 1,
// so "Cube#2" takes tags[1], and the code counts on the parser for an index of at least 1.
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

// Tries an exact symbol of the fitting kind, then a single match by label or by symbol in any case
// of letters. Failing these, it throws: first for a known name of the wrong kind, pointing to the
// command that suits it, then for an unknown name, with the closest suggestion.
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
  // A parameter is also named as the attribute manager labels it ("Repeat
  // Every"), or in any case of letters ("blinkvane_repeat"), when that names
  // exactly one.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string folded = lower(symbol);
  std::string named = symbol;
  if (!found) {
    // Counts different symbols, not elements: one that repeats the symbol just matched is not
    // counted again. Two symbols sharing a label make a count of 2, and the name is then refused
    // as ambiguous instead of picking one.
    const DescElement* alike = nullptr;
    size_t count = 0;
    for (const DescElement& e : res->elements)
      if (!e.symbol.empty() && (lower(e.symbol) == folded || (!e.label.empty() && lower(e.label) == folded)) &&
          (!alike || alike->symbol != e.symbol)) {
        alike = &e;
        ++count;
      }
    if (count == 1) {
      // Kept even when the kind does not fit, so that the errors below can speak of the real
      // symbol: a button's label given to `set` gets the advice to use `press`.
      named = alike->symbol;
      const bool fits = buttons ? alike->kind == "BUTTON" : Settable(alike->kind);
      if (fits) return *alike;
    }
  }
  if (found) return *found;
  for (const DescElement& e : res->elements) {
    if (e.symbol != named) continue;
    if (e.kind == "BUTTON") throw ScriptError(named + " is a button: use 'press <object> " + named + "'");
    if (e.kind == "IN_EXCLUDE") throw ScriptError(named + " is an object list: use 'link <object> [<name> ...]'");
    if (e.kind == "GROUP") throw ScriptError(named + " is a group of the layout and holds no value");
    if (!buttons) throw ScriptError(named + " (" + e.kind + ") cannot be set here");
    throw ScriptError(named + " is not a button: use 'set <object> " + named + " <value>'");
  }
  // The closest of the names and the labels, offered by its name.
  std::vector<std::string> close = wanted;
  for (const DescElement& e : res->elements)
    if (!e.label.empty() && std::find(wanted.begin(), wanted.end(), e.symbol) != wanted.end()) close.push_back(e.label);
  std::string suggestion = bvhost::Closest(symbol, close);
  // The closest match may be a label, which is replaced by the symbol to type, with the label
  // after it in brackets. This text already holds the symbol's closing quote.
  for (const DescElement& e : res->elements)
    if (!suggestion.empty() && e.label == suggestion &&
        std::find(wanted.begin(), wanted.end(), e.symbol) != wanted.end())
      suggestion = e.symbol + "' (\"" + e.label + "\")";
  // A suggestion that ends in ')' closed its quote above, so only "?)" follows it: 'SYMBOL'
  // ("Label")?). A plain symbol still needs the quote.
  const std::string mean = suggestion.empty()         ? ""
                           : suggestion.back() == ')' ? " (did you mean '" + suggestion + "?)"
                                                      : " (did you mean '" + suggestion + "'?)";
  throw ScriptError("unknown " + std::string(buttons ? "button" : "parameter") + " '" + Shown(symbol) + "' of " +
                    tag.tagType().name + mean + ": expected one of " + Join(wanted, ", "));
}

// The form of the name is checked before the document is, so a bad name is reported as such even
// when no document is open.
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
  // Widened to 64 bits before subtracting, as the distance between two int32 values may not fit in
  // one. Both ends count: 10..1 has 10 frames. The order given is kept, so that a command can play
  // backwards.
  const int64_t frames = std::abs(static_cast<int64_t>(to) - from) + 1;
  if (frames > kMaxPlayFrames)
    throw ScriptError("the range " + args[at] + ".." + args[at + 1] + " has " + std::to_string(frames) +
                      " frames: expected at most " + std::to_string(kMaxPlayFrames));
  return {from, to};
}

std::pair<int32_t, int32_t> Session::RangeOrDocument(const Args& args, size_t at) const {
  // Fewer than two words from `at` on means the document's own range, which has to keep to the
  // same limit.
  if (args.size() >= at + 2) return RangeArgs(args, at);
  const Document& doc = Current();
  const int64_t frames = static_cast<int64_t>(doc.lastFrame()) - doc.firstFrame() + 1;
  if (frames > kMaxPlayFrames)
    throw ScriptError("the document's range " + std::to_string(doc.firstFrame()) + ".." +
                      std::to_string(doc.lastFrame()) + " has " + std::to_string(frames) +
                      " frames: expected at most " + std::to_string(kMaxPlayFrames) + " (name a range)");
  return {doc.firstFrame(), doc.lastFrame()};
}

// The range a view shows: given, else the last one played, else the
// document's.
std::pair<int32_t, int32_t> Session::ShownRange(const Args& args, size_t at) const {
  Document& doc = Current();
  if (args.size() == at + 2) {
    auto range = RangeArgs(args, at);
    // A view has no direction, so a range given backwards is turned round here, unlike in
    // RangeArgs.
    if (range.first > range.second) std::swap(range.first, range.second);
    return range;
  }
  if (args.size() != at) throw ScriptError("expected both <from> and <to>, or neither");
  const auto played = lastPlayed_.find(doc.handleId());
  if (played != lastPlayed_.end()) return played->second;
  // Starting past the last word leaves no words to read, which forces the document's range along
  // with its check of the frame count.
  return RangeOrDocument(args, args.size());
}

// ---- evaluation ------------------------------------------------------------------

void Session::Evaluate() {
  Document& doc = Current();
  // Execute comes before Note, so that the history records the state this evaluation made and not
  // the one before it.
  doc.Execute();  // the animation (unless switched off), then the tags
  history_.Note(doc);
}

void Session::Redraw() {
  // Searches for the document itself instead of calling Current, which would throw: a command that
  // succeeds with no document open must not fail in its redraw.
  if (!redraws_) return;
  for (const Document* doc : host_.documents())
    if (doc->handleId() == current_) return Evaluate();
}

void Session::Warn(const std::string& text) {
  if (warn_) {
    // The sink may write to another stream, so what was printed before the warning is pushed out
    // first.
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
  // Building a description runs plug-in code that may print, and those lines belong ahead of
  // whatever the caller prints next.
  FlushConsole();
  return shown;
}

TagFace Session::Face(Tag& tag) {
  TagFace face = DrawnTag(host_, tag);
  FlushConsole();
  return face;
}

// Plays both ends and either direction. The loop leaves at f == to before stepping, so a range
// that ends at INT32_MAX or INT32_MIN never steps past it. When a frame throws, lastPlayed_ keeps
// its former range.
void Session::Play(int32_t from, int32_t to, const std::function<void(Document&)>& each) {
  Document& doc = Current();
  const int32_t step = to < from ? -1 : 1;
  for (int32_t f = from;; f += step) {
    // Ctrl-C stops between frames: the document stands at the last one played.
    if (bvhost::InterruptRequested()) {
      const std::string range = std::to_string(from) + ".." + std::to_string(to);
      if (f == from) throw ScriptError("interrupted: no frame of " + range + " was played");
      // f has not been played yet, so f - step is the last frame that was. Playing 0..10 and
      // stopping at f = 4 records 0..3; playing 10..0 and stopping at f = 7 records 8..10.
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
  // Stored with the lower frame first whichever way it was played, since ShownRange hands it out
  // as it is.
  auto& played = lastPlayed_[doc.handleId()];
  played = {std::min(from, to), std::max(from, to)};
}

}  // namespace bvtool
