// tests/base_text_test.cc - the splitting of texts into fields, words and
// lines that every reader shares.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Checks how base/text.h cuts texts into fields, words and lines. tokens_of drains a splitter
// until it returns an empty token, and the table test holds that result against the callback
// functions for the same text. The remaining tests cover what is left after a token, the helpers
// for the first item, and stopping a walk over lines early.
template <class Split>
Strings tokens_of(std::string_view text) {
  Strings out;
  Split split{text};
  for (std::string_view t = split.token(); !t.empty(); t = split.token()) out.emplace_back(t);
  return out;
}

// Commas and tabs end a field but not a word, so ",," holds no field and one word. Runs of
// delimiters never produce empty items.
TEST(TextSplitting, FieldsAndWords) {
  struct Case {
    const char* text;
    Strings fields, words;
  } const cases[] = {
      {"2:250/10 inbound PKT", {"2:250/10", "inbound", "PKT"}, {"2:250/10", "inbound", "PKT"}},
      {"2:250/10,inbound,PKT", {"2:250/10", "inbound", "PKT"}, {"2:250/10,inbound,PKT"}},
      {"2:250/10, inbound ,PKT", {"2:250/10", "inbound", "PKT"}, {"2:250/10,", "inbound", ",PKT"}},
      {"a\tb", {"a", "b"}, {"a\tb"}},
      {"  lead  and trail  ", {"lead", "and", "trail"}, {"lead", "and", "trail"}},
      {",,", {}, {",,"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokens_of<base::Fields>(c.text), c.fields) << c.text;
    EXPECT_EQ(tokens_of<base::Words>(c.text), c.words) << c.text;
    // The callback form must deliver the same items as repeated token calls.
    Strings each_field, each_word;
    base::for_each_field(c.text, [&](std::string_view f) { each_field.emplace_back(f); });
    base::for_each_word(c.text, [&](std::string_view w) { each_word.emplace_back(w); });
    EXPECT_EQ(each_field, c.fields) << c.text;
    EXPECT_EQ(each_word, c.words) << c.text;
  }
}

TEST(TextSplitting, RemainderAndRest) {
  // The remainder starts after the one delimiter that ended the token.
  base::Fields f{"USER  joe@x.example,2:250/11  John  Smith"};
  EXPECT_EQ(f.token(), "USER");
  EXPECT_EQ(f.remainder(), " joe@x.example,2:250/11  John  Smith");
  EXPECT_EQ(f.token(), "joe@x.example");
  EXPECT_EQ(f.token(), "2:250/11");
  // rest also drops the blanks in front, which remainder keeps; the two blanks inside the name
  // survive.
  EXPECT_EQ(f.rest(), "John  Smith");
}

// first_field does not skip a leading delimiter as token does: ",2:250/10 x" gives "".
TEST(TextSplitting, FirstWordsAndFields) {
  struct Case {
    const char* text;
    const char* first_field;
    const char* first_word;
    const char* after_first_word;
  } const cases[] = {
      {"2:250/10 inbound", "2:250/10", "2:250/10", "inbound"},
      {"2:250/10,inbound x", "2:250/10", "2:250/10,inbound", "x"},
      {",2:250/10 x", "", ",2:250/10", "x"},
      {"alone", "alone", "alone", ""},
      {"ends ", "ends", "ends", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::first_field(c.text), c.first_field) << c.text;
    EXPECT_EQ(base::first_word(c.text), c.first_word) << c.text;
    EXPECT_EQ(base::after_first_word(c.text), c.after_first_word) << c.text;
  }
}

TEST(TextSplitting, LinesUntilTheCallerStops) {
  Strings lines;
  // Returning true ends the walk, so "four" is never delivered. Empty lines are skipped.
  base::for_each_line("\none\n\ntwo\nthree\nfour", [&](std::string_view line) {
    lines.emplace_back(line);
    return line == "three";
  });
  EXPECT_EQ(lines, (Strings{"one", "two", "three"}));
}

}  // namespace
