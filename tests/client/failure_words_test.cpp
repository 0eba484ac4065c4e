// The sentences a front door prints for a failed request: the provider's
// status lines fill in what the broker's bare code leaves out, and MAPI's name
// and number follow where the broker gave a code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/FailureWords.h"

namespace {

MailResult Answered(int32_t error) {
  MailResult result;
  result.error = error;
  return result;
}

MailResult NoAnswer(DWORD failure) {
  MailResult result;
  result.failure = failure;
  return result;
}

TEST(FailureWords, EachFailureIsOneSentenceWithItsCode) {
  const std::vector<StatusLine> profiles = {{"profiles", 0, "/h/p.toml\t/h/p.toml:3: unknown key \"x\""}};
  const struct {
    const char* name;
    const char* request;
    MailResult result;
    FailureFacts facts;
    std::string sentence;
  } cases[] = {
      {"profiles file, whatever the code",
       "SendMail",
       Answered(0),
       {profiles, 0},
       "the mail was not sent: the mail profiles file cannot be used: /h/p.toml:3: unknown key \"x\"; correct "
       "/h/p.toml and try again"},
      {"result 0 with no line",
       "SendMail",
       Answered(0),
       {},
       "the mail was not sent: the broker made no mail and gave no reason (it answered result 0, error 0); its "
       "messages above, if any, say why"},
      {"names, each once",
       "SendMail",
       Answered(static_cast<int32_t>(0x8004010Fu)),
       {{{"unresolved", 0, "Bob"}, {"unresolved", 0, "Eve"}, {"unresolved", 0, "Bob"}}, 0},
       "the mail was not sent: 'Bob', 'Eve' are neither a mail address nor a name in the contacts; give an address "
       "such as name@example.org, or a contact's name (MAPI_E_NOT_FOUND 0x8004010F)"},
      {"an ambiguous name",
       "OutlookGetAddrs",
       Answered(static_cast<int32_t>(0x80040700u)),
       {{{"ambiguous", 0, "Jo"}}, 0},
       "the recipients were not resolved: 'Jo' is the name of more than one contact; give the address, or more of "
       "the name (MAPI_E_AMBIGUOUS_RECIP 0x80040700)"},
      {"a cancel",
       "OutlookGetAddrs",
       Answered(static_cast<int32_t>(0x80040113u)),
       {},
       "the recipients were not resolved: the dialog was cancelled (MAPI_E_USER_CANCEL 0x80040113)"},
      {"a dialog not shown",
       "SendMail",
       Answered(static_cast<int32_t>(0x80040113u)),
       {{{"dialog", 0, "no dialog helper is set (the profile's dialog)"}}, 0},
       "the mail was not sent: the dialog could not be shown: no dialog helper is set (the profile's dialog) "
       "(MAPI_E_USER_CANCEL 0x80040113)"},
      {"the limit without its line",
       "SendMail",
       Answered(static_cast<int32_t>(0x8004666Du)),
       {{}, 2049},
       "the mail was not sent: the attachments come to 3 KiB, at or above the store's limit; attach less "
       "(SENDMAIL_E_SUBMIT_LIMIT 0x8004666D)"},
      {"a full disk",
       "SendMail",
       Answered(static_cast<int32_t>(0x8004010Du)),
       {},
       "the mail was not sent: there is no room left in the store for the mail; free some disk space and try again "
       "(MAPI_E_NOT_ENOUGH_DISK 0x8004010D)"},
      {"no answer",
       "AutoCompleteFileName",
       NoAnswer(PosternMailError::kBrokerEnded),
       {},
       "the profile's name was not found: the broker ended before it answered; its messages above say why"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeFailure(c.request, c.result, c.facts), c.sentence);
  }
}

}  // namespace
