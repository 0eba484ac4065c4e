// CMessage: one framed message: identifier, sender process ID and payload.
#pragma once

#include <cstdint>
#include <memory>

class CMessage {
 public:
  CMessage();  // id 0, the own process ID, no payload
  virtual ~CMessage();
  CMessage(const CMessage&) = delete;
  CMessage& operator=(const CMessage&) = delete;

  // Both allocate and fill the new buffer before they free the old one, so a
  // failed allocation leaves the message as it was, and bytes taken from the
  // message's own payload are copied intact. Null bytes with a count give zeros.
  void setContent(uint32_t id, uint32_t senderProcessId, const unsigned char* bytes, uint32_t count);
  void setReply(uint32_t id, const unsigned char* bytes, uint32_t count);
  // Takes over `bytes` as the payload instead of copying it, so that a large
  // payload read from the pipe is held once.
  void adoptContent(uint32_t id, uint32_t senderProcessId, std::unique_ptr<char[]> bytes, uint32_t count);
  // Hands the payload's block over (dataLength bytes, null when there is no
  // payload), so that what is made of it may keep its bytes; the message is
  // left without a payload, its id and sender as they were.
  std::unique_ptr<char[]> takePayload();

  uint32_t id;
  uint32_t senderProcessId;
  uint32_t dataLength;
  // A block allocated as char[], so that it can be handed over as one.
  unsigned char* payload;
};
