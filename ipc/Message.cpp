#include "ipc/Message.h"

#include <cstring>
#include <new>

#include "platform/process.h"

CMessage::CMessage() : id(0), senderProcessId(GetCurrentProcessId()), dataLength(0), payload(nullptr) {}

CMessage::~CMessage() { delete[] payload; }

void CMessage::setContent(uint32_t newId, uint32_t newSenderProcessId, const unsigned char* bytes, uint32_t count) {
  // The new buffer is made before the old one goes, so a failed allocation
  // leaves the message as it was.
  unsigned char* copy = count > 0 ? new unsigned char[count] : nullptr;
  delete[] payload;
  payload = copy;
  if (count > 0 && bytes != nullptr) std::memcpy(payload, bytes, count);
  else if (count > 0) std::memset(payload, 0, count);
  id = newId;
  senderProcessId = newSenderProcessId;
  dataLength = count;
}

void CMessage::setReply(uint32_t newId, const unsigned char* bytes, uint32_t count) {
  setContent(newId, GetCurrentProcessId(), bytes, count);
}
