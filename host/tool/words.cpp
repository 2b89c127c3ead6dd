/*
 * Turns a typed command line into words and words into numbers, and prepares words for output.
 * SplitWords cuts the line and Quote is its inverse for one word, so what Quote returns splits
 * back into the same word. The parsers return nothing for input they refuse, and ExpectInt32 turns
 * that into a CommandError that names the word and its use. The remaining helpers guess the name a
 * mistyped word was near and shorten long words. No state is kept between calls.
 */
#include "words.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace bvtool {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // A # starts a comment only where a word would begin: a#b stays one word, and a quoted # is
    // text.
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    while (i < line.size() && !IsBlank(line[i])) {
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      // A quote may open in the middle of a word and joins what touches it: a"b c"d gives the one
      // word ab cd. An empty pair of quotes still yields an empty word.
      const size_t open = i++;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Inside quotes a backslash escapes only a quote or another backslash; before anything
        // else it stands for itself, so "a\b" keeps it.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else {
          word += c;
        }
      }
      if (!closed)
        throw CommandError("unclosed quote (the \" at column " + std::to_string(open + 1) +
                           "): expected a closing \" before the end of the line");
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string Quote(const std::string& word) {
  // An empty word or a leading # needs quotes, or SplitWords would drop it.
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
  if (i == word.size()) return std::nullopt;
  for (size_t j = i; j < word.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(word[j]))) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
  // refuse a good number.
  errno = 0;
  const long long v = std::strtoll(word.c_str(), nullptr, 10);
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
  // Stopping short of the end refuses words such as 1e or 1-2; the finite test refuses 1e999.
  if (end != word.c_str() + word.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int32_t ExpectInt32(const std::string& word, const std::string& what) {
  if (const auto v = ParseInt32(word)) return *v;
  throw CommandError("bad number '" + word + "' for " + what +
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
  // Starting one above the limit lets only distances within it win, and the strict comparison
  // below keeps the first of equal candidates. With no edits allowed, ON still finds on.
  size_t bestDistance = allowed + 1;
  // Three rows of the edit-distance table: edits, counting a swap of two
  // neighbours as one.
  std::vector<size_t> before(kLongest + 4), above(kLongest + 4), row(kLongest + 4);
  for (const std::string& candidate : candidates) {
    // Lengths further apart than the edits allowed cannot be close.
    const size_t gap = candidate.size() > w.size() ? candidate.size() - w.size() : w.size() - candidate.size();
    // This also bounds the rows: at most 64 + 3 letters and column 0 fill their 68 entries.
    if (gap > allowed) continue;
    const std::string c = lower(candidate);
    for (size_t j = 0; j <= c.size(); ++j) above[j] = j;
    for (size_t i = 1; i <= w.size(); ++i) {
      row[0] = i;
      for (size_t j = 1; j <= c.size(); ++j) {
        row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (w[i - 1] == c[j - 1] ? 0 : 1)});
        // For colro against color the last two letters count as one edit, not two.
        if (i > 1 && j > 1 && w[i - 1] == c[j - 2] && w[i - 2] == c[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
      }
      // Afterwards above holds the finished row, before the one preceding it, and row the storage
      // to overwrite.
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

}  // namespace bvtool
