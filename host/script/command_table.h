// The commands of the scene-script language, one table: how each is written,
// how many words may follow it, its help, and what carries it out. The
// validator checks lines against it; the host tool runs them and prints its
// help from it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bvhost {

// What carries the commands out (the host tool's session): one entry per
// command of the table.
class CommandRunner {
 public:
  using Args = std::vector<std::string>;

  virtual void DoDocument(const Args& a) = 0;
  virtual void DoUse(const Args& a) = 0;
  virtual void DoRange(const Args& a) = 0;
  virtual void DoObject(const Args& a) = 0;
  virtual void DoDelete(const Args& a) = 0;
  virtual void DoTag(const Args& a) = 0;
  virtual void DoUntag(const Args& a) = 0;
  virtual void DoDuplicate(const Args& a) = 0;
  virtual void DoSet(const Args& a) = 0;
  virtual void DoLink(const Args& a) = 0;
  virtual void DoPress(const Args& a) = 0;
  virtual void DoFrames(const Args& a) = 0;
  virtual void DoUnframe(const Args& a) = 0;
  virtual void DoAnswer(const Args& a) = 0;
  virtual void DoTime(const Args& a) = 0;
  virtual void DoEvaluate(const Args& a) = 0;
  virtual void DoPlay(const Args& a) = 0;
  virtual void DoTimeline(const Args& a) = 0;
  virtual void DoFarm(const Args& a) = 0;
  virtual void DoShow(const Args& a) = 0;
  virtual void DoSvg(const Args& a) = 0;
  virtual void DoSave(const Args& a) = 0;
  virtual void DoLoad(const Args& a) = 0;
  virtual void DoAnimation(const Args& a) = 0;
  virtual void DoRedraw(const Args& a) = 0;
  virtual void DoFault(const Args& a) = 0;
  virtual void DoSay(const Args& a) = 0;
  virtual void DoHelp(const Args& a) = 0;
  virtual void DoQuit(const Args& a) = 0;

 protected:
  ~CommandRunner() = default;
};

struct ScriptCommand {
  std::string name;
  std::string synopsis;
  size_t minArgs;
  size_t maxArgs;       // SIZE_MAX: any number
  std::string summary;  // one line
  std::string details;  // more, for `help <command>`
  void (CommandRunner::*run)(const CommandRunner::Args&);
  // It may change the scene: a host redraws, and so evaluates the current
  // frame, after it (load draws what it opened itself).
  bool redraws = false;
};

// Every command of the language, in the order help lists them.
const std::vector<ScriptCommand>& ScriptCommands();
// The command a line's words name, with the count of words after it checked.
// `words` is not empty. Throws ScriptError.
const ScriptCommand& CheckCommand(const std::vector<std::string>& words);
// The help text: every command, or one in detail. Throws ScriptError for a
// command that does not exist.
std::string CommandHelp(const std::string& command = "");

}  // namespace bvhost
