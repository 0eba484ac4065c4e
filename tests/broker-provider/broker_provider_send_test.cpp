// SendMail and AutoCompleteFileName through postern-broker with the real
// provider: messages written into the user's Maildir, handed to the transport
// or to the compose command, queued when the transport fails and retried, and
// read back by Python's email package with every attachment compared byte for
// byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"

namespace {

using namespace postern::testing;

// The answers print an HRESULT as a signed decimal, and its set high bit makes it negative:
// 0x8004666D reads as -2147195283. It is text because it is spliced into the expected answer
// string.
constexpr char kSubmitLimit[] = "-2147195283";  // SENDMAIL_E_SUBMIT_LIMIT

// Every byte value, more than once, and a tail that base64 must pad.
std::string AllByteValues() {
  // Three rounds of 256 values give 768 bytes, a multiple of three, which base64 would encode
  // without any padding. The tail added on return breaks that multiple.
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  }
  return bytes + "\xff\x00";
}

// GoogleTest builds a new fixture for each test, so the scripts and attachments exist before a
// test body runs. The constructor writes no profiles file: a test has to call writeProfiles
// itself, before it asks the broker for anything that depends on one.
class ProviderSendTest : public ::testing::Test {
 protected:
  ProviderSendTest() {
    // The directory must exist before the transport script first runs, since the script lists it
    // and redirects into it. The script numbers a message by the count of .eml files already
    // there, so the first becomes 0.eml and the second 1.eml. A try refused with status 75 exits
    // before that and uses up no number. With no match grep -c prints 0 and returns 1, which does
    // no harm because the script does not run under set -e.
    fs::create_directory(transportOut());
    // A sendmail stand-in that keeps each message and its arguments, and fails
    // (EX_TEMPFAIL) while the flag file exists.
    transport = user.writeScript("record-send", "#!/bin/sh\n[ -e '" + user.path("transport-down") +
                                                    "' ] && exit 75\n"
                                                    "n=$(ls '" +
                                                    transportOut() +
                                                    "' | grep -c eml)\n"
                                                    "cat > '" +
                                                    transportOut() +
                                                    "'/$n.eml\n"
                                                    "printf '%s\\n' \"$@\" > '" +
                                                    transportOut() + "'/$n.args\n");
    // The arguments go to a temporary name first and are then renamed within the same directory,
    // so a test that waits for compose.args to appear cannot read it half written.
    compose = user.writeScript("record-compose", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + user.path("compose.tmp") +
                                                     "' && mv '" + user.path("compose.tmp") + "' '" +
                                                     user.path("compose.args") + "'\n");
    // The attachments lie outside the store, so the checks on the store's files count just what
    // the provider wrote there.
    allBytes = user.shared("all-bytes.bin");
    WriteFile(allBytes, AllByteValues());
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows:
    // unsplit, the "be" of "ber" would become part of the escape. The other split literals with
    // umlauts need it too.
    notes = user.shared(
        "Notizen \xC3\xBC"
        "ber M\xC3\xA4rz.txt");
    // CRLF and a bare LF in one file: if either were converted on the way, the byte comparison
    // would fail.
    WriteFile(notes, "minutes\r\nline two\n");
  }

  std::string transportOut() const { return user.path("sent-by-transport"); }
  std::string store() const { return user.path("Mail"); }
  // The example profile of the design, with this test's commands.
  std::string profiles(const std::string& extra = "") const {
    // The extra text is placed after the last key of [profile.Work] and before the [profile.Home]
    // header, because a TOML key belongs to the table opened last. So profiles("max_submit_kb =
    // 10\n") limits Work and leaves Home alone. The text must end in a newline, or the next header
    // would join its line.
    return "default = \"Work\"\n[profile.Work]\nstore = \"~/Mail\"\ncontacts = \"~/contacts.vcf\"\n"
           "from = \"Jane Doe <jane@example.org>\"\nsend = [\"" +
           transport + "\", \"-t\", \"-oi\"]\ncompose = [\"" + compose +
           "\", \"--draft\", \"{draft}\", \"$(id) ; *\"]\n" + extra + "[profile.Home]\nstore = \"~/Mail/home\"\n";
  }
  // Counts up from 0.eml and stops at the first number that is missing, so the result is in the
  // order in which the transport accepted the messages: index 0 is the earliest. It reads the
  // directory anew at each call, so a vector taken earlier does not grow.
  std::vector<std::string> transported() const {
    std::vector<std::string> found;
    for (int n = 0; fs::exists(transportOut() + "/" + std::to_string(n) + ".eml"); ++n) {
      found.push_back(transportOut() + "/" + std::to_string(n) + ".eml");
    }
    return found;
  }

  // Declared before the strings because the paths are all derived from it; members are built in
  // this order and destroyed in reverse.
  ProviderUser user;
  std::string transport;
  std::string compose;
  std::string allBytes;
  std::string notes;
};

TEST_F(ProviderSendTest, AutoCompleteFileNameAnswersTheDefaultProfile) {
  struct Case {
    const char* name;
    std::optional<std::string> profiles;  // none: no profiles.toml
    const char* answer;
    const char* error;  // in the broker's standard error
  } cases[] = {
      {"the file's default", profiles(), "SendMailResponse?displayName=Work&error=0", ""},
      {"no file: the embedded profile", std::nullopt, "SendMailResponse?displayName=Postern&error=0", ""},
      {"a bad file: the proposal stays", "[profile.Work]\nstore = 42\n", "SendMailResponse?displayName=Mail&error=0",
       "profiles.toml:2"},
      {"a From that is not an address is a bad file", "[profile.Work]\nstore = \"~/Mail\"\nfrom = \"Jane\"\n",
       "SendMailResponse?displayName=Mail&error=0",
       "profiles.toml:3: \"from\" of [profile.Work] must be a mail address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the case before; without this the case that has no profiles would still
    // find the first case's file and answer Work.
    fs::remove(user.profilesPath());
    if (c.profiles) user.writeProfiles(*c.profiles);
    // A new broker for each case keeps the standard error of one bad file out of the checks of the
    // next.
    ProviderBroker broker(user);
    ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
    EXPECT_EQ(broker.ask(ProviderPayload("AutoCompleteFileName", {{"displayName", "Mail"}, {"parent", "7"}})),
              c.answer);
    EXPECT_EQ(broker.end(), 0);
    if (*c.error == '\0') {
      EXPECT_EQ(broker.broker.standardError(), "");
    } else {
      EXPECT_NE(broker.broker.standardError().find(c.error), std::string::npos) << broker.broker.standardError();
    }
  }
}

// The provider stays loaded between requests: each request still reads the
// profiles file as it is then, and its last MAPIUninitialize finds every
// object released and every buffer freed (or says otherwise on standard error).
TEST_F(ProviderSendTest, OneBrokerSeesEveryChangeOfTheProfilesFileAndEachRequestEndsClean) {
  // Both replacements hit the first occurrence. "Jane Doe" is 8 characters and stands in the from
  // line; "Work" with its quotes is 6 and is first found in the default line, since [profile.Work]
  // has no quotes around it. A change to the order of the keys in profiles() must keep that true.
  const auto withFrom = [&](const std::string& from, const std::string& defaultName) {
    std::string text = profiles();
    text.replace(text.find("Jane Doe"), 8, from);
    text.replace(text.find("\"Work\""), 6, "\"" + defaultName + "\"");
    return text;
  };
  const auto autoComplete = [](ProviderBroker& broker) {
    return broker.ask(ProviderPayload("AutoCompleteFileName", {{"displayName", "Mail"}, {"parent", "7"}}));
  };
  const auto send = [](ProviderBroker& broker) {
    return broker.ask(
        ProviderPayload("SendMail", {{"silent", "1"}, {"to", "anna@example.org"}, {"subject", "s"}, {"parent", "9"}}));
  };
  // With nothing sent it returns a null Json, so the comparison fails with a readable message;
  // calling back() on an empty vector would be undefined behaviour.
  const auto lastFrom = [&] {
    const std::vector<std::string> sent = transported();
    return sent.empty() ? Json() : ReadMail(sent.back())["headers"]["From"];
  };
  user.writeProfiles(withFrom("Jane Doe", "Work"));
  // Settled, so that a request may keep what it read for the next.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(autoComplete(broker), "SendMailResponse?displayName=Work&error=0");
  EXPECT_EQ(send(broker), "SendMailResponse?error=0&result=1");
  EXPECT_EQ(lastFrom(), "Jane Doe <jane@example.org>");
  // Rewritten to the same size at once: only the file's times tell.
  user.writeProfiles(withFrom("Jane Roe", "Work"));
  EXPECT_EQ(send(broker), "SendMailResponse?error=0&result=1");
  EXPECT_EQ(lastFrom(), "Jane Roe <jane@example.org>");
  // Home is as long as Work, so the file's size stays the same here as well.
  user.writeProfiles(withFrom("Jane Roe", "Home"));
  EXPECT_EQ(autoComplete(broker), "SendMailResponse?displayName=Home&error=0");
  fs::remove(user.profilesPath());
  EXPECT_EQ(autoComplete(broker), "SendMailResponse?displayName=Postern&error=0");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  // Two submits, two messages: the AutoCompleteFileName requests in between handed nothing to the
  // transport.
  EXPECT_EQ(transported().size(), 2u);
}

TEST_F(ProviderSendTest, SilentSendMailHandsTheMessageToTheTransportAndKeepsItInSent) {
  user.writeProfiles(profiles());
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  // The attachments are one string with the paths parted by ";". The order matters, as the checks
  // below expect the parts of the mail in the same order.
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail", {{"silent", "1"},
                                                    {"to", "anna@example.org"},
                                                    {"cc", "Ben Berg <ben@example.org>"},
                                                    {"bcc", "carl@example.org"},
                                                    {"subject",
                                                     "Gr\xC3\xBC\xC3\x9F"
                                                     "e aus M\xC3\xBCnchen"},
                                                    {"message", "Hallo,\nzweite Zeile"},
                                                    {"attachment", allBytes + ";" + notes},
                                                    {"parent", "9"}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");

  // Read after broker.end(), and asserted to hold one entry before sent[0] is used: ASSERT leaves
  // the test, where EXPECT would go on to index an empty vector.
  std::vector<std::string> sent = transported();
  ASSERT_EQ(sent.size(), 1u);
  // The arguments of the profile's send list and nothing more. Neither the message's path nor the
  // recipients are passed, so the transport must take the message from standard input and the
  // addresses from its headers.
  EXPECT_EQ(ReadFile(transportOut() + "/0.args"), "-t\n-oi\n");
  Json mail = ReadMail(sent[0], {allBytes, notes});
  // Python's parser does not reject malformed mail but lists what it found wrong, so an empty list
  // is what shows the message to be well formed.
  EXPECT_EQ(mail["defects"], Json::array());
  EXPECT_EQ(mail["headers"]["From"], "Jane Doe <jane@example.org>");
  EXPECT_EQ(mail["headers"]["To"], "anna@example.org");
  EXPECT_EQ(mail["headers"]["Cc"], "Ben Berg <ben@example.org>");
  EXPECT_EQ(mail["headers"]["Bcc"], "carl@example.org") << "for the transport's -t, which removes it";
  EXPECT_EQ(mail["headers"]["Subject"],
            "Gr\xC3\xBC\xC3\x9F"
            "e aus M\xC3\xBCnchen");
  EXPECT_TRUE(mail["headers"].contains("Date"));
  EXPECT_TRUE(mail["headers"].contains("Message-ID"));
  EXPECT_EQ(mail["body"], "Hallo,\nzweite Zeile");
  EXPECT_EQ(mail["body_charset"], "utf-8");
  ASSERT_EQ(mail["attachments"].size(), 2u);
  EXPECT_EQ(mail["attachments"][0]["filename"], "all-bytes.bin");
  EXPECT_EQ(mail["attachments"][1]["filename"],
            "Notizen \xC3\xBC"
            "ber M\xC3\xA4rz.txt");
  // The encoding is checked for the text file too: base64 is what carries its mixed line endings
  // through unchanged.
  for (const Json& attachment : mail["attachments"]) {
    EXPECT_EQ(attachment["encoding"], "base64");
    EXPECT_EQ(attachment["disposition"], "attachment");
    EXPECT_EQ(attachment["same"], true) << attachment.dump();
  }

  // Sent keeps it (flag S); nothing stays in the Outbox or as attachment data in tmp/.
  std::vector<std::string> kept = user.messages(store(), ".Sent");
  ASSERT_EQ(kept.size(), 1u);
  // The last four characters are compared as a whole, so S (seen) must be the one flag: a name
  // that ends in ":2,FS" would give "2,FS" and fail.
  EXPECT_EQ(kept[0].substr(kept[0].size() - 4), ":2,S");
  // The copy in Sent is byte for byte what the transport was given. Together with the Bcc check
  // above this means that the kept copy still names the blind recipient.
  EXPECT_EQ(ReadFile(kept[0]), ReadFile(sent[0]));
  EXPECT_TRUE(user.messages(store(), ".Outbox").empty());
  EXPECT_TRUE(fs::is_empty(store() + "/tmp"));
  // The keyword struct is needed because the function stat hides the type of the same name.
  struct stat status {};
  ASSERT_EQ(stat(kept[0].c_str(), &status), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, here read and write
  // for the owner alone. The folders below also need the execute bit, without which their owner
  // could not enter them.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  for (const char* folder : {"", "/.Outbox", "/.Sent", "/.Drafts", "/.Trash"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(stat((store() + folder).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }
}

TEST_F(ProviderSendTest, SendMailWithoutSilentSavesADraftAndStartsTheComposeCommandOnIt) {
  user.writeProfiles(profiles());
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  // The request has no "silent" key, and that alone turns the submit into a draft for the compose
  // command.
  EXPECT_EQ(
      broker.ask(ProviderPayload(
          "SendMail", {{"to", "anna@example.org"}, {"subject", "Draft"}, {"attachment", allBytes}, {"parent", "9"}})),
      "SendMailResponse?error=0&result=1");
  // The compose script may still be running when the answer arrives, so its output is awaited
  // before anything reads it.
  ASSERT_TRUE(WaitForFile(user.path("compose.args")));
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");

  std::vector<std::string> drafts = user.messages(store(), ".Drafts");
  ASSERT_EQ(drafts.size(), 1u);
  // D is Maildir's draft flag, and again the only one allowed.
  EXPECT_EQ(drafts[0].substr(drafts[0].size() - 4), ":2,D");
  // Each argument as it is in the profile: no shell takes "$(id) ; *" apart.
  EXPECT_EQ(ReadFile(user.path("compose.args")), "--draft\n" + drafts[0] + "\n$(id) ; *\n");
  Json mail = ReadMail(drafts[0], {allBytes});
  EXPECT_EQ(mail["headers"]["To"], "anna@example.org");
  EXPECT_EQ(mail["headers"]["Subject"], "Draft");
  ASSERT_EQ(mail["attachments"].size(), 1u);
  EXPECT_EQ(mail["attachments"][0]["same"], true);
  // A draft is not a submitted mail: it must reach neither the transport nor the Outbox, from
  // where a later flush would send it.
  EXPECT_TRUE(transported().empty());
  EXPECT_TRUE(user.messages(store(), ".Outbox").empty());
}

TEST_F(ProviderSendTest, TheTotalAttachmentSizeIsCheckedAgainstMaxSubmitKb) {
  // 10 KiB are 10240 bytes, and the cases sit on both sides of that edge: 10239 passes, while
  // 10240, equal to the limit, is refused.
  user.writeProfiles(profiles("max_submit_kb = 10\n"));
  // The total is the figure the request states, not the attachment's measured size: the same small
  // file is attached in all three cases, and the second is still refused. The count runs on across
  // the cases, as they share one store: 1 after the first, still 1 after the refusal, 2 after the
  // third.
  struct Case {
    const char* total;
    std::string answer;
    size_t transported;  // messages the transport has got by then
  } cases[] = {
      {"10239", "SendMailResponse?error=0&result=1", 1},
      {"10240", std::string("SendMailResponse?error=") + kSubmitLimit + "&result=0", 1},
      {"0", "SendMailResponse?error=0&result=1", 2},
  };
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(
        broker.ask(ProviderPayload(
            "SendMail",
            {{"silent", "1"}, {"to", "anna@example.org"}, {"attachment", allBytes}, {"totalAttachmentSize", c.total}})),
        c.answer);
    EXPECT_EQ(transported().size(), c.transported);
    // Sent must grow in step with the transport, so a refused mail is not filed as sent.
    EXPECT_EQ(user.messages(store(), ".Sent").size(), c.transported);
    EXPECT_TRUE(user.messages(store(), ".Outbox").empty());
    EXPECT_TRUE(fs::is_empty(store() + "/tmp"));
  }
  EXPECT_EQ(broker.end(), 0);
}

TEST_F(ProviderSendTest, AMailThatCannotBeSentLeavesNothingInTheStore) {
  user.writeProfiles(profiles());
  struct Case {
    const char* name;
    // The codes are compared as text, so they are written as the answer prints them:
    // MAPI_E_NO_RECIPIENTS, 0x80040607, becomes -2147219961.
    std::string request;
    std::string error;
  } cases[] = {
      {"no recipient at all", ProviderPayload("SendMail", {{"silent", "1"}, {"subject", "To nobody"}}),
       "-2147219961"},  // MAPI_E_NO_RECIPIENTS
  };
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = broker.ask(c.request);
    // rfind with position 0 looks at the start of the string only, which makes it a prefix test.
    // The "&" closes the number, so a longer code that begins with the same digits does not match,
    // and the rest of the answer is left open.
    EXPECT_EQ(answer.rfind("SendMailResponse?error=" + c.error + "&", 0), 0u) << answer;
    EXPECT_EQ(user.storeFiles(store()), std::vector<std::string>());
    EXPECT_TRUE(transported().empty());
  }
  EXPECT_EQ(broker.end(), 0);
}

// A temporary failure (EX_TEMPFAIL) queues the mail with its next try; the
// next submit sends its own mail at once, undelayed, and postern-queue sends
// the queued one.
TEST_F(ProviderSendTest, AMessageRefusedForATimeStaysQueuedWithoutDelayingTheNextAndAFlushSendsIt) {
  user.writeProfiles(profiles());
  // The script tests for the flag file's existence, so its content does not matter. It must be
  // there before the first submit.
  WriteFile(user.path("transport-down"), "");
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  const std::string first = ProviderPayload(
      "SendMail", {{"silent", "1"}, {"to", "anna@example.org"}, {"subject", "First"}, {"attachment", allBytes}});
  // Submitted is never lost: queued in the Outbox, and the submit succeeds.
  EXPECT_EQ(broker.ask(first), "SendMailResponse?error=0&result=1");
  EXPECT_TRUE(transported().empty());
  std::vector<std::string> queued = user.messages(store(), ".Outbox");
  ASSERT_EQ(queued.size(), 1u);
  // The queued file already holds the attachment's bytes in full, so a later try does not need the
  // user's original file.
  EXPECT_EQ(ReadMail(queued[0], {allBytes})["attachments"][0]["same"], true);
  EXPECT_TRUE(user.messages(store(), ".Sent").empty());
  EXPECT_NE(broker.broker.standardError().find("failed with exit status 75; the message stays in the Outbox, tried "
                                               "again with the next mail sent once 60 s have passed (postern-queue "
                                               "flush sends it now): "),
            std::string::npos)
      << broker.broker.standardError();

  fs::remove(user.path("transport-down"));
  EXPECT_EQ(
      broker.ask(ProviderPayload("SendMail", {{"silent", "1"}, {"to", "ben@example.org"}, {"subject", "Second"}})),
      "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  // The refused try left no file, so the second mail is 0.eml here and the only one. Had its
  // submit also retried the first mail, there would be two.
  std::vector<std::string> sent = transported();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ReadMail(sent[0])["headers"]["Subject"], "Second") << "the new mail goes first";

  // "tried 1 time" confirms that the second submit left the queued mail alone, since its next try
  // was not yet due.
  const QueueRun listed = RunQueue(user, {"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Work: 1 in the Outbox, 0 in Failed"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  state:      queued, tried 1 time, next try "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  recipients: anna@example.org\n  subject:    First\n"), std::string::npos) << listed.out;
  // A plain flush does not wait for the next try: the mail goes out although its 60 seconds have
  // not passed.
  const QueueRun flushed = RunQueue(user, {"--profile", "Work", "flush"});
  EXPECT_EQ(flushed.status, 0) << flushed.err;
  EXPECT_EQ(flushed.out, "Work: 1 sent, 0 still queued, 0 failed\n");
  sent = transported();
  // The earlier vector is filled again, as it does not follow the directory. The flushed mail
  // comes after "Second", so it is at index 1.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(ReadMail(sent[1], {allBytes})["headers"]["Subject"], "First");
  EXPECT_TRUE(user.messages(store(), ".Outbox").empty());
  EXPECT_EQ(user.messages(store(), ".Sent").size(), 2u);
}

// What the queued line promises, with no timer: once its next try has come,
// the next mail sent takes the queued one along (its submit starts
// postern-queue flush --due).
TEST_F(ProviderSendTest, AQueuedMailGoesWithTheNextMailSentOnceItsNextTryHasCome) {
  user.writeProfiles(profiles());
  WriteFile(user.path("transport-down"), "");
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  const auto submit = [&](const std::string& subject) {
    return broker.ask(ProviderPayload("SendMail", {{"silent", "1"}, {"to", "anna@example.org"}, {"subject", subject}}));
  };
  EXPECT_EQ(submit("First"), "SendMailResponse?error=0&result=1");
  const std::vector<std::string> queued = user.messages(store(), ".Outbox");
  // The record is named after the part of the file name before the colon, as Maildir flags follow
  // the colon and may change: "abc:2,S" would give "abc.json". A name without a colon is used
  // whole, because find then returns npos.
  ASSERT_EQ(queued.size(), 1u);
  // A minute on, as its record sees it.
  const std::string name = fs::path(queued[0]).filename().string();
  const std::string record = store() + "/.Outbox/state/" + name.substr(0, name.find(':')) + ".json";
  // The record is read, changed in one field and written back, so that its other fields stay as
  // the provider left them.
  Json json = Json::parse(ReadFile(record));
  ASSERT_GT(json["next_try"].get<int64_t>(), 0);
  // Puts the next try in the past in place of a minute's wait. It has to be done before the second
  // submit, which is what looks for due mail.
  json["next_try"] = 1;
  WriteFile(record, json.dump());

  fs::remove(user.path("transport-down"));
  EXPECT_EQ(submit("Second"), "SendMailResponse?error=0&result=1");
  // The queued mail is sent by a process that the submit starts, so it may go out after the answer
  // has come. The loop polls until the Outbox is empty; if the time runs out it just ends, and the
  // count of two below reports the failure.
  const auto deadline = std::chrono::steady_clock::now() + kProviderWait;
  while (!user.messages(store(), ".Outbox").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(broker.end(), 0);
  const std::vector<std::string> sent = transported();
  ASSERT_EQ(sent.size(), 2u);
  // The new mail went first even though the older one was due.
  EXPECT_EQ(ReadMail(sent[0])["headers"]["Subject"], "Second");
  EXPECT_EQ(ReadMail(sent[1])["headers"]["Subject"], "First");
  EXPECT_EQ(user.messages(store(), ".Sent").size(), 2u);
}

// postern-queue's failures say what was wrong and what to do, with the
// status its users expect.
TEST_F(ProviderSendTest, PosternQueueFailuresNameTheirCauseAndTheWayOut) {
  const std::string file = user.profilesPath();
  struct Case {
    const char* name;
    std::string profiles;
    std::vector<std::string> arguments;
    // 78 is EX_CONFIG of sysexits.h and stands for a profile that cannot be used, whether it is
    // faulty or lacks a transport. A name that matches no mail gives 1.
    int status;
    std::string message;  // its last line on standard error
  } cases[] = {
      {"a profiles file at fault",
       profiles() + "bogus = 1\n",
       {"list"},
       78,
       "the mail profiles file cannot be used; correct " + file + " and try again"},
      {"no such mail",
       profiles(),
       {"drop", "nosuch"},
       1,
       "no mail \"nosuch\" in the Outbox or Failed (or the name fits several); 'postern-queue list' shows each "
       "mail's name"},
      {"no transport",
       "[profile.Work]\nstore = \"~/Mail\"\n",
       {"--profile", "Work", "flush"},
       78,
       "the profile \"Work\" has no transport (send), so nothing can be sent; set send in " + file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user.writeProfiles(c.profiles);
    const QueueRun run = RunQueue(user, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The newline put in front lets the message match on the very first line as well, so one
    // search finds it as a whole line with nothing before or after it. Other lines may surround
    // it.
    EXPECT_NE(("\n" + run.err).find("\npostern-queue: " + c.message + "\n"), std::string::npos) << run.err;
  }
}

TEST_F(ProviderSendTest, AHalfGigabyteAttachmentGoesThroughWithLittleMemory) {
  // No transport: the message stays in the Outbox, where it is read back.
  user.writeProfiles("[profile.Big]\nstore = \"~/Mail\"\nfrom = \"jane@example.org\"\n");
  const std::string big = user.shared("sparse.img");
  {
    // ftruncate sets the length to 512 MiB without writing the data, so on file systems with
    // sparse files the source takes up almost no space. The queued message does: base64 makes it
    // about a third larger, so the store needs some 700 MB free.
    int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{512} << 20), 0);
    // The three bytes start at the length minus 3 and so end exactly at the file's end without
    // growing it. A copy cut short or shifted would lose or move them, which a file of nothing but
    // zeros would not show as clearly.
    ASSERT_EQ(pwrite(fd, "end", 3, (off_t{512} << 20) - 3), 3);
    close(fd);
  }
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(ProviderPayload(
                "SendMail", {{"silent", "1"}, {"to", "anna@example.org"}, {"attachment", big + ";" + allBytes}})),
            "SendMailResponse?error=0&result=1");
  // Taken while the broker is still running, before end(). The bound of 32 MiB is a sixteenth of
  // the attachment, so a broker that held the file in memory would exceed it.
  const long peakKb = broker.peakResidentKb();
  // A reading of 0 or less would satisfy the upper bound, so this check makes sure that there was
  // a figure at all.
  EXPECT_GT(peakKb, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow memory and quarantine make the figure meaningless there.
  EXPECT_LT(peakKb, 32 * 1024) << "the broker's peak resident memory in KiB";
#endif
  std::printf("broker VmHWM after a 512 MiB attachment: %ld KiB\n", peakKb);
  EXPECT_EQ(broker.end(), 0);

  std::vector<std::string> queued = user.messages(store(), ".Outbox");
  ASSERT_EQ(queued.size(), 1u);
  Json mail = ReadMail(queued[0], {big, allBytes});
  ASSERT_EQ(mail["attachments"].size(), 2u);
  // The size is that of the decoded attachment, 536870912 bytes, not of its base64 text.
  EXPECT_EQ(mail["attachments"][0]["size"], 512u << 20);
  EXPECT_EQ(mail["attachments"][0]["same"], true);
  EXPECT_EQ(mail["attachments"][1]["same"], true);
  EXPECT_TRUE(fs::is_empty(store() + "/tmp"));
}

// The design's example profiles.toml, with msmtp as its transport and a folder
// of vCards as its contacts: a mail to a contact by name and to a group, with
// attachments, reaches an SMTP server; a header smuggled into the subject adds
// no recipient.
TEST_F(ProviderSendTest, TheDesignsExampleProfileSendsThroughMsmtpToAnSmtpServer) {
  fs::create_directories(user.path(".contacts/work"));
  WriteFile(user.path(".contacts/work/people.vcf"),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:anna\r\nFN:Anna Adams\r\nEMAIL:anna@example.org\r\n"
            "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nUID:ben\r\nFN:Ben Berg\r\nEMAIL:ben@example.org\r\n"
            "END:VCARD\r\n");
  // The group lies in a different file from its members' cards, so the whole folder has to be read
  // before it can be resolved. Ben is found through his UID, which his own card gives without the
  // urn:uuid: prefix; Carl has no card and is given by address.
  WriteFile(user.path(".contacts/work/groups.vcf"),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Board\r\nMEMBER:urn:uuid:ben\r\n"
            "MEMBER:mailto:carl@example.org\r\nEND:VCARD\r\n");
  // The skip returns from the test, so on a machine without these tools nothing below is checked.
  if (!SmtpSink::ToolsInstalled()) GTEST_SKIP() << "needs msmtp and Python's aiosmtpd";
  SmtpSink sink(user, 1);
  // The server must be accepting connections before the submit, or msmtp would fail and the mail
  // would be left in the Outbox.
  ASSERT_TRUE(sink.listening()) << sink.server().standardError();
  user.writeProfiles(R"(default = "Work"                      # the default profile (PR_DEFAULT_PROFILE)

[profile.Work]
store = "~/Mail/work"                 # Maildir++ root of the profile's message store
contacts = "~/.contacts/work"         # a .vcf file, or a folder of .vcf files
from = "Jane Doe <jane@example.org>"  # the From of composed mail
max_submit_kb = 20480                 # PR_MAX_SUBMIT_MESSAGE_SIZE; absent or 0: no limit
send = ["msmtp", "--read-recipients"] # transport: message on standard input
compose = ["neomutt", "-H", "{draft}"]     # compose form; {draft} is the saved draft's path
dialog = ["postern-dialog"]           # dialog helper (below)

[profile.Home]
store = "~/Mail/home"
)");
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  // Written out raw, the line break in the subject would end that header and start a real Bcc,
  // which msmtp --read-recipients would then obey.
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail", {{"silent", "1"},
                                                    {"to", "Anna Adams"},
                                                    {"cc", "Board"},
                                                    {"subject", "Minutes\r\nBcc: mallory@example.org"},
                                                    {"message", "See attached."},
                                                    {"attachment", allBytes + ";" + notes},
                                                    {"totalAttachmentSize", "788"}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  ASSERT_TRUE(WaitForFile(user.path("smtp/0.json"), std::chrono::seconds(20))) << sink.server().standardError();
  // The server has to end by itself with status 0.
  EXPECT_EQ(sink.server().waitForExit(std::chrono::seconds(20)), 0);

  Json envelope = Json::parse(ReadFile(user.path("smtp/0.json")));
  EXPECT_EQ(envelope["from"], "jane@example.org");
  // The list is compared whole and in order: Anna from To, then Ben and Carl from the group in Cc.
  // An address taken from the subject would be a fourth entry.
  EXPECT_EQ(envelope["to"], Json::array({"anna@example.org", "ben@example.org", "carl@example.org"}));
  Json mail = ReadMail(user.path("smtp/0.eml"), {allBytes, notes});
  EXPECT_EQ(mail["headers"]["From"], "Jane Doe <jane@example.org>");
  EXPECT_EQ(mail["headers"]["To"], "Anna Adams <anna@example.org>");
  // The group's own name does not appear. Ben gets the name on his card, while Carl, known by
  // address alone, stands bare.
  EXPECT_EQ(mail["headers"]["Cc"], "Ben Berg <ben@example.org>, carl@example.org");
  // msmtp removes Bcc headers by default, so this check says little by itself; the envelope above
  // is what proves that no recipient was added.
  EXPECT_FALSE(mail["headers"].contains("Bcc"));
  EXPECT_EQ(mail["body"], "See attached.");
  ASSERT_EQ(mail["attachments"].size(), 2u);
  EXPECT_EQ(mail["attachments"][0]["same"], true);
  EXPECT_EQ(mail["attachments"][1]["same"], true);
  EXPECT_EQ(user.messages(user.path("Mail/work"), ".Sent").size(), 1u);
  EXPECT_TRUE(user.messages(user.path("Mail/work"), ".Outbox").empty());
}

// Anna named three ways in To (once through a group) and once in Bcc, Ben in
// To through the group and in Cc: each header holds an address once, so
// msmtp, which takes its recipients from the headers, is handed each address
// once a header; across headers what was asked stays.
TEST_F(ProviderSendTest, TheTransportIsHandedEachAddressOnceAHeader) {
  // Here the contacts are a single file, where the test before reads a folder.
  WriteFile(user.path("contacts.vcf"),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:anna\r\nFN:Anna Adams\r\nEMAIL:anna@example.org\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ben\r\nFN:Ben Berg\r\nEMAIL:ben@example.org\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Board\r\nMEMBER:urn:uuid:ben\r\n"
            "MEMBER:urn:uuid:anna\r\nEND:VCARD\r\n");
  if (!SmtpSink::ToolsInstalled()) GTEST_SKIP() << "needs msmtp and Python's aiosmtpd";
  SmtpSink sink(user, 1);
  ASSERT_TRUE(sink.listening()) << sink.server().standardError();
  user.writeProfiles(
      "[profile.Work]\nstore = \"~/Mail\"\ncontacts = \"~/contacts.vcf\"\nfrom = \"jane@example.org\"\n"
      "send = [\"msmtp\", \"--read-recipients\"]\n");
  ProviderBroker broker(user);
  ASSERT_TRUE(broker.connect()) << broker.broker.standardError();
  EXPECT_EQ(broker.ask(ProviderPayload("SendMail", {{"silent", "1"},
                                                    {"to", "Anna Adams;Board;ANNA@example.org"},
                                                    {"cc", "Ben Berg"},
                                                    {"bcc", "anna@example.org"}})),
            "SendMailResponse?error=0&result=1");
  EXPECT_EQ(broker.end(), 0);
  EXPECT_EQ(broker.broker.standardError(), "");
  ASSERT_TRUE(WaitForFile(user.path("smtp/0.json"), std::chrono::seconds(20))) << sink.server().standardError();
  EXPECT_EQ(sink.server().waitForExit(std::chrono::seconds(20)), 0);
  Json envelope = Json::parse(ReadFile(user.path("smtp/0.json")));
  // Two from To, one from Cc and one from Bcc make four. Ben and Anna each occur twice because
  // duplicates are dropped within a header and not between headers.
  EXPECT_EQ(envelope["to"],
            Json::array({"anna@example.org", "ben@example.org", "ben@example.org", "anna@example.org"}));
  Json mail = ReadMail(user.path("smtp/0.eml"));
  // The first mention wins: the name from Anna's card is kept, and the upper-case spelling is
  // gone.
  EXPECT_EQ(mail["headers"]["To"], "Anna Adams <anna@example.org>, Ben Berg <ben@example.org>");
  EXPECT_EQ(mail["headers"]["Cc"], "Ben Berg <ben@example.org>");
}

}  // namespace
