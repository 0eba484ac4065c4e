// postern-send with the real provider: a silent mail handed to the user's
// transport with the attachment the --allow folder admits; a file outside it
// sends nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"

namespace {

using namespace postern::testing;

TEST(ProviderPosternSendTest, SilentMailReachesTheTransportWithItsAttachmentAndOneOutsideTheFoldersSendsNothing) {
  ProviderUser user;
  ScopedPipeDir pipes;
  const std::string out = user.path("out");
  fs::create_directory(out);
  const std::string transport = user.writeScript("transport", "#!/bin/sh\ncat > '" + out + "/0.eml'\n");
  user.writeProfiles(
      "default = \"Work\"\n[profile.Work]\nstore = \"~/Mail\"\nfrom = \"Jane <jane@example.org>\"\n"
      "send = [\"" +
      transport + "\", \"-t\"]\n");
  std::string bytes;
  for (int value = 0; value < 256 * 40; ++value) bytes += static_cast<char>(value * 7);
  const std::string allowed = user.shared("report.bin");
  WriteFile(allowed, bytes);
  const std::string refused = user.path("work/private.txt");
  WriteFile(refused, "private");

  ChildProcess::Options options;
  options.environment = user.environment();
  // A file outside the allowed folders would be left out: nothing is sent.
  ChildProcess outside({BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--attach", allowed,
                        "--attach", refused, "--allow", user.shared("")},
                       options);
  ASSERT_EQ(outside.waitForExit(kProviderWait), 1) << outside.standardError();
  EXPECT_NE(outside.standardError().find("outside the allowed folders (" + refused + ")"), std::string::npos)
      << outside.standardError();
  EXPECT_TRUE(fs::is_empty(out));

  ChildProcess send({BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--subject", "Report",
                     "--body", "See the report.", "--attach", allowed, "--allow", user.shared("")},
                    options);
  ASSERT_EQ(send.waitForExit(kProviderWait), 0) << send.standardError();
  EXPECT_NE(send.standardError().find("postern-policy: allow " + allowed), std::string::npos) << send.standardError();

  ASSERT_TRUE(WaitForFile(out + "/0.eml"));
  Json mail = ReadMail(out + "/0.eml", {allowed});
  EXPECT_EQ(mail["headers"]["To"], "anna@example.org");
  EXPECT_EQ(mail["headers"]["Subject"], "Report");
  EXPECT_EQ(mail["body"], "See the report.");
  ASSERT_EQ(mail["attachments"].size(), 1u);
  EXPECT_EQ(mail["attachments"][0]["filename"], "report.bin");
  EXPECT_EQ(mail["attachments"][0]["same"], true);
  EXPECT_TRUE(fs::is_empty(pipes.path()));
}

// What became of a --silent mail reaches the person: a line on standard
// output and the exit status, from the provider's status line.
TEST(ProviderPosternSendTest, ASilentMailSaysWhetherItWasSentQueuedOrRefused) {
  struct Case {
    const char* name;
    const char* transport;  // the script's body after reading the mail; "" for no send at all
    const char* line;
    int status;
    const char* folder;  // where the mail is afterwards
  } cases[] = {
      {"sent", "exit 0", "sent to 2 recipients\n", 0, ".Sent"},
      {"down", "echo 'cannot connect to mail.example.org' >&2; exit 75",
       "queued: \"TRANSPORT\" failed with exit status 75: cannot connect to mail.example.org; it is tried again "
       "with the next mail sent once 60 s have passed (postern-queue flush sends it now)\n",
       75, ".Outbox"},
      {"refused", "echo 'server message: 552 message too big' >&2; exit 69",
       "not sent: \"TRANSPORT\" failed with exit status 69: server message: 552 message too big; the mail is kept "
       "in the store's Failed folder\n",
       1, ".Failed"},
      {"no transport", "", "queued: the profile has no transport (send); the message waits in the Outbox\n", 75,
       ".Outbox"},
      // The broker (the parent of the transport's supervisor) killed while
      // the transport runs: the mail stays queued for the next flush.
      {"broker killed", "kill -9 $(awk '/^PPid:/ {print $2}' /proc/$PPID/status); sleep 10",
       "queued: the broker ended before the transport answered, so whether the mail went is not known; it waits in "
       "the Outbox and the next flush sends it (postern-queue lists it, postern-queue drop removes it)\n",
       75, ".Outbox"},
      // The broker stopped, the mail taken, filed by the supervisor, and the
      // broker killed after: sent, though the broker could not say so.
      {"broker killed once the mail was taken",
       // The broker found from the supervisor's status (a name with a space
       // would shift the fields of stat); a stop that fails fails the mail.
       "B=$(awk '/^PPid:/ {print $2}' /proc/$PPID/status); kill -STOP \"$B\" || exit 3; "
       "(sleep 0.5; kill -9 \"$B\") </dev/null >/dev/null 2>&1 & exit 0",
       "sent: the broker ended before it said so, but the mail has left the Outbox, as it does once the transport "
       "has taken it\n",
       0, ".Sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderUser user;
    ScopedPipeDir pipes;
    const std::string transport =
        user.writeScript("transport", std::string("#!/bin/sh\ncat > /dev/null\n") + c.transport + "\n");
    user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\n" +
                       (*c.transport != '\0' ? "send = [\"" + transport + "\"]\n" : std::string()));
    ChildProcess::Options options;
    options.environment = user.environment();
    options.lineChannel = true;
    ChildProcess send({BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--cc", "ben@example.org",
                       "--subject", c.name, "--body", "text"},
                      options);
    std::string out;
    while (std::optional<std::string> line = send.readLine(kProviderWait)) out += *line + "\n";
    EXPECT_EQ(send.waitForExit(kProviderWait), c.status) << send.standardError();
    std::string expected = c.line;
    if (const size_t at = expected.find("TRANSPORT"); at != std::string::npos) expected.replace(at, 9, transport);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(user.messages(user.path("Mail"), c.folder).size(), 1u);
  }
}

// Real msmtp against a local SMTP server that takes the mail, refuses it for
// a time (451), refuses it for good (552), or is not there: what postern-send
// prints and exits with, and where the mail is then. A mail after a refused
// one goes at once.
TEST(ProviderPosternSendTest, ThroughMsmtpEachServerAnswerHasItsOutcome) {
  if (!fs::exists("/usr/bin/msmtp")) GTEST_SKIP() << "needs msmtp";
  struct Case {
    const char* name;
    const char* reply;  // "" to take it; nullptr: no server
    const char* line;
    int status;
    const char* folder;
  } cases[] = {
      {"taken", "", "sent to 1 recipient", 0, ".Sent"},
      {"451", "451 4.3.0 try later",
       "queued: \"msmtp\" failed with exit status 69: msmtp: server message: 451 4.3.0 try later; it is tried again "
       "with the next mail sent once 60 s have passed (postern-queue flush sends it now)",
       75, ".Outbox"},
      {"552", "552 5.3.4 message too big",
       "not sent: \"msmtp\" failed with exit status 69: msmtp: server message: 552 5.3.4 message too big; the mail is "
       "kept in the store's Failed folder",
       1, ".Failed"},
      {"down", nullptr, "queued: \"msmtp\" failed with exit status 75: msmtp: cannot connect to 127.0.0.1, port ", 75,
       ".Outbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderUser user;
    ScopedPipeDir pipes;
    std::optional<SmtpSink> sink;
    if (c.reply != nullptr) {
      sink.emplace(user, 2, c.reply);
      ASSERT_TRUE(sink->listening()) << sink->server().standardError();
    } else {
      WriteMsmtpConfig(user, "1");  // nothing listens there
    }
    user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\nsend = [\"msmtp\", \"--read-recipients\"]\n");
    ChildProcess::Options options;
    options.environment = user.environment();
    options.lineChannel = true;
    ChildProcess send(
        {BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--subject", c.name, "--body", "text"},
        options);
    const std::optional<std::string> line = send.readLine(kProviderWait);
    EXPECT_EQ(send.waitForExit(kProviderWait), c.status) << send.standardError();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->substr(0, std::strlen(c.line)), c.line);
    EXPECT_EQ(user.messages(user.path("Mail"), c.folder).size(), 1u);
    if (sink && *c.reply == '\0') {
      EXPECT_TRUE(fs::exists(user.path("smtp/0.eml")));
    }
  }
}

}  // namespace

// Failures told in people's words through the real provider: what was wrong
// and what to do, MAPI's code after it where the broker gave one; the three
// ways a dialog is not answered each said apart; nothing made or sent.
TEST(ProviderPosternSendTest, EachFailureIsASentenceThatNamesItsCause) {
  ProviderUser user;
  ScopedPipeDir pipes;
  const std::string cancel = user.writeScript("cancel", "#!/bin/sh\ncat > /dev/null\nexit 1\n");
  const std::string big = user.shared("big.bin");
  WriteFile(big, std::string(5000, 'x'));
  const std::string store = "[profile.Work]\nstore = \"~/Mail\"\n";
  const std::string profiles = user.profilesPath();
  struct Case {
    const char* name;
    std::string profiles;
    std::vector<std::string> arguments;
    std::string message;  // postern-send's last line on standard error
  } cases[] = {
      {"a profiles file at fault",
       store + "bogus = 1\n",
       {"--silent", "--to", "anna@example.org", "--body", "x"},
       "the mail was not sent: the mail profiles file cannot be used: " + profiles +
           ":3: unknown key \"bogus\" in [profile.Work]; correct " + profiles + " and try again"},
      {"the profile's name, with the file at fault",
       store + "bogus = 1\n",
       {"--profile-name"},
       "the profile's name was not found: the mail profiles file cannot be used: " + profiles +
           ":3: unknown key \"bogus\" in [profile.Work]; correct " + profiles + " and try again"},
      {"not an address",
       store,
       {"--silent", "--to", "not an address", "--to", "anna@example.org", "--body", "x"},
       "the mail was not sent: 'not an address' is neither a mail address nor a name in the contacts; give an "
       "address such as name@example.org, or a contact's name (MAPI_E_NOT_FOUND 0x8004010F)"},
      {"no dialog helper",
       store + "dialog = [\"/no/such/postern-dialog\"]\n",
       {"--resolve", "--address-book", "--to", "Anna"},
       "the recipients were not resolved: the dialog could not be shown: cannot start the dialog helper "
       "/no/such/postern-dialog: No such file or directory; install it or set the profile's dialog "
       "(MAPI_E_USER_CANCEL 0x80040113)"},
      {"no display",
       store + "dialog = [\"" + BuiltProgram("postern-dialog") + "\"]\n",
       {"--resolve", "--address-book", "--to", "Anna"},
       "the recipients were not resolved: the dialog could not be shown: the dialog helper " +
           BuiltProgram("postern-dialog") +
           " has no display to show the dialog on; ask again from a desktop session (DISPLAY set) "
           "(MAPI_E_USER_CANCEL 0x80040113)"},
      {"a real cancel",
       store + "dialog = [\"" + cancel + "\"]\n",
       {"--resolve", "--address-book", "--to", "Anna"},
       "the recipients were not resolved: the dialog was cancelled (MAPI_E_USER_CANCEL 0x80040113)"},
      {"the size limit",
       store + "max_submit_kb = 4\n",
       {"--silent", "--to", "anna@example.org", "--attach", big},
       "the mail was not sent: the attachments come to 5 KiB, at or above the profile's limit of 4 KiB "
       "(max_submit_kb); attach less, or raise max_submit_kb (SENDMAIL_E_SUBMIT_LIMIT 0x8004666D)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user.writeProfiles(c.profiles);
    ChildProcess::Options options;
    options.environment = user.environment();
    options.environment.emplace_back("DISPLAY", "");
    std::vector<std::string> argv{BuiltProgram("postern-send")};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess send(argv, options);
    EXPECT_EQ(send.waitForExit(kProviderWait), 1) << send.standardError();
    // A whole line of its own, after what the provider said.
    const std::string error = "\n" + send.standardError();
    EXPECT_NE(error.find("\npostern-send: " + c.message + "\n"), std::string::npos) << error;
    EXPECT_TRUE(user.messages(user.path("Mail"), ".Outbox").empty());
    EXPECT_TRUE(user.messages(user.path("Mail"), ".Sent").empty());
  }
}

// A form asked for on a profile without a compose program: the draft waits in
// Drafts, and postern-send says where and why nothing was shown.
TEST(ProviderPosternSendTest, WithoutAComposeProgramItSaysWhereTheDraftIs) {
  ProviderUser user;
  ScopedPipeDir pipes;
  user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\n");
  ChildProcess::Options options;
  options.environment = user.environment();
  options.lineChannel = true;
  ChildProcess send({BuiltProgram("postern-send"), "--to", "anna@example.org", "--subject", "Draft", "--body", "x"},
                    options);
  const std::optional<std::string> line = send.readLine(kProviderWait);
  EXPECT_EQ(send.waitForExit(kProviderWait), 0) << send.standardError();
  const std::vector<std::string> drafts = user.messages(user.path("Mail"), ".Drafts");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(line, "saved as a draft: " + drafts[0] +
                      "; no compose program is set (the profile's compose), so a mail program that reads the store "
                      "must send it");
}

// --resolve prints what each recipient resolved to as a mail program writes
// it, from the provider's "resolved" lines: the broker answers bare addresses.
TEST(ProviderPosternSendTest, ResolvePrintsEachRecipientWithItsDisplayName) {
  ProviderUser user;
  ScopedPipeDir pipes;
  auto card = [](const std::string& lines) { return "BEGIN:VCARD\r\nVERSION:4.0\r\n" + lines + "END:VCARD\r\n"; };
  WriteFile(
      user.path("contacts.vcf"),
      card("UID:urn:uuid:anna\r\nFN:Anna Adams\r\nEMAIL:anna@example.org\r\n") +
          card("UID:jane\r\nFN:Doe\\, Jane\r\nEMAIL:jane@example.org\r\n") +
          card("UID:jr\r\nFN:J. R. Smith\r\nEMAIL:jr@example.org\r\n") +
          card("UID:bob\r\nFN:Bob M\xC3\xBCller\r\nEMAIL:b.mueller@example.org\r\n") +
          card("UID:team\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:anna\r\nMEMBER:mailto:carl@example.org\r\n"));
  user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\ncontacts = \"~/contacts.vcf\"\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;  // standard output
  } cases[] = {
      {"contacts in two kinds, a name with a comma quoted",
       {"--to", "Anna", "--cc", "doe"},
       {"to: Anna Adams <anna@example.org>", "cc: \"Doe, Jane\" <jane@example.org>"}},
      {"a name with dots, one with an umlaut left as it is",
       {"--to", "smith", "--bcc", "muller"},
       {"to: \"J. R. Smith\" <jr@example.org>", "bcc: Bob M\xC3\xBCller <b.mueller@example.org>"}},
      {"a group's members, one of them a bare address",
       {"--to", "Team"},
       {"to: Anna Adams <anna@example.org>, carl@example.org"}},
      {"typed addresses, with a name and without, beside a contact",
       {"--to", "zed@example.org", "--to", "Zed Zee <zz@example.org>", "--to", "anna"},
       {"to: zed@example.org, Zed Zee <zz@example.org>, Anna Adams <anna@example.org>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess::Options options;
    options.environment = user.environment();
    options.lineChannel = true;
    std::vector<std::string> argv{BuiltProgram("postern-send"), "--resolve"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess send(argv, options);
    std::vector<std::string> lines;
    while (std::optional<std::string> line = send.readLine(kProviderWait)) lines.push_back(*line);
    EXPECT_EQ(send.waitForExit(kProviderWait), 0) << send.standardError();
    EXPECT_EQ(lines, c.lines);
  }
}
