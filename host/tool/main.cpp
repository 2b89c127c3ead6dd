// blinkvane-host: the stand-in host as a tool. Loads a plug-in library, then
// plays a scene script (a file, or standard input), or takes the same
// commands from a person at a terminal (the command line: command_line.h).
//
//   blinkvane-host [-p FILE] [-a VERSION] [-e] [-k] [-q] [--color=WHEN] [--] [SCENE] [SCRIPT | -]
//   blinkvane-host [OPTION ...] [SCENE] -c COMMAND [-c COMMAND ...]
//   blinkvane-host --version
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "tool/command_line.h"
#include "tool/files.h"
#include "boundary/host.h"
#include "tool/line_reader.h"
#include "plugin/plugin_library.h"
#include "tool/plugin_search.h"
#include "base/printable.h"
#include "files/scene_file.h"
#include "script/script.h"
#include "tool/session.h"
#include "tool/terminal.h"

namespace {

constexpr int kExitFailedLine = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoPlugin = 3;
constexpr int kExitUnclean = 4;
constexpr int kExitOutputLost = 5;
constexpr int kExitFarmDiffers = 6;
// As a shell reports a command that SIGINT ended.
constexpr int kExitInterrupted = 130;

bool colourErrors = false;
// Where the line being carried out came from, for its warnings.
std::string lineWhere;

void Report(const std::string& where, const std::string& message) {
  std::cout.flush();
  // Messages quote names and words as they came: no control character of
  // theirs reaches the terminal.
  std::cerr << bvtool::Paint(where + ":", bvtool::Colour::kError, colourErrors) << " "
            << bvhost::PrintableMessage(message) << std::endl;
}

// Whether standard output has lost something written to it; the first time,
// says why on standard error.
bool OutputLost() {
  static bool said = false;
  std::cout.flush();
  if (std::cout && !std::ferror(stdout)) return false;
  if (!said) {
    said = true;
    // The write that failed took its reason along; one more byte tells it.
    std::cout.clear();
    std::clearerr(stdout);
    errno = 0;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    const int why = errno;
    std::cout.setstate(std::ios::badbit);
    std::cerr << bvtool::Paint("blinkvane-host:", bvtool::Colour::kError, colourErrors)
              << " cannot write the output: " << (why != 0 ? std::strerror(why) : "a write failed") << std::endl;
  }
  return true;
}

// The exit status, once the output was seen whole or lost.
int Finish(int status) {
  const bool lost = OutputLost();
  return status == 0 && lost ? kExitOutputLost : status;
}

// Ctrl-C asks the running command to stop (base/interrupt.h); a second one
// before it did ends the tool, so that nothing can hold it.
extern "C" void OnInterrupt(int) {
  if (bvhost::InterruptRequested()) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  bvhost::RequestInterrupt();
  std::signal(SIGINT, OnInterrupt);  // where a caught signal goes back to the default
}

// A SIGINT the tool was started to ignore (a background job's) stays ignored.
void CatchInterrupt() {
  if (std::signal(SIGINT, OnInterrupt) == SIG_IGN) std::signal(SIGINT, SIG_IGN);
}

// A script's line is read whole up to this length; a longer one is read on
// to its end in pieces and not run, so no line can take the memory.
constexpr size_t kMaxLine = size_t{32} << 20;

enum class LineRead { kLine, kTooLong, kEnd };

// The next line of `in`, without its end. A line longer than kMaxLine keeps
// its first kMaxLine bytes in `line`; `length` is its whole length.
LineRead ReadLine(std::istream& in, std::string& line, uint64_t& length) {
  line.clear();
  length = 0;
  char chunk[1 << 16];
  for (bool any = false;; any = true) {
    in.getline(chunk, sizeof chunk);
    const auto got = static_cast<size_t>(in.gcount());
    // Without failure a line ended: with its '\n' counted, or at the end of the input.
    const bool ended = !in.fail();
    const size_t bytes = ended && !in.eof() ? got - 1 : got;
    if (line.size() < kMaxLine) line.append(chunk, std::min(bytes, kMaxLine - line.size()));
    length += bytes;
    if (!ended && got == sizeof chunk - 1 && !in.bad()) {
      in.clear();  // the chunk is full: the line goes on
      continue;
    }
    if (!ended && !any && got == 0) return LineRead::kEnd;
    return length > kMaxLine ? LineRead::kTooLong : LineRead::kLine;
  }
}

bool IsComment(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '#';
}

// One line, split into words or given as words; false when it failed
// (reported under `where`).
bool RunLine(bvtool::Session& session, const std::string& line, const std::vector<std::string>* words,
             const std::string& where) {
  lineWhere = where;
  try {
    session.Run(words ? *words : bvhost::SplitWords(line));
    return true;
  } catch (const bvhost::ScriptError& e) {
    Report(where, e.what());
  } catch (const std::bad_alloc&) {
    Report(where, "the host ran out of memory");
  } catch (const std::exception& e) {
    Report(where, std::string("the host failed: ") + e.what());
  }
  session.FlushConsole();
  return false;
}

bool RunLine(bvtool::Session& session, const std::string& line, const std::string& where) {
  return RunLine(session, line, nullptr, where);
}

// Opens the scene the command line names, as 'load' does: its name goes as
// one word, never through the splitter, so blanks and quotes in it stay.
// False when it did not open (said).
bool OpenScene(bvtool::Session& session, const std::string& scene) {
  const std::vector<std::string> words = {"load", scene};
  return scene.empty() || RunLine(session, "", &words, "blinkvane-host");
}

// The exit status when OpenScene failed.
int SceneFailed() { return bvhost::InterruptRequested() ? kExitInterrupted : kExitFailedLine; }

// `subject` is a scene file: what to do with one.
std::string SceneNotScript(const std::string& subject, const std::string& name) {
  return subject + " a scene file, not a scene script: open it with 'blinkvane-host " + name + "', or 'load " +
         bvhost::Quote(name) + "' at the prompt or in a script";
}

void Warn(const std::string& message) {
  std::cout.flush();
  std::cerr << lineWhere << ": " << bvtool::Paint("warning:", bvtool::Colour::kWarning, colourErrors) << " "
            << bvhost::PrintableMessage(message) << std::endl;
}

// `fromFile`: the lines are a file's (or standard input's), which may be a
// scene file given by mistake.
int RunScript(bvtool::Session& session, std::istream& in, const std::string& name, const bvtool::Options& options,
              bool fromFile = true) {
  int status = 0;
  int number = 0;
  std::string line;
  uint64_t length = 0;
  for (LineRead read; (read = ReadLine(in, line, length)) != LineRead::kEnd;) {
    ++number;
    const std::string where = name + ":" + std::to_string(number);
    // Ctrl-C while the line was awaited.
    if (bvhost::InterruptRequested()) {
      Report(where, "interrupted (Ctrl-C) before this line");
      return kExitInterrupted;
    }
    if (fromFile && number == 1 && bvtool::StartsLikeScene(line)) {
      Report(name, SceneNotScript("this is", "FILE"));
      return kExitUsage;
    }
    // A byte-order mark, which some editors put before UTF-8 text.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    // One of UTF-16 or UTF-32, whose every other byte is a NUL: no command
    // of it would read as one.
    if (number == 1) {
      const char* wide = line.compare(0, 4, std::string("\x00\x00\xFE\xFF", 4)) == 0 ? "UTF-32"
                         : line.compare(0, 2, "\xFF\xFE") == 0 || line.compare(0, 2, "\xFE\xFF") == 0
                             ? (line.compare(0, 4, std::string("\xFF\xFE\x00\x00", 4)) == 0 ? "UTF-32" : "UTF-16")
                             : nullptr;
      if (wide) {
        Report(name, std::string("the script is in ") + wide +
                         " (it begins with that byte-order mark); scripts are read as UTF-8: save it so, and run it "
                         "again");
        return kExitUsage;
      }
    }
    if (read == LineRead::kTooLong) {
      Report(where, "the line has " + std::to_string(length) + " bytes: expected at most " + std::to_string(kMaxLine) +
                        " (32 MiB), so it was not run");
      status = kExitFailedLine;
      if (!options.keepGoing) break;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A `say` line is echoed by what it prints.
    const size_t first = line.find_first_not_of(" \t");
    const bool say = first != std::string::npos && line.compare(first, 4, "say") == 0 &&
                     (line.size() == first + 3 || line[first + 3] == ' ' || line[first + 3] == '\t');
    if (options.echo && !say) {
      if (first == std::string::npos)
        std::cout << "\n";
      else
        std::cout << (IsComment(line) ? "" : "> ") << line.substr(first) << "\n";
    }
    const bool ran = RunLine(session, line, where);
    if (bvhost::InterruptRequested()) {
      // A command that stopped said so; one that ran to its end is followed by no other.
      if (ran) Report(where, "interrupted (Ctrl-C): the script stops after this line");
      return kExitInterrupted;
    }
    if (OutputLost()) return kExitOutputLost;
    if (!ran) {
      status = kExitFailedLine;
      if (!options.keepGoing) break;
    }
    if (session.quitRequested()) break;
  }
  if (bvhost::InterruptRequested()) {
    Report(name, "interrupted (Ctrl-C) at the end of the script");
    return kExitInterrupted;
  }
  if (status == 0 && session.farmDiffered()) status = kExitFarmDiffers;
  return status;
}

std::string HistoryFile() {
  if (const char* file = std::getenv("BLINKVANE_HISTORY")) return file;
  if (const char* home = std::getenv("HOME")) return (std::filesystem::path(home) / ".blinkvane_history").string();
  return "";
}

int RunInteractive(bvtool::Session& session, bvhost::Host& host, const std::string& scene) {
  using Got = bvtool::LineReader::Got;
  std::cout << "blinkvane-host: " << host.libraryPath() << "\n"
            << "Type 'help' for the commands, 'quit' (or Ctrl-D) to leave.\n"
            << (bvtool::LineReader::editing() ? "Arrows edit and recall lines, Tab completes, Ctrl-C drops the line.\n"
                                              : "");
  session.FlushConsole();
  if (!OpenScene(session, scene)) return SceneFailed();
  bvtool::LineReader reader(HistoryFile(), [&](const std::vector<std::string>& before, const std::string& typed) {
    return session.Completions(before, typed);
  });
  session.SetPrompt([&](const std::string& question) {
    for (;;) {
      const bvtool::LineReader::Result read = reader.Read(question + " [y/n] ", false);
      if (read.got == Got::kCancelled) {
        bvhost::ClearInterrupt();  // the Ctrl-C answered the question, and stops nothing
        return bvtool::Session::Reply::kCancelled;
      }
      if (read.got == Got::kEnd) return bvtool::Session::Reply::kEnd;
      const std::string& line = read.text;
      const size_t first = line.find_first_not_of(" \t");
      const std::string w =
          first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(" \t") - first + 1);
      if (w == "y" || w == "yes") return bvtool::Session::Reply::kYes;
      if (w == "n" || w == "no") return bvtool::Session::Reply::kNo;
      std::cout << "please answer y or n (Ctrl-C: no)\n";
    }
  });
  int number = 0;
  int status = 0;
  while (!session.quitRequested()) {
    const bvtool::LineReader::Result read = reader.Read("blinkvane> ");
    if (read.got == Got::kEnd) break;
    if (read.got == Got::kCancelled) continue;
    // A Ctrl-C is for the command it comes during.
    bvhost::ClearInterrupt();
    RunLine(session, read.text, "line " + std::to_string(++number));
    if (OutputLost()) {
      status = kExitOutputLost;
      break;
    }
  }
  session.SetPrompt(nullptr);
  return status;
}

// False, said on standard error, when the script cannot be played.
bool CheckScript(const std::string& script) {
  if (script.empty() || script == "-") return true;
  const std::filesystem::path file = std::filesystem::u8path(script);
  const std::string quoted = "'" + script + "'";
  // A missing file named as scene files are was meant as one.
  const std::string what = file.extension() == bvhost::kSceneExtension ? "scene file" : "script";
  switch (bvtool::KindOf(file)) {
    case bvtool::FileKind::kMissing:
      Report("blinkvane-host",
             "cannot open the " + what + " " + quoted + ": there is no such file (check the name and folder)");
      return false;
    case bvtool::FileKind::kFolder:
      Report("blinkvane-host", quoted + " is a folder, not a scene script or scene file");
      return false;
    default: return true;
  }
}

std::string BootProblem(const bvhost::BootResult& boot, const bvhost::Host& host) {
  std::string why;
  if (boot.systemStart == -3)
    why = "it refused host API version " + std::to_string(host.apiVersion()) + " as too old";
  else
    why = "system start answered " + std::to_string(boot.systemStart) + ", loading its resources " +
          std::to_string(boot.loadResources) + ", start " + std::to_string(boot.start);
  for (const std::string& e : host.errors()) why += "; " + e;
  return why;
}

}  // namespace

int main(int argc, char** argv) {
  colourErrors = bvtool::ColourWanted(bvtool::Stream::kErr);
  bvtool::Options options;
  if (!bvtool::ParseOptions(argc, argv, &options, colourErrors)) return Finish(kExitUsage);
  if (options.stop) return Finish(0);
  auto colourFor = [&](bvtool::Stream stream) {
    return options.colour == bvtool::Options::When::kAuto ? bvtool::ColourWanted(stream)
                                                          : options.colour == bvtool::Options::When::kAlways;
  };
  colourErrors = colourFor(bvtool::Stream::kErr);
  if (!bvtool::SortOperands(&options, colourErrors) || !CheckScript(options.script)) return Finish(kExitUsage);
  const bvtool::PluginChoice plugin =
      bvtool::ChoosePlugin(options.plugin, std::getenv(bvtool::kPluginVariable), bvhost::ExecutableDir());
  if (!plugin.problem.empty()) {
    Report("blinkvane-host", plugin.problem.front());
    for (size_t i = 1; i < plugin.problem.size(); ++i) std::cerr << bvhost::Printable(plugin.problem[i]) << "\n";
    return Finish(kExitNoPlugin);
  }
  options.plugin = plugin.file;
  CatchInterrupt();

  std::ifstream file;
  if (!options.script.empty() && options.script != "-") {
    file.open(std::filesystem::u8path(options.script), std::ios::binary);
    if (!file) {
      Report("blinkvane-host", "cannot open the script '" + options.script + "': check that you may read it");
      return Finish(kExitUsage);
    }
  }

  bvhost::Host host(options.api);
  // As an application's attribute manager does: a description is rebuilt
  // when it is next shown, not after every command.
  host.SetDescriptionRebuild(bvhost::DescriptionRebuild::kLate);
  std::string error;
  if (!host.OpenLibrary(options.plugin, &error)) {
    Report("blinkvane-host", bvtool::CannotLoad(plugin, error));
    return Finish(kExitNoPlugin);
  }
  const bvhost::BootResult boot = host.Boot();
  int status = 0;
  {
    bvtool::Session session(host, std::cout);
    const bool interactive =
        options.script.empty() && options.commands.empty() && bvtool::IsTerminal(bvtool::Stream::kIn);
    session.SetStyle({colourFor(bvtool::Stream::kOut), options.quiet});
    session.SetWarningSink(Warn);
    session.SetAside(std::cerr);
    // Quiet, the plug-in's start-up lines are not shown, unless it failed.
    if (options.quiet && boot.ok()) session.SkipConsole();
    if (!interactive || !boot.ok()) session.FlushConsole();
    if (!boot.ok()) {
      Report("blinkvane-host", "the plug-in " + options.plugin.u8string() + " did not start: " +
                                   BootProblem(boot, host) + bvtool::ResourcesHint(options.plugin));
      status = kExitNoPlugin;
    } else if (interactive) {
      status = RunInteractive(session, host, options.scene);
    } else if (!OpenScene(session, options.scene)) {
      status = SceneFailed();
    } else if (!options.commands.empty()) {
      std::istringstream lines;
      std::string text;
      for (const std::string& c : options.commands) text += c + "\n";
      lines.str(text);
      status = RunScript(session, lines, "-c", options, false);
    } else if (options.script.empty() || options.script == "-") {
      status = RunScript(session, std::cin, "<stdin>", options);
    } else {
      status = RunScript(session, file, options.script, options);
    }
  }

  const bvhost::LeakReport leaks = host.Unload();
  std::cout.flush();
  for (const std::string& m : host.misuses()) Report("blinkvane-host", "the plug-in misused the host: " + m);
  if (!leaks.clean()) Report("blinkvane-host", "left live after unload: " + leaks.ToString());
  if ((status == 0 || status == kExitFarmDiffers) && (!leaks.clean() || !host.misuses().empty())) status = kExitUnclean;
  return Finish(status);
}
