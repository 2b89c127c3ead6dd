// blinkvane-host: the stand-in host as a tool. Loads a plug-in library, then
// plays a scene script (a file, or standard input), or takes the same
// commands from a person at a terminal.
//
//   blinkvane-host [-p FILE] [-a VERSION] [-e] [-k] [-q] [--color=WHEN] [--] [SCENE] [SCRIPT | -]
//   blinkvane-host [OPTION ...] [SCENE] -c COMMAND [-c COMMAND ...]
//   blinkvane-host --version
#include <getopt.h>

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

#include "tool/files.h"
#include "base/interrupt.h"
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

#define BVHOST_TEXT(x) #x
#define BVHOST_NUMBER(x) BVHOST_TEXT(x)
static_assert(bvhost::Host::kDefaultApiVersion == BV_API_VERSION_WINDOWS, "the usage names the default");

// What --plugin defaults to, as the usage says it: lines after the option's
// own, each indented as the usage's second column.
std::string PluginDefault() {
  std::string text = "the plug-in library (default: the file $" + std::string(bvtool::kPluginVariable) +
                     " names, else the first " + bvhost::PluginLibrary::FileName("Blinkvane") + " of:";
  const std::vector<std::string>& folders = bvtool::PluginFolders();
  for (size_t i = 0; i < folders.size(); ++i)
    text += " " + (folders[i].empty() ? "beside this tool" : folders[i] + "/") + (i + 1 < folders.size() ? "," : ")");
  constexpr size_t kIndent = 26;
  constexpr size_t kWidth = 94;
  std::istringstream words(text);
  std::string wrapped;
  size_t column = kIndent;
  for (std::string w; words >> w;) {
    const bool first = wrapped.empty();
    if (!first && column + 1 + w.size() > kWidth) {
      wrapped += "\n" + std::string(kIndent, ' ');
      column = kIndent;
    } else if (!first) {
      wrapped += " ";
      ++column;
    }
    wrapped += w;
    column += w.size();
  }
  return wrapped + "\n";
}

std::string Usage() {
  return "usage: blinkvane-host [OPTION ...] [--] [SCENE] [SCRIPT | -]\n"
         "       blinkvane-host [OPTION ...] [SCENE] -c COMMAND [-c COMMAND ...]\n"
         "  SCENE                   a scene file to open first, as 'load' does; told from a script by\n"
         "                          its first bytes, whatever its name\n"
         "  SCRIPT                  a scene script to play ('-': read it from standard input);\n"
         "                          without one: a session at the prompt on a terminal, else the\n"
         "                          script on standard input\n"
         "  -c, --command=COMMAND   a line to play, as of a script (repeatable, in order; no SCRIPT)\n"
         "  -p, --plugin=FILE       " +
         PluginDefault() +
         "  -a, --api=VERSION       the host API version to announce (default " BVHOST_NUMBER(BV_API_VERSION_WINDOWS) ")\n"
         "  -e, --echo              print each script line before what it does\n"
         "  -k, --keep-going        go on after a failing line (the exit status still says it failed)\n"
         "  -q, --quiet             print no start-up lines of the plug-in and no word that a file\n"
         "                          was saved, written or loaded\n"
         "      --color[=WHEN]      colour the output: auto (at a terminal, without NO_COLOR; the\n"
         "                          default), always (also the word alone) or never\n"
         "  -h, --help              print this and the commands, and stop\n"
         "  -V, --version           print the version and stop\n"
         "  --                      what follows is SCENE or SCRIPT, even when it starts with '-'\n"
         "Exit status: 0 all went well, 1 a script line failed (or SCENE did not open), 2 a bad\n"
         "command line, 3 the plug-in did not load or start, 4 it left host memory or objects behind\n"
         "at unload, 5 the output could not be written, 6 a farm found frames that differ from\n"
         "playing the scene (and nothing else went wrong), 130 interrupted (Ctrl-C).\n";
}

struct Options {
  std::filesystem::path plugin;
  int32_t api = bvhost::Host::kDefaultApiVersion;
  bool echo = false;
  bool keepGoing = false;
  bool quiet = false;
  enum class When { kAuto, kAlways, kNever } colour = When::kAuto;
  std::vector<std::string> commands;  // -c
  std::vector<std::string> operands;  // what follows the options: SCENE and SCRIPT, in either order
  std::string scene;                  // "" none
  std::string script;                 // "" interactive or stdin, "-" stdin
  bool stop = false;                  // --help or --version: done
};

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
int RunScript(bvtool::Session& session, std::istream& in, const std::string& name, const Options& options,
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

void UsageError(const std::string& message) {
  std::cerr << bvtool::Paint("blinkvane-host:", bvtool::Colour::kError, colourErrors) << " " << message
            << "\n('blinkvane-host --help' lists the options)\n";
}

// The option just read, as given ("--plugin", "-p"), for a message.
std::string OptionGiven(char** argv, bool separateValue) {
  const std::string arg = argv[optind - (separateValue ? 2 : 1)];
  if (arg.rfind("--", 0) == 0) return arg.substr(0, arg.find('='));
  return std::string("-") + static_cast<char>(optopt);
}

// False on a bad command line (said on standard error).
bool ParseOptions(int argc, char** argv, Options* options) {
  static const option kLong[] = {
      {"plugin", required_argument, nullptr, 'p'},  {"api", required_argument, nullptr, 'a'},
      {"echo", no_argument, nullptr, 'e'},          {"keep-going", no_argument, nullptr, 'k'},
      {"quiet", no_argument, nullptr, 'q'},         {"color", optional_argument, nullptr, 'C'},
      {"command", required_argument, nullptr, 'c'}, {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages below say more
  for (;;) {
    const int c = getopt_long(argc, argv, ":p:a:c:ekqhV", kLong, nullptr);
    if (c == -1) break;
    // A value that is the next argument, and looks like an option, is one:
    // "--plugin --echo x.bvs" forgot the path.
    if ((c == 'p' || c == 'a' || c == 'c') && optarg == argv[optind - 1] && optarg[0] == '-' && optarg[1] != '\0') {
      const std::string given = argv[optind - 2];
      UsageError(given + " needs a value, but '" + optarg + "' is an option" +
                 (c == 'c'
                      ? std::string()
                      : std::string(" (a file named so: ") + (c == 'p' ? "--plugin=./" : "--api=") + optarg + ")"));
      return false;
    }
    switch (c) {
      case 'p':
        // An empty one (--plugin="$UNSET") would quietly mean the search.
        if (*optarg == '\0') {
          const std::string given = argv[optind - (argv[optind - 1] == optarg ? 2 : 1)];
          UsageError((given.rfind("--", 0) == 0 ? given.substr(0, given.find('=')) : std::string("-p")) +
                     " names no file: its value is empty");
          return false;
        }
        options->plugin = std::filesystem::u8path(optarg);
        break;
      case 'a': {
        const auto v = bvhost::ParseInt32(optarg);
        if (!v) {
          UsageError(std::string("bad API version '") + optarg + "': expected a whole number, such as " +
                     BVHOST_NUMBER(BV_API_VERSION_WINDOWS));
          return false;
        }
        options->api = *v;
        break;
      }
      case 'e': options->echo = true; break;
      case 'k': options->keepGoing = true; break;
      case 'q': options->quiet = true; break;
      case 'c':
        // Messages name a command by its place among the -c's.
        if (std::strchr(optarg, '\n')) {
          UsageError(std::string("-c takes one line, but '") + bvhost::Printable(optarg) +
                     "' holds a line break: give each line a -c of its own, or play the lines as a script");
          return false;
        }
        options->commands.push_back(optarg);
        break;
      case 'C': {
        const std::string when = optarg ? optarg : "always";
        if (when == "auto") {
          options->colour = Options::When::kAuto;
        } else if (when == "always") {
          options->colour = Options::When::kAlways;
        } else if (when == "never") {
          options->colour = Options::When::kNever;
        } else {
          UsageError("bad --color '" + when + "': expected auto, always or never");
          return false;
        }
        break;
      }
      case 'h':
        std::cout << Usage() << "\n" << bvhost::CommandHelp();
        options->stop = true;
        return true;
      case 'V':
        std::cout << "blinkvane-host " BV_VERSION "\n";
        options->stop = true;
        return true;
      case ':': {
        // mingw-w64's getopt_long also answers ':' for a value given to an
        // option that takes none.
        const std::string given = OptionGiven(argv, false);
        bool takesNone = false;
        for (const option* o = kLong; o->name; ++o)
          takesNone = takesNone || (o->has_arg == no_argument && given == std::string("--") + o->name &&
                                    std::strchr(argv[optind - 1], '=') != nullptr);
        UsageError(takesNone ? "option " + given + " takes no value" : given + " needs a value");
        return false;
      }
      default: {
        // A long option's own name; a short one's letter (getopt may still be
        // inside a group of them, such as -dash.bvs).
        // getopt_long names an unknown long option by 0, and a long one given
        // a value it does not take by its letter.
        const std::string previous = argv[optind - 1];
        bool withValue = false;
        for (const option* o = kLong; o->name; ++o)
          withValue = withValue || (o->val == optopt && previous.rfind(std::string("--") + o->name + "=", 0) == 0);
        const std::string given =
            optopt == 0 || withValue ? OptionGiven(argv, false) : std::string("-") + static_cast<char>(optopt);
        std::string message = withValue ? "option " + given + " takes no value" : "unknown option '" + given + "'";
        for (int i = 1; i < argc; ++i) {
          std::error_code ec;
          if (argv[i][0] == '-' && argv[i][1] != '\0' && std::filesystem::is_regular_file(argv[i], ec)) {
            message +=
                " (to play the script '" + std::string(argv[i]) + "': blinkvane-host [OPTION ...] -- " + argv[i] + ")";
            break;
          }
        }
        UsageError(message);
        return false;
      }
    }
  }
  options->operands.assign(argv + optind, argv + argc);
  return true;
}

// Whether an operand is a scene file: one that starts as save writes them,
// also when damaged further on or cut short in its magic (load then says
// what is wrong; played as a script it would only be refused as a scene).
bool IsScene(const std::string& operand) {
  if (operand == "-") return false;
  const std::filesystem::path file = std::filesystem::u8path(operand);
  const bvtool::FileKind kind = bvtool::KindOf(file);
  if (kind == bvtool::FileKind::kScene) return true;
  if (kind != bvtool::FileKind::kOther) return false;
  std::ifstream in(file, std::ios::binary);
  std::string start(sizeof(bvhost::kSceneMagic), '\0');
  in.read(&start[0], static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<size_t>(in.gcount()));
  return bvtool::StartsLikeScene(start);
}

// Tells the scene from the script among the operands, by what each file
// holds; false on a bad command line (said on standard error).
bool SortOperands(Options* options) {
  for (const std::string& operand : options->operands) {
    const bool scene = IsScene(operand);
    std::string& slot = scene ? options->scene : options->script;
    if (!slot.empty()) {
      UsageError(std::string(scene ? "one scene file" : "one script") + " at a time: '" + slot + "' and '" + operand +
                 "'");
      return false;
    }
    if (!scene && !options->commands.empty()) {
      UsageError("-c plays its commands instead of a script: '" + operand + "' as well is one too many (give either)");
      return false;
    }
    slot = operand;
  }
  return true;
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
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Finish(kExitUsage);
  if (options.stop) return Finish(0);
  auto colourFor = [&](bvtool::Stream stream) {
    return options.colour == Options::When::kAuto ? bvtool::ColourWanted(stream)
                                                  : options.colour == Options::When::kAlways;
  };
  colourErrors = colourFor(bvtool::Stream::kErr);
  if (!SortOperands(&options) || !CheckScript(options.script)) return Finish(kExitUsage);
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
