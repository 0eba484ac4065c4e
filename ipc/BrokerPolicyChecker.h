// The question SendMail asks before it reads an attachment: may this path be read?
#pragma once

class BrokerPolicyChecker {
 public:
  // A zero-terminated UTF-16 path; true when the policy broker allows it.
  virtual bool isPathAllowed(const char16_t* path) = 0;

 protected:
  // Owners destroy the concrete class; the interface is never deleted through.
  ~BrokerPolicyChecker() = default;
};
