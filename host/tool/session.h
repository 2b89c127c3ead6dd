// A user's session with the host: the scene-script commands, carried out on a
// booted host, one line at a time. A command checks everything it was given
// before it changes anything, so a line that fails leaves the scene as it was.
// After a command that changes the scene the current frame is evaluated, as
// a host redraws its views after every edit (see `redraw`).
//
// The commands live by the help's groups: session_scene.cpp (documents,
// objects, tags), session_edit.cpp (parameters, buttons, frames),
// session_play.cpp (time and playing), farm.cpp, session_views.cpp (show,
// svg), session_files.cpp (save, load), session_switches.cpp (the rest).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "script/command_table.h"
#include "script/script.h"
#include "tool/rows.h"
#include "tool/tag_face.h"
#include "tool/views.h"

namespace bvhost {
class Description;
class Document;
class Host;
class Object;
class Tag;
struct DescElement;
}  // namespace bvhost

namespace bvtool {

// More frames than anyone scrubs by hand; a typo like "play 0 1000000000"
// should not hang the session. The help and the README name it.
constexpr int64_t kMaxPlayFrames = 100000;

// The format a word names (text, csv, json). Throws bvhost::ScriptError.
Format ExpectFormat(const std::string& word);

class Session : public bvhost::CommandRunner {
 public:
  // What a person answered a yes/no question with.
  enum class Reply { kYes, kNo, kCancelled, kEnd };
  using Prompt = std::function<Reply(const std::string& question)>;

  // How the session's output is shown: `colour` for the timeline's strips;
  // `quiet`: no word that a file was saved, written or loaded.
  struct Style {
    bool colour = false;
    bool quiet = false;
  };
  // Where warnings go (without one: the session's output).
  using WarningSink = std::function<void(const std::string& text)>;

  Session(bvhost::Host& host, std::ostream& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Questions no `answer` was queued for go to the prompt (interactive
  // sessions); without one they are answered no.
  void SetPrompt(Prompt prompt) { prompt_ = std::move(prompt); }
  void SetStyle(Style style) { style_ = style; }
  void SetWarningSink(WarningSink sink) { warn_ = std::move(sink); }
  // Where the plug-in's console lines go while rows for a program are
  // written (without one: the session's output, among the rows).
  void SetAside(std::ostream& aside) { aside_ = &aside; }

  // Carries out one line of words (taken, not copied: a line may hold
  // millions). Throws bvhost::ScriptError.
  void Run(std::vector<std::string> words);
  // Prints the console lines that arrived since the last call.
  void FlushConsole();
  // Takes the console lines so far as shown, without printing them.
  void SkipConsole();
  bool quitRequested() const { return quit_; }
  // Whether a `farm` found a frame that differs from playing the scene.
  bool farmDiffered() const { return farmDiffered_; }

  // Words that may follow `before` (the words already typed on the line),
  // where the word typed so far is `typed`: a file's name is completed from
  // its folder.
  std::vector<std::string> Completions(const std::vector<std::string>& before, const std::string& typed = "") const;

 private:
  // While it lives, rows for a program are written and console lines go
  // aside (see SetAside).
  struct RowsAside {
    explicit RowsAside(Session& s) : session(s) { session.rowsOut_ = true; }
    ~RowsAside() { session.rowsOut_ = false; }
    RowsAside(const RowsAside&) = delete;
    RowsAside& operator=(const RowsAside&) = delete;
    Session& session;
  };
  bvhost::Document& Current() const;
  bvhost::Object& FindObject(const std::string& name) const;
  // "Cube" is Cube's first tag, "Cube#2" its second.
  bvhost::Tag& FindTag(const std::string& ref) const;
  const bvhost::DescElement& FindElement(const bvhost::Tag& tag, const std::string& symbol, bool buttons) const;
  void CheckNewName(const std::string& name) const;
  std::pair<int32_t, int32_t> RangeArgs(const std::vector<std::string>& args, size_t at) const;
  // The range a command names from args[at] (two words), else the
  // document's range.
  std::pair<int32_t, int32_t> RangeOrDocument(const std::vector<std::string>& args, size_t at) const;
  // The range a view shows: given, else the last one played, else the
  // document's.
  std::pair<int32_t, int32_t> ShownRange(const std::vector<std::string>& args, size_t at) const;
  // The current document evaluated; what each object shows is kept.
  void Evaluate();
  // What a host's redraw does after an edit: the current frame evaluated,
  // when there is a document and redrawing is on.
  void Redraw();
  // `each`: called after every frame's evaluation.
  void Play(int32_t from, int32_t to, const std::function<void(bvhost::Document&)>& each = {});
  bool AnswerQuestion(const std::string& question);
  // The description the attribute manager shows for the tag: built again
  // when it went stale. Null when the tag gave none.
  const bvhost::Description* DrawnDescription(bvhost::Tag& tag);
  // The tag as drawn (tag_face.h), with the console lines its drawing printed.
  TagFace Face(bvhost::Tag& tag);
  void ShowTag(bvhost::Tag& tag);
  // What the text timeline marks: only where a tag has a period, since
  // finding the frames has every tag build its description.
  Marks TimelineMarks(bvhost::Document& doc);
  void Warn(const std::string& text);
  TimelineStyle TimelineLook() const;
  // The frames each tagged object's tags list, the periods they repeat them
  // with, which objects follow which, and those marks later under a
  // follower that lags.
  Marks ListedFrames(bvhost::Document& doc);
  // What to say of the objects that the tags about to go (with their object,
  // or alone) leave following nothing, with no keys of their own.
  std::vector<std::string> OrphanWarnings(const std::vector<bvhost::Tag*>& going, bool withObject) const;
  // The frames that words such as "12 30-40/5" name, from words[at] on.
  std::vector<int32_t> FrameWords(const Args& words, size_t at) const;
  // What the picture's title calls the document: the scene file it was last
  // saved to or loaded from, else its place among the open documents.
  std::string SceneTitle(const bvhost::Document& doc) const;
  // A `document` or `load` made another document current: the one the
  // session opened with goes, when it is still empty.
  void ReplaceStartDocument();
  // The document of a saved scene file, opened again beside the others (not
  // made current); the caller closes it.
  bvhost::Document& Reopened(const std::filesystem::path& scene);

  void DoDocument(const Args& a) override;
  void DoUse(const Args& a) override;
  void DoRange(const Args& a) override;
  void DoObject(const Args& a) override;
  void DoDelete(const Args& a) override;
  void DoTag(const Args& a) override;
  void DoUntag(const Args& a) override;
  void DoDuplicate(const Args& a) override;
  void DoKeep(const Args& a) override;
  void DoSet(const Args& a) override;
  void DoLink(const Args& a) override;
  void DoPress(const Args& a) override;
  void DoFrames(const Args& a) override;
  void DoUnframe(const Args& a) override;
  void DoAnswer(const Args& a) override;
  void DoTime(const Args& a) override;
  void DoEvaluate(const Args& a) override;
  void DoPlay(const Args& a) override;
  void DoTimeline(const Args& a) override;
  void DoFarm(const Args& a) override;
  void DoShow(const Args& a) override;
  void DoSvg(const Args& a) override;
  void DoSave(const Args& a) override;
  void DoLoad(const Args& a) override;
  void DoAnimation(const Args& a) override;
  void DoRedraw(const Args& a) override;
  void DoFault(const Args& a) override;
  void DoSay(const Args& a) override;
  void DoHelp(const Args& a) override;
  void DoQuit(const Args& a) override;

  bvhost::Host& host_;
  std::ostream& out_;
  std::ostream* aside_ = nullptr;
  bool rowsOut_ = false;  // rows for a program are being written to out_
  bool redraws_ = true;
  uint64_t current_ = 0;  // node id of the current document
  // The document the session opened with; a `document` or `load` replaces
  // it while it holds no object, as a host replaces its untouched new one.
  uint64_t startDocument_ = 0;
  History history_;
  std::map<uint64_t, std::pair<int32_t, int32_t>> lastPlayed_;  // by document
  std::map<uint64_t, std::string> sceneFiles_;                  // by document: saved to or loaded from
  std::deque<bool> answers_;
  Prompt prompt_;
  Style style_;
  WarningSink warn_;
  bool farmDiffered_ = false;
  // While a farm runs: the console lines shown so far, each shown once
  // however many of its copies print it.
  std::set<std::string>* consoleOnce_ = nullptr;
  int questionsAsked_ = 0;
  size_t consoleSeen_ = 0;
  bool quit_ = false;
};

}  // namespace bvtool
