// The IUnknown part of every provider object: an atomic reference count that
// starts at one for the creator, deletion at the last Release, and the process's
// count of live objects (LiveCounts.h). QueryInterface answers IID_IUnknown and
// whatever a class adds through answersTo.
#pragma once

#include <atomic>
#include <utility>

#include "mapi/Guids.h"
#include "mapi/Interfaces.h"
#include "provider/mapi/LiveCounts.h"

namespace postern::provider {

template <class Interface>
class Unknown : public Interface {
 public:
  Unknown() { ObjectCreated(); }
  virtual ~Unknown() { ObjectDestroyed(); }
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;

  HRESULT QueryInterface(REFIID iid, LPVOID* object) override {
    if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !answersTo(iid)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual bool answersTo(REFIID) const { return false; }

 private:
  std::atomic<ULONG> refs_{1};
};

// Owns one reference to a provider object; Release when it goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over the reference the caller holds (the creator's, or one from an out argument).
  explicit Ref(T* adopted) : object_(adopted) {}
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) object_->Release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference over (to an out argument).
  T* take() {
    T* taken = object_;
    object_ = nullptr;
    return taken;
  }
  // A new reference for an out argument, keeping this one.
  T* share() const {
    if (object_ != nullptr) object_->AddRef();
    return object_;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace postern::provider
