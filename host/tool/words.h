// The lexical side of the scene-script language: a line splits into words,
// and words read as numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bvtool {

// What a user did wrong; the message says what was expected.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Words are separated by blanks; double quotes make one word of text with
// blanks (\" and \\ inside them stand for " and \). A # at the start of a
// word begins a comment, so "Cube#2" stays one word. Throws CommandError on
// an unclosed quote.
std::vector<std::string> SplitWords(const std::string& line);

// How a name is written back so that SplitWords reads it as one word.
std::string Quote(const std::string& word);

// A whole decimal number in the Int32 range ("-12", "+3"); nothing else.
std::optional<int32_t> ParseInt32(const std::string& word);
// A finite decimal number ("0.5", "-3", "1e3").
std::optional<double> ParseReal(const std::string& word);

// The Int32 of `word`, or a CommandError naming `what` was expected.
int32_t ExpectInt32(const std::string& word, const std::string& what);

// The closest of `candidates` to `word` (by edit distance, case ignored), or
// "" when none is close enough to suggest. A word of more than 64 characters
// is close to nothing.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates);

// A word as a message quotes it: a very long one cut short, with its length.
std::string Shown(const std::string& word);

}  // namespace bvtool
