#include "tools/portal/AttachmentPolicy.h"

#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "ipc/PolicyMessages.h"
#include "ipc/PolicyPipeServer.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/extensions.h"
#include "platform/pipe.h"
#include "text/Utf.h"

namespace {

std::string Canonical(const std::string& path) {
  std::error_code failure;
  std::filesystem::path canonical = std::filesystem::canonical(path, failure);
  return failure ? std::string() : canonical.string();
}

// The path of a path-check request: UTF-16 units up to the first zero, within
// the announced payload; empty for any other request, and for a path that is
// not well-formed UTF-16.
std::string RequestedPath(const PolicyRequest& request, DWORD size) {
  if (size < sizeof request || request.type != PolicyRequest::kPathCheck ||
      request.payloadLength > PolicyRequest::kLargestPayload) {
    return {};
  }
  return postern::text::Utf16ToUtf8(PolicyRequestPath(request.payload, request.payloadLength)).value_or(std::string());
}

}  // namespace

AttachmentPolicy::AttachmentPolicy(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::string canonical = Canonical(file);
    if (!canonical.empty()) allowed.insert(canonical);
  }
  std::random_device random;
  name_ = "postern-portal-" + std::to_string(getpid()) + "-" + std::to_string(random()) + std::to_string(random());
  pipePath = PolicyPipePathOfUtf8(name_);
}

AttachmentPolicy::~AttachmentPolicy() { stop(); }

bool AttachmentPolicy::allows(const std::string& path) const {
  if (path.empty() || path[0] != '/') return false;
  const std::string canonical = Canonical(path);
  std::error_code failure;
  return allowed.count(canonical) != 0 && std::filesystem::is_regular_file(canonical, failure);
}

bool AttachmentPolicy::start() {
  if (server.joinable()) return true;
  // Made before the server runs, so that stopping it needs nothing new.
  stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopEvent) return false;
  // The first instance exists before the broker is started, so its probe finds it.
  ScopedHandle first(CreatePolicyPipeInstance(pipePath));
  if (!first) return false;
  try {
    server = std::thread([this, first = std::move(first)]() mutable {
      const bool stopped = ServePolicyPipe(
          pipePath, std::move(first), [this](HANDLE pipe, HANDLE stop) { answer(pipe, stop); }, stopEvent.get());
      if (!stopped) serverFailed = true;
    });
  } catch (const std::system_error&) {
    RemoveStalePipeW(pipePath.c_str());
    return false;
  }
  return true;
}

void AttachmentPolicy::stop() {
  if (!server.joinable()) return;
  SetEvent(stopEvent.get());
  server.join();
  RemoveStalePipeW(pipePath.c_str());
}

void AttachmentPolicy::answer(HANDLE pipe, HANDLE stop) const {
  PolicyRequest request{};
  DWORD size = 0;
  // A request larger than the message is refused whole.
  if (ReadPolicyRequest(pipe, request, size, kPolicyReadTimeoutMs, stop) != PolicyRead::Complete) return;
  const std::string path = RequestedPath(request, size);
  const int32_t result = allows(path) ? kPolicyAllowed : kPolicyRefused;
  if (result != kPolicyAllowed) {
    // Escaped, so that one refusal stays one line whatever the path holds.
    gchar* printable = g_strescape(path.c_str(), nullptr);
    std::fprintf(stderr, "postern-portal: refused the broker %s\n", printable);
    g_free(printable);
  }
  WritePolicyReply(pipe, request, result);
}
