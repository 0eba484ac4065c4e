// postern-send with the real provider: a silent mail handed to the user's
// transport with the attachment the --allow folder admits; a file outside it
// sends nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/provider/ProviderBroker.h"

namespace {

using namespace postern::testing;

TEST(ProviderPosternSendTest, SilentMailReachesTheTransportWithItsAttachmentAndOneOutsideTheFoldersSendsNothing) {
  ProviderUser user;
  ScopedPipeDir pipes;
  const std::string out = user.path("out");
  fs::create_directory(out);
  // The shell creates 0.eml before cat reads anything, so an empty folder later means that the
  // transport was not even started.
  const std::string transport = user.writeScript("transport", "#!/bin/sh\ncat > '" + out + "/0.eml'\n");
  user.writeProfiles(
      "default = \"Work\"\n[profile.Work]\nstore = \"~/Mail\"\nfrom = \"Jane <jane@example.org>\"\n"
      "send = [\"" +
      transport + "\", \"-t\"]\n");
  std::string bytes;
  // 10240 bytes. As 7 is odd, each run of 256 values holds every byte once: 36 gives 252, 37 gives
  // 259, which wraps to 3. Zero bytes and line breaks are therefore among them, and an attachment
  // handled as text would come out changed.
  for (int value = 0; value < 256 * 40; ++value) bytes += static_cast<char>(value * 7);
  const std::string allowed = user.shared("report.bin");
  WriteFile(allowed, bytes);
  // Lies under work, not under the shared folder that --allow names.
  const std::string refused = user.path("work/private.txt");
  WriteFile(refused, "private");

  ChildProcess::Options options;
  options.environment = user.environment();
  // A file outside the allowed folders would be left out: nothing is sent.
  ChildProcess outside({BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--attach", allowed,
                        "--attach", refused, "--allow", user.shared("")},
                       options);
  // One attachment is allowed and one is not, and the whole mail is given up rather than sent with
  // the allowed one alone.
  ASSERT_EQ(outside.waitForExit(kProviderWait), 1) << outside.standardError();
  EXPECT_NE(outside.standardError().find("outside the allowed folders (" + refused + ")"), std::string::npos)
      << outside.standardError();
  // Checked before the second run, which puts its mail in this same folder.
  EXPECT_TRUE(fs::is_empty(out));

  ChildProcess send({BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--subject", "Report",
                     "--body", "See the report.", "--attach", allowed, "--allow", user.shared("")},
                    options);
  ASSERT_EQ(send.waitForExit(kProviderWait), 0) << send.standardError();
  // The allowed file leaves a line on standard error too, so the policy's decision can be seen in
  // both directions.
  EXPECT_NE(send.standardError().find("postern-policy: allow " + allowed), std::string::npos) << send.standardError();

  ASSERT_TRUE(WaitForFile(out + "/0.eml"));
  Json mail = ReadMail(out + "/0.eml", {allowed});
  EXPECT_EQ(mail["headers"]["To"], "anna@example.org");
  EXPECT_EQ(mail["headers"]["Subject"], "Report");
  EXPECT_EQ(mail["body"], "See the report.");
  ASSERT_EQ(mail["attachments"].size(), 1u);
  EXPECT_EQ(mail["attachments"][0]["filename"], "report.bin");
  EXPECT_EQ(mail["attachments"][0]["same"], true);
  // Both runs have ended by now, and neither may leave an entry in the pipe folder.
  EXPECT_TRUE(fs::is_empty(pipes.path()));
}

// What became of a --silent mail reaches the person: a line on standard
// output and the exit status, from the provider's status line.
TEST(ProviderPosternSendTest, ASilentMailSaysWhetherItWasSentQueuedOrRefused) {
  struct Case {
    const char* name;
    const char* transport;  // the script's body after reading the mail; "" for no send at all
    // The whole expected output. TRANSPORT stands for the script's path, which is known only once
    // the case has its own user.
    const char* line;
    // The exit status of postern-send, not of the script: 0 for sent, 75 for queued, 1 for
    // refused. The refused script itself exits with 69.
    int status;
    const char* folder;  // where the mail is afterwards
  } cases[] = {
      {"sent", "exit 0", "sent to 2 recipients\n", 0, ".Sent"},
      {"down", "echo 'cannot connect to mail.example.org' >&2; exit 75",
       "queued: \"TRANSPORT\" failed with exit status 75: cannot connect to mail.example.org; it is tried again in "
       "60 s\n",
       75, ".Outbox"},
      {"refused", "echo 'server message: 552 message too big' >&2; exit 69",
       "not sent: \"TRANSPORT\" failed with exit status 69: server message: 552 message too big; the mail is kept "
       "in the store's Failed folder\n",
       1, ".Failed"},
      {"no transport", "", "queued: the profile has no transport (send); the message waits in the Outbox\n", 75,
       ".Outbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own user and store, so the single message counted at the end cannot come
    // from an earlier case.
    ProviderUser user;
    ScopedPipeDir pipes;
    // The script reads the mail to its end before it exits, so a failure comes from its exit
    // status and not from a pipe closed during writing. It is written for the last case too, whose
    // profile does not mention it.
    const std::string transport =
        user.writeScript("transport", std::string("#!/bin/sh\ncat > /dev/null\n") + c.transport + "\n");
    user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\n" +
                       (*c.transport != '\0' ? "send = [\"" + transport + "\"]\n" : std::string()));
    ChildProcess::Options options;
    options.environment = user.environment();
    // The loop below takes the output through readLine, line by line.
    options.lineChannel = true;
    ChildProcess send({BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--cc", "ben@example.org",
                       "--subject", c.name, "--body", "text"},
                      options);
    std::string out;
    while (std::optional<std::string> line = send.readLine(kProviderWait)) out += *line + "\n";
    EXPECT_EQ(send.waitForExit(kProviderWait), c.status) << send.standardError();
    std::string expected = c.line;
    // 9 is the length of "TRANSPORT". Rows without the word, such as "sent", are compared as they
    // stand.
    if (const size_t at = expected.find("TRANSPORT"); at != std::string::npos) expected.replace(at, 9, transport);
    // All lines were gathered, so an additional line of output fails the case as well.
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
    // Only the start of the line is compared, because the "down" text stops before the port
    // number.
    const char* line;
    // msmtp exits with 69 for both 451 and 552, yet the first mail is queued (75) and the second
    // refused (1). The exit status of msmtp alone therefore does not decide the outcome; the
    // server's reply has to count.
    int status;
    const char* folder;
  } cases[] = {
      {"taken", "", "sent to 1 recipient", 0, ".Sent"},
      {"451", "451 4.3.0 try later",
       "queued: \"msmtp\" failed with exit status 69: msmtp: server message: 451 4.3.0 try later; it is tried again in "
       "60 s",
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
    fs::create_directory(user.path("smtp"));
    // Stays empty for the "down" case. Declared outside the block below so that the server runs
    // until the end of the iteration.
    std::optional<ChildProcess> server;
    std::string port = "1";  // nothing listens there
    if (c.reply != nullptr) {
      ChildProcess::Options serverOptions;
      serverOptions.lineChannel = true;
      std::vector<std::string> argv{"/usr/bin/python3",
                                    std::string(POSTERN_SOURCE_DIR) + "/tests/provider/smtp_sink.py", user.path("smtp"),
                                    "2", "60"};
      // A server that is to take the mail gets no reply argument at all, rather than an empty one.
      if (*c.reply != '\0') argv.push_back(c.reply);
      server.emplace(argv, serverOptions);
      // The server's first line is its port. Waiting for it also means that postern-send is not
      // started before the server has reported in.
      std::optional<std::string> listening = server->readLine(std::chrono::seconds(20));
      ASSERT_TRUE(listening.has_value()) << server->standardError();
      port = *listening;
    }
    // Written only now, since the port is not known before the server has printed it.
    WriteFile(user.path(".msmtprc"), "defaults\nauth off\ntls off\n\naccount default\nhost 127.0.0.1\nport " + port +
                                         "\nfrom jane@example.org\n");
    // Owner access only, since msmtp can reject a user configuration that others may read.
    fs::permissions(user.path(".msmtprc"), fs::perms(0600));
    // --read-recipients makes msmtp take the recipients from the mail's headers, so the command
    // names none.
    user.writeProfiles("[profile.Work]\nstore = \"~/Mail\"\nsend = [\"msmtp\", \"--read-recipients\"]\n");
    ChildProcess::Options options;
    options.environment = user.environment();
    options.lineChannel = true;
    ChildProcess send(
        {BuiltProgram("postern-send"), "--silent", "--to", "anna@example.org", "--subject", c.name, "--body", "text"},
        options);
    const std::optional<std::string> line = send.readLine(kProviderWait);
    EXPECT_EQ(send.waitForExit(kProviderWait), c.status) << send.standardError();
    // Comes after the exit check, so a run that printed nothing still reports its status and
    // standard error first.
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->substr(0, std::strlen(c.line)), c.line);
    EXPECT_EQ(user.messages(user.path("Mail"), c.folder).size(), 1u);
    // The server exists exactly when reply is not null, so testing it first keeps the "down" case
    // from dereferencing a null pointer.
    if (server && *c.reply == '\0') {
      EXPECT_TRUE(fs::exists(user.path("smtp/0.eml")));
    }
  }
}

}  // namespace
