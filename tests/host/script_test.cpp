/*
 * Runs the script language's parsing functions on tables of words and lines, comparing the values
 * they give and the exact wording of their errors. SplitWords turns a line into words,
 * CheckCommand judges the name and the number of words, and the Parse functions read single words
 * as numbers, tags, times or answers. Quote and TagRefWord go the other way, so their output is
 * split and parsed again to show that nothing is lost. ErrorOf turns a thrown ScriptError into
 * text that a table can hold.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "script/script.h"
#include "script/command_table.h"

namespace bvhost {
namespace {

using Words = std::vector<std::string>;

// The message of the ScriptError `f` throws, or "" when it throws none.
template <typename F>
std::string ErrorOf(F f) {
  // Only ScriptError is caught. Any other exception leaves through here and googletest reports it
  // as a failure.
  try {
    f();
  } catch (const ScriptError& e) {
    return e.what();
  }
  return "";
}

TEST(ScriptWordsTest, SplitsLines) {
  struct Case {
    std::string line;
    Words words;
  };
  // A '#' starts a comment only at the start of a word, so tag#1 stays whole. Inside quotes a
  // backslash escapes just a quote or another backslash. Quoted text joins what touches it, and an
  // empty pair of quotes still makes a word.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t \r", {}},
      {"# a whole line of comment", {}},
      {"   # after blanks", {}},
      {"show tag # the tag", {"show", "tag"}},
      {"show tag#1", {"show", "tag#1"}},
      {"untag Cube#2", {"untag", "Cube#2"}},
      {"say a#b #c d", {"say", "a#b"}},
      {"tag\tCube\r", {"tag", "Cube"}},
      {"object \"Big Cube\" Sphere", {"object", "Big Cube", "Sphere"}},
      {"say \"# no comment\" # comment", {"say", "# no comment"}},
      {"say \"quote \\\" and \\\\ backslash\"", {"say", "quote \" and \\ backslash"}},
      {"say \"other \\n escapes stay\"", {"say", "other \\n escapes stay"}},
      {"say pre\"fix suf\"fix", {"say", "prefix suffix"}},
      {"say \"\" x", {"say", "", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitWords(c.line), c.words);
  }
  // Columns count from 1: 'object' and the blank take seven, so the quote stands at 8.
  EXPECT_EQ(ErrorOf([] { SplitWords("object \"Open quote"); }),
            "unclosed quote (the \" at column 8): expected a closing \" before the end of the line");
  // The backslash escapes the last quote, which leaves the first one unclosed.
  EXPECT_NE(ErrorOf([] { SplitWords("say \"ends in a backslash\\\""); }), "");
}

TEST(ScriptWordsTest, QuoteReadsBackAsOneWord) {
  // Without quotes '#1' would start a comment and the empty word would vanish. The leading x puts
  // each word where an argument stands.
  for (const std::string word : {"Cube", "Big Cube", "#1", "a#1", "", "say \"hi\"", "back\\slash", "tab\there"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(SplitWords("x " + Quote(word)), (Words{"x", word}));
  }
  // A '#' inside a word needs no quotes, so tag references stay readable.
  EXPECT_EQ(Quote("Cube#2"), "Cube#2");
}

TEST(ScriptWordsTest, Numbers) {
  // The whole word must be a decimal integer that fits. 2147483648, one above INT32_MAX, gives no
  // value instead of wrapping round.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> ints = {
      {"0", 0},
      {"+3", 3},
      {"-12", -12},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1e3", std::nullopt},
      {"2.5", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [word, value] : ints) {
    SCOPED_TRACE(word);
    EXPECT_EQ(ParseInt32(word), value);
  }
  // Spellings that strtod accepts, such as inf, nan and 0x10, are refused here, and 1e999 is too
  // large for a double and gives no value instead of infinity.
  const std::vector<std::pair<std::string, std::optional<double>>> reals = {
      {"0.5", 0.5},
      {"-3", -3.0},
      {"1e3", 1000.0},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5.2", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& [word, value] : reals) {
    SCOPED_TRACE(word);
    EXPECT_EQ(ParseReal(word), value);
  }
}

TEST(ScriptCommandTest, ChecksNamesAndWordCounts) {
  struct Case {
    Words words;
    std::string error;  // "" when the line is well formed
  };
  // The hint about quotes appears where the command takes a single name or file, so 'answer' and
  // 'fault' do not get it. With two words of 100 characters the hint stays but its example is
  // dropped.
  const std::vector<Case> cases = {
      {{"evaluate"}, ""},
      {{"show"}, ""},
      {{"show", "timeline", "0", "5"}, ""},
      {{"object", "A", "B", "C", "D", "E"}, ""},
      {{"say"}, ""},
      {{"set", "Cube", "BLINKVANE_FRAME"},
       "too few words for 'set': expected 'set <object>[#<n>] <PARAMETER> <value>'"},
      {{"evaluate", "now"}, "too many words for 'evaluate': expected 'evaluate'"},
      // One name or file, given as several words: how to quote it.
      {{"load", "my", "scene.bvscene"},
       "too many words for 'load': expected 'load <file>'; a name with blanks goes in double quotes: "
       "load \"my scene.bvscene\""},
      {{"untag", "Big", "Cone#2"},
       "too many words for 'untag': expected 'untag <object>[#<n>]'; a name with blanks goes in double quotes: "
       "untag \"Big Cone#2\""},
      {{"save", "a", "\"b\"", "c"},
       "too many words for 'save': expected 'save <file>'; a name with blanks goes in double quotes: "
       "save \"a \\\"b\\\" c\""},
      {{"load", std::string(100, 'a'), std::string(100, 'b')},
       "too many words for 'load': expected 'load <file>'; a name with blanks goes in double quotes"},
      {{"answer", "yes", "no"}, "too many words for 'answer': expected 'answer yes|no'"},
      {{"fault", "a", "b", "c"}, "too many words for 'fault': expected 'fault <what> on|off'"},
      {{"shwo"}, "unknown command 'shwo' (did you mean 'show'?): 'help' lists the commands"},
      {{"frobnicate"}, "unknown command 'frobnicate': 'help' lists the commands"},
      {{"Show"}, "unknown command 'Show' (did you mean 'show'?): 'help' lists the commands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    // The inner check runs only if CheckCommand returns, and then it must have found the command
    // named by the first word. The outer one compares the message, which is empty in that case.
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(CheckCommand(c.words).name, c.words.front()); }), c.error);
  }
}

TEST(ScriptCommandTest, TagReferences) {
  struct Case {
    std::string word;
    std::string object;
    int32_t index;
  };
  // The last '#' divides name from number, so a#b#3 is tag 3 of 'a#b'. With no '#' the first tag
  // is meant.
  const std::vector<Case> cases = {
      {"Cube", "Cube", 1}, {"Cube#1", "Cube", 1},         {"Cube#12", "Cube", 12},
      {"a#b#3", "a#b", 3}, {"Big Cube#2", "Big Cube", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const TagRef ref = ParseTagRef(c.word);
    EXPECT_EQ(ref.object, c.object);
    EXPECT_EQ(ref.index, c.index);
    // Written back, quoted where it must be, it reads as the same tag.
    const Words words = SplitWords("untag " + TagRefWord(ref));
    ASSERT_EQ(words.size(), 2u);
    const TagRef again = ParseTagRef(words[1]);
    EXPECT_EQ(again.object, c.object);
    EXPECT_EQ(again.index, c.index);
  }
  // Numbers start at 1, and one too large for int32_t gets the same message as one that is no
  // number.
  for (const std::string word : {"Cube#0", "Cube#-1", "Cube#x", "Cube#", "Cube#99999999999"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(ErrorOf([&] { ParseTagRef(word); }),
              "bad tag number in '" + word + "': expected <object>#<n> with n = 1 for the first tag");
  }
  // An object whose own name has a '#' (from a scene file) is that object.
  const TagRef odd = ParseTagRef("Odd#x", [](const std::string& name) { return name == "Odd#x"; });
  EXPECT_EQ(odd.object, "Odd#x");
  EXPECT_EQ(odd.index, 1);
}

TEST(ScriptCommandTest, Times) {
  const ScriptTime frame = ParseTime("-25");
  EXPECT_FALSE(frame.seconds);
  EXPECT_EQ(frame.frame, -25);
  // A slash means seconds. Numerator and denominator are kept apart, signs included, so 1/3 is not
  // rounded to a decimal and -2.5/-2 is not simplified.
  const ScriptTime third = ParseTime("1/3");
  EXPECT_TRUE(third.seconds);
  EXPECT_EQ(third.num, 1.0);
  EXPECT_EQ(third.den, 3.0);
  const ScriptTime negative = ParseTime("-2.5/-2");
  EXPECT_EQ(negative.num, -2.5);
  EXPECT_EQ(negative.den, -2.0);

  // A plain decimal is refused with its own value worked out as a fraction, 2.5 as 5/2. 1e3 is no
  // plain decimal and gets the general example.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"1/0", "bad time '1/0': the denominator must not be 0"},
      {"one/3", "bad time 'one/3': expected <num>/<den> seconds with two numbers, as in 1/3"},
      {"1/", "bad time '1/': expected <num>/<den> seconds with two numbers, as in 1/3"},
      // A decimal is no frame; as seconds it is written as a fraction.
      {"2.5", "bad time '2.5': expected a whole frame number, or seconds as <num>/<den> (2.5 s is 5/2)"},
      {"-0.25", "bad time '-0.25': expected a whole frame number, or seconds as <num>/<den> (-0.25 s is -1/4)"},
      {"1e3", "bad time '1e3': expected a whole frame number, or seconds as <num>/<den>, as in 1/3"},
      {"soon", "bad time 'soon': expected a whole frame number, or seconds as <num>/<den>, as in 1/3"},
  };
  for (const auto& [word, error] : bad) {
    SCOPED_TRACE(word);
    EXPECT_EQ(ErrorOf([&] { ParseTime(word); }), error);
  }
}

TEST(ScriptCommandTest, AnswersAndSwitches) {
  EXPECT_TRUE(ParseAnswer("yes"));
  EXPECT_TRUE(ParseAnswer("y"));
  EXPECT_FALSE(ParseAnswer("no"));
  EXPECT_FALSE(ParseAnswer("n"));
  EXPECT_EQ(ErrorOf([] { ParseAnswer("Yes"); }), "bad answer 'Yes': expected 'answer yes' or 'answer no'");
  EXPECT_EQ(ParseOnOff("on"), true);
  EXPECT_EQ(ParseOnOff("off"), false);
  // An unknown word gives no value here, where ParseAnswer throws.
  EXPECT_EQ(ParseOnOff("1"), std::nullopt);

  // Each name switches its own refusal of the host.
  for (const FaultSwitch& fault : FaultSwitches()) {
    SCOPED_TRACE(fault.name);
    Faults faults;
    // Sets one flag through the member pointer found by name, then counts the flags that are on
    // across the whole table. Two entries sharing a member would give 2.
    faults.*FindFaultSwitch(fault.name).flag = true;
    int on = 0;
    for (const FaultSwitch& other : FaultSwitches()) on += faults.*other.flag ? 1 : 0;
    EXPECT_EQ(on, 1);
  }
  // The count cannot tell whether a name leads to the right flag, so one pair is checked directly.
  EXPECT_EQ(FindFaultSwitch("refuse-keys").flag, &Faults::refuseKeys);
  EXPECT_EQ(ErrorOf([] { FindFaultSwitch("refuse-everything"); }),
            "unknown fault 'refuse-everything': expected one of refuse-parameter-writes, refuse-track-alloc, "
            "refuse-curve, refuse-keys, fail-description-load, full-disk");
}

}  // namespace
}  // namespace bvhost
