/*
 * Holds the table of script commands and answers two questions from it: whether a line of words is
 * a well-formed call, and what help to print. CheckCommand finds the row by the first word,
 * compares the number of remaining words with the row's bounds and returns the row, handler
 * included, without running it. CommandHelp reads the same rows for the whole list or for one
 * command. Both report a bad name by throwing ScriptError, with a suggestion in the text where a
 * close name exists. The order of the rows is also the order of the printed help.
 */
#include "script/command_table.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>

#include "script/script.h"

namespace bvhost {

namespace {

// Returns an empty string when Closest offers nothing, so a caller can append the result to its
// message without a test of its own.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string close = Closest(word, candidates);
  return close.empty() ? "" : " (did you mean '" + close + "'?)";
}

// A command that takes one name or file, given more words: a name with
// blanks, most likely, that went unquoted ("load my scene.bvscene", as a
// shell's -c "load $f" gives it). Says how to quote it.
std::string QuoteHint(const ScriptCommand& command, const std::vector<std::string>& words) {
  static const std::vector<std::string> kNames = {"<file>", "<name>", "<object>", "<object>[#<n>]"};
  const std::string argument = command.synopsis.substr(std::min(command.synopsis.size(), command.name.size() + 1));
  // Joining words makes sense only where the single argument is a name or file, so 'use <n>' or
  // 'animation on|off' gets no hint. The match is on the exact text of the synopsis: a new
  // placeholder spelled differently needs an entry in kNames before its command is hinted.
  if (command.maxArgs != 1 || std::find(kNames.begin(), kNames.end(), argument) == kNames.end()) return "";
  // Present because CheckCommand calls this only with more arguments than maxArgs, which is 1
  // here: there are at least three words.
  std::string name = words[1];
  for (size_t i = 2; i < words.size(); ++i) name += " " + words[i];
  const std::string hint = "; a name with blanks goes in double quotes";
  constexpr size_t kShown = 120;
  // A name over 120 bytes would swamp the message, so only the general advice is given then. For
  // 'load my scene.bvscene' the name is 'my scene.bvscene', 16 bytes, and the line to type is
  // shown whole.
  return name.size() > kShown ? hint : hint + ": " + command.name + " " + Quote(name);
}

}  // namespace

// Each row gives the name, the synopsis, the least and most arguments (the command word not
// counted), the summary, the details and the handler. The synopsis of a command with arguments has
// to begin with the name and one blank, since QuoteHint cuts exactly that much off. SIZE_MAX
// stands for no upper bound: no word count exceeds it. Help prints the rows in this order, so a
// new row belongs inside the group it should be listed under.
const std::vector<ScriptCommand>& ScriptCommands() {
  // Built once, on the first call, and kept until the process ends, which is what lets
  // CheckCommand return a reference to a row. The bounds are a count and nothing more: 'range 5'
  // has one argument, within 0 to 2, and passes the check although the synopsis wants none or two.
  // 'quit' and 'exit' are two rows with one handler.
  static const std::vector<ScriptCommand> commands = {
      {"document", "document <fps>", 1, 1,
       "new document at <fps> frames a second; it becomes the current one (frame 0)",
       "The rate is a whole number of frames a second above 0, such as 24, 25 or 30.\n"
       "Documents already open stay open: 'show documents' lists them, 'use' switches. The\n"
       "tool opens with one at 30 fps, as a host does; while it is empty, the first 'document'\n"
       "or 'load' replaces it.",
       &CommandRunner::DoDocument, true},
      {"use", "use <n>", 1, 1, "make the n-th open document (see 'show documents') the current one", "",
       &CommandRunner::DoUse},
      {"range", "range [<first> <last>]", 0, 2, "set the current document's frame range, or show it",
       "The frames the document spans, both included: what a host plays and renders, and how\n"
       "far Convert to Keys writes the repetitions of a tag's Repeat Every. A new document\n"
       "spans 0 to 90; the range is saved with the scene. 'range' alone prints it.\n"
       "  range 0 300     frames 0 to 300",
       &CommandRunner::DoRange, true},
      {"object", "object <name> [<name> ...]", 1, SIZE_MAX, "add objects to the current document",
       "Names are unique in a document; a name with blanks goes in double quotes. '#' is kept for\n"
       "addressing tags, so names cannot contain it.",
       &CommandRunner::DoObject, true},
      {"delete", "delete <name>", 1, 1, "delete an object and its tags",
       "Links and linked-object lists that named it resolve to nothing from then on.", &CommandRunner::DoDelete, true},
      {"tag", "tag <object>", 1, 1, "put a Blinkvane C tag on the object",
       "An object may carry several tags: the n-th is addressed as <object>#<n> (1-based).", &CommandRunner::DoTag,
       true},
      {"untag", "untag <object>[#<n>]", 1, 1, "delete a tag (the first, or the n-th)",
       "Its linked objects keep the visibility they show then, unless keys or another tag\n"
       "switch them: the tool warns of those that nothing switches any more.",
       &CommandRunner::DoUntag, true},
      {"duplicate", "duplicate <object>[#<n>] <to-object>", 2, 2, "copy a tag onto another (or the same) object",
       "The host makes a new tag, copies the parameters, and lets the plug-in copy its own state.",
       &CommandRunner::DoDuplicate, true},
      {"keep", "keep <object> <type> [<value> ...]", 2, SIZE_MAX,
       "put a tag of a plug-in that is not here on the object, as a scene made elsewhere holds one",
       "The tag (of a type no plug-in registered, with no parameters and the values as its record) goes after\n"
       "the object's tags. The host cannot run it: it keeps it where it stands among the tags, and a save writes\n"
       "it back byte for byte, as it does with the tags a scene file brings of a plug-in that is missing.",
       &CommandRunner::DoKeep, true},
      {"set", "set <object>[#<n>] <PARAMETER> <value>", 3, 3, "set a tag parameter by its resource name",
       "Check boxes take 0 or 1, numbers a whole number; the frame list takes the key of the\n"
       "entry to select (0 = earliest frame). 'show tag' lists the names. For example:\n"
       "  set Cube BLINKVANE_START_HIDDEN 1\n"
       "  set Cube BLINKVANE_FRAME 25\n"
       "  set Cube BLINKVANE_FRAME_LIST 2\n"
       "The parameter may also be named by its label in double quotes (\"Repeat Every\") or in\n"
       "small letters. A number beyond the MIN or MAX its description gives is kept within them,\n"
       "as an attribute manager keeps it (the tool says so). After every change the current\n"
       "frame is evaluated, as a host redraws ('redraw off' leaves that out).",
       &CommandRunner::DoSet, true},
      {"link", "link <object>[#<n>] [<name> ...]", 1, SIZE_MAX,
       "set the tag's linked-object list (no names: an empty list)",
       "The objects are listed in the order given; one named twice is listed twice (the tool\n"
       "says so). 'show tag' shows '(not set)' for a tag never given a list, '(empty)' for an\n"
       "empty one: in both cases no object follows the tag.",
       &CommandRunner::DoLink, true},
      {"press", "press <object>[#<n>] <BUTTON>", 2, 2, "press a button of the tag",
       "BLINKVANE_ADD_FRAME, BLINKVANE_ADD_CURRENT_FRAME, BLINKVANE_REMOVE_FRAME,\n"
       "BLINKVANE_CONVERT_TO_KEYS. A question the press asks is answered by a queued 'answer';\n"
       "at the prompt you are asked; otherwise the answer is no.",
       &CommandRunner::DoPress, true},
      {"frames", "frames <object>[#<n>] <frame>|<first>-<last>[/<step>] ...", 2, SIZE_MAX,
       "add frames to the tag's list, each through its Add Frame button",
       "For each frame, in the order given: BLINKVANE_FRAME is set to it and BLINKVANE_ADD_FRAME\n"
       "pressed, as by hand, so a frame listed already is the tag's to refuse (on the console).\n"
       "A range adds every frame from <first> to <last>, or every <step>-th; at most 100,000\n"
       "frames a line. BLINKVANE_FRAME is left at the last frame added.\n"
       "  frames Light 12 30 31 80 100-120/4     12, 30, 31, 80, 100, 104, ..., 120",
       &CommandRunner::DoFrames, true},
      {"unframe", "unframe <object>[#<n>] <frame>|<first>-<last>[/<step>] ...", 2, SIZE_MAX,
       "remove frames from the tag's list by their numbers",
       "For each frame, its entry is picked from the drop-down (BLINKVANE_FRAME_LIST) and\n"
       "BLINKVANE_REMOVE_FRAME pressed, as by hand, the latest entry first. Every frame named\n"
       "must be listed (a frame listed twice is removed once for each time it is named):\n"
       "otherwise nothing is removed. Frames are written as for 'frames'.",
       &CommandRunner::DoUnframe, true},
      {"answer", "answer yes|no", 1, 1, "queue the answer to the next question box", "", &CommandRunner::DoAnswer},
      {"time", "time <frame> | time <num>/<den>", 1, 1, "set the time (a frame, or seconds as a fraction) and evaluate",
       "time 25       frame 25\n"
       "time 1/3      a third of a second (frame 8 at 25 fps)\n"
       "time 11/2     five and a half seconds (a decimal such as 5.5 is not taken)",
       &CommandRunner::DoTime},
      {"evaluate", "evaluate", 0, 0, "evaluate the document at the current time", "", &CommandRunner::DoEvaluate},
      {"play", "play <from> <to>", 2, 2, "evaluate every frame from..to in order (to < from: backwards)",
       "What each object shows at each frame is kept for 'show timeline' and 'svg'.\n"
       "A range holds at most 100,000 frames (for 'timeline', 'farm', 'show timeline' and\n"
       "'svg' too), so that a typo cannot keep the session busy for hours.",
       &CommandRunner::DoPlay},
      {"timeline", "timeline [<from> <to>] [text|csv|json]", 0, 3,
       "play the range (default: the document's) and draw it: one strip per object",
       "The strips fit the terminal's width (else COLUMNS, else 80 columns), in coloured blocks\n"
       "at a terminal (not with NO_COLOR set). At most 100,000 frames.\n"
       "csv, json: for a program, one row per frame and object as each frame is played:\n"
       "frame, object, editor, render (on, off, default).",
       &CommandRunner::DoTimeline},
      {"farm", "farm [<from> <to>] <frames> [text|csv|json]", 1, 4,
       "render in chunks of <frames>; list the frames that differ from playing the scene",
       "Without <from> <to>: the document's range ('range'). As a render farm does: the current\n"
       "document is saved to a temporary file, and each chunk opens it anew, as a machine of its\n"
       "own. Every frame is compared with what playing the scene from its first frame (0) through\n"
       "<to> shows. A frame the tag does not list shows what the frames evaluated before it left,\n"
       "so the first frames of a chunk can differ. Converted to keys, or with Exact at Every Frame\n"
       "ticked, the scene renders alike in any chunks. A frame that differs makes the exit status\n"
       "6. The current document stays as it is. csv, json: one row per frame and object: frame,\n"
       "object, chunk (its first frame), the chunk's and the played editor and render visibility,\n"
       "and whether they differ; JSON also names chunk_frames (the chunk size), played_from (the\n"
       "frame playing starts at), and after the rows the chunks, differing_frame_count and\n"
       "differing_frames (every run of frames that differ, as [first, last]).\n"
       "  farm 0 100 25     four chunks of 25 frames and frame 100",
       &CommandRunner::DoFarm},
      {"show", "show [objects|tag [<object>]|tracks [<object>]|console|timeline [<from> <to>]|documents|all]", 0, 3,
       "print a view (default: objects)",
       "objects    every object's editor and render visibility at the current frame\n"
       "tag        a tag as the attribute manager lays it out (every tag, or one)\n"
       "tracks     an object's animation tracks and keys (every object with tracks, or one)\n"
       "console    every line on the host's console\n"
       "timeline   the strips of the last range played (or the range given)\n"
       "documents  the open documents\n"
       "builds     how often each tag's description has been built (what drawing it costs)\n"
       "all        objects, every tag and every track",
       &CommandRunner::DoShow},
      {"svg", "svg <file> [<from> <to>]", 1, 3, "play the range and write its timeline as an SVG picture",
       "Without a range: the range last played, drawn as it was evaluated (none played: the\n"
       "document's range, played). A few frames show large, a long range at several frames a pixel\n"
       "(at most 1200 pixels of frames), with a tick every 1, 2, 5, 10, ... frames. Marked: the\n"
       "frames the tags list (above a strip), the keys of visibility tracks (below), the current\n"
       "frame (red); no frame's state is drawn thinner than 2 pixels. The objects a tag links\n"
       "stand below the object they follow, one that lags behind it (a delay) with the tag's\n"
       "marks that much later; a frame not evaluated is hatched. An existing file is overwritten\n"
       "only when it is an SVG picture.",
       &CommandRunner::DoSvg},
      {"save", "save <file>", 1, 1, "save the current document as a scene file (name it <name>.bvscene)",
       "An existing file is overwritten only when it is a scene file: never a script or any\n"
       "other file. A name without an extension is given .bvscene ('save scene' writes\n"
       "scene.bvscene), and 'load' finds it by the same name.",
       &CommandRunner::DoSave},
      {"load", "load <file>", 1, 1, "open a scene file; its document becomes the current one",
       "A file that cannot be read whole is refused and nothing is opened. A name without an\n"
       "extension that names no file opens <name>.bvscene, as 'save' names it. A scene script\n"
       "is no scene file: play it with 'blinkvane-host --echo <script>'.",
       &CommandRunner::DoLoad},
      {"animation", "animation on|off", 1, 1, "whether evaluation plays the objects' animation tracks (default on)",
       "A host applies the keys of every track before the tags run; 'off' leaves only the tags.",
       &CommandRunner::DoAnimation},
      {"redraw", "redraw on|off", 1, 1,
       "whether the current frame is evaluated after every change of the scene (default on)",
       "A host redraws its views after every edit, and so evaluates the current frame: a tag's\n"
       "labels and its conversion then agree with what its boxes show. 'off' leaves the scene\n"
       "unevaluated until 'time', 'evaluate', 'play' or a view that plays, for a script that\n"
       "drives the plug-in bare.",
       &CommandRunner::DoRedraw},
      {"fault", "fault <what> on|off", 2, 2, "make the host refuse something, to see how the plug-in copes",
       "refuse-parameter-writes  parameter writes of the plug-in change nothing\n"
       "refuse-track-alloc       no new animation track can be made\n"
       "refuse-curve             a track gives no curve\n"
       "refuse-keys              a curve takes no key\n"
       "fail-description-load    the tag's description cannot be loaded\n"
       "full-disk                the disk fills up while a file is written (save, svg)",
       &CommandRunner::DoFault},
      {"say", "say <text>", 0, SIZE_MAX, "print the text (for narrating a script)", "", &CommandRunner::DoSay},
      {"help", "help [<command>]", 0, 1, "list the commands, or explain one", "", &CommandRunner::DoHelp},
      {"quit", "quit", 0, 0, "end the session (also: exit, or end of input)", "", &CommandRunner::DoQuit},
      {"exit", "exit", 0, 0, "end the session", "", &CommandRunner::DoQuit},
  };
  return commands;
}

// Expects at least one word: front() on an empty list is undefined, and the argument count below
// would wrap around. Returns the table row for a call whose name and word count fit, and throws
// ScriptError otherwise; the name is settled first, as the bounds come from its row. What the
// arguments mean is not looked at here.
const ScriptCommand& CheckCommand(const std::vector<std::string>& words) {
  const std::string& name = words.front();
  const auto& commands = ScriptCommands();
  // An exact match, so 'Load' is unknown. The first row of a name wins, so a second row with the
  // same name would never be reached.
  const auto it =
      std::find_if(commands.begin(), commands.end(), [&](const ScriptCommand& c) { return c.name == name; });
  if (it == commands.end()) {
    std::vector<std::string> names;
    for (const ScriptCommand& c : commands) names.push_back(c.name);
    // Invisible where it stands, and so named: the tool skips only the one
    // that may open a script's first line.
    constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
    // The mark is three bytes in UTF-8. compare takes at most three from name and copes with a
    // shorter one, even an empty one, which simply does not match. This comes before the search
    // for a close name, because a suggestion could look on the screen just like what was typed:
    // the mark followed by 'load' could be answered with 'load'.
    if (name.compare(0, 3, kByteOrderMark) == 0)
      throw ScriptError("unknown command '" + Shown(name) +
                        "': it begins with a byte-order mark (U+FEFF), which is skipped only at the very start of a "
                        "script");
    const std::string close = Closest(name, names);
    throw ScriptError("unknown command '" + Shown(name) + "'" +
                      (close.empty() ? "" : " (did you mean '" + close + "'?)") + ": 'help' lists the commands");
  }
  const size_t args = words.size() - 1;
  // A count cannot break both bounds, since no row's minimum is above its maximum. 'delete' alone
  // has 0 arguments where 1 is the least, and gives: too few words for 'delete': expected 'delete
  // <name>'. The quoting hint is added only for too many words; QuoteHint relies on that when it
  // reads words[1].
  if (args < it->minArgs || args > it->maxArgs)
    throw ScriptError(std::string(args < it->minArgs ? "too few" : "too many") + " words for '" + name +
                      "': expected '" + it->synopsis + "'" + (args > it->maxArgs ? QuoteHint(*it, words) : ""));
  return *it;
}

// An empty name asks for the whole list, any other for one command's synopsis, summary and
// details. The text is returned, not printed, and ends in a line break; an unknown name throws
// ScriptError instead.
std::string CommandHelp(const std::string& command) {
  std::ostringstream out;
  if (command.empty()) {
    out << "Commands, one per line (# at the start of a word begins a comment; names with blanks go in\n"
           "double quotes):\n";
    // The groups, each by the command it starts with.
    const std::vector<std::pair<std::string, std::string>> groups = {{"document", "Documents, objects and tags"},
                                                                     {"set", "Editing a tag"},
                                                                     {"time", "Time and playing"},
                                                                     {"show", "Views"},
                                                                     {"save", "Scene files"},
                                                                     {"animation", "Switches and the rest"}};
    // The groups exist only as headings printed in front of the row that starts them; a group runs
    // on until the next such row. So 'keep' still stands under 'Documents, objects and tags', and
    // 'set' right after it opens 'Editing a tag'. Renaming or moving a starting row without
    // changing groups loses the heading or puts it in the wrong place, with no error.
    for (const ScriptCommand& c : ScriptCommands()) {
      // Left out of the list because the summary of 'quit' names it; 'help exit' still explains
      // it, as the lookup below goes through every row.
      if (c.name == "exit") continue;
      for (const auto& g : groups)
        if (g.first == c.name) out << g.second << ":\n";
      out << "  " << c.synopsis << "\n      " << c.summary << "\n";
    }
    out << "'help <command>' says more about one.\n";
    return out.str();
  }
  for (const ScriptCommand& c : ScriptCommands()) {
    if (c.name != command) continue;
    out << c.synopsis << "\n  " << c.summary << "\n";
    if (!c.details.empty()) {
      std::istringstream lines(c.details);
      // getline also delivers the last line, which has no line break after it. Each line is
      // indented by two more blanks, so an example already set in by two in the table, such as the
      // one for 'range 0 300', comes out at four.
      for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
    }
    return out.str();
  }
  // Reached only when no row matched. Every name is a candidate, 'exit' included, so a mistyped
  // word can be led to a command the list does not show.
  std::vector<std::string> names;
  for (const ScriptCommand& c : ScriptCommands()) names.push_back(c.name);
  throw ScriptError("no command '" + Shown(command) + "'" + DidYouMean(command, names) + ": 'help' lists them");
}

}  // namespace bvhost
