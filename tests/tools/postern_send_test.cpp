// postern-send as people and scripts run it: the option table, and each request
// through postern-send -> postern-broker (and postern-policy for --allow) -> the
// scriptable MAPI provider, with exit status and standard error as they see them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"
#include "tests/mail/MailScripts.h"
#include "tests/mail/TestProvider.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace postern::testing;

// An upper bound for waits on a child process or on one line of its output. The tests that judge
// speed measure the time themselves, against 5 seconds.
constexpr auto kGenerous = std::chrono::seconds(30);

// What is left of one finished postern-send run. The process object lives no longer than send(),
// so whatever a test needs later is copied in here.
struct SendRun {
  // An empty status equals no number, so a comparison with an expected exit code fails when there
  // is none.
  std::optional<int> status;
  std::string error;
  // A search for one run's names takes "postern-send-PID-" with the closing dash: without it, pid
  // 123 would also match the names of pid 1234.
  pid_t pid = 0;  // of postern-send, which names its pipes after it
};

// Any process whose command line mentions `text`, other than this one.
bool SomeProcessMentions(const std::string& text) {
  // Linux keeps each process's arguments in /proc/PID/cmdline, separated by zero bytes, so `text`
  // has to lie within a single argument to be found. Entries that are no process have no such
  // file; the stream then fails to open, `line` stays empty and a non-empty `text` is not found in
  // it.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line;
    try {
      // The iterators read the file buffer directly, so a failed read can throw whatever the
      // stream's exception mask says.
      line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while its command line was read
    }
    if (line.find(text) != std::string::npos && entry.path().filename() != std::to_string(getpid())) return true;
  }
  return false;
}

// Gives each test its own files, provider and broker script, so the marker starts out absent every
// time. The constructor's body may use `files` because members are built before it runs. Within
// one test the marker is never removed: checks that no broker started must come before the first
// run that is meant to start one.
class PosternSendTest : public ::testing::Test {
 protected:
  PosternSendTest() {
    fs::create_directory(files.file("shared"));
    fs::create_directory(files.file("private"));
    fs::create_directory(files.file("streams"));
    shared = files.file("shared/minutes.txt");
    secret = files.file("private/secret.txt");
    std::ofstream(shared) << "the minutes";
    std::ofstream(secret) << "secret";
    // A broker that leaves a mark when it starts.
    marker = files.file("broker-started");
    brokerScript = files.file("broker.sh");
    // The mark is made before the exec, so it shows even a broker that fails right after its
    // start. The exec replaces the shell, so the broker keeps the pid that was started, and "$@"
    // hands on its arguments unsplit. The single quotes hold only for paths without a single quote
    // in them.
    std::ofstream(brokerScript) << "#!/bin/sh\ntouch '" << marker << "'\nexec '" << BuiltProgram("postern-broker")
                                << "' \"$@\"\n";
    // A file written through a stream gets no execute permission, and the script is started as a
    // program.
    fs::permissions(brokerScript, fs::perms(0700));
  }

  // Runs postern-send to its end with brokerScript as its broker. Standard output is not captured
  // here; tests that read answers start the process themselves with a line channel.
  SendRun send(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), BuiltProgram("postern-send"));
    ChildProcess::Options options;
    // A --broker-path argument wins over this variable: the "no broker program" case below relies
    // on that to get its message.
    options.environment = {{"POSTERN_BROKER", brokerScript}};
    ChildProcess program(arguments, options);
    SendRun run;
    run.pid = program.pid();
    run.status = program.waitForExit(kGenerous);
    run.error = program.standardError();
    return run;
  }

  ScopedPipeDir pipes;
  TestProvider provider;
  TempFolder files{"postern-send"};
  std::string shared, secret, marker, brokerScript;
};

// Bad command lines exit with 2, while a sound command line whose mail cannot be sent exits with
// 1. The marker and the provider's empty log together show that the refusal came from postern-send
// itself.
TEST_F(PosternSendTest, UsageErrorsExitTwoBeforeAnyBrokerStarts) {
  // The file exists, so the refusal can only be about the ';' in its name.
  const std::string split = files.file("a;b.txt");
  std::ofstream(split) << "x";
  // More attachments than one request carries, and paths too long together:
  // the broker would drop some or all of them.
  const std::string one = files.file("one.txt");
  std::ofstream(one) << "x";
  std::vector<std::string> tooMany = {"--to", "Anna"};
  // One more than the 200 allowed. The same file is repeated, so the limit counts attachments and
  // not distinct files.
  for (int i = 0; i < 201; ++i) tooMany.insert(tooMany.end(), {"--attach", one});
  // Two folder names of 130 characters, because one name of 260 would exceed the 255 bytes common
  // Linux file systems allow. The part below the test's folder is 130 + 1 + 130 + 9 = 270
  // characters.
  const fs::path deep = fs::path(files.file(std::string(130, 'd'))) / std::string(130, 'e');
  fs::create_directories(deep);
  const std::string longPath = (deep / "long.txt").string();
  std::ofstream(longPath) << "x";
  std::vector<std::string> tooLong = {"--to", "Anna"};
  // Exactly 200 passes the count limit, so the total length decides. Even without the test
  // folder's own prefix it is 200 * 270 + 199 = 54199 units, above 52200; the 199 are the
  // separators between 200 paths. The expected message counts bytes, which equal UTF-16 units
  // while the path is ASCII.
  for (int i = 0; i < 200; ++i) tooLong.insert(tooLong.end(), {"--attach", longPath});
  const std::string tooLongMessage = "the attachments' paths are too long together (" +
                                     std::to_string(200 * longPath.size() + 199) +
                                     " UTF-16 units; fewer than 52200 fit)";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--to", "Anna", "--bogus"}, "unknown option '--bogus'"},
      {{"--to"}, "option '--to' needs a value"},
      {{"--to", "Anna", "--subject"}, "option '--subject' needs a value"},
      {{"--silent=1"}, "option '--silent' takes no value"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--body", "x", "--body-file", "/etc/hostname"}, "--body and --body-file cannot be combined"},
      {{"--body-file", "/no/such/body"}, "body file not found: /no/such/body"},
      {{"--policy", "p", "--allow", "/tmp"}, "--policy and --allow cannot be combined"},
      {{"--allow", "/no/such/folder"}, "--allow needs a folder: /no/such/folder"},
      // Values that would change what the broker is told: a second path, a second option.
      {{"--to", "Anna", "--attach", split}, "attachment path holds ';', which separates paths: " + split},
      {tooMany, "201 attachments; one mail takes at most 200"},
      {tooLong, tooLongMessage},
      {{"--to", "Anna", "--policy", "p --ipc=other"},
       "cannot start the broker: the policy name holds a broker option key"},
      {{"--resolve"}, "--resolve needs at least one of --to, --cc, --bcc"},
      {{"--resolve", "--to", "Anna", "--profile-name"},
       "--resolve, --address-book and --profile-name cannot be combined"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& argument : c.arguments) joined += argument + " ";
    SCOPED_TRACE(joined);
    SendRun run = send(c.arguments);
    EXPECT_EQ(run.status, 2);
    // Searched for rather than compared whole, so other lines may surround the message; the
    // newline still pins down where it ends.
    EXPECT_NE(run.error.find("postern-send: " + c.message + "\n"), std::string::npos) << run.error;
    EXPECT_FALSE(fs::exists(marker));
  }
  // Has to stand before the sound command line below, which is allowed to reach the provider.
  EXPECT_TRUE(provider.log().empty());
  // The marker works: a sound command line starts the broker.
  EXPECT_EQ(send({"--profile-name"}).status, 0);
  EXPECT_TRUE(fs::exists(marker));
}

// What the broker would leave out of the mail is refused before any broker
// starts: the mail is sent whole or not at all.
TEST_F(PosternSendTest, AnAttachmentTheBrokerWouldLeaveOutSendsNothingAndExitsOne) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // refusal has to come from the file's type, without waiting on its contents.
  const std::string fifo = files.file("shared/fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The link lies inside the allowed folder and its target outside, so judging by the link's own
  // path would let the secret through. The expected reason names both the target and the link.
  const std::string linkOut = files.file("shared/link-out");
  fs::create_symlink(secret, linkOut);
  // From the first long folder name on, the path has 150 + 1 + 100 + 9 = 260 characters. It lies
  // inside the allowed folder, so its length is the one thing wrong with it.
  const fs::path deep = fs::path(files.file("shared")) / std::string(150, 'd') / std::string(100, 'e');
  fs::create_directories(deep);
  const std::string longPath = (deep / "long.txt").string();
  std::ofstream(longPath) << "x";
  const std::string allow = files.file("shared");
  // /proc/self/environ counts as a regular file by its type, so it needs a reason of its own.
  // Nobody serves the policy name "p", yet the length is what gets reported: that check comes
  // before the policy broker is asked. With shared and secret together, one bad attachment stops
  // the good one too.
  const struct {
    std::vector<std::string> arguments;
    std::string reason;
  } cases[] = {
      {{"--attach", "/no/such/file"}, "no such file: /no/such/file"},
      {{"--attach", "/tmp"}, "not a regular file: /tmp"},
      {{"--attach", fifo}, "not a regular file: " + fifo},
      {{"--attach", "/proc/self/environ"}, "a file of the kernel's, not one with data of its own: /proc/self/environ"},
      {{"--attach", longPath, "--allow", allow}, "the path is longer than the broker takes"},
      {{"--attach", longPath, "--policy", "p"}, "the path is longer than the broker takes"},
      {{"--attach", shared, "--attach", secret, "--allow", allow}, "outside the allowed folders"},
      {{"--attach", linkOut, "--allow", allow}, "outside the allowed folders (" + secret + "): " + linkOut},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--to", "Anna", "--silent"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.reason);
    SendRun run = send(arguments);
    EXPECT_EQ(run.status, 1);
    // Ends without a newline because some reasons in the table are only the beginning of the
    // message.
    EXPECT_NE(run.error.find("postern-send: not sent: an attachment the broker would leave out: " + c.reason),
              std::string::npos)
        << run.error;
    EXPECT_FALSE(fs::exists(marker));
  }
  EXPECT_TRUE(provider.log().empty());
  // Without a policy broker the broker reads the long path too: it is started.
  SendRun unasked = send({"--to", "Anna", "--silent", "--attach", longPath});
  // The exit status is left unchecked: this test gives the provider no script, and the point is
  // only that the path was not refused beforehand.
  EXPECT_EQ(unasked.error.find("an attachment the broker would leave out"), std::string::npos) << unasked.error;
  EXPECT_TRUE(fs::exists(marker));
}

// With --policy the named policy broker is asked about every attachment before
// any broker starts: a name nobody serves is said at once, a refused path
// sends nothing, an allowed one goes on to the broker.
TEST_F(PosternSendTest, ThePolicyBrokerIsAskedFirstAndAMissingOneIsSaidAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  SendRun missing = send({"--to", "Anna", "--silent", "--attach", shared, "--policy", "no-such-policy"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(missing.status, 1);
  // Compared whole, so a missing policy broker yields this one message and nothing else.
  EXPECT_EQ(missing.error,
            "postern-send: no policy broker named 'no-such-policy' answers; start it (postern-policy no-such-policy "
            "DIR...) or correct --policy\n");
  EXPECT_FALSE(fs::exists(marker));

  const std::string name = "send-test-" + std::to_string(getpid());
  // Serves both runs below, so it must stay in scope until the end of the test. Its one folder is
  // shared, which leaves secret outside.
  ChildProcess policy({BuiltProgram("postern-policy"), name, files.file("shared")}, {});
  // The policy broker's pipe as the broker names it.
  const std::u16string pipe = u"\\\\.\\pipe\\XIPC_SRV\\" + std::u16string(name.begin(), name.end());
  // Sleeps at most 500 * 10 ms = 5 seconds. Without the wait, postern-send could ask before the
  // pipe exists and report a missing policy broker at once. If the pipe never appears, the loop
  // just ends and the comparison of refused.error fails.
  for (int attempt = 0; attempt < 500 && !WaitNamedPipeW(pipe.c_str(), 0); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The allowed file comes first, so the refusal shows that asking goes on past the first
  // attachment; the message names the refused path alone.
  SendRun refused = send({"--to", "Anna", "--silent", "--attach", shared, "--attach", secret, "--policy", name});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.error,
            "postern-send: not sent: the policy broker '" + name + "' refuses to have it read: " + secret + "\n");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(provider.log().empty());

  provider.writeScript(MailScript());
  SendRun allowed = send({"--to", "Anna", "--silent", "--attach", shared, "--policy", name});
  EXPECT_EQ(allowed.status, 0) << allowed.error;
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(provider.calls("IMessage::CreateAttach").size(), 1u);
}

// Follows one mail through to the provider's record of calls, then checks that --allow's policy
// broker and the broker are gone once postern-send has exited.
TEST_F(PosternSendTest, SendMailWithAllowedFoldersAttachesOnlyWhatThePolicyAllowsAndStopsBoth) {
  Json script = MailScript();
  // Set before the script is written; the provider leaves the attachment's data in this folder,
  // where the test reads it back.
  script["streamFolder"] = files.file("streams");
  provider.writeScript(script);
  const std::string body = files.file("body.txt");
  std::ofstream(body) << "Hello & welcome = 100%";
  // Mixes the "--bcc=Ben" form with the separate-value form, and puts a non-ASCII letter in the
  // subject and '&', '=' and '%' in the body, which must arrive unchanged.
  SendRun run = send({"--to", "Anna", "--bcc=Ben", "--subject", "Minutes ü", "--body-file", body, "--attach", shared,
                      "--silent", "--allow", files.file("shared")});
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), 1u);
  // An assertion, like the other size checks here, because the code that follows relies on these
  // calls, and opened[0] and recipients[0] must exist.
  ASSERT_EQ(provider.calls("IMessage::CreateAttach").size(), 1u);
  std::vector<Json> opened = provider.calls("IAttach::OpenProperty");
  ASSERT_EQ(opened.size(), 1u);
  std::ifstream stream(files.file("streams/stream-" + std::to_string(opened[0]["stream"].get<long>()) + ".bin"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>()), "the minutes");
  // Both recipients of their kinds, subject and body as given.
  std::vector<Json> recipients = provider.calls("IMessage::ModifyRecipients");
  ASSERT_EQ(recipients.size(), 1u);
  EXPECT_NE(recipients[0].dump().find("anna@example.org"), std::string::npos);
  EXPECT_NE(recipients[0].dump().find("ben@example.org"), std::string::npos);
  std::string props;
  // The last argument turns off JSON's ASCII escaping. With it on, the letter ü would appear as a
  // backslash escape and the search for the subject would fail. Joining the calls makes it
  // irrelevant which of them set which property.
  for (const Json& call : provider.calls("IMessage::SetProps")) props += call.dump(-1, ' ', false);
  EXPECT_NE(props.find("Minutes \u00fc"), std::string::npos) << props;
  EXPECT_NE(props.find("Hello & welcome = 100%"), std::string::npos) << props;
  // The policy broker allowed the file, then went with the broker.
  EXPECT_NE(run.error.find("postern-policy: allow " + shared + "\n"), std::string::npos) << run.error;
  EXPECT_TRUE(fs::is_empty(pipes.path())) << "a pipe name outlived its server";
  EXPECT_FALSE(SomeProcessMentions(pipes.path()));
  // Only this run's: other tests start postern-send at the same time.
  EXPECT_FALSE(SomeProcessMentions("postern-send-" + std::to_string(run.pid) + "-"));
}

TEST_F(PosternSendTest, RequestsAnswerOnStandardOutputAndFailuresNameTheMapiResult) {
  Json script = MailScript();
  // Work stands second, so simply taking the first row would answer Home.
  script["profileTable"] = Json::array({ProfileRow("Home", false), ProfileRow("Work", true)});
  provider.writeScript(script);
  {
    ChildProcess::Options options;
    // readLine needs this channel, which send() does not ask for.
    options.lineChannel = true;
    ChildProcess program({BuiltProgram("postern-send"), "--resolve", "--to", "Anna", "--bcc", "Ben"}, options);
    EXPECT_EQ(program.readLine(kGenerous), "to: anna@example.org");
    EXPECT_EQ(program.readLine(kGenerous), "bcc: ben@example.org");
    EXPECT_EQ(program.waitForExit(kGenerous), 0) << program.standardError();
  }
  {
    ChildProcess::Options options;
    options.lineChannel = true;
    ChildProcess program({BuiltProgram("postern-send"), "--profile-name"}, options);
    EXPECT_EQ(program.readLine(kGenerous), "Work");
    EXPECT_EQ(program.waitForExit(kGenerous), 0) << program.standardError();
  }

  // `more` alters the standard script for one case. A code under "results" is what the named call
  // returns: 0x80040111 from OpenMsgStore comes out as MAPI_E_LOGON_FAILED, while 0x80041234 has
  // no name and is shown as a number alone.
  const struct {
    const char* name;
    Json more;
    std::vector<std::string> arguments;
    std::string message;
  } failures[] = {
      {"cancelled address book",
       {{"addressDialog", {{"cancel", true}}}},
       {"--address-book", "--to", "Anna"},
       "the recipients were not resolved: the dialog was cancelled (MAPI_E_USER_CANCEL 0x80040113)"},
      {"store that does not open",
       {{"results", {{"IMAPISession::OpenMsgStore", "0x80040111"}}}},
       {"--to", "Anna", "--body", "x", "--silent"},
       "the mail was not sent: the mail profile could not be opened; check its name and its store in profiles.toml "
       "(MAPI_E_LOGON_FAILED 0x80040111)"},
      {"code without a name",
       {{"results", {{"IMAPISession::OpenMsgStore", "0x80041234"}}}},
       {"--to", "Anna", "--body", "x", "--silent"},
       "the mail was not sent: the mail system failed; its messages above, if any, say why (0x80041234)"},
      {"no broker program",
       {},
       {"--to", "Anna", "--body", "x", "--silent", "--broker-path", "/no/such/postern-broker"},
       "cannot start the broker: postern-broker is not found; install it beside postern-send, or name it with "
       "--broker-path or POSTERN_BROKER"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    // Written anew for each case, so a failure set up for one does not carry over to the next.
    provider.writeScript(MailScript(failure.more));
    SendRun run = send(failure.arguments);
    EXPECT_EQ(run.status, 1);
    // The whole of standard error is compared, so an extra line from any program in the chain
    // fails the case.
    EXPECT_EQ(run.error, "postern-send: " + failure.message + "\n");
  }
}

}  // namespace
