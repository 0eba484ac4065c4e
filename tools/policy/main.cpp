// postern-policy NAME DIR...: a reference policy broker. Serves the pipe of
// the policy broker NAME, one connection per question, askers at once, each
// let go when it sends nothing within a few seconds; allows reading a path
// only when it is a regular file inside one of the DIRs (see PathPolicy).
// Writes one line per decision to standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ipc/PolicyMessages.h"
#include "ipc/PolicyPipeServer.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/extensions.h"
#include "platform/scoped_handle.h"
#include "text/Utf.h"
#include "tools/policy/PathPolicy.h"

namespace {

// The path as it may appear in the log: one decision stays one line whatever
// bytes the asker put into its path.
std::string Printable(const std::string& path) {
  std::string text;
  for (unsigned char byte : path) {
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    } else {
      text.push_back(static_cast<char>(byte));
    }
  }
  return text;
}

int32_t Judge(const PathPolicy& policy, const PolicyRequest& request, DWORD size, bool tooLong) {
  if (size < sizeof request) {
    std::fprintf(stderr, "postern-policy: refuse: request of %u bytes\n", size);
    return kPolicyShortRequest;
  }
  const uint32_t type = request.type;
  const uint32_t length = request.payloadLength;
  if (tooLong || type == 0 || length > PolicyRequest::kLargestPayload) {
    std::fprintf(stderr, "postern-policy: refuse: malformed request (type %u, payload %u bytes)\n", type, length);
    return kPolicyBadRequest;
  }
  if (type != PolicyRequest::kPathCheck) {
    std::fprintf(stderr, "postern-policy: refuse: no handler for type %u\n", type);
    return kPolicyNoHandler;
  }
  // A path that is not well-formed UTF-16 names no file; any UTF-8 made of it
  // would name another.
  const std::optional<std::string> converted = postern::text::Utf16ToUtf8(PolicyRequestPath(request.payload, length));
  if (!converted) {
    std::fprintf(stderr, "postern-policy: refuse: a path that is not well-formed UTF-16\n");
    return kPolicyRefused;
  }
  const std::string& path = *converted;
  std::string reason;
  if (policy.allows(path, reason)) {
    std::fprintf(stderr, "postern-policy: allow %s\n", Printable(path).c_str());
    return kPolicyAllowed;
  }
  std::fprintf(stderr, "postern-policy: refuse %s: %s\n", Printable(path).c_str(), Printable(reason).c_str());
  return kPolicyRefused;
}

// How long an asker may take to send its question: kPolicyReadTimeoutMs, or
// POSTERN_POLICY_READ_TIMEOUT_MS (milliseconds), which tests set.
DWORD ReadTimeoutMs() {
  const char* text = std::getenv("POSTERN_POLICY_READ_TIMEOUT_MS");
  if (text == nullptr || *text == 0) return kPolicyReadTimeoutMs;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return *end == 0 && value > 0 && value <= kPolicyReadTimeoutMs ? static_cast<DWORD>(value) : kPolicyReadTimeoutMs;
}

void Answer(const PathPolicy& policy, HANDLE pipe, HANDLE stopEvent) {
  static const DWORD timeoutMs = ReadTimeoutMs();
  PolicyRequest request{};
  DWORD size = 0;
  const PolicyRead read = ReadPolicyRequest(pipe, request, size, timeoutMs, stopEvent);
  if (read == PolicyRead::Failed) {
    std::fprintf(stderr, "postern-policy: an asker left, or sent no question within %u ms\n",
                 static_cast<unsigned>(timeoutMs));
    return;
  }
  WritePolicyReply(pipe, request, Judge(policy, request, size, read == PolicyRead::TooLong));
}

}  // namespace

int main(int argc, char** argv) {
  // None of the descriptors opened from here on may become a standard one.
  OpenClosedStandardDescriptors();
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(
        "usage: postern-policy NAME DIR...\n"
        "Serves the policy broker NAME: a broker started with --broker=NAME may read\n"
        "a file only when it is a regular file inside one of the DIRs. Logs each\n"
        "decision on standard error. See postern-policy(1).\n",
        stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::puts("postern-policy " POSTERN_VERSION);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: postern-policy NAME DIR...\n");
    return 2;
  }
  std::vector<std::string> rejected;
  PathPolicy policy(std::vector<std::string>(argv + 2, argv + argc), rejected);
  for (const std::string& folder : rejected) std::fprintf(stderr, "postern-policy: not a folder: %s\n", folder.c_str());
  if (!rejected.empty()) return 2;

  const std::u16string pipePath = PolicyPipePathOfUtf8(argv[1]);
  // Never signalled: the policy broker serves until it is ended.
  ScopedHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (never) {
    ServePolicyPipe(
        pipePath, ScopedHandle(CreatePolicyPipeInstance(pipePath)),
        [&](HANDLE pipe, HANDLE stopEvent) { Answer(policy, pipe, stopEvent); }, never.get());
  }
  std::fprintf(stderr, "postern-policy: cannot serve the pipe (error %u)\n", GetLastError());
  return 1;
}
