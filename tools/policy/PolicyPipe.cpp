/*
 * Serves a named pipe one asker at a time, always holding the next instance before the current one
 * is closed. The caller makes the first instance, and the loop moves each later one into its
 * place.
 */
#include "tools/policy/PolicyPipe.h"

#include <utility>

#include "client/TextConversion.h"
#include "ipc/PolicyMessages.h"
#include "platform/error.h"
#include "platform/pipe.h"

std::u16string PolicyPipePath(const std::string& name) { return u"\\\\.\\pipe\\XIPC_SRV\\" + Utf8ToUtf16(name); }

HANDLE CreatePolicyPipeInstance(const std::u16string& pipePath) {
  return CreateNamedPipeW(pipePath.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, sizeof(PolicyReply), sizeof(PolicyRequest), 0, nullptr);
}

std::u16string PolicyRequestPath(const unsigned char* payload, uint32_t length) {
  std::u16string path;
  // Units are read low byte first, so bytes 41 00 give U+0041. A trailing odd byte is ignored: a
  // length of 5 yields at most two units.
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    char16_t unit = static_cast<char16_t>(payload[i] | payload[i + 1] << 8);
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

void ServePolicyPipe(const std::u16string& pipePath, ScopedHandle pipe, const std::function<void(HANDLE)>& answer,
                     const std::function<bool()>& stopping) {
  while (pipe && !stopping()) {
    // An asker may connect between the instance's creation and this call, which then fails with
    // ERROR_PIPE_CONNECTED although the connection stands.
    const bool connected = ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    // Tested again after the wait, so a connection made just to wake the loop is not answered.
    if (stopping()) break;
    ScopedHandle next(CreatePolicyPipeInstance(pipePath));
    if (connected) answer(pipe.get());
    DisconnectNamedPipe(pipe.get());
    pipe = std::move(next);
  }
}
