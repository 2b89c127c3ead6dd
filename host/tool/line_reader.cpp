#include "line_reader.h"

#include <cstdio>
#include <iostream>

#include "script.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifdef BV_HAVE_LIBEDIT
#include <cstdlib>
#include <cstring>

#include <editline/readline.h>
#endif

namespace bvtool {

bool StdinIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(fileno(stdin)) != 0;
#endif
}

#ifdef BV_HAVE_LIBEDIT

namespace {

// readline's completion hooks are plain functions: they reach the reader
// through these.
const LineReader::Completer* activeCompleter = nullptr;
std::vector<std::string> candidates;

char* NextCandidate(const char* text, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  const size_t length = std::strlen(text);
  while (next < candidates.size()) {
    const std::string& c = candidates[next++];
    if (c.compare(0, length, text) == 0) return strdup(c.c_str());
  }
  return nullptr;
}

char** Complete(const char* text, int start, int /*end*/) {
  rl_attempted_completion_over = 1;  // never fall back to file names
  candidates.clear();
  if (activeCompleter && *activeCompleter) {
    try {
      candidates = (*activeCompleter)(bvhost::SplitWords(std::string(rl_line_buffer, static_cast<size_t>(start))));
    } catch (...) {
      candidates.clear();  // an open quote: nothing to offer
    }
  }
  return rl_completion_matches(text, NextCandidate);
}

}  // namespace

LineReader::LineReader(std::string historyFile, Completer completer)
    : historyFile_(std::move(historyFile)), completer_(std::move(completer)) {
  rl_readline_name = "blinkvane-host";
  activeCompleter = &completer_;
  rl_attempted_completion_function = Complete;
  using_history();
  stifle_history(1000);
  if (!historyFile_.empty()) read_history(historyFile_.c_str());
}

LineReader::~LineReader() {
  if (!historyFile_.empty()) write_history(historyFile_.c_str());
  activeCompleter = nullptr;
  rl_attempted_completion_function = nullptr;
}

std::optional<std::string> LineReader::Read(const std::string& prompt, bool remember) {
  std::cout.flush();
  char* raw = readline(prompt.c_str());
  if (!raw) return std::nullopt;
  std::string line(raw);
  std::free(raw);
  if (remember && line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
  return line;
}

bool LineReader::editing() { return true; }

#else  // plain lines

LineReader::LineReader(std::string historyFile, Completer completer)
    : historyFile_(std::move(historyFile)), completer_(std::move(completer)) {}

LineReader::~LineReader() = default;

std::optional<std::string> LineReader::Read(const std::string& prompt, bool) {
  std::cout << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

bool LineReader::editing() { return false; }

#endif

}  // namespace bvtool
