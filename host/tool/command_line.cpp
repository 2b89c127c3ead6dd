#include "tool/command_line.h"

#include <getopt.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/printable.h"
#include "boundary/host.h"
#include "files/scene_file.h"
#include "plugin/plugin_library.h"
#include "script/command_table.h"
#include "script/script.h"
#include "tool/files.h"
#include "tool/plugin_search.h"
#include "tool/terminal.h"

namespace bvtool {

namespace {

#define BVHOST_TEXT(x) #x
#define BVHOST_NUMBER(x) BVHOST_TEXT(x)
static_assert(bvhost::Host::kDefaultApiVersion == BV_API_VERSION_WINDOWS, "the usage names the default");

// What --plugin defaults to, as the usage says it: lines after the option's
// own, each indented as the usage's second column.
std::string PluginDefault() {
  std::string text = "the plug-in library (default: the file $" + std::string(kPluginVariable) +
                     " names, else the first " + bvhost::PluginLibrary::FileName("Blinkvane") + " of:";
  const std::vector<std::string>& folders = PluginFolders();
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

}  // namespace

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

namespace {

bool colourErrors = false;

void Refuse(const std::string& message) {
  std::cerr << Paint("blinkvane-host:", Colour::kError, colourErrors) << " " << message
            << "\n('blinkvane-host --help' lists the options)\n";
}

// The option just read, as given ("--plugin", "-p"), for a message.
std::string OptionGiven(char** argv, bool separateValue) {
  const std::string arg = argv[optind - (separateValue ? 2 : 1)];
  if (arg.rfind("--", 0) == 0) return arg.substr(0, arg.find('='));
  return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

// False on a bad command line (said on standard error).
bool ParseOptions(int argc, char** argv, Options* options, bool colour) {
  colourErrors = colour;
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
      Refuse(given + " needs a value, but '" + optarg + "' is an option" +
             (c == 'c' ? std::string()
                       : std::string(" (a file named so: ") + (c == 'p' ? "--plugin=./" : "--api=") + optarg + ")"));
      return false;
    }
    switch (c) {
      case 'p':
        // An empty one (--plugin="$UNSET") would quietly mean the search.
        if (*optarg == '\0') {
          const std::string given = argv[optind - (argv[optind - 1] == optarg ? 2 : 1)];
          Refuse((given.rfind("--", 0) == 0 ? given.substr(0, given.find('=')) : std::string("-p")) +
                 " names no file: its value is empty");
          return false;
        }
        options->plugin = std::filesystem::u8path(optarg);
        break;
      case 'a': {
        const auto v = bvhost::ParseInt32(optarg);
        if (!v) {
          Refuse(std::string("bad API version '") + optarg + "': expected a whole number, such as " +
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
          Refuse(std::string("-c takes one line, but '") + bvhost::Printable(optarg) +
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
          Refuse("bad --color '" + when + "': expected auto, always or never");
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
        Refuse(takesNone ? "option " + given + " takes no value" : given + " needs a value");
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
        Refuse(message);
        return false;
      }
    }
  }
  options->operands.assign(argv + optind, argv + argc);
  return true;
}

namespace {

// Whether an operand is a scene file: one that starts as save writes them,
// also when damaged further on or cut short in its magic (load then says
// what is wrong; played as a script it would only be refused as a scene).
bool IsScene(const std::string& operand) {
  if (operand == "-") return false;
  const std::filesystem::path file = std::filesystem::u8path(operand);
  const FileKind kind = KindOf(file);
  if (kind == FileKind::kScene) return true;
  if (kind != FileKind::kOther) return false;
  std::ifstream in(file, std::ios::binary);
  std::string start(sizeof(bvhost::kSceneMagic), '\0');
  in.read(&start[0], static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<size_t>(in.gcount()));
  return StartsLikeScene(start);
}

}  // namespace

// Tells the scene from the script among the operands, by what each file
// holds; false on a bad command line (said on standard error).
bool SortOperands(Options* options, bool colour) {
  colourErrors = colour;
  for (const std::string& operand : options->operands) {
    const bool scene = IsScene(operand);
    std::string& slot = scene ? options->scene : options->script;
    if (!slot.empty()) {
      Refuse(std::string(scene ? "one scene file" : "one script") + " at a time: '" + slot + "' and '" + operand + "'");
      return false;
    }
    if (!scene && !options->commands.empty()) {
      Refuse("-c plays its commands instead of a script: '" + operand + "' as well is one too many (give either)");
      return false;
    }
    slot = operand;
  }
  return true;
}

void UsageError(const std::string& message, bool colour) {
  colourErrors = colour;
  Refuse(message);
}

}  // namespace bvtool
