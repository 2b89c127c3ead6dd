// blinkvane-host: the stand-in host as a tool. Loads a plug-in library, then
// plays a scene script (a file, or standard input), or takes the same
// commands from a person at a terminal.
//
//   blinkvane-host [--plugin PATH] [--api VERSION] [--echo] [--keep-going] [SCRIPT | -]
//   blinkvane-host --version
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "host.h"
#include "plugin_library.h"
#include "line_reader.h"
#include "printable.h"
#include "script.h"
#include "session.h"

namespace {

constexpr int kExitFailedLine = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoPlugin = 3;
constexpr int kExitUnclean = 4;

#define BVHOST_TEXT(x) #x
#define BVHOST_NUMBER(x) BVHOST_TEXT(x)
static_assert(bvhost::Host::kDefaultApiVersion == BV_API_VERSION_WINDOWS, "the usage names the default");

const char kUsage[] =
    "usage: blinkvane-host [--plugin PATH] [--api VERSION] [--echo] [--keep-going] [SCRIPT | -]\n"
    "  SCRIPT          a scene script to play ('-': read it from standard input)\n"
    "                  without one: an interactive session on a terminal, else the script on stdin\n"
    "  --plugin PATH   the plug-in library (default: Blinkvane beside this tool)\n"
    "  --api VERSION   the host API version to announce (default " BVHOST_NUMBER(BV_API_VERSION_WINDOWS) ")\n"
    "  --echo          print each script line before what it does\n"
    "  --keep-going    go on after a failing line (the exit status still says it failed)\n"
    "  --version       print the version and stop\n";

struct Options {
  std::filesystem::path plugin;
  int32_t api = bvhost::Host::kDefaultApiVersion;
  bool echo = false;
  bool keepGoing = false;
  std::string script;  // "" interactive or stdin, "-" stdin
};

std::filesystem::path DefaultPlugin() {
  const std::filesystem::path exe = bvhost::ExecutableDir();
  const std::string file = bvhost::PluginLibrary::FileName("Blinkvane");
  for (const auto& candidate : {exe / file, exe / "Blinkvane" / file, exe / "plugin" / "Blinkvane" / file})
    if (std::filesystem::exists(candidate)) return candidate;
  return exe / "plugin" / "Blinkvane" / file;
}

void Report(const std::string& where, const std::string& message) {
  std::cout.flush();
  // Messages quote names and words as they came: no control character of
  // theirs reaches the terminal.
  std::cerr << where << ": " << bvhost::Printable(message) << std::endl;
}

bool IsComment(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '#';
}

// One line of words; false when it failed (reported under `where`).
bool RunLine(bvtool::Session& session, const std::string& line, const std::string& where) {
  try {
    session.Run(bvhost::SplitWords(line));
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

int RunScript(bvtool::Session& session, std::istream& in, const std::string& name, const Options& options) {
  int status = 0;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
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
    if (!RunLine(session, line, name + ":" + std::to_string(number))) {
      status = kExitFailedLine;
      if (!options.keepGoing) break;
    }
    if (session.quitRequested()) break;
  }
  return status;
}

std::string HistoryFile() {
  if (const char* file = std::getenv("BLINKVANE_HISTORY")) return file;
  if (const char* home = std::getenv("HOME")) return (std::filesystem::path(home) / ".blinkvane_history").string();
  return "";
}

int RunInteractive(bvtool::Session& session, bvhost::Host& host) {
  std::cout << "blinkvane-host: " << host.libraryPath() << "\n"
            << "Type 'help' for the commands, 'quit' to leave"
            << (bvtool::LineReader::editing() ? "; arrows edit and recall lines, Tab completes" : "") << ".\n";
  session.FlushConsole();
  bvtool::LineReader reader(HistoryFile(), [&](const std::vector<std::string>& before) {
    return session.Completions(before);
  });
  session.SetPrompt([&](const std::string& question) -> std::optional<bool> {
    for (;;) {
      const std::optional<std::string> line = reader.Read(question + " [y/n] ", false);
      if (!line) return std::nullopt;
      const size_t first = line->find_first_not_of(" \t");
      const std::string w = first == std::string::npos ? "" : line->substr(first, line->find_last_not_of(" \t") - first + 1);
      if (w == "y" || w == "yes") return true;
      if (w == "n" || w == "no") return false;
      std::cout << "please answer y or n\n";
    }
  });
  int number = 0;
  while (!session.quitRequested()) {
    const std::optional<std::string> line = reader.Read("blinkvane> ");
    if (!line) {
      std::cout << "\n";
      break;
    }
    RunLine(session, *line, "line " + std::to_string(++number));
  }
  session.SetPrompt(nullptr);
  return 0;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << "\n" << bvtool::Session::Help();
      std::exit(0);
    } else if (arg == "--version") {
      std::cout << "blinkvane-host " BV_VERSION "\n";
      std::exit(0);
    } else if (arg == "--plugin" && i + 1 < argc) {
      options->plugin = std::filesystem::u8path(argv[++i]);
    } else if (arg == "--api" && i + 1 < argc) {
      const auto v = bvhost::ParseInt32(argv[++i]);
      if (!v) {
        std::cerr << "blinkvane-host: bad API version '" << argv[i] << "': expected a whole number\n";
        return false;
      }
      options->api = *v;
    } else if (arg == "--echo") {
      options->echo = true;
    } else if (arg == "-k" || arg == "--keep-going") {
      options->keepGoing = true;
    } else if ((arg == "--plugin" || arg == "--api") && i + 1 == argc) {
      std::cerr << "blinkvane-host: " << arg << " needs a value\n" << kUsage;
      return false;
    } else if ((arg == "-" || arg.empty() || arg[0] != '-') && options->script.empty()) {
      options->script = arg;
    } else {
      std::cerr << "blinkvane-host: unexpected argument '" << arg << "'\n" << kUsage;
      return false;
    }
  }
  return true;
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
  Options options;
  if (!ParseOptions(argc, argv, &options)) return kExitUsage;
  if (options.plugin.empty()) options.plugin = DefaultPlugin();

  std::ifstream file;
  if (!options.script.empty() && options.script != "-") {
    file.open(std::filesystem::u8path(options.script));
    if (!file) {
      std::cerr << "blinkvane-host: cannot open the script '" << options.script << "': check the name and folder\n";
      return kExitUsage;
    }
  }

  bvhost::Host host(options.api);
  // As an application's attribute manager does: a description is rebuilt
  // when it is next shown, not after every command.
  host.SetDescriptionRebuild(bvhost::DescriptionRebuild::kLate);
  std::string error;
  if (!host.OpenLibrary(options.plugin, &error)) {
    std::cerr << "blinkvane-host: cannot load the plug-in: " << error << " (give its path with --plugin PATH)\n";
    return kExitNoPlugin;
  }
  const bvhost::BootResult boot = host.Boot();
  int status = 0;
  {
    bvtool::Session session(host, std::cout);
    const bool interactive = options.script.empty() && bvtool::StdinIsTerminal();
    if (!interactive || !boot.ok()) session.FlushConsole();
    if (!boot.ok()) {
      std::cerr << "blinkvane-host: the plug-in " << options.plugin.u8string()
                << " did not start: " << BootProblem(boot, host) << "\n";
      status = kExitNoPlugin;
    } else if (interactive) {
      status = RunInteractive(session, host);
    } else if (options.script.empty() || options.script == "-") {
      status = RunScript(session, std::cin, "<stdin>", options);
    } else {
      status = RunScript(session, file, options.script, options);
    }
  }

  const bvhost::LeakReport leaks = host.Unload();
  std::cout.flush();
  for (const std::string& m : host.misuses()) std::cerr << "blinkvane-host: the plug-in misused the host: " << m << "\n";
  if (!leaks.clean()) std::cerr << "blinkvane-host: left live after unload: " << leaks.ToString() << "\n";
  if (status == 0 && (!leaks.clean() || !host.misuses().empty())) status = kExitUnclean;
  return status;
}
