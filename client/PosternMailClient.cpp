#include "client/PosternMailClient.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "client/MapiResultNames.h"
#include "client/QueryText.h"
#include "ipc/RequestLimits.h"
#include "platform/extensions.h"
#include "platform/process.h"
#include "text/Utf.h"

namespace {

namespace fs = std::filesystem;
using namespace PosternMailError;

// The broker cuts its command line at these keys, so a value holding one would
// move where its options begin.
bool HoldsOptionKey(const std::string& value) {
  for (const char* key : {" --broker=", " --ipc=", " --proc="}) {
    if (value.find(key) != std::string::npos) return true;
  }
  return false;
}

// Unique per start: the process, a counter for several starts in it, and random
// bits against a name left behind by a process that had the same pid.
std::string FreshIpcName() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char tail[16];
  // Eight hex digits at least and at most, for a 32-bit value, so the tail and its zero byte fit.
  // A whole name looks like "postern-4242-1-0a1b2c3d".
  std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(random()));
  return "postern-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + tail;
}

// Items "a" and "b" give "a;b", and an empty list gives an empty string. Nothing is escaped, so a
// ';' inside an item reads as a separator.
std::string Join(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ';';
    joined += item;
  }
  return joined;
}

bool Executable(const std::string& path) {
  std::error_code ignored;
  // The file type is tested as well because access() with X_OK also succeeds for directories that
  // can be searched.
  return !path.empty() && fs::is_regular_file(path, ignored) && access(path.c_str(), X_OK) == 0;
}

MailResult Failure(DWORD failure) {
  MailResult result;
  result.failure = failure;
  return result;
}

}  // namespace

std::string MailResult::errorName() const { return MapiResultName(error); }

std::string MailResult::describe() const {
  // The failure decides first: the MAPI code says something only when an answer arrived and was
  // parsed, which is failure 0.
  switch (failure) {
    case 0:
      return DescribeMapiResult(error);
    case kBadArgument:
      return "a value the request cannot carry";
    case kBrokerEnded:
      return "the broker ended the connection";
    case kNotStarted:
      return "no broker is running";
    case kBadAnswer:
      return "the broker's answer does not parse";
    default:
      return "pipe error " + std::to_string(failure);
  }
}

std::string ProgramBesideSelf(const std::string& name) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "";
  std::string path = (self.parent_path() / name).string();
  return Executable(path) ? path : "";
}

// The first source that names a program settles the matter. An explicit path or POSTERN_BROKER
// that cannot be executed gives an empty string instead of falling through to the next source, so
// a mistyped path does not quietly start another broker.
std::string FindBrokerProgram(const std::string& explicitPath) {
  if (!explicitPath.empty()) return Executable(explicitPath) ? explicitPath : "";
  if (const char* named = std::getenv("POSTERN_BROKER"); named && *named) return Executable(named) ? named : "";
  return ProgramBesideSelf("postern-broker");
}

PosternMailClient::~PosternMailClient() { stop(); }

DWORD PosternMailClient::start(const BrokerOptions& options) {
  stop();
  if (HoldsOptionKey(options.policyName)) return kBadArgument;
  const std::string program = FindBrokerProgram(options.brokerPath);
  if (program.empty()) return kNoBroker;
  ipc = FreshIpcName();
  // Each option is an argument of its own; the broker sees them joined by single
  // blanks, in the order it expects.
  std::vector<std::string> argv{program};
  if (!options.policyName.empty()) argv.push_back("--broker=" + options.policyName);
  argv.push_back("--ipc=" + ipc);
  argv.push_back("--proc=" + std::to_string(GetCurrentProcessId()));
  std::vector<std::string> environment;
  if (!options.statusFile.empty()) environment.push_back("POSTERN_STATUS_FILE=" + options.statusFile);
  if (int error = broker.start(argv, environment)) return static_cast<DWORD>(error);
  if (options.spawned) options.spawned(broker.pid());

  const auto deadline = std::chrono::steady_clock::now() + options.pipeTimeout;
  for (;;) {
    if (client.connect(ipc) == 0) return 0;
    if (!broker.running()) {
      stop();
      return kBrokerEnded;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop();
      return kTimeout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PosternMailClient::stop() {
  client.close();
  if (!broker.started()) return;
  broker.stop();
  // A broker ended by a signal cannot remove its pipe's name; the name is ours
  // alone, so nobody else could be serving it now.
  const std::u16string pipe = u"\\\\.\\pipe\\" + postern::text::Utf8ToUtf16Replacing(ipc);  // ours: ASCII
  RemoveStalePipeW(pipe.c_str());
}

MailResult PosternMailClient::call(const std::string& name, const std::map<std::string, std::string>& params) {
  if (!client.connected()) return Failure(kNotStarted);
  QueryText query{name, params};
  const uint32_t id = ++lastId;
  PosternResponse response;
  if (DWORD error = client.request(id, query.serialize(), response)) return Failure(error);
  // Requests go out one at a time with rising ids, so another id means that this answer belongs to
  // a different request and its contents cannot be used.
  if (response.id != id) return Failure(kBadAnswer);
  std::optional<QueryText> answer = QueryText::parse(response.payload);
  if (!answer) return Failure(kBadAnswer);
  MailResult result;
  result.answer = std::move(answer->params);
  if (auto found = result.answer.find("error"); found != result.answer.end()) {
    result.errorText = found->second;
    // The broker writes "%ld" of a 32-bit result: a number from -2^31 to 2^31 - 1.
    char* end = nullptr;
    const long long value = std::strtoll(result.errorText.c_str(), &end, 10);
    // "-2147221229" passes and becomes 0x80040113. Text without a leading number, or a value
    // outside 32 bits such as "2147746067", leaves error at its initial value, while errorText
    // still holds what was sent.
    if (end != result.errorText.c_str() && value >= INT32_MIN && value <= INT32_MAX) {
      result.error = static_cast<int32_t>(value);
    }
  }
  return result;
}

MailResult PosternMailClient::sendMail(const SendMailRequest& request) {
  std::map<std::string, std::string> params;
  // Empty recipient lists are left out altogether, whereas a subject or message that is set but
  // empty is still sent, as an empty value.
  if (!request.to.empty()) params["to"] = Join(request.to);
  if (!request.cc.empty()) params["cc"] = Join(request.cc);
  if (!request.bcc.empty()) params["bcc"] = Join(request.bcc);
  if (request.subject) params["subject"] = *request.subject;
  if (request.message) params["message"] = *request.message;
  if (!request.attachments.empty()) {
    // Checked before the paths are joined, since afterwards a ';' within a path could not be told
    // from a separator.
    if (!AttachmentPathsProblem(request.attachments).empty()) return Failure(kBadArgument);
    uint64_t total = 0;
    for (const std::string& path : request.attachments) {
      std::error_code ignored;
      const uintmax_t size = fs::file_size(path, ignored);
      // A file whose size cannot be read adds nothing to the total and does not stop the request;
      // its path is still sent.
      if (!ignored) total += size;
    }
    params["attachment"] = Join(request.attachments);
    // The broker compares a 32-bit count with the store's limit; a larger total
    // stays above any limit it can state.
    if (total > 0) params["totalAttachmentSize"] = std::to_string(std::min<uint64_t>(total, 0xFFFFFFFFu));
  }
  if (request.silent) params["silent"] = "1";
  if (request.parent) params["parent"] = std::to_string(request.parent);
  return call("SendMail", params);
}

std::string AttachmentPathsProblem(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxAttachmentPaths) {
    return std::to_string(paths.size()) + " attachments; one mail takes at most " + std::to_string(kMaxAttachmentPaths);
  }
  size_t units = 0;
  for (const std::string& path : paths) {
    // ";" separates the paths and would split this one.
    if (path.empty() || path.find(';') != std::string::npos) return "an attachment path is empty or holds ';': " + path;
    const std::optional<std::u16string> wide = postern::text::Utf8ToUtf16(path);
    if (!wide) return "an attachment path is not UTF-8: " + path;
    units += wide->size() + (units == 0 ? 0 : 1);
  }
  if (units >= kAttachmentValueUnits) {
    return "the attachments' paths are too long together (" + std::to_string(units) + " UTF-16 units; fewer than " +
           std::to_string(kAttachmentValueUnits) + " fit)";
  }
  return {};
}

bool PosternMailClient::sendMailComposed(const MailResult& result) {
  auto found = result.answer.find("result");
  // A missing "result" counts as not composed, as does a value other than "1".
  return result.ok() && found != result.answer.end() && found->second == "1";
}

MailResult PosternMailClient::getAddresses(const GetAddressesRequest& request) {
  std::map<std::string, std::string> params;
  // Unlike in sendMail(), a list that is present but empty is sent as an empty value, so the
  // broker can tell it from a list that was not given.
  if (request.to) params["to"] = Join(*request.to);
  if (request.cc) params["cc"] = Join(*request.cc);
  if (request.bcc) params["bcc"] = Join(*request.bcc);
  if (request.showAddressBook) params["ShowAddressBook"] = "1";
  if (request.caption) params["caption"] = *request.caption;
  if (request.parent) params["parent"] = std::to_string(request.parent);
  return call("OutlookGetAddrs", params);
}

MailResult PosternMailClient::defaultProfileName(const std::optional<std::string>& proposal) {
  std::map<std::string, std::string> params;
  // No proposal leaves the key out; an empty proposal is sent as an empty value.
  if (proposal) params["displayName"] = *proposal;
  return call("AutoCompleteFileName", params);
}

std::vector<StatusLine> ReadStatusLines(const std::string& statusFile) {
  std::vector<StatusLine> lines;
  std::ifstream file(statusFile);
  for (std::string line; std::getline(file, line);) {
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    StatusLine read;
    read.kind = line.substr(0, first);
    read.number = std::strtoul(line.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
    read.text = line.substr(second + 1);
    lines.push_back(std::move(read));
  }
  return lines;
}

std::vector<MailOutcome> MailOutcomesOf(const std::vector<StatusLine>& lines) {
  std::vector<MailOutcome> outcomes;
  for (const StatusLine& line : lines) {
    MailOutcome outcome;
    if (line.kind == "sent") {
      outcome.kind = MailOutcome::Kind::Sent;
    } else if (line.kind == "queued") {
      outcome.kind = MailOutcome::Kind::Queued;
    } else if (line.kind == "failed") {
      outcome.kind = MailOutcome::Kind::Failed;
    } else {
      continue;
    }
    outcome.recipients = static_cast<unsigned>(line.number);
    outcome.reason = line.text;
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}
