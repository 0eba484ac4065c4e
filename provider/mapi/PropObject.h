// The IMAPIProp part of the provider's stores, folders, messages, attachments
// and address book entries: a PropertyBag behind GetProps, SetProps,
// GetPropList and DeleteProps. SaveChanges succeeds and OpenProperty opens
// nothing unless a class says otherwise; `refuses` names the properties a class
// computes itself and does not let its caller set or delete.
#pragma once

#include "provider/mapi/PropertyBag.h"
#include "provider/mapi/Unknown.h"

namespace postern::provider {

template <class Interface>
class PropObject : public Unknown<Interface> {
 public:
  PropObject() = default;
  explicit PropObject(PropertyRow values) {
    for (PropertyValue& value : values) bag_.set(std::move(value));
  }

  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    return bag_.getProps(tags, flags, count, values);
  }
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override { return bag_.getPropList(flags, tags); }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN* object) override {
    if (object != nullptr) *object = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    return bag_.setProps(count, values, problems, [this](ULONG tag) { return refuses(tag); });
  }
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    return bag_.deleteProps(tags, problems, [this](ULONG tag) { return refuses(tag); });
  }

  const PropertyBag& properties() const { return bag_; }

 protected:
  virtual SCODE refuses(ULONG) const { return 0; }

  PropertyBag bag_;
};

}  // namespace postern::provider
