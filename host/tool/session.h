// A user's session with the host: the scene-script commands, carried out on a
// booted host, one line at a time. A command checks everything it was given
// before it changes anything, so a line that fails leaves the scene as it was.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "script/command_table.h"
#include "script/script.h"
#include "tool/records.h"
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
  // While it lives, console lines go aside (see SetAside).
  struct Recording {
    explicit Recording(Session& s) : session(s) { session.recording_ = true; }
    ~Recording() { session.recording_ = false; }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    Session& session;
  };
  bvhost::Document& Current() const;
  bvhost::Object& FindObject(const std::string& name) const;
  // "Cube" is Cube's first tag, "Cube#2" its second.
  bvhost::Tag& FindTag(const std::string& ref) const;
  const bvhost::DescElement& FindElement(const bvhost::Tag& tag, const std::string& symbol, bool buttons) const;
  void CheckNewName(const std::string& name) const;
  std::pair<int32_t, int32_t> RangeArgs(const std::vector<std::string>& args, size_t at) const;
  std::pair<int32_t, int32_t> ShownRange(const std::vector<std::string>& args, size_t at) const;
  // The current document evaluated; what each object shows is recorded.
  void Evaluate();
  // `each`: called after every frame's evaluation.
  void Play(int32_t from, int32_t to, const std::function<void(bvhost::Document&)>& each = {});
  bool AnswerQuestion(const std::string& question);
  // The description the attribute manager shows for the tag: built again
  // when it went stale. Null when the tag gave none.
  const bvhost::Description* DrawnDescription(bvhost::Tag& tag);
  void ShowTag(bvhost::Tag& tag);
  // The tag's Repeat Every as its container holds it (0: none).
  int32_t RepeatPeriod(const bvhost::Tag& tag) const;
  // The tags of the document that repeat their lists, with the frames they
  // list, into `marks`.
  void AddRepeating(bvhost::Document& doc, Marks& marks);
  // What the text timeline marks: only where a tag has a period, since
  // finding the frames has every tag build its description.
  Marks TimelineMarks(bvhost::Document& doc);
  void Warn(const std::string& text);
  TimelineStyle TimelineLook() const;
  // The frames each tagged object's tags list, as their drop-downs name them,
  // and which objects follow which.
  Marks ListedFrames(bvhost::Document& doc);
  // The live objects in the tag's linked lists, each once, in order.
  std::vector<bvhost::Object*> Followers(const bvhost::Tag& tag) const;
  // What to say of the objects that the tags about to go (with their object,
  // or alone) leave following nothing, with no keys of their own.
  std::vector<std::string> OrphanWarnings(const std::vector<bvhost::Tag*>& going, bool withObject) const;
  // The frames that words such as "12 30-40/5" name, from words[at] on.
  std::vector<int32_t> FrameWords(const Args& words, size_t at) const;
  void Press(bvhost::Tag& tag, const std::string& button);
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
  void DoFault(const Args& a) override;
  void DoSay(const Args& a) override;
  void DoHelp(const Args& a) override;
  void DoQuit(const Args& a) override;

  bvhost::Host& host_;
  std::ostream& out_;
  std::ostream* aside_ = nullptr;
  bool recording_ = false;  // rows for a program are being written to out_
  uint64_t current_ = 0;  // node id of the current document
  History history_;
  std::map<uint64_t, std::pair<int32_t, int32_t>> lastPlayed_;  // by document
  std::deque<bool> answers_;
  Prompt prompt_;
  Style style_;
  WarningSink warn_;
  bool farmDiffered_ = false;
  int questionsAsked_ = 0;
  size_t consoleSeen_ = 0;
  bool quit_ = false;
};

}  // namespace bvtool
