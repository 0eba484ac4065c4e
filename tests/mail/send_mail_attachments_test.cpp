// SendMail's attachments against the scriptable provider: which files become
// attachments, their names and bytes as the streams took them, what happens
// when a file or the stream fails, and paths refused by a real policy broker
// (postern-policy), whose files are never opened.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/BrokerPolicyChecker.h"
#include "ipc/BrokerPolicyCheckerImpl.h"
#include "mapi/Codes.h"
#include "tests/mail/MailScripts.h"
#include "tests/mail/TestProvider.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileWatch.h"
#include "tests/support/WideText.h"

namespace {

namespace fs = std::filesystem;
using postern::testing::BuiltProgram;
using postern::testing::ChildProcess;
using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::FileWatch;
using postern::testing::HandleRequest;
using postern::testing::HandlerOutcome;
using postern::testing::Json;
using postern::testing::MailScript;
using postern::testing::Params;
using postern::testing::ScopedPipeDir;
using postern::testing::TestProvider;
using postern::testing::Utf8;
using postern::testing::Wide;

// Sends files made in a temporary folder through SendMail and checks what became of them by the
// provider's call log and the bytes its streams stored. The fixture's send() writes the script and
// runs one request; attachments() then joins the flat log on object ids into one record for each
// attachment that was created. send() does not clear the log, so a test that makes several
// requests calls clearLog() before each further one. Watches on the files, set up before the
// request, tell whether a file was opened or read. The later tests put a checker in front of the
// files, a counting one or the real broker, and compare the paths it was asked about with the
// attachments that resulted.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One attachment as the provider's log shows it.
struct Attachment {
  // In log order: a second entry means the names were set again, so sets[0] is the first attempt
  // and sets[1] the retry.
  std::vector<Json> sets;    // IAttach::SetProps
  // Stays null when no open was logged.
  Json open;                 // IAttach::OpenProperty
  // One record for each call, so a chunk that the stream takes only in part shows up as several
  // writes.
  std::vector<Json> writes;  // IStream::Write
  std::vector<Json> commits;
  std::vector<Json> saves;  // IAttach::SaveChanges
  // Empty both for a stream that took nothing and for an attachment without a stream; `open` and
  // `commits` tell the two apart.
  std::string data;         // the bytes the stream took
};

// gtest builds a new fixture for each test, so each has a folder of its own and files made by one
// test cannot reach another.
class SendMailAttachmentsTest : public ::testing::Test {
 protected:
  SendMailAttachmentsTest() {
    char pattern[] = "/tmp/postern-attach-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and not a
    // pointer to a literal.
    root = mkdtemp(pattern);
    streams = root + "/streams";
    fs::create_directory(streams);
    fs::create_directory(root + "/folder");
    report = root + "/report.final.pdf";
    std::string bytes(10000, '\0');
    // The values repeat every 251 bytes, and 251 does not divide the chunk size of 4,096, so a
    // chunk that is repeated, dropped or misplaced changes the data. For example, i = 36 gives 252
    // % 251 = 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a request reads it.
    std::ofstream(report, std::ios::binary) << bytes;
    notes = root + "/notes.txt";
    std::ofstream(notes) << "a short note";
    empty = root + "/empty.bin";
    // Opening for output creates the file; with nothing written it stays at zero bytes.
    std::ofstream(empty).flush();
  }
  ~SendMailAttachmentsTest() override { fs::remove_all(root); }

  // Runs one silent request to Anna; `more` goes to MailScript to change the script, and `checker`
  // goes to the handler as it is. Tests that need the compose form cannot use this, because
  // "silent" is fixed at "1".
  HandlerOutcome send(const std::string& attachment, const Json& more = Json::object(),
                      BrokerPolicyChecker* checker = nullptr) {
    // Object ids start again with every load of the provider: so do the stream files.
    fs::remove_all(streams);
    fs::create_directory(streams);
    Json script = MailScript(more);
    // attachments() reads stream-<id>.bin from this same folder, so the script and the reader must
    // agree on it.
    script["streamFolder"] = streams;
    provider.writeScript(script);
    return HandleRequest("SendMail", Params({{"silent", "1"}, {"to", "Anna"}, {"attachment", attachment}}), checker);
  }

  // For each attachment that was created, walks the whole log once: calls on the attachment are
  // matched by its own id, calls on the stream by the id that OpenProperty reported. The results
  // keep the order of creation, so tests can index them by the position of the file in the
  // request.
  std::vector<Attachment> attachments() const {
    std::vector<Attachment> found;
    std::vector<Json> log = provider.log();
    for (const Json& created : provider.calls("IMessage::CreateAttach")) {
      // Failed calls are logged too. Skipping them makes the size of the result the number of
      // attachments that really came into being.
      if (created["result"] != 0) continue;
      Attachment attachment;
      const Json id = created["attachment"];
      Json stream;
      // One pass is enough because a stream is opened before it is written or committed, so
      // `stream` is known by the time those records come.
      for (const Json& record : log) {
        if (record["call"] == "IAttach::SetProps" && record["object"] == id) attachment.sets.push_back(record);
        if (record["call"] == "IAttach::OpenProperty" && record["object"] == id) {
          attachment.open = record;
          // A record without a stream id gives null here, and the check after the loop then looks
          // for no stream file.
          stream = record.value("stream", Json());
        }
        if (record["call"] == "IStream::Write" && record["object"] == stream) attachment.writes.push_back(record);
        if (record["call"] == "IStream::Commit" && record["object"] == stream) attachment.commits.push_back(record);
        if (record["call"] == "IAttach::SaveChanges" && record["object"] == id) attachment.saves.push_back(record);
      }
      // ReadAll returns an empty string for a file it cannot open, so a stream that left no file
      // counts as one without data.
      if (!stream.is_null())
        attachment.data = ReadAll(streams + "/stream-" + std::to_string(stream.get<long>()) + ".bin");
      found.push_back(attachment);
    }
    return found;
  }

  // These are the sizes offered to the stream, not the bytes it took: with a limit of 1,000 bytes
  // the first entry is still 4096.
  std::vector<long> writeSizes(const Attachment& attachment) const {
    std::vector<long> sizes;
    for (const Json& write : attachment.writes) sizes.push_back(write["size"].get<long>());
    return sizes;
  }

  TestProvider provider;
  std::string root;
  std::string streams;
  std::string report;
  std::string notes;
  std::string empty;
};

TEST_F(SendMailAttachmentsTest, EachFileBecomesAnAttachmentWithItsNamesAndBytes) {
  // The list begins and ends with separators and has a doubled one inside. The empty parts must
  // name no attachment, so three files give exactly three.
  HandlerOutcome outcome = send(";;" + report + ";;" + notes + ";" + empty + ";");
  EXPECT_EQ(outcome.value("result"), "1");
  EXPECT_EQ(outcome.status, 0);
  std::vector<Attachment> found = attachments();
  ASSERT_EQ(found.size(), 3u);
  // 10,000 bytes in chunks of 4,096 make 4,096 + 4,096 + 1,808. The empty file gets no write at
  // all, yet its stream is still committed and the attachment saved.
  const struct {
    std::string path;
    const char* name;
    std::vector<long> writes;
  } expected[] = {
      {report, "report.final.pdf", {4096, 4096, 1808}}, {notes, "notes.txt", {12}}, {empty, "empty.bin", {}}};
  std::set<std::string> buffers;
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Attachment& attachment = found[i];
    ASSERT_EQ(attachment.sets.size(), 1u);
    const Json names = attachment.sets[0]["values"];
    // JSON arrays compare by position, so the order is checked as well. Other tests rely on it and
    // read the file name at index 1 and the display name at index 2.
    EXPECT_EQ(names, Json::array({{{"tag", "0x37050003"}, {"value", 1}},
                                  {{"tag", "0x3704001F"}, {"value", expected[i].name}},
                                  {{"tag", "0x3001001F"}, {"value", expected[i].name}}}));
    // A refusal of wide text is reported as a problem of a single property, so the first attempt
    // has to ask for problems to be able to fall back.
    EXPECT_EQ(attachment.sets[0]["problemsAsked"], true);
    EXPECT_EQ(attachment.open["tag"], "0x37010102");
    EXPECT_EQ(attachment.open["iid"], "IID_IStream");
    EXPECT_EQ(attachment.open["interfaceOptions"], 1);  // STGM_WRITE
    EXPECT_EQ(attachment.open["flags"], 3);             // MAPI_CREATE | MAPI_MODIFY
    EXPECT_EQ(writeSizes(attachment), expected[i].writes);
    EXPECT_EQ(attachment.data, ReadAll(expected[i].path));
    for (const Json& write : attachment.writes) buffers.insert(write["buffer"].get<std::string>());
    ASSERT_EQ(attachment.commits.size(), 1u);
    EXPECT_EQ(attachment.commits[0]["flags"], 0);
    ASSERT_EQ(attachment.saves.size(), 1u);
    EXPECT_EQ(attachment.saves[0]["flags"], 0);
  }
  // One buffer carries every chunk of every file.
  EXPECT_EQ(buffers.size(), 1u);
  for (const Json& created : provider.calls("IMessage::CreateAttach")) {
    EXPECT_EQ(created["iid"], false);
    EXPECT_EQ(created["flags"], 0);
  }
  // The class follows the attachments.
  std::vector<std::string> calls = provider.callSequence();
  // Both searches run from the back, so each finds the last call of its kind, and the smaller
  // distance belongs to the later call.
  auto last = std::find(calls.rbegin(), calls.rend(), "IAttach::SaveChanges");
  auto set = std::find(calls.rbegin(), calls.rend(), "IMessage::SetProps");
  EXPECT_LT(set - calls.rbegin(), last - calls.rbegin());
  ExpectInitializationsEndedClean(provider, 1);
}

TEST_F(SendMailAttachmentsTest, EachChunkIsWrittenUntilTheStreamHasTakenAllOfIt) {
  // The stream takes at most 1,000 bytes of each write, so the handler has to offer the rest of
  // the chunk again.
  send(report, {{"streamWriteLimit", 1000}});
  std::vector<Attachment> found = attachments();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data, ReadAll(report));
  std::vector<long> sizes = writeSizes(found[0]);
  ASSERT_GE(sizes.size(), 5u);
  // Each write offers what is left of the first chunk: 4,096, then 1,000 less each time, until the
  // last 96 bytes are taken by the fifth write.
  EXPECT_EQ(std::vector<long>(sizes.begin(), sizes.begin() + 5), (std::vector<long>{4096, 3096, 2096, 1096, 96}));
  long offset = 0;
  for (const Json& write : found[0].writes) {
    // `offset` is the sum of the bytes taken so far. A write that starts anywhere else would leave
    // a gap or overwrite bytes already stored.
    EXPECT_EQ(write["offset"], offset);
    offset += write["taken"].get<long>();
  }
  EXPECT_EQ(offset, 10000);
  ExpectInitializationsEndedClean(provider, 1);
}

TEST_F(SendMailAttachmentsTest, FailuresSkipAnAttachmentOrSaveItWithoutItsData) {
  const std::string missing = root + "/missing.txt";
  const std::string folder = root + "/folder";
  // Nobody writes to it: opened as a file, it would hold the request forever.
  const std::string fifo = root + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    Json more;
    bool created;
    bool named;   // a display name came from the shell
    bool opened;  // the stream was opened
    size_t writes;
    bool fileOpened;  // an open of the file was tried
  } cases[] = {
      {"missing file", missing, Json::object(), true, false, true, 0, false},
      {"folder", folder, Json::object(), true, true, true, 0, true},
      {"FIFO", fifo, Json::object(), true, true, true, 0, true},
      {"file whose reads fail", "/proc/self/mem", Json::object(), true, true, true, 0, false},
      {"attachment cannot be created",
       notes,
       {{"results", {{"IMessage::CreateAttach", "0x80040116"}}}},
       false,
       false,
       false,
       0,
       false},
      {"names cannot be set", notes, {{"results", {{"IAttach::SetProps", "0x80040116"}}}}, true, true, true, 1, true},
      {"stream cannot be opened",
       notes,
       {{"results", {{"IAttach::OpenProperty", "0x80040116"}}}},
       true,
       true,
       false,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider.clearLog();
    FileWatch watch(c.path);
    HandlerOutcome outcome = send(c.path, c.more);
    // Composing goes on: the class is set, the message submitted.
    EXPECT_EQ(outcome.value("result"), "1");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), 1u);
    std::vector<Attachment> found = attachments();
    ASSERT_EQ(found.size(), c.created ? 1u : 0u);
    if (c.created) {
      const Attachment& attachment = found[0];
      ASSERT_EQ(attachment.sets.size(), 1u);
      EXPECT_EQ(attachment.sets[0]["values"][1]["value"], Utf8(Wide(fs::path(c.path).filename().string())));
      // Without a display name the third value is all zero, and still passed.
      EXPECT_EQ(attachment.sets[0]["values"][2]["tag"], c.named ? "0x3001001F" : "0x00000000");
      EXPECT_EQ(attachment.commits.size(), c.opened ? 1u : 0u);
      EXPECT_EQ(attachment.writes.size(), c.writes);
      EXPECT_EQ(attachment.saves.size(), 1u);
    }
    if (watch.watching() && c.path != "/proc/self/mem") {
      EXPECT_EQ(watch.opened(), c.fileOpened);
    }
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// A file that was opened and has bytes is never an attachment without them,
// nor with part of them: when the stream takes less of it, at its first write
// or later, the message would carry the file cut short as if it were whole,
// so it is neither submitted nor shown, and the status says why.
TEST_F(SendMailAttachmentsTest, AStreamThatTakesLessThanTheFileFailsTheRequest) {
  struct Case {
    const char* name;
    Json more;
    const char* silent;
    int status;
    size_t writes;
  } cases[] = {
      {"submitted: the second write fails",
       {{"results", {{"IStream::Write", {0, "0x8004010D"}}}}},
       "1",
       static_cast<int>(0x8004010D),
       2},
      {"shown: the second write fails",
       {{"results", {{"IStream::Write", {0, "0x8004010D"}}}}},
       "0",
       static_cast<int>(0x8004010D),
       2},
      {"the first write fails",
       {{"results", {{"IStream::Write", "0x80040116"}}}},
       "1",
       static_cast<int>(0x80040116),
       1},
      {"the stream takes nothing", {{"streamWriteLimit", 0}}, "1", static_cast<int>(SENDMAIL_E_ATTACHMENT_DATA), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider.clearLog();
    Json script = MailScript(c.more);
    script["streamFolder"] = streams;
    provider.writeScript(script);
    HandlerOutcome outcome =
        HandleRequest("SendMail", Params({{"silent", c.silent}, {"to", "Anna"}, {"attachment", report}}), nullptr);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.value("result"), "1");
    EXPECT_TRUE(provider.calls("IMessage::SubmitMessage").empty());
    EXPECT_TRUE(provider.calls("IMAPISession::ShowForm").empty());
    std::vector<Attachment> found = attachments();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].writes.size(), c.writes);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// Allows every path. Runs `beforeOpen` at its first question and `afterOpen`
// at the second, which comes after the open (and after the file's size was
// taken, before its first read) when the file's real path is not the one
// checked: the path goes through a link.
class HookingChecker : public BrokerPolicyChecker {
 public:
  bool isPathAllowed(const char16_t*) override {
    std::function<void()>& hook = ++asked == 1 ? beforeOpen : afterOpen;
    if (hook) std::exchange(hook, nullptr)();
    return true;
  }
  std::function<void()> beforeOpen;
  std::function<void()> afterOpen;
  int asked = 0;
};

// The copy takes the file as it was when opened. A file emptied before that is
// an empty attachment; one that later yields fewer bytes than it had, at
// whatever point it shrank, fails the request instead of going out in part or
// empty; bytes it gains are not read, so a file that keeps growing neither
// holds the request open nor fills the store.
TEST_F(SendMailAttachmentsTest, AFileThatShrinksOrGrowsIsSentAsItWasOpenedOrNotAtAll) {
  fs::create_directory_symlink(root, root + "/via");
  const std::string real = root + "/changing.bin";
  const std::string opened = ReadAll(report);
  const auto cut = [&](uintmax_t size) { return [&real, size] { fs::resize_file(real, size); }; };
  std::atomic<bool> stop{false};
  std::thread changer;
  // Empties the file once the copy has read from it.
  const auto cutOnceRead = [&] {
    changer = std::thread([&] {
      FileWatch watch(real);
      while (!watch.read() && !stop) std::this_thread::yield();
      fs::resize_file(real, 0);
    });
  };
  // ftruncate 64 KiB further every millisecond, 4 MiB in all.
  const auto grow = [&] {
    changer = std::thread([&] {
      for (uintmax_t size = opened.size(); size < (uintmax_t{4} << 20) && !stop; size += 64 << 10) {
        fs::resize_file(real, size + (64 << 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  };
  constexpr int kCutShort = static_cast<int>(SENDMAIL_E_ATTACHMENT_DATA);
  struct Case {
    const char* name;
    std::function<void()> beforeOpen;
    std::function<void()> afterOpen;
    Json more;
    int status;
    std::optional<std::string> data;  // what the stream took, when the test knows it
  } cases[] = {
      {"emptied before the open", cut(0), nullptr, Json::object(), 0, ""},
      {"emptied between the size and the first read", nullptr, cut(0), Json::object(), kCutShort, ""},
      {"cut between the size and the first read", nullptr, cut(5000), Json::object(), kCutShort,
       opened.substr(0, 5000)},
      // One byte a write: the copy is still going when the file is emptied.
      {"emptied during the copy", nullptr, cutOnceRead, {{"streamWriteLimit", 1}}, kCutShort, std::nullopt},
      {"growing from its open on", nullptr, grow, Json::object(), 0, opened},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(report, real, fs::copy_options::overwrite_existing);
    provider.clearLog();
    stop = false;
    HookingChecker checker;
    checker.beforeOpen = std::move(c.beforeOpen);
    checker.afterOpen = std::move(c.afterOpen);
    HandlerOutcome outcome = send(root + "/via/changing.bin", c.more, &checker);
    stop = true;
    if (changer.joinable()) changer.join();
    EXPECT_EQ(checker.asked, 2);
    EXPECT_EQ(outcome.value("result"), "1");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), c.status == 0 ? 1u : 0u);
    std::vector<Attachment> found = attachments();
    ASSERT_EQ(found.size(), 1u);
    if (c.data) {
      EXPECT_EQ(found[0].data, *c.data);
    }
    EXPECT_LT(found[0].data.size(), opened.size() + (c.status == 0 ? 1 : 0));
    ExpectInitializationsEndedClean(provider, 1);
  }
}

TEST_F(SendMailAttachmentsTest, NamesFallBackToAnsiWhenWideTextIsRefused) {
  // CE A9 is the UTF-8 form of Ω. The escape ends at the dot, which is no hex digit.
  const std::string omega = root + "/\xCE\xA9.txt";
  std::ofstream(omega) << "x";
  struct Case {
    const char* name;
    std::string path;
    Json problems;
    // The retry needs the code 0x80040103, for either of the two names, and a display name to
    // convert. Another code, or a missing file without a display name, leaves it at one attempt.
    bool retried;
  } cases[] = {
      {"file name refused", omega, {{"0x3704001F", "0x80040103"}}, true},
      {"display name refused", omega, {{"0x3001001F", "0x80040103"}}, true},
      {"another problem", omega, {{"0x3704001F", "0x80040105"}}, false},
      {"no display name to convert", root + "/\xCE\xA9-missing.txt", {{"0x3704001F", "0x80040103"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider.clearLog();
    send(c.path, {{"propProblems", c.problems}});
    std::vector<Attachment> found = attachments();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].sets.size(), c.retried ? 2u : 1u);
    if (c.retried) {
      // Ω is not in the ANSI code page: each whole name is converted, '?' for what does not fit.
      const Json& retry = found[0].sets[1];
      EXPECT_EQ(retry["problemsAsked"], false);
      // All three values are sent again, not just the refused one. The tags of both names change
      // from 001F to 001E, and the number in front stays as it was.
      EXPECT_EQ(retry["values"], Json::array({{{"tag", "0x37050003"}, {"value", 1}},
                                              {{"tag", "0x3704001E"}, {"value", "?.txt"}},
                                              {{"tag", "0x3001001E"}, {"value", "?.txt"}}}));
    }
    // Names and data are independent: whatever happens to the names, the one byte of the existing
    // file arrives.
    EXPECT_EQ(found[0].data, c.path == omega ? "x" : "");
    ExpectInitializationsEndedClean(provider, 1);
  }
}

// A policy checker that allows everything and counts the questions.
class CountingChecker : public BrokerPolicyChecker {
 public:
  // The path is recorded before the exception, so the question that throws is counted too: with
  // throwAt = 2, `asked` ends with two entries.
  bool isPathAllowed(const char16_t* path) override {
    asked.push_back(Utf8(path));
    if (throwAt != 0 && asked.size() == throwAt) throw std::runtime_error("checker failed");
    return true;
  }
  std::vector<std::string> asked;
  // The number of the question that throws, counted from 1; 0 means that none does.
  size_t throwAt = 0;
};

TEST_F(SendMailAttachmentsTest, AtMostTwoHundredPathsAreTakenFromOneValue) {
  std::string value;
  // The same path 201 times: repeats are not merged, so it is the count that stops the list at
  // 200. At 37 characters each the value is 7,437 long, far below the length limit tested further
  // down.
  for (int i = 0; i < 201; ++i) value += notes + ";";
  CountingChecker checker;
  send(value, Json::object(), &checker);
  EXPECT_EQ(checker.asked.size(), 200u);
  EXPECT_EQ(provider.calls("IMessage::CreateAttach").size(), 200u);
  ExpectInitializationsEndedClean(provider, 1);

  // A value too long for its buffer names no attachment at all.
  provider.clearLog();
  CountingChecker second;
  // Padded with separators, which name no further file: 36 characters of path, one separator and
  // 52,163 more make 52,200, one more than fits.
  std::string longest = notes + ";" + std::string(52200 - notes.size() - 1, ';');
  send(longest, Json::object(), &second);
  EXPECT_TRUE(second.asked.empty());
  EXPECT_TRUE(provider.calls("IMessage::CreateAttach").empty());
  provider.clearLog();
  longest.pop_back();  // 52,199 units fit
  // `second` was asked nothing about the value that was too long, so the one question counted
  // below belongs to this request.
  send(longest, Json::object(), &second);
  EXPECT_EQ(second.asked.size(), 1u);
}

TEST_F(SendMailAttachmentsTest, AnExceptionEndsTheCompositionButNotTheRequest) {
  CountingChecker checker;
  // The first file is attached, the question about the second throws, and the third path is not
  // asked about any more.
  checker.throwAt = 2;
  HandlerOutcome outcome = send(notes + ";" + report + ";" + empty, Json::object(), &checker);
  EXPECT_EQ(outcome.value("result"), "1");
  EXPECT_EQ(checker.asked.size(), 2u);
  EXPECT_EQ(attachments().size(), 1u);
  // The class is not set; the message is still submitted.
  for (const Json& set : provider.calls("IMessage::SetProps")) EXPECT_NE(set["values"][0]["tag"], "0x001A001E");
  EXPECT_EQ(provider.calls("IMessage::SubmitMessage").size(), 1u);
  ExpectInitializationsEndedClean(provider, 1);
}

TEST_F(SendMailAttachmentsTest, PathsThePolicyBrokerRefusesAreNeverOpened) {
  // Declared before the broker process and the checker, so it outlives both.
  ScopedPipeDir pipes;
  fs::create_directory(root + "/allowed");
  fs::create_directory(root + "/private");
  const std::string allowed = root + "/allowed/shared.txt";
  const std::string secret = root + "/private/secret.txt";
  std::ofstream(allowed) << "shared";
  std::ofstream(secret) << "secret";
  // The link itself lies in the allowed folder and only its target lies outside, so a comparison
  // of the path text would let it through.
  fs::create_symlink(secret, root + "/allowed/link-out");
  // Any open of a FIFO shows, and one for reading would wait for a writer.
  const std::string fifoOut = root + "/private/fifo";
  const std::string fifoIn = root + "/allowed/fifo";
  for (const std::string& fifo : {fifoOut, fifoIn}) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The broker gets a name and the one folder it may allow; the checker below has to connect under
  // the same name.
  ChildProcess policy({BuiltProgram("postern-policy"), "attachtest", root + "/allowed"}, {});
  BrokerPolicyCheckerImpl checker;
  ASSERT_TRUE(checker.connect(u"attachtest"));

  // The watches start after the files are written, so the test's own opens do not count.
  FileWatch allowedWatch(allowed);
  FileWatch secretWatch(secret);
  FileWatch fifoOutWatch(fifoOut);
  FileWatch fifoInWatch(fifoIn);
  // A file outside, the same file by way of "..", a link to it, the allowed folder itself and two
  // FIFOs. The folder and the second FIFO do not lie outside, so what refuses them is that they
  // are not regular files.
  const std::vector<std::string> refused = {
      secret, root + "/allowed/../private/secret.txt", root + "/allowed/link-out", root + "/allowed", fifoOut, fifoIn};
  std::string value = allowed;
  for (const std::string& path : refused) value += ";" + path;
  HandlerOutcome outcome = send(value, Json::object(), &checker);
  EXPECT_EQ(outcome.value("result"), "1");

  std::vector<Attachment> found = attachments();
  // A path refused at the first question gets no attachment at all, unlike a missing file, which
  // is still saved as an empty one.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data, "shared");
  EXPECT_TRUE(allowedWatch.opened());
  EXPECT_TRUE(allowedWatch.read());
  EXPECT_FALSE(secretWatch.opened());
  EXPECT_FALSE(secretWatch.read());
  // Without working watches the two checks below would pass whatever happened, so the test stops
  // here instead.
  ASSERT_TRUE(fifoOutWatch.watching() && fifoInWatch.watching());
  EXPECT_FALSE(fifoOutWatch.opened());
  EXPECT_FALSE(fifoInWatch.opened());
  // The broker is ended before its output is read, so no further decision can be added to it.
  policy.kill();
  // Every path was put to the policy broker, which refused all but the first.
  std::string decisions = policy.standardError();
  // One line for each decision: one allowed path and six refused ones make seven.
  EXPECT_EQ(static_cast<size_t>(std::count(decisions.begin(), decisions.end(), '\n')), refused.size() + 1) << decisions;
  EXPECT_EQ(decisions.find("postern-policy: allow"), 0u) << decisions;
  ExpectInitializationsEndedClean(provider, 1);
}

// Asks the real policy broker, and once it has allowed a path, runs `swap`:
// what a process racing the broker could do between the check and the open.
class SwappingChecker : public BrokerPolicyChecker {
 public:
  // Keeps only a reference to `real`, which must outlive this object. With an empty `swap` it
  // merely records the questions.
  SwappingChecker(BrokerPolicyChecker& real, std::function<void()> swap) : real(real), swap(std::move(swap)) {}
  bool isPathAllowed(const char16_t* path) override {
    asked.push_back(Utf8(path));
    const bool allowed = real.isPathAllowed(path);
    // std::exchange empties `swap` before the old function runs, so the change is made once and a
    // second question in the same request does not repeat it.
    if (allowed && swap) std::exchange(swap, nullptr)();
    // The answer was given before the swap and is returned unchanged, so the handler goes on with
    // an approval for something no longer there.
    return allowed;
  }
  std::vector<std::string> asked;

 private:
  BrokerPolicyChecker& real;
  std::function<void()> swap;
};

TEST_F(SendMailAttachmentsTest, ALinkSwappedInAfterTheCheckIsNotFollowedOutOfTheAllowedFolders) {
  ScopedPipeDir pipes;
  const std::string allowed = root + "/allowed";
  fs::create_directories(allowed + "/sub");
  // Both trees have a sub folder with an a.txt in it, so once the folder is replaced by a link,
  // the path that was checked leads to the secret file.
  fs::create_directories(root + "/private/sub");
  const std::string secret = root + "/private/sub/a.txt";
  std::ofstream(secret) << "secret";
  std::ofstream(allowed + "/other.txt") << "other";
  ChildProcess policy({BuiltProgram("postern-policy"), "swaptest", allowed}, {});
  BrokerPolicyCheckerImpl real;
  ASSERT_TRUE(real.connect(u"swaptest"));
  const std::string checked = allowed + "/sub/a.txt";
  struct Case {
    const char* name;
    std::function<void()> swap;
    std::string data;  // what the attachment holds
    // A second entry shows that the handler asked again about the path the file really has. In the
    // first case sub/a.txt is allowed, then the secret is refused and the attachment stays empty;
    // with a link to other.txt the second answer is yes and its data is sent.
    std::vector<std::string> asked;
  } cases[] = {
      {"the file becomes a link out",
       [&] {
         fs::remove(checked);
         fs::create_symlink(secret, checked);
       },
       "",
       {checked, secret}},
      {"its folder becomes a link out",
       [&] {
         fs::rename(allowed + "/sub", allowed + "/sub.old");
         fs::create_directory_symlink(root + "/private/sub", allowed + "/sub");
       },
       "",
       {checked, secret}},
      {"a link to another allowed file",
       [&] {
         fs::remove(checked);
         fs::create_symlink(allowed + "/other.txt", checked);
       },
       "other",
       {checked, allowed + "/other.txt"}},
      {"nothing changes", nullptr, "checked", {checked}},
  };
  // Not const, because the swap is moved out of the case into the checker.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case leaves a link here. remove_all deletes the link itself and does not follow
    // it, so the secret file survives for the next case.
    fs::remove_all(allowed + "/sub");
    fs::remove_all(allowed + "/sub.old");
    fs::create_directory(allowed + "/sub");
    std::ofstream(checked) << "checked";
    provider.clearLog();
    FileWatch secretWatch(secret);
    SwappingChecker checker(real, std::move(c.swap));
    HandlerOutcome outcome = send(checked, Json::object(), &checker);
    EXPECT_EQ(outcome.value("result"), "1");
    std::vector<Attachment> found = attachments();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].data, c.data);
    // Only reading is ruled out here, not opening, unlike in the test with the refused paths.
    EXPECT_FALSE(secretWatch.read());
    EXPECT_EQ(checker.asked, c.asked);
    ExpectInitializationsEndedClean(provider, 1);
  }
}

}  // namespace
