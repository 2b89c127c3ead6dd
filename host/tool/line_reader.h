// Lines typed at a terminal: with libedit where the build has it (line
// editing, history kept across sessions, completion of words), else plain
// reading from standard input.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bvtool {

class LineReader {
 public:
  // Candidates for the word being typed, given the words before it.
  using Completer = std::function<std::vector<std::string>(const std::vector<std::string>& before)>;

  // `historyFile` empty: history lives for this session only.
  LineReader(std::string historyFile, Completer completer);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Nothing at the end of input. `remember`: the line goes into the history.
  std::optional<std::string> Read(const std::string& prompt, bool remember = true);

  // Whether lines can be edited (the build has libedit).
  static bool editing();

 private:
  std::string historyFile_;
  Completer completer_;
};

// Whether standard input is a terminal.
bool StdinIsTerminal();

}  // namespace bvtool
