#include "tool/line_reader.h"

#include <iostream>

#ifdef BV_HAVE_LIBEDIT
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/interrupt.h"
#include "base/printable.h"
#include "script/script.h"
#include "tool/terminal.h"
#endif

namespace bvtool {

#ifdef BV_HAVE_LIBEDIT

namespace {

// Set by the signal handlers; the reading function looks at them when a
// read is interrupted.
volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t resized = 0;

// Also a request to stop the command that runs, when one does.
void OnInterrupt(int) {
  interrupted = 1;
  bvhost::RequestInterrupt();
}
void OnResize(int) { resized = 1; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The word under completion: what it says so far (quotes and escapes read),
// where it starts in the line, whether a quote is open, and the words before.
struct Partial {
  std::vector<std::string> before;
  std::string text;
  size_t start = 0;
  bool quoted = false;
  bool comment = false;
};

// Reads the line up to the cursor as SplitWords would, but takes an open
// quote as the word still being typed.
Partial ReadPartial(const std::string& line) {
  Partial p;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!p.quoted && IsBlank(c)) {
      if (inWord) p.before.push_back(p.text);
      p.text.clear();
      inWord = false;
      continue;
    }
    if (!inWord) {
      if (c == '#') {
        p.comment = true;
        return p;
      }
      inWord = true;
      p.start = i;
    }
    if (c == '"') {
      p.quoted = !p.quoted;
    } else if (p.quoted && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
      p.text += line[++i];
    } else {
      p.text += c;
    }
  }
  if (!inWord) p.start = line.size();
  return p;
}

// How `word` is typed when it is not finished yet: quoted as needed, but
// with the closing quote left off.
std::string OpenWord(const std::string& word, bool quoteOpened) {
  std::string quoted = bvhost::Quote(word);
  if (quoted != word) {
    quoted.pop_back();
    return quoted;
  }
  return quoteOpened ? "\"" + word : word;
}

size_t Characters(const char* from, const char* to) {
  size_t n = 0;
  std::mbstate_t state{};
  while (from < to) {
    const size_t len = std::mbrlen(from, static_cast<size_t>(to - from), &state);
    if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) {
      state = {};
      ++from;
    } else {
      from += len;
    }
    ++n;
  }
  return n;
}

// Names shown as 'show objects' shows them: no escape sequence of theirs
// reaches the terminal, no control character starts a line.
void ListCandidates(const std::vector<std::string>& candidates) {
  std::vector<std::string> matches;
  for (const std::string& c : candidates) matches.push_back(bvhost::PrintableName(c));
  size_t widest = 0;
  for (const std::string& m : matches) widest = std::max(widest, m.size());
  const size_t column = widest + 2;
  const size_t perLine = std::max<size_t>(1, static_cast<size_t>(TerminalColumns()) / column);
  std::string out = "\n";
  for (size_t i = 0; i < matches.size(); ++i) {
    std::string cell = matches[i];
    const bool last = (i + 1) % perLine == 0 || i + 1 == matches.size();
    if (!last) cell.append(column - cell.size(), ' ');
    out += cell + (last ? "\n" : "");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

struct LineReader::State {
  EditLine* el = nullptr;
  History* history = nullptr;
  std::string prompt;
  const LineReader::Completer* completer = nullptr;
  std::string tail;  // what stood right of the cursor when Ctrl-C came
  bool historyWarned = false;
  struct sigaction oldInterrupt {};
  struct sigaction oldResize {};
};

namespace {

LineReader::State* StateOf(EditLine* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return static_cast<LineReader::State*>(data);
}

char* PromptOf(EditLine* el) { return const_cast<char*>(StateOf(el)->prompt.c_str()); }

// One character from the terminal. Reads byte by byte so that Ctrl-C, which
// interrupts the read, ends the line (-1: el_gets answers with an error).
int ReadCharacter(EditLine* el, wchar_t* out) {
  std::mbstate_t state{};
  for (;;) {
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (interrupted) {
        const LineInfo* line = el_line(el);
        StateOf(el)->tail.assign(line->cursor, line->lastchar);
        return -1;
      }
      if (resized) {
        resized = 0;
        el_resize(el);
      }
      continue;
    }
    if (n <= 0) return n == 0 ? 0 : -1;
    const size_t got = std::mbrtowc(out, &c, 1, &state);
    if (got == static_cast<size_t>(-2)) continue;
    if (got == static_cast<size_t>(-1)) {
      *out = L'\xfffd';
      state = {};
    }
    return 1;
  }
}

// Ctrl-D: the end of input on an empty line (without the "^D" libedit would
// write), else deletes the character under the cursor.
unsigned char EndOrDelete(EditLine* el, int) {
  const LineInfo* line = el_line(el);
  if (line->buffer == line->lastchar) return CC_EOF;
  if (line->cursor == line->lastchar) return CC_ERROR;
  el_cursor(el, 1);
  el_deletestr(el, 1);
  return CC_REFRESH;
}

// Tab: completes the word being typed from the candidates, quoting a name
// with blanks ("Big Cone"), also when its quote is already open; lists the
// candidates when the word fits several and cannot be taken further.
unsigned char CompleteWord(EditLine* el, int) {
  LineReader::State* state = StateOf(el);
  const LineInfo* line = el_line(el);
  const Partial partial = ReadPartial(std::string(line->buffer, line->cursor));
  if (partial.comment || !state->completer || !*state->completer) return CC_ERROR;
  std::vector<std::string> matches;
  for (const std::string& c : (*state->completer)(partial.before, partial.text))
    if (c.compare(0, partial.text.size(), partial.text) == 0) matches.push_back(c);
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  if (matches.empty()) return CC_REFRESH_BEEP;
  std::string insert;
  // A name with an invisible or reordering character is only listed,
  // escaped: put on the line, it would show as another.
  if (matches.size() == 1 && bvhost::HoldsInvisible(matches.front())) {
    ListCandidates(matches);
    return CC_REDISPLAY;
  }
  if (matches.size() == 1) {
    const std::string& match = matches.front();
    insert = match.back() == '/' ? OpenWord(match, partial.quoted) : bvhost::Quote(match) + " ";
  } else {
    std::string common = matches.front();
    for (const std::string& m : matches) {
      size_t n = 0;
      while (n < common.size() && n < m.size() && common[n] == m[n]) ++n;
      common.resize(n);
    }
    if (common.size() == partial.text.size() || bvhost::HoldsInvisible(common)) {
      ListCandidates(matches);
      return CC_REDISPLAY;
    }
    insert = OpenWord(common, partial.quoted);
  }
  const char* start = line->buffer + partial.start;
  el_deletestr(el, static_cast<int>(Characters(start, line->cursor)));
  el_insertstr(el, insert.c_str());
  return CC_REFRESH;
}

}  // namespace

namespace {

// Multibyte input needs a locale that reads it; a terminal speaks UTF-8
// even when the environment names no locale.
void UseTerminalEncoding() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// A history larger than this is not read: a thousand long lines take less.
constexpr off_t kHistoryBytes = off_t{4} << 20;

const char* KindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// What every history file this tool writes begins with. A file that does
// not (a scene, notes, another program's history, named by mistake) would
// be overwritten by the first line typed.
constexpr char kHistoryCookie[] = "_HiStOrY_V2_";
constexpr size_t kCookieSize = sizeof(kHistoryCookie) - 1;

std::string NotAHistoryText() {
  return std::string("is not a history file (it does not begin with ") + kHistoryCookie + ")";
}

// Whether `start`, the first bytes of a file, may be a history's: empty, or
// its cookie.
bool HistoryStart(const std::string& start) {
  return start.empty() || start.compare(0, kCookieSize, kHistoryCookie, std::min(start.size(), kCookieSize)) == 0;
}

// Why the history file is not one to read or write ("" when it is, or when
// it does not exist yet): only a regular file that begins as a history does.
std::string NotAHistory(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return "";
  if (!S_ISREG(st.st_mode)) return std::string("is ") + KindOfFile(st.st_mode) + ", not a regular file";
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";  // the save says what is wrong
  char start[kCookieSize];
  ssize_t n = -1;
  do n = read(fd, start, sizeof start);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n > 0 && !HistoryStart(std::string(start, static_cast<size_t>(n)))) return NotAHistoryText();
  return "";
}

// Loads the history from `file` if it is a regular file within the bound;
// else says why not. What libedit reads is a copy of the bytes checked,
// where the system has files in memory, so that nothing swapped in
// meanwhile is read.
std::string LoadHistory(History* lines, const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";  // none yet, or unreadable: the first save says so
  struct stat st {};
  std::string why;
  std::string bytes;
  if (fstat(fd, &st) != 0) {
    why = "cannot be read";
  } else if (!S_ISREG(st.st_mode)) {
    why = std::string("is ") + KindOfFile(st.st_mode) + ", not a regular file";
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
      if (static_cast<off_t>(bytes.size()) > kHistoryBytes) break;
    }
    if (static_cast<off_t>(bytes.size()) > kHistoryBytes || st.st_size > kHistoryBytes)
      why = "has " + std::to_string(std::max<off_t>(st.st_size, static_cast<off_t>(bytes.size()))) +
            " bytes, more than the " + std::to_string(kHistoryBytes >> 20) + " MiB a history may have";
    else if (!HistoryStart(bytes.substr(0, kCookieSize)))
      why = NotAHistoryText();
  }
  close(fd);
  if (!why.empty()) return why;
  HistEvent event;
#if defined(__linux__) && defined(MFD_CLOEXEC)
  const int copy = memfd_create("blinkvane-history", MFD_CLOEXEC);
  if (copy >= 0) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(copy, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == bytes.size()) {
      history(lines, &event, H_LOAD, ("/proc/self/fd/" + std::to_string(copy)).c_str());
      close(copy);
      return "";
    }
    close(copy);
  }
#endif
  history(lines, &event, H_LOAD, file.c_str());
  return "";
}

void WarnHistory(const std::string& file, const std::string& why) {
  std::cout << "warning: the history file " << bvhost::Printable(file) << " " << why
            << ": it is not read or written, and lines are kept for this session only\n";
}

void Catch(int signal, void (*handler)(int), struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read must come back
  sigaction(signal, &action, old);
}

}  // namespace

LineReader::LineReader(std::string historyFile, Completer completer)
    : historyFile_(std::move(historyFile)), completer_(std::move(completer)), state_(new State) {
  UseTerminalEncoding();
  state_->completer = &completer_;
  state_->el = el_init("blinkvane-host", stdin, stdout, stderr);
  state_->history = history_init();
  HistEvent event;
  history(state_->history, &event, H_SETSIZE, 1000);
  history(state_->history, &event, H_SETUNIQUE, 1);
  if (!historyFile_.empty()) {
    const std::string why = LoadHistory(state_->history, historyFile_);
    if (!why.empty()) {
      WarnHistory(historyFile_, why);
      historyFile_.clear();
    }
  }
  EditLine* el = state_->el;
  el_set(el, EL_CLIENTDATA, state_);
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_PROMPT, PromptOf);
  el_set(el, EL_HIST, history, state_->history);
  el_set(el, EL_GETCFN, ReadCharacter);
  // Wide names: libedit keeps the pointers, and never frees the copies it
  // would make of narrow ones.
  el_wset(el, EL_ADDFN, L"bv-complete", L"complete the word", CompleteWord);
  el_wset(el, EL_BIND, L"^I", L"bv-complete", nullptr);
  el_wset(el, EL_ADDFN, L"bv-end-or-delete", L"end of input, or delete a character", EndOrDelete);
  el_wset(el, EL_BIND, L"^D", L"bv-end-or-delete", nullptr);
  Catch(SIGINT, OnInterrupt, &state_->oldInterrupt);
  Catch(SIGWINCH, OnResize, &state_->oldResize);
}

LineReader::~LineReader() {
  sigaction(SIGINT, &state_->oldInterrupt, nullptr);
  sigaction(SIGWINCH, &state_->oldResize, nullptr);
  el_end(state_->el);
  history_end(state_->history);
  delete state_;
}

LineReader::Result LineReader::Read(const std::string& prompt, bool remember) {
  std::cout.flush();
  state_->prompt = prompt;
  state_->tail.clear();
  interrupted = 0;
  int count = 0;
  const char* raw = el_gets(state_->el, &count);
  if (!raw && interrupted) {
    interrupted = 0;
    // As a shell does: the line stays on the screen, marked, and is dropped.
    const std::string shown = state_->tail + "^C\n";
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    return {Got::kCancelled, ""};
  }
  if (!raw || count <= 0) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return {Got::kEnd, ""};
  }
  std::string line(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (remember && line.find_first_not_of(" \t") != std::string::npos) {
    HistEvent event;
    history(state_->history, &event, H_ENTER, line.c_str());
    // Written only to a regular file (or a new one): a FIFO made there
    // meanwhile would hold the prompt.
    const std::string why = historyFile_.empty() ? "" : NotAHistory(historyFile_);
    if (!why.empty()) {
      WarnHistory(historyFile_, why);
      historyFile_.clear();
    }
    if (!historyFile_.empty() && history(state_->history, &event, H_SAVE, historyFile_.c_str()) < 0 &&
        !state_->historyWarned) {
      state_->historyWarned = true;
      std::cout << "warning: cannot write the history to " << bvhost::Printable(historyFile_)
                << ": lines are kept for this session only\n";
    }
  }
  return {Got::kLine, line};
}

bool LineReader::editing() { return true; }

#else  // plain lines

struct LineReader::State {};

LineReader::LineReader(std::string historyFile, Completer completer)
    : historyFile_(std::move(historyFile)), completer_(std::move(completer)) {}

LineReader::~LineReader() = default;

LineReader::Result LineReader::Read(const std::string& prompt, bool) {
  std::cout << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::cout << "\n";
    return {Got::kEnd, ""};
  }
  return {Got::kLine, line};
}

bool LineReader::editing() { return false; }

#endif

}  // namespace bvtool
