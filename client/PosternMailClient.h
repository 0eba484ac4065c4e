// PosternMailClient: what a viewer links to hand its mail work to postern-broker.
//
//   PosternMailClient mail;
//   if (DWORD error = mail.start({})) ...             // starts and connects the broker
//   SendMailRequest request;
//   request.to = {"anna@example.org"};
//   request.subject = "Minutes";
//   request.attachments = {"/home/jane/minutes.pdf"};
//   MailResult result = mail.sendMail(request);
//   if (!result.ok()) std::fprintf(stderr, "%s\n", result.describe().c_str());
//   mail.stop();                                       // or let the destructor do it
//
// start() runs the broker as a child of the calling process with the command line
// "PROGRAM [--broker=POLICY] --ipc=NAME --proc=PID": a fresh name for every start,
// the caller's own process ID (the broker admits only that process and serves
// until it ends). It then waits, bounded, for the broker's pipe and connects.
// Every call sends one request frame and reads the answer frame of the same
// identifier; calls block and belong to one thread at a time.
//
// Stopping: the broker serves until its client process ends, and closing the
// connection does not end it. stop() therefore closes the connection, ends the
// child with SIGTERM (SIGKILL after a grace period) and reaps it. A caller that
// dies without stop() still ends the broker, which watches the caller's process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/ChildProgram.h"
#include "client/PosternClient.h"

// Extra results of start() and of a call, beside the Win32 errors of the pipe.
namespace PosternMailError {
constexpr DWORD kNoBroker = 2;       // ERROR_FILE_NOT_FOUND: no postern-broker program found
constexpr DWORD kBadArgument = 87;   // ERROR_INVALID_PARAMETER: a value the request cannot carry
constexpr DWORD kBrokerEnded = 109;  // ERROR_BROKEN_PIPE: the broker ended or closed the connection
constexpr DWORD kTimeout = 1460;     // ERROR_TIMEOUT: the broker's pipe did not appear in time
constexpr DWORD kNotStarted = 21;    // ERROR_NOT_READY: no broker is running for this object
constexpr DWORD kBadAnswer = 13;     // ERROR_INVALID_DATA: an answer frame or payload that does not parse
}  // namespace PosternMailError

struct BrokerOptions {
  // The broker program. Empty: $POSTERN_BROKER when set, else postern-broker in
  // the folder of the calling program (the same bin/).
  std::string brokerPath;
  // The name of a running policy broker (" --broker="); empty for none, and then
  // the broker reads every path it is given.
  std::string policyName;
  // How long start() waits for the broker's pipe.
  std::chrono::milliseconds pipeTimeout = std::chrono::seconds(10);
  // A file the caller made, named to the broker as $POSTERN_STATUS_FILE: the
  // provider appends a line per submit with its outcome (MailOutcomesOf).
  // Empty: none.
  std::string statusFile;
  // Called on the calling thread with the broker's pid as soon as it is
  // spawned, before start() waits for its pipe (and before it could be
  // reaped): for a caller that may have to stop it from another thread.
  std::function<void(pid_t)> spawned;
};

// The answer to one request.
struct MailResult {
  // 0 when an answer came; otherwise a PosternMailError or Win32 error of the
  // exchange, and nothing below is set.
  DWORD failure = 0;
  // The broker's "error": the last MAPI result of the request (0 success,
  // negative failure). "Not Supported" and other non-numbers leave it 0.
  int32_t error = 0;
  std::string errorText;                      // "error" as it came
  std::map<std::string, std::string> answer;  // every key of the answer, "error" included

  // An answer came and "error" is not a failure.
  bool ok() const { return failure == 0 && error >= 0; }
  // MAPI's name for `error` ("MAPI_E_USER_CANCEL"), empty when unknown.
  std::string errorName() const;
  // For messages: "MAPI_E_USER_CANCEL (0x80040113)", or the failure of the exchange.
  std::string describe() const;
};

struct SendMailRequest {
  std::vector<std::string> to, cc, bcc;  // addresses or names; sent joined by ";"
  std::optional<std::string> subject;    // "subject"; absent sets none
  std::optional<std::string> message;    // "message", the body text
  std::vector<std::string> attachments;  // full paths; sent joined by ";" with their total size
  bool silent = false;                   // "silent": submit at once instead of the compose form
  uint64_t parent = 0;                   // "parent": the window that owns the broker's dialogs
};

struct GetAddressesRequest {
  // Present lists are resolved and come back as the answer's "to", "cc", "bcc".
  std::optional<std::vector<std::string>> to, cc, bcc;
  bool showAddressBook = false;        // "ShowAddressBook": let the user pick in the address book
  std::optional<std::string> caption;  // the dialog's title; the broker's default is "Address Book"
  uint64_t parent = 0;
};

class PosternMailClient {
 public:
  PosternMailClient() = default;
  ~PosternMailClient();
  PosternMailClient(const PosternMailClient&) = delete;
  PosternMailClient& operator=(const PosternMailClient&) = delete;

  // Starts the broker and connects to it. 0, kNoBroker, kBadArgument (a policy
  // name holding one of the broker's option keys), kTimeout, kBrokerEnded (it
  // ended before serving), or the errno of the spawn.
  DWORD start(const BrokerOptions& options);
  bool running() const { return client.connected(); }
  // The pipe name of this start (" --ipc="), for diagnostics.
  const std::string& ipcName() const { return ipc; }

  // "SendMail". Success is ok() with the answer's "result" "1" (sendMailComposed()).
  // Attachments that AttachmentPathsProblem() finds fault with fail with
  // kBadArgument before anything is sent. The broker reads the attachments itself, after asking the policy
  // broker about each; a refused or unreadable one is left out.
  MailResult sendMail(const SendMailRequest& request);
  static bool sendMailComposed(const MailResult& result);

  // "OutlookGetAddrs": the answer's "to", "cc", "bcc" hold the resolved (or
  // picked) addresses joined by ";", one key for each list the request had.
  MailResult getAddresses(const GetAddressesRequest& request);

  // "AutoCompleteFileName": the answer's "displayName" is the default profile's
  // name, else `proposal`.
  MailResult defaultProfileName(const std::optional<std::string>& proposal = std::nullopt);

  // Any request, for names and keys the typed calls do not cover.
  MailResult call(const std::string& name, const std::map<std::string, std::string>& params);

  // Closes the connection and ends and reaps the broker. Safe to call again.
  void stop();

 private:
  PosternClient client;
  ChildProgram broker;
  std::string ipc;
  uint32_t lastId = 0;
};

// Why the broker could not attach every one of these paths from one request
// (a path empty or holding ";", more paths than it takes, or paths too long
// together for its buffer, whereupon it would attach none), or empty when it
// can. sendMail() refuses such a request rather than send a mail that lacks
// files.
std::string AttachmentPathsProblem(const std::vector<std::string>& paths);

// A line the provider wrote to the status file: "KIND<TAB>N<TAB>TEXT" (the
// kinds are listed in provider/base/StatusFile.h).
struct StatusLine {
  std::string kind;
  unsigned long number = 0;
  std::string text;
};
// Every line of `statusFile` so far, in order; lines of another form are passed over.
std::vector<StatusLine> ReadStatusLines(const std::string& statusFile);

// One submit's outcome as the provider reports it in the status file: its
// lines are "sent<TAB>N<TAB>", "queued<TAB>N<TAB>why" or "failed<TAB>N<TAB>why",
// N the number of recipients.
struct MailOutcome {
  enum class Kind { Sent, Queued, Failed } kind = Kind::Sent;
  unsigned recipients = 0;
  std::string reason;
};
// The outcomes among the status file's lines, in order; lines of another
// kind are passed over.
std::vector<MailOutcome> MailOutcomesOf(const std::vector<StatusLine>& lines);

// The broker program as start() finds it: `explicitPath` when given, else
// $POSTERN_BROKER, else postern-broker beside the running program. Empty when
// that file is not an executable.
std::string FindBrokerProgram(const std::string& explicitPath = "");
// A program beside the running one (same folder), or empty when none is there.
std::string ProgramBesideSelf(const std::string& name);
