/*
 * Turns the text of a script line into values and back. SplitWords cuts the line into words, and
 * the parsers then read single words as numbers, tag references, times, answers or fault switches;
 * Quote and TagRefWord go the other way. ParseInt32, ParseReal and ParseOnOff report a bad word by
 * returning nothing, which leaves the message to the caller, while the other readers throw
 * ScriptError saying what was expected. No state is kept between calls; the one static is a
 * constant table.
 */
#include "script/script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace bvhost {

namespace {
// Counting '\r' as a blank keeps the end of a CRLF line from sticking to its last word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Each NUL becomes the four characters \x00, so a three-character "a", NUL, "b" comes out six
// long.
std::string NulsEscaped(const std::string& message) {
  if (message.find('\0') == std::string::npos) return message;
  std::string out;
  for (char c : message) {
    if (c == '\0')
      out += "\\x00";
    else
      out += c;
  }
  return out;
}
}  // namespace

// Escaping in the constructor covers every throw, so the places that quote a word need not think
// of it.
ScriptError::ScriptError(const std::string& message) : std::runtime_error(NulsEscaped(message)) {}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // The '#' is tested before any quote is taken off, so a quoted "#1" is a word and not a
    // comment.
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    while (i < line.size() && !IsBlank(line[i])) {
      // Quotes may open in the middle of a word: a"b c"d reads as the one word ab cd. Outside
      // quotes a backslash is an ordinary character.
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      const size_t open = i++;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Other backslashes inside quotes stay as they are, so "a\b" keeps its backslash.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else {
          word += c;
        }
      }
      if (!closed)
        throw ScriptError("unclosed quote (the \" at column " + std::to_string(open + 1) +
                          "): expected a closing \" before the end of the line");
    }
    // Also reached for a bare "", which gives an empty word rather than none.
    words.push_back(std::move(word));
  }
  return words;
}

std::string Quote(const std::string& word) {
  // These are the cases SplitWords would misread: an empty word would vanish, a leading '#' would
  // start a comment, a blank would split the word and a quote would be taken off. A backslash
  // alone needs no quotes.
  const bool plain = !word.empty() && word.front() != '#' &&
                     std::none_of(word.begin(), word.end(), [](char c) { return IsBlank(c) || c == '"'; });
  if (plain) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<int32_t> ParseInt32(const std::string& word) {
  size_t i = 0;
  if (i < word.size() && (word[i] == '-' || word[i] == '+')) ++i;
  // Refuses an empty word and a sign on its own.
  if (i == word.size()) return std::nullopt;
  for (size_t j = i; j < word.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(word[j]))) return std::nullopt;
  // strtoll sets errno on failure but does not clear it on success, so an older ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long long v = std::strtoll(word.c_str(), nullptr, 10);
  // ERANGE catches what overflows 64 bits, the comparisons what overflows 32: 2147483648 is read
  // without error and refused here.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<double> ParseReal(const std::string& word) {
  if (word.empty()) return std::nullopt;
  // strtod would also take hex, "inf" and "nan": allow only decimal notation.
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
      return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  // The character filter lets "1e" and "1-2" through; strtod stops early on them, so `end` falls
  // short of the word's end. "1e999" overflows to infinity and is refused as well.
  if (end != word.c_str() + word.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int32_t ExpectInt32(const std::string& word, const std::string& what) {
  if (const auto v = ParseInt32(word)) return *v;
  throw ScriptError("bad number '" + word + "' for " + what +
                    ": expected a whole number from -2147483648 to 2147483647");
}

std::string Closest(const std::string& word, const std::vector<std::string>& candidates) {
  // Nothing that long is a typo of a name; and what is compared is bounded,
  // so a huge word costs no more than a short one.
  constexpr size_t kLongest = 64;
  if (word.size() > kLongest) return "";
  auto lower = [](const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string w = lower(word);
  // Short words are too easily near anything.
  const size_t allowed = w.size() <= 2 ? 0 : w.size() <= 5 ? 1 : w.size() <= 10 ? 2 : 3;
  std::string best;
  // Starting one above the limit lets the strict comparison below do two jobs: it drops candidates
  // too far away and keeps the first of equals.
  size_t bestDistance = allowed + 1;
  // Three rows of the edit-distance table: edits, counting a swap of two
  // neighbours as one.
  std::vector<size_t> before(kLongest + 4), above(kLongest + 4), row(kLongest + 4);
  for (const std::string& candidate : candidates) {
    // Lengths further apart than the edits allowed cannot be close.
    const size_t gap = candidate.size() > w.size() ? candidate.size() - w.size() : w.size() - candidate.size();
    if (gap > allowed) continue;
    const std::string c = lower(candidate);
    for (size_t j = 0; j <= c.size(); ++j) above[j] = j;
    for (size_t i = 1; i <= w.size(); ++i) {
      row[0] = i;
      for (size_t j = 1; j <= c.size(); ++j) {
        row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (w[i - 1] == c[j - 1] ? 0 : 1)});
        // A swap of neighbours builds on the row two back, which holds this candidate's values
        // only from i = 2 on. It makes "paly" one edit from "play" instead of two.
        if (i > 1 && j > 1 && w[i - 1] == c[j - 2] && w[i - 2] == c[j - 1])
          row[j] = std::min(row[j], before[j - 2] + 1);
      }
      // The two swaps move each row back by one and leave the oldest to be overwritten. The
      // finished row therefore ends up in `above`, where the result is read.
      std::swap(before, above);
      std::swap(above, row);
    }
    if (above[c.size()] < bestDistance) {
      bestDistance = above[c.size()];
      best = candidate;
    }
  }
  return best;
}

std::string Shown(const std::string& word) {
  constexpr size_t kShown = 60;
  if (word.size() <= kShown) return word;
  return word.substr(0, kShown) + "... (" + std::to_string(word.size()) + " characters)";
}

TagRef ParseTagRef(const std::string& word, const std::function<bool(const std::string&)>& isObject) {
  TagRef ref{word, 1};
  // The last '#' counts, so "a#b#2" is the second tag of "a#b".
  const size_t hash = word.rfind('#');
  // `isObject` is tested before the call because calling an empty std::function throws.
  if (hash == std::string::npos || (isObject && isObject(word))) return ref;
  const auto index = ParseInt32(word.substr(hash + 1));
  if (!index || *index < 1)
    throw ScriptError("bad tag number in '" + word + "': expected <object>#<n> with n = 1 for the first tag");
  ref.object = word.substr(0, hash);
  ref.index = *index;
  return ref;
}

std::string TagRefWord(const TagRef& ref) {
  // The number goes inside the quotes, as in "My Cube#2", so that it stays part of the same word.
  return Quote(ref.index == 1 ? ref.object : ref.object + "#" + std::to_string(ref.index));
}

namespace {

// "5.5" as a fraction, "11/2"; "" for what is not a plain decimal number.
std::string AsFraction(const std::string& word) {
  // For "5.5" the digits are 55 over 10; their greatest common divisor is 5, which gives 11/2.
  const size_t point = word.find('.');
  if (point == std::string::npos || word.find_first_of("eE") != std::string::npos) return "";
  const std::string digits = word.substr(0, point) + word.substr(point + 1);
  const size_t decimals = word.size() - point - 1;
  // Eighteen characters fit in 64 bits, and nine decimals keep the denominator at 1000000000 or
  // less.
  if (decimals == 0 || decimals > 9 || digits.size() > 18) return "";
  const auto num = std::strtoll(digits.c_str(), nullptr, 10);
  long long den = 1;
  for (size_t i = 0; i < decimals; ++i) den *= 10;
  long long a = num < 0 ? -num : num, b = den;
  while (b != 0) {
    const long long t = a % b;
    a = b;
    b = t;
  }
  if (a == 0) a = 1;
  return std::to_string(num / a) + "/" + std::to_string(den / a);
}

}  // namespace

ScriptTime ParseTime(const std::string& word) {
  ScriptTime t;
  const size_t slash = word.find('/');
  if (slash == std::string::npos) {
    if (const auto frame = ParseInt32(word)) {
      t.frame = *frame;
      return t;
    }
    // A decimal is refused even when it reads well; the fraction serves only to tell the user what
    // to type instead.
    const std::string fraction = ParseReal(word) ? AsFraction(word) : "";
    throw ScriptError("bad time '" + word + "': expected a whole frame number, or seconds as <num>/<den>" +
                      (fraction.empty() ? std::string(", as in 1/3") : " (" + word + " s is " + fraction + ")"));
  }
  const auto num = ParseReal(word.substr(0, slash));
  // A second slash lands in this part, so "1/2/3" fails here as "2/3" is no number.
  const auto den = ParseReal(word.substr(slash + 1));
  if (!num || !den)
    throw ScriptError("bad time '" + word + "': expected <num>/<den> seconds with two numbers, as in 1/3");
  if (*den == 0.0) throw ScriptError("bad time '" + word + "': the denominator must not be 0");
  // Numerator and denominator are handed on undivided, since a value such as 1/3 has no exact
  // double.
  t.seconds = true;
  t.num = *num;
  t.den = *den;
  return t;
}

bool ParseAnswer(const std::string& word) {
  if (word == "yes" || word == "y") return true;
  if (word == "no" || word == "n") return false;
  throw ScriptError("bad answer '" + word + "': expected 'answer yes' or 'answer no'");
}

// Each entry pairs the name a script uses with a pointer to a member of Faults, so a caller can
// switch any flag without a branch per name.
const std::vector<FaultSwitch>& FaultSwitches() {
  static const std::vector<FaultSwitch> switches = {
      {"refuse-parameter-writes", &Faults::refuseParameterWrites},
      {"refuse-track-alloc", &Faults::refuseTrackAlloc},
      {"refuse-curve", &Faults::refuseCurve},
      {"refuse-keys", &Faults::refuseKeys},
      {"fail-description-load", &Faults::failDescriptionLoad},
      {"full-disk", &Faults::fullDisk},
  };
  return switches;
}

const FaultSwitch& FindFaultSwitch(const std::string& name) {
  // The names are collected during the search, so a failed one has the full list ready for its
  // message.
  std::string names;
  for (const FaultSwitch& s : FaultSwitches()) {
    if (name == s.name) return s;
    names += (names.empty() ? "" : ", ") + std::string(s.name);
  }
  throw ScriptError("unknown fault '" + name + "': expected one of " + names);
}

std::optional<bool> ParseOnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

}  // namespace bvhost
