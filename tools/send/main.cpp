// postern-send: sends one mail through postern-broker, or asks it to resolve
// recipients or for the default profile's name. See postern-send.1.
// Exit status: 0 done, 1 the broker or the mail failed, 2 a usage error (found
// before anything starts), 75 a silent mail queued rather than sent.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "client/ChildProgram.h"
#include "client/FailureWords.h"
#include "client/PosternMailClient.h"
#include "client/TemporaryStatusFile.h"
#include "ipc/PolicyMessages.h"
#include "platform/extensions.h"
#include "platform/pipe.h"
#include "tools/send/PolicyQuestions.h"
#include "tools/send/SendOptions.h"
#include "tools/send/WaitIndicator.h"

namespace {

constexpr char kUsage[] =
    "usage: postern-send [OPTION]...\n"
    "Send a mail through postern-broker and the user's mail program.\n"
    "\n"
    "  --to ADDR, --cc ADDR, --bcc ADDR   a recipient (repeatable)\n"
    "  --subject TEXT                     the subject\n"
    "  --body TEXT | --body-file PATH     the body text (else standard input, when it is not a terminal)\n"
    "  --attach PATH                      attach a file (repeatable)\n"
    "  --silent                           submit at once instead of opening the compose form\n"
    "  --policy NAME                      ask the running policy broker NAME about every attachment\n"
    "  --allow DIR                        run postern-policy allowing DIR (repeatable) for this mail\n"
    "  --resolve                          only resolve the --to/--cc/--bcc recipients and print them\n"
    "  --address-book                     with --resolve: let the user pick in the address book\n"
    "  --profile-name                     print the default mail profile's name\n"
    "  --broker-path PATH                 the broker program (else $POSTERN_BROKER, else beside this one)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done (a --silent mail: sent), 1 the mail or the broker failed (a --silent mail: not\n"
    "sent, refused for good), 2 a usage error, 75 a --silent mail queued, to be sent later.\n";

// Returns the exit status, so that main() can report and return in one statement.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "postern-send: %s\nTry 'postern-send --help'.\n", message.c_str());
  return 2;
}

// The failure in a person's words, from the answer and the provider's status lines.
int MailError(const char* request, const MailResult& result, const FailureFacts& facts) {
  std::fprintf(stderr, "postern-send: %s\n", DescribeFailure(request, result, facts).c_str());
  return 1;
}

// Reads to the end of the stream unformatted, so white space and the final newline stay in the
// body.
std::string ReadStream(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

// A policy broker of our own for the --allow folders, stopped when this ends.
class OwnPolicyBroker {
 public:
  OwnPolicyBroker() = default;
  OwnPolicyBroker(const OwnPolicyBroker&) = delete;
  OwnPolicyBroker& operator=(const OwnPolicyBroker&) = delete;
  // Stopped by a signal, postern-policy leaves its pipe's name behind.
  ~OwnPolicyBroker() {
    // Nothing to clean up when --allow was not given or the program could not be started. When
    // start() gives up waiting, the child is stopped here.
    if (!child.started()) return;
    child.stop();
    RemoveStalePipeW(pipePath().c_str());
  }

  // 0, or a message on standard error and false.
  bool start(const std::vector<std::string>& folders) {
    const std::string program = ProgramBesideSelf("postern-policy");
    if (program.empty()) {
      std::fprintf(stderr,
                   "postern-send: postern-policy is not found beside postern-send; install it there, or start a policy "
                   "broker yourself and give --policy NAME\n");
      return false;
    }
    std::random_device random;
    name = "postern-send-" + std::to_string(getpid()) + "-" + std::to_string(random());
    std::vector<std::string> argv{program, name};
    argv.insert(argv.end(), folders.begin(), folders.end());
    if (int error = child.start(argv)) {
      std::fprintf(stderr, "postern-send: cannot start postern-policy: %s; check that it can be run\n",
                   std::strerror(error));
      return false;
    }
    // The broker would probe for it as well, but a policy broker that failed
    // should be said at once rather than as refused attachments.
    const std::u16string pipe = pipePath();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!WaitNamedPipeW(pipe.c_str(), 0)) {
      if (!child.running() || std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr,
                     "postern-send: postern-policy did not start serving; its messages above, if any, say why\n");
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::u16string pipePath() const { return PolicyPipePathOfUtf8(name); }

  std::string name;
  ChildProgram child;
};

// One line per submitted mail; 0 sent, 75 (EX_TEMPFAIL) queued, 1 not sent.
int ReportOutcomes(const std::vector<MailOutcome>& outcomes) {
  int status = 0;
  for (const MailOutcome& outcome : outcomes) {
    switch (outcome.kind) {
      case MailOutcome::Kind::Sent:
        std::printf("sent to %u recipient%s\n", outcome.recipients, outcome.recipients == 1 ? "" : "s");
        break;
      case MailOutcome::Kind::Queued:
        std::printf("queued: %s\n", outcome.reason.c_str());
        if (status == 0) status = 75;
        break;
      case MailOutcome::Kind::Failed:
        std::printf("not sent: %s; the mail is kept in the store's Failed folder\n", outcome.reason.c_str());
        status = 1;
        break;
    }
  }
  return status;
}

// Where a broker that ended before it answered, and before it reported an
// outcome, left its mail when the provider said the mail was in the Outbox:
// still there, for the next flush to send ("not sent" would have it sent
// twice), or gone from there, which only the transport's taking of it does.
enum class Submitted { Unknown, InOutbox, LeftOutbox };

Submitted WhereSubmitted(const std::vector<StatusLine>& status) {
  std::string queued;
  for (const StatusLine& line : status) {
    if (line.kind == "outbox") queued = line.text;
  }
  if (queued.empty()) return Submitted::Unknown;
  std::error_code failed;
  const bool there = std::filesystem::exists(queued, failed);
  if (failed) return Submitted::Unknown;
  return there ? Submitted::InOutbox : Submitted::LeftOutbox;
}

// The broker answers a request whose logon failed as one that found nothing;
// the provider's line tells them apart.
bool ProfilesUnusable(const std::vector<StatusLine>& status) {
  for (const StatusLine& line : status) {
    if (line.kind == "profiles") return true;
  }
  return false;
}

uint64_t AttachmentBytes(const SendOptions& options) {
  uint64_t total = 0;
  for (const std::string& path : options.attachments) {
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(path, ignored);
    if (!ignored) total += size;
  }
  return total;
}

int Send(PosternMailClient& mail, const SendOptions& options, const std::optional<std::string>& body,
         const std::string& statusFile) {
  SendMailRequest request;
  request.to = options.to;
  request.cc = options.cc;
  request.bcc = options.bcc;
  request.subject = options.subject;
  request.message = body;
  request.attachments = options.attachments;
  request.silent = options.silent;
  const uint64_t total = AttachmentBytes(options);
  MailResult result;
  {
    WaitIndicator indicator(options.attachments.size(), total);
    result = mail.sendMail(request);
  }
  const std::vector<StatusLine> status = statusFile.empty() ? std::vector<StatusLine>{} : ReadStatusLines(statusFile);
  if (result.failure == PosternMailError::kBrokerEnded && options.silent) {
    // The provider may have got as far as the Outbox, or the outcome.
    if (const std::vector<MailOutcome> outcomes = MailOutcomesOf(status); !outcomes.empty()) {
      return ReportOutcomes(outcomes);
    }
    switch (WhereSubmitted(status)) {
      case Submitted::InOutbox:
        std::printf(
            "queued: the broker ended before the transport answered, so whether the mail went is not known; it "
            "waits in the Outbox and the next flush sends it (postern-queue lists it, postern-queue drop removes "
            "it)\n");
        return 75;
      case Submitted::LeftOutbox:
        std::printf(
            "sent: the broker ended before it said so, but the mail has left the Outbox, as it does once the "
            "transport has taken it\n");
        return 0;
      case Submitted::Unknown:
        break;
    }
  }
  if (!PosternMailClient::sendMailComposed(result)) return MailError("SendMail", result, {status, total});
  if (!options.silent) {
    // Success for the broker, but no form was shown: the person is to know where the mail went.
    for (const StatusLine& line : status) {
      if (line.kind != "draft") continue;
      std::printf(
          "saved as a draft: %s; no compose program is set (the profile's compose), so a mail program that reads "
          "the store must send it\n",
          line.text.c_str());
    }
    return 0;
  }
  return ReportOutcomes(MailOutcomesOf(status));
}

int Resolve(PosternMailClient& mail, const SendOptions& options, const std::string& statusFile) {
  GetAddressesRequest request;
  if (!options.to.empty()) request.to = options.to;
  if (!options.cc.empty()) request.cc = options.cc;
  if (!options.bcc.empty()) request.bcc = options.bcc;
  request.showAddressBook = options.addressBook;
  MailResult result = mail.getAddresses(request);
  std::vector<StatusLine> status = ReadStatusLines(statusFile);
  if (!result.ok() || ProfilesUnusable(status)) return MailError("OutlookGetAddrs", result, {status, 0});
  // The answer holds bare addresses joined by ";"; the provider's "resolved"
  // lines give each its display name (the last line of an address wins: the
  // dialog's choice comes after what resolution found).
  std::map<std::pair<unsigned long, std::string>, std::string> mailboxes;
  for (const StatusLine& line : status) {
    if (line.kind != "resolved") continue;
    const size_t first = line.text.find('\t');
    const size_t second = first == std::string::npos ? first : line.text.find('\t', first + 1);
    if (second == std::string::npos) continue;
    mailboxes[{line.number, line.text.substr(first + 1, second - first - 1)}] = line.text.substr(second + 1);
  }
  const char* keys[] = {"to", "cc", "bcc"};
  for (unsigned long type = 1; type <= 3; ++type) {
    auto found = result.answer.find(keys[type - 1]);
    if (found == result.answer.end()) continue;
    std::string printed;
    std::istringstream addresses(found->second);
    for (std::string address; std::getline(addresses, address, ';');) {
      if (address.empty()) continue;
      if (!printed.empty()) printed += ", ";
      auto mailbox = mailboxes.find({type, address});
      printed += mailbox != mailboxes.end() ? mailbox->second : address;
    }
    std::printf("%s: %s\n", keys[type - 1], printed.c_str());
  }
  return 0;
}

int ProfileName(PosternMailClient& mail, const std::string& statusFile) {
  MailResult result = mail.defaultProfileName();
  std::vector<StatusLine> status = ReadStatusLines(statusFile);
  if (!result.ok() || ProfilesUnusable(status)) return MailError("AutoCompleteFileName", result, {status, 0});
  std::printf("%s\n", result.answer["displayName"].c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // None of the descriptors opened from here on may become a standard one.
  OpenClosedStandardDescriptors();
  std::string error;
  std::optional<SendOptions> parsed = ParseSendOptions(argc, argv, error);
  if (!parsed) return UsageError(error);
  SendOptions& options = *parsed;
  if (options.mode == SendOptions::Mode::Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.mode == SendOptions::Mode::Version) {
    std::printf("postern-send %s\n", POSTERN_VERSION);
    return 0;
  }

  std::optional<std::string> body = options.body;
  if (options.mode == SendOptions::Mode::Send) {
    if (options.bodyFile) {
      std::ifstream in(*options.bodyFile, std::ios::binary);
      if (!in) return UsageError("cannot read the body file: " + *options.bodyFile);
      body = ReadStream(in);
    } else if (!body && !isatty(STDIN_FILENO)) {
      body = ReadStream(std::cin);
    }
  }

  // A mail that would go without one of its files is not sent at all.
  if (std::string refused = AttachmentRefusal(options); !refused.empty()) {
    std::fprintf(stderr, "postern-send: not sent: an attachment the broker would leave out: %s\n", refused.c_str());
    return 1;
  }

  // Before the broker starts: a name no policy broker serves would keep it
  // from coming up, and a path the policy broker refuses would be left out.
  if (!options.policyName.empty() && options.policyName.find(" --") == std::string::npos) {
    std::string message;
    switch (AskPolicyBroker(options.policyName, options.attachments, message)) {
      case PolicyVerdict::Allowed:
        break;
      case PolicyVerdict::NoPolicyBroker:
        std::fprintf(stderr, "postern-send: %s\n", message.c_str());
        return 1;
      case PolicyVerdict::Refused:
        std::fprintf(stderr, "postern-send: not sent: %s\n", message.c_str());
        return 1;
    }
  }

  OwnPolicyBroker policy;
  BrokerOptions brokerOptions;
  brokerOptions.brokerPath = options.brokerPath;
  // The provider says there what the broker's answer leaves out: a submit's
  // outcome, a profiles file at fault, a draft that no form shows.
  TemporaryStatusFile status;
  brokerOptions.statusFile = status.path();
  brokerOptions.policyName = options.policyName;
  if (!options.allowed.empty()) {
    if (!policy.start(options.allowed)) return 1;
    brokerOptions.policyName = policy.name;
  }

  PosternMailClient mail;
  if (DWORD failure = mail.start(brokerOptions)) {
    const char* why =
        failure == PosternMailError::kNoBroker ? "postern-broker is not found; install it beside postern-send, or name "
                                                 "it with --broker-path or POSTERN_BROKER"
        : failure == PosternMailError::kBadArgument ? "the policy name holds a broker option key"
        : failure == PosternMailError::kTimeout ? "its pipe did not appear in time; its messages above, if any, say why"
        : failure == PosternMailError::kBrokerEnded ? "it ended before serving; its messages above say why"
                                                    : "it could not be started; check that postern-broker can be run";
    std::fprintf(stderr, "postern-send: cannot start the broker: %s\n", why);
    return failure == PosternMailError::kBadArgument ? 2 : 1;
  }
  int exitStatus = 0;
  switch (options.mode) {
    case SendOptions::Mode::Resolve:
      exitStatus = Resolve(mail, options, brokerOptions.statusFile);
      break;
    case SendOptions::Mode::ProfileName:
      exitStatus = ProfileName(mail, brokerOptions.statusFile);
      break;
    default:
      exitStatus = Send(mail, options, body, brokerOptions.statusFile);
  }
  mail.stop();
  return exitStatus;
}
