#include "ipc/Message.h"

#include <cstring>
#include <new>

#include "platform/process.h"

CMessage::CMessage() : id(0), senderProcessId(GetCurrentProcessId()), dataLength(0), payload(nullptr) {}

namespace {

void freePayload(unsigned char* payload) { delete[] reinterpret_cast<char*>(payload); }

}  // namespace

CMessage::~CMessage() { freePayload(payload); }

void CMessage::setContent(uint32_t newId, uint32_t newSenderProcessId, const unsigned char* bytes, uint32_t count) {
  // The new buffer is made before the old one goes, so a failed allocation
  // leaves the message as it was; it is filled before the old one goes too, so
  // that bytes taken from the message's own payload are still there to copy.
  auto* copy = reinterpret_cast<unsigned char*>(count > 0 ? new char[count] : nullptr);
  if (count > 0 && bytes != nullptr) std::memcpy(copy, bytes, count);
  else if (count > 0) std::memset(copy, 0, count);
  freePayload(payload);
  payload = copy;
  id = newId;
  senderProcessId = newSenderProcessId;
  dataLength = count;
}

void CMessage::setReply(uint32_t newId, const unsigned char* bytes, uint32_t count) {
  setContent(newId, GetCurrentProcessId(), bytes, count);
}

void CMessage::adoptContent(uint32_t newId, uint32_t newSenderProcessId, std::unique_ptr<char[]> bytes,
                            uint32_t count) {
  freePayload(payload);
  payload = reinterpret_cast<unsigned char*>(bytes.release());
  id = newId;
  senderProcessId = newSenderProcessId;
  dataLength = count;
}

std::unique_ptr<char[]> CMessage::takePayload() {
  std::unique_ptr<char[]> block(reinterpret_cast<char*>(payload));
  payload = nullptr;
  dataLength = 0;
  return block;
}
