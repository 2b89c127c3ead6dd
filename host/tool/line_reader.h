// Lines typed at a terminal: with libedit where the build has it (line
// editing, a history kept across sessions, completion of words, Ctrl-C that
// cancels the line), else plain reading from standard input.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bvtool {

class LineReader {
 public:
  // Candidates for the word being typed, given the words before it and what
  // it says so far. Names come as they are, not quoted: the reader quotes
  // what it inserts. A candidate ending in '/' (a folder) is not finished.
  using Completer =
      std::function<std::vector<std::string>(const std::vector<std::string>& before, const std::string& typed)>;

  // `historyFile` empty: history lives for this session only.
  LineReader(std::string historyFile, Completer completer);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class Got {
    kLine,       // a line was entered
    kCancelled,  // Ctrl-C: the line was dropped
    kEnd,        // end of input (Ctrl-D on an empty line)
  };
  struct Result {
    Got got = Got::kEnd;
    std::string text;
  };
  // `remember`: the line goes into the history, which is written to its file
  // at once, so a session that ends any way keeps it.
  Result Read(const std::string& prompt, bool remember = true);

  // Whether lines can be edited (the build has libedit).
  static bool editing();

  struct State;

 private:
  std::string historyFile_;
  Completer completer_;
  State* state_ = nullptr;
};

}  // namespace bvtool
