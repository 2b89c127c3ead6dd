/*
 * Runs a function in a forked process and turns what comes back through a pipe, together with the
 * exit status, into a ChildOutcome. On the child's side Channel writes one tagged line per event
 * ("n ", "p " or "at "). The parent reads to the end of the pipe, reaps the child and only then
 * parses, so whatever was sent before a crash still counts.
 */
#include "child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace bvval {

void Tally::Add(const Tally& other) {
  for (const auto& c : other.counts) counts[c.first] += c.second;
  problems.insert(problems.end(), other.problems.begin(), other.problems.end());
}

uint64_t Tally::Problems(const std::string& kind) const {
  uint64_t n = 0;
  for (const auto& p : problems) n += p.kind == kind;
  return n;
}

namespace {
// The backslash is escaped too, or a text holding the two characters \n would come back as a line
// break.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[i + 1] == 'n' ? '\n' : s[i + 1];
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

void Channel::Line(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from done; an interrupted call is
  // repeated.
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Keys and kinds travel unescaped and end at the first space for the parent, so they must hold
// neither a space nor a line break.
void Channel::Count(const std::string& key, uint64_t n) { Line("n " + key + " " + std::to_string(n)); }
void Channel::Report(const std::string& kind, const std::string& text) { Line("p " + kind + " " + Escape(text)); }
void Channel::Progress(const std::string& where) { Line("at " + Escape(where)); }

ChildOutcome RunInChild(const std::function<void(Channel&)>& body, unsigned timeoutSeconds) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) {
    outcome.how = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  // Output still buffered here would be copied into the child and printed twice, as the child
  // flushes as well.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    outcome.how = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    close(fds[0]);
    alarm(timeoutSeconds);
    Channel channel(fds[1]);
    body(channel);
    std::fflush(stdout);
    std::fflush(stderr);
    close(fds[1]);
    // _exit skips the exit handlers and static destructors inherited from the parent, hence the
    // flushes by hand.
    _exit(0);
  }
  // While the parent held its own write end open, read would never see the end of the pipe.
  close(fds[1]);
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  // The wait comes after the reading: a child with more output than the pipe holds would otherwise
  // block for good.
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  std::istringstream lines(data);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("n ", 0) == 0) {
      const size_t space = line.find(' ', 2);
      if (space != std::string::npos)
        outcome.tally.counts[line.substr(2, space - 2)] += std::strtoull(line.c_str() + space + 1, nullptr, 10);
    } else if (line.rfind("p ", 0) == 0) {
      const size_t space = line.find(' ', 2);
      if (space != std::string::npos)
        outcome.tally.problems.push_back({line.substr(2, space - 2), Unescape(line.substr(space + 1))});
    } else if (line.rfind("at ", 0) == 0) {
      outcome.lastProgress = Unescape(line.substr(3));
    }
  }
  if (WIFEXITED(status)) {
    outcome.clean = WEXITSTATUS(status) == 0;
    if (!outcome.clean) outcome.how = "exit code " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    outcome.how = sig == SIGALRM ? "timed out after " + std::to_string(timeoutSeconds) + " s"
                                 : "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  } else {
    outcome.how = "ended strangely";
  }
  return outcome;
}

}  // namespace bvval
