// Two writes of the same message compared byte for byte, once the words that
// are new at each write (the boundary, Message-Id, Date) are made alike.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace postern::testing {

// The value of the first header line `field` ("\nDate: ") as `word`.
inline void ReplaceHeaderValue(std::string& mail, const std::string& field, const std::string& word) {
  const size_t at = mail.find(field);
  if (at == std::string::npos) return;
  const size_t start = at + field.size();
  mail.replace(start, mail.find('\n', start) - start, word);
}

// The boundary, Message-Id and Date as fixed words (found, not matched by
// regular expressions, which take seconds over a mail of megabytes).
inline std::string NormalisedMail(std::string mail) {
  const std::string parameter = "boundary=\"";
  if (const size_t at = mail.find(parameter); at != std::string::npos) {
    const size_t start = at + parameter.size();
    const std::string value = mail.substr(start, mail.find('"', start) - start);
    for (size_t found = mail.find(value); !value.empty() && found != std::string::npos;
         found = mail.find(value, found)) {
      mail.replace(found, value.size(), "BOUNDARY");
    }
  }
  mail.insert(0, "\n");
  ReplaceHeaderValue(mail, "\nMessage-Id: ", "ID");
  ReplaceHeaderValue(mail, "\nDate: ", "DATE");
  return mail;
}

// Not EXPECT_EQ: a mismatch of megabytes is shown by where it starts.
inline ::testing::AssertionResult SameMail(const std::string& ours, const std::string& theirs) {
  const std::string left = NormalisedMail(ours);
  const std::string right = NormalisedMail(theirs);
  if (left == right) return ::testing::AssertionSuccess();
  size_t first = 0;
  while (first < left.size() && first < right.size() && left[first] == right[first]) ++first;
  const size_t from = first > 200 ? first - 200 : 0;
  return ::testing::AssertionFailure() << "sizes " << left.size() << " and " << right.size() << ", first difference at "
                                       << first << ":\n"
                                       << left.substr(from, 400) << "\n---\n"
                                       << right.substr(from, 400);
}

}  // namespace postern::testing
