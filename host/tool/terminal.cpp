/*
 * Asks the system and the environment about the standard streams, and wraps text in colour codes.
 * Whether a stream is a terminal is decided from its descriptor, with one variant for Windows and
 * one for POSIX systems. The environment can refuse colour but not force it: a stream that is no
 * terminal gets none, whatever the variables say.
 */
#include "tool/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace bvtool {

namespace {

#ifdef _WIN32
int Descriptor(Stream s) {
  return s == Stream::kIn ? _fileno(stdin) : s == Stream::kOut ? _fileno(stdout) : _fileno(stderr);
}
#else
int Descriptor(Stream s) { return s == Stream::kIn ? STDIN_FILENO : s == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO; }
#endif

}  // namespace

bool IsTerminal(Stream stream) {
#ifdef _WIN32
  return _isatty(Descriptor(stream)) != 0;
#else
  return isatty(Descriptor(stream)) != 0;
#endif
}

int TerminalColumns() {
  constexpr int kNotATerminal = 80;
  if (!IsTerminal(Stream::kOut)) {
    const char* columns = std::getenv("COLUMNS");
    char* end = nullptr;
    const long n = columns ? std::strtol(columns, &end, 10) : 0;
    // strtol leaves end on the first character it could not use, so "120" is taken while "120x"
    // and "" fall back to 80. The upper bound also keeps the cast to int from losing digits.
    return columns && *columns && *end == '\0' && n >= 1 && n <= 1000000 ? static_cast<int>(n) : kNotATerminal;
  }
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return kNotATerminal;
}

bool ColourWanted(Stream stream) {
  const char* none = std::getenv("NO_COLOR");
  if (none && *none) return false;
  const char* term = std::getenv("TERM");
  if (term && std::strcmp(term, "dumb") == 0) return false;
  if (!IsTerminal(stream)) return false;
#ifdef _WIN32
  // A console shows escape sequences only once asked to.
  const HANDLE handle = GetStdHandle(stream == Stream::kErr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  // The flag is added to the mode read above, so the console's other settings stay; a console that
  // refuses it gets no colour.
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return true;
#endif
}

std::string Paint(const std::string& text, Colour colour, bool enabled) {
  if (!enabled || text.empty()) return text;
  const char* code = "";
  switch (colour) {
    case Colour::kError: code = "\x1b[1;31m"; break;
    case Colour::kWarning: code = "\x1b[33m"; break;
    case Colour::kOn: code = "\x1b[32m"; break;
    case Colour::kOff: code = "\x1b[90m"; break;
    case Colour::kDefault: code = "\x1b[34m"; break;
    case Colour::kCurrent: code = "\x1b[1;31m"; break;
  }
  return code + text + "\x1b[0m";
}

}  // namespace bvtool
