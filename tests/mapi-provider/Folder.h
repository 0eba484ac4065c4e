// A folder of a provider store, named in the log by the store property that
// holds its entry identifier ("outbox", "wastebasket", "sentmail"). It creates
// messages; it has no contents table.
#pragma once

#include <string>

#include "PropObject.h"

namespace testmapi {

class Folder : public PropObject<IMAPIFolder> {
 public:
  explicit Folder(std::string name);

  HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) override;

 private:
  std::string name_;
};

}  // namespace testmapi
