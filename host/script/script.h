// The scene-script language, as every reader of it takes it: the host tool,
// which carries the commands out, and the validator, which replays them
// against its model. A line splits into words; the first names a command,
// whose count of words is checked here; the words read as numbers, tag
// references, times and the host's fault switches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/faults.h"

namespace bvhost {

// What a script line got wrong; the message says what was expected. Its
// reader gets it as a C string: a NUL of a word it quotes shows as \x00, as
// the tool shows control characters, instead of ending it there.
class ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::string& message);
};

// Words are separated by blanks; double quotes make one word of text with
// blanks (\" and \\ inside them stand for " and \). A # at the start of a
// word begins a comment, so "Cube#2" stays one word. Throws ScriptError on
// an unclosed quote.
std::vector<std::string> SplitWords(const std::string& line);

// How a name is written back so that SplitWords reads it as one word.
std::string Quote(const std::string& word);

// A whole decimal number in the Int32 range ("-12", "+3"); nothing else.
std::optional<int32_t> ParseInt32(const std::string& word);
// A finite decimal number ("0.5", "-3", "1e3").
std::optional<double> ParseReal(const std::string& word);

// The Int32 of `word`, or a ScriptError naming `what` was expected.
int32_t ExpectInt32(const std::string& word, const std::string& what);

// The closest of `candidates` to `word` (by edit distance, case ignored), or
// "" when none is close enough to suggest. A word of more than 64 characters
// is close to nothing.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates);

// A word as a message quotes it: a very long one cut short, with its length.
std::string Shown(const std::string& word);

// "Cube" is Cube's first tag, "Cube#2" its second.
struct TagRef {
  std::string object;
  int32_t index = 1;  // from 1
};
// `isObject` tells whether an object has the whole word as its name (such a
// name wins over reading a tag number after the '#'); null: none has.
// Throws ScriptError on a bad tag number.
TagRef ParseTagRef(const std::string& word, const std::function<bool(const std::string&)>& isObject = {});
// The word ParseTagRef reads back as `ref`.
std::string TagRefWord(const TagRef& ref);

// `time <frame>` or `time <num>/<den>` (seconds).
struct ScriptTime {
  bool seconds = false;
  int32_t frame = 0;
  double num = 0;
  double den = 1;
};
ScriptTime ParseTime(const std::string& word);

// `answer yes|no` (also y, n). Throws ScriptError.
bool ParseAnswer(const std::string& word);

// The host refusals `fault <name> on|off` switches, in the order help lists them.
struct FaultSwitch {
  const char* name;
  bool Faults::*flag;
};
const std::vector<FaultSwitch>& FaultSwitches();
// The switch named `name`. Throws ScriptError.
const FaultSwitch& FindFaultSwitch(const std::string& name);
// `on` or `off`; nothing for any other word.
std::optional<bool> ParseOnOff(const std::string& word);

}  // namespace bvhost
