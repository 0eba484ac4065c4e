// The form in which the address book compares names, and where their words begin.
#include "provider/contacts/MatchText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postern::provider {
namespace {

TEST(MatchText, FormsDropCaseAndAccents) {
  struct Case {
    const char* text;
    const char* form;
  } cases[] = {
      {"Anna ADAMS", "anna adams"},
      {"M\u00fcller", "muller"},   // precomposed ü
      {"Mu\u0308ller", "muller"},  // u and a combining diaeresis
      {"Stra\u00dfe", "strasse"},  // ß folds to ss
      {"\u00c9lodie", "elodie"},
      {"\u00d8rsted", "\u00f8rsted"},  // ø is a letter of its own
      {"\u03a3\u039f\u03a6\u0399\u0391", "\u03c3\u03bf\u03c6\u03b9\u03b1"},
      {"\ufb01nn", "finn"},  // the ligature ﬁ
      {"Zo\u00eb", "zoe"},
      {"caf\xff", "caf\ufffd"},  // not UTF-8: replaced
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MatchForm(c.text), c.form);
  }
}

TEST(MatchText, WordsBeginAtEachRunOfLettersAndDigits) {
  struct Case {
    const char* form;
    std::vector<size_t> starts;
  } cases[] = {
      {"dr. o'brien-smith", {0, 4, 6, 12}},
      {"anna", {0}},
      {"  (bob)", {3}},
      {"r2 d2", {0, 3}},
      {"\u00f8rsted \u00e5s", {0, 8}},  // letters beyond ASCII, two bytes each
      {"", {}},
      {"-- ,", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(WordStarts(c.form), c.starts);
  }
}

}  // namespace
}  // namespace postern::provider
