// The IUnknown part of every provider object: a reference count, an id that the
// log names, and the count of objects live on the creating thread.
#pragma once

#include <atomic>
#include <string>

#include "CallLog.h"
#include "mapi/Interfaces.h"

namespace testmapi {

long liveObjectsOfThread();
void objectCreated();
void objectDestroyed();
long nextObjectId();
void resetThreadObjects();

template <class Interface>
class Counted : public Interface {
 public:
  explicit Counted(std::string kind) : kind_(std::move(kind)), id_(nextObjectId()) { objectCreated(); }
  virtual ~Counted() { objectDestroyed(); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  HRESULT QueryInterface(REFIID, LPVOID* object) override {
    // The broker never asks; answering with the object itself is enough here.
    if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    Json entry = record("Release");
    entry["refs"] = left;
    logCall(entry);
    if (left == 0) delete this;
    return left;
  }

  long id() const { return id_; }
  // A log record of `method` on this object: "call" is "<kind>::<method>".
  Json record(const std::string& method) const {
    Json entry = callRecord(kind_ + "::" + method);
    entry["object"] = id_;
    return entry;
  }

 private:
  std::string kind_;
  long id_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace testmapi
