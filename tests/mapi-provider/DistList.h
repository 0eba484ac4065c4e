// What the address book's OpenEntry opens: distribution lists and containers,
// whose contents tables hold the entry's "members", and mail users. All carry
// the entry's values as their properties.
#pragma once

#include "PropObject.h"

namespace testmapi {

class DistList : public PropObject<IDistList> {
 public:
  explicit DistList(const Json& entry);
  HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) override;

 private:
  Json members_;
};

class ABContainer : public PropObject<IABContainer> {
 public:
  explicit ABContainer(const Json& entry);
  HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) override;

 private:
  Json members_;
};

class MailUser : public PropObject<IMailUser> {
 public:
  explicit MailUser(const Json& entry);
};

}  // namespace testmapi
