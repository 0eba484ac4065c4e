// PosternClient: the client side of the broker's pipe, for tools and tests.
// Opens "\\.\pipe\" followed by the --ipc= name, writes request frames (five
// header words and the payload, each its own pipe message) and reads response
// frames. One connection per object; calls block (no overlapped I/O) and report
// Win32 error codes instead of throwing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/scoped_handle.h"
#include "platform/types.h"

struct PosternResponse {
  uint32_t id = 0;
  uint32_t senderProcessId = 0;
  std::string payload;  // exactly the bytes the frame announced
};

class PosternClient {
 public:
  // Extra error code of readResponse: the frame's magic or version is wrong.
  static constexpr DWORD kBadFrame = 13;  // ERROR_INVALID_DATA

  PosternClient() = default;
  ~PosternClient();
  PosternClient(const PosternClient&) = delete;
  PosternClient& operator=(const PosternClient&) = delete;

  // ipcName as UTF-8. Returns 0 or the Win32 error of CreateFileW
  // (ERROR_FILE_NOT_FOUND when nobody serves the name).
  DWORD connect(const std::string& ipcName);
  bool connected() const { return pipe.valid(); }

  // One frame; senderProcessId 0 means the own process ID. An empty payload is
  // sent as five messages only: the broker reads no payload message for L = 0, so
  // an empty sixth one would be taken for the next frame's first word.
  DWORD sendRequest(uint32_t id, const std::string& payload, uint32_t senderProcessId = 0);
  // One pipe message as given, for peers that break the frame rules.
  DWORD sendRaw(const void* bytes, size_t count);
  // 0, ERROR_BROKEN_PIPE when the broker closed the connection, kBadFrame (wrong
  // magic or version, a payload shorter than announced or longer than 2^28
  // bytes), or another Win32 error. The broker always sends the payload message,
  // an empty one for L = 0, and it is consumed here.
  DWORD readResponse(PosternResponse& response);
  // sendRequest then readResponse.
  DWORD request(uint32_t id, const std::string& payload, PosternResponse& response);

  void close();

 private:
  DWORD readExactly(void* buffer, DWORD count);

  ScopedHandle pipe;
};
