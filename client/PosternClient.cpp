#include "client/PosternClient.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "ipc/FrameFormat.h"
#include "platform/error.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "text/Utf.h"

namespace {

using FrameFormat::GetWord;
using FrameFormat::kMagic;
using FrameFormat::kVersion;
using FrameFormat::PutWord;
// This is 268,435,456 bytes. readResponse() checks the announced length against it before
// allocating, so a damaged length word cannot ask for nearly 4 GiB.
constexpr uint32_t kLargestPayload = 1u << 28;

}  // namespace

PosternClient::~PosternClient() = default;

DWORD PosternClient::connect(const std::string& ipcName) {
  close();
  const std::optional<std::u16string> name = postern::text::Utf8ToUtf16(ipcName);
  if (!name) return ERROR_INVALID_NAME;
  std::u16string path = u"\\\\.\\pipe\\" + *name;
  ScopedHandle handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle) return GetLastError();
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(handle.get(), &mode, nullptr, nullptr);
  pipe = std::move(handle);
  return 0;
}

DWORD PosternClient::sendRaw(const void* bytes, size_t count) {
  if (!pipe) return ERROR_INVALID_HANDLE;
  DWORD written = 0;
  if (!WriteFile(pipe.get(), bytes, static_cast<DWORD>(count), &written, nullptr)) return GetLastError();
  return 0;
}

DWORD PosternClient::sendRequest(uint32_t id, const std::string& payload, uint32_t senderProcessId) {
  if (senderProcessId == 0) senderProcessId = GetCurrentProcessId();
  // With id 7 and payload "abc" the last two words are 7 and 3, and six messages go out.
  const uint32_t words[5] = {kMagic, kVersion, senderProcessId, id, static_cast<uint32_t>(payload.size())};
  for (uint32_t word : words) {
    unsigned char bytes[4];
    PutWord(bytes, word);
    if (DWORD error = sendRaw(bytes, sizeof bytes)) return error;
  }
  if (payload.empty()) return 0;
  return sendRaw(payload.data(), payload.size());
}

DWORD PosternClient::readExactly(void* buffer, DWORD count) {
  DWORD read = 0;
  if (!ReadFile(pipe.get(), buffer, count, &read, nullptr)) return GetLastError();
  return read == count ? 0 : kBadFrame;
}

DWORD PosternClient::readResponse(PosternResponse& response) {
  if (!pipe) return ERROR_INVALID_HANDLE;
  uint32_t words[5];
  for (uint32_t& word : words) {
    unsigned char bytes[4] = {};
    if (DWORD error = readExactly(bytes, sizeof bytes)) return error;
    word = GetWord(bytes);
  }
  if (words[0] != kMagic || words[1] != kVersion) return kBadFrame;
  const uint32_t length = words[4];
  if (length > kLargestPayload) return kBadFrame;
  std::string payload(length, '\0');
  // The broker sends the payload message even when it is empty.
  DWORD read = 0;
  if (!ReadFile(pipe.get(), payload.data(), length, &read, nullptr)) return GetLastError();
  if (read != length) return kBadFrame;
  // Filled only after the checks have passed; on an error the caller's response keeps its old
  // contents.
  response.senderProcessId = words[2];
  response.id = words[3];
  response.payload = std::move(payload);
  return 0;
}

DWORD PosternClient::request(uint32_t id, const std::string& payload, PosternResponse& response) {
  if (DWORD error = sendRequest(id, payload)) return error;
  return readResponse(response);
}

void PosternClient::close() { pipe.reset(); }
