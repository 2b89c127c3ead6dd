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

#include "script/script.h"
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

class Session {
 public:
  // What a person answered a yes/no question with.
  enum class Reply { kYes, kNo, kCancelled, kEnd };
  using Prompt = std::function<Reply(const std::string& question)>;

  // How the session's output is shown: `colour` for warnings and timeline
  // strips; `terminal`: the timeline fits the terminal's width (else 80).
  struct Style {
    bool colour = false;
    bool terminal = false;
  };

  Session(bvhost::Host& host, std::ostream& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Questions no `answer` was queued for go to the prompt (interactive
  // sessions); without one they are answered no.
  void SetPrompt(Prompt prompt) { prompt_ = std::move(prompt); }
  void SetStyle(Style style) { style_ = style; }

  // Carries out one line of words. Throws bvhost::ScriptError.
  void Run(const std::vector<std::string>& words);
  // Prints the console lines that arrived since the last call.
  void FlushConsole();
  bool quitRequested() const { return quit_; }

  // Words that may follow `before` (the words already typed on the line).
  std::vector<std::string> Completions(const std::vector<std::string>& before) const;

  // The help text: every command, or one in detail.
  static std::string Help(const std::string& command = "");

 private:
  struct Command;
  static const std::vector<Command>& Commands();
  static const Command& CommandNamed(const std::string& name);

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
  void Play(int32_t from, int32_t to);
  bool AnswerQuestion(const std::string& question);
  // The description the attribute manager shows for the tag: built again
  // when it went stale. Null when the tag gave none.
  const bvhost::Description* DrawnDescription(bvhost::Tag& tag);
  void ShowTag(bvhost::Tag& tag);
  void Warn(const std::string& text);
  TimelineStyle TimelineLook() const;
  // The frames each tagged object's tags list, as their drop-downs name them.
  Marks ListedFrames(bvhost::Document& doc);
  // The document of a saved scene file, opened again beside the others (not
  // made current); the caller closes it.
  bvhost::Document& Reopened(const std::filesystem::path& scene);

  void DoDocument(const std::vector<std::string>& a);
  void DoUse(const std::vector<std::string>& a);
  void DoObject(const std::vector<std::string>& a);
  void DoDelete(const std::vector<std::string>& a);
  void DoTag(const std::vector<std::string>& a);
  void DoUntag(const std::vector<std::string>& a);
  void DoDuplicate(const std::vector<std::string>& a);
  void DoSet(const std::vector<std::string>& a);
  void DoLink(const std::vector<std::string>& a);
  void DoPress(const std::vector<std::string>& a);
  void DoAnswer(const std::vector<std::string>& a);
  void DoTime(const std::vector<std::string>& a);
  void DoEvaluate(const std::vector<std::string>& a);
  void DoPlay(const std::vector<std::string>& a);
  void DoTimeline(const std::vector<std::string>& a);
  void DoFarm(const std::vector<std::string>& a);
  void DoShow(const std::vector<std::string>& a);
  void DoSvg(const std::vector<std::string>& a);
  void DoSave(const std::vector<std::string>& a);
  void DoLoad(const std::vector<std::string>& a);
  void DoAnimation(const std::vector<std::string>& a);
  void DoFault(const std::vector<std::string>& a);
  void DoSay(const std::vector<std::string>& a);
  void DoHelp(const std::vector<std::string>& a);
  void DoQuit(const std::vector<std::string>& a);

  bvhost::Host& host_;
  std::ostream& out_;
  uint64_t current_ = 0;  // node id of the current document
  History history_;
  std::map<uint64_t, std::pair<int32_t, int32_t>> lastPlayed_;  // by document
  std::deque<bool> answers_;
  Prompt prompt_;
  Style style_;
  int questionsAsked_ = 0;
  size_t consoleSeen_ = 0;
  bool quit_ = false;
};

}  // namespace bvtool
