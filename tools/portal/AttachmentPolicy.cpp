#include "tools/portal/AttachmentPolicy.h"

#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "client/TextConversion.h"
#include "ipc/PolicyMessages.h"
#include "platform/error.h"
#include "platform/extensions.h"
#include "platform/pipe.h"

namespace {

std::string Canonical(const std::string& path) {
  std::error_code failure;
  std::filesystem::path canonical = std::filesystem::canonical(path, failure);
  return failure ? std::string() : canonical.string();
}

HANDLE CreateInstance(const std::u16string& path) {
  return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, sizeof(PolicyReply), sizeof(PolicyRequest), 0, nullptr);
}

// The path of a path-check request: UTF-16 units up to the first zero, within
// the announced payload; empty for any other request.
std::string RequestedPath(const PolicyRequest& request, DWORD size) {
  if (size < sizeof request || request.type != PolicyRequest::kPathCheck ||
      request.payloadLength > PolicyRequest::kLargestPayload) {
    return {};
  }
  std::u16string path;
  for (uint32_t i = 0; i + 1 < request.payloadLength; i += 2) {
    char16_t unit = static_cast<char16_t>(request.payload[i] | request.payload[i + 1] << 8);
    if (unit == 0) break;
    path.push_back(unit);
  }
  return Utf16ToUtf8(path);
}

}  // namespace

AttachmentPolicy::AttachmentPolicy(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::string canonical = Canonical(file);
    if (!canonical.empty()) allowed.insert(canonical);
  }
  std::random_device random;
  name_ = "postern-portal-" + std::to_string(getpid()) + "-" + std::to_string(random()) + std::to_string(random());
  pipePath = u"\\\\.\\pipe\\XIPC_SRV\\" + Utf8ToUtf16(name_);
}

AttachmentPolicy::~AttachmentPolicy() { stop(); }

bool AttachmentPolicy::allows(const std::string& path) const {
  if (path.empty() || path[0] != '/') return false;
  const std::string canonical = Canonical(path);
  std::error_code failure;
  return allowed.count(canonical) != 0 && std::filesystem::is_regular_file(canonical, failure);
}

bool AttachmentPolicy::start() {
  // The first instance exists before the broker is started, so its probe finds it.
  pipe = ScopedHandle(CreateInstance(pipePath));
  if (!pipe) return false;
  server = std::thread([this] { serve(); });
  return true;
}

void AttachmentPolicy::stop() {
  if (!server.joinable()) return;
  stopping = true;
  // A connection of our own wakes the server from waiting for the next asker.
  ScopedHandle wake(CreateFileW(pipePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  server.join();
  pipe = ScopedHandle();
  RemoveStalePipeW(pipePath.c_str());
}

void AttachmentPolicy::serve() {
  while (pipe && !stopping) {
    bool connected = ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (stopping) break;
    // The next instance exists before this one closes, so the name never
    // disappears between two askers.
    ScopedHandle next(CreateInstance(pipePath));
    if (connected) {
      PolicyRequest request{};
      DWORD size = 0;
      // A request larger than the message is refused whole (ReadFile fails).
      if (ReadFile(pipe.get(), &request, sizeof request, &size, nullptr)) {
        PolicyReply reply{};
        reply.type = request.type;
        const std::string path = RequestedPath(request, size);
        reply.result = allows(path) ? kPolicyAllowed : kPolicyRefused;
        if (reply.result != kPolicyAllowed) {
          // Escaped, so that one refusal stays one line whatever the path holds.
          gchar* printable = g_strescape(path.c_str(), nullptr);
          std::fprintf(stderr, "postern-portal: refused the broker %s\n", printable);
          g_free(printable);
        }
        DWORD written = 0;
        WriteFile(pipe.get(), &reply, sizeof reply, &written, nullptr);
        FlushFileBuffers(pipe.get());
      }
    }
    DisconnectNamedPipe(pipe.get());
    pipe = std::move(next);
  }
}
