// The IMAPIProp part of the provider's stores, folders, messages and
// attachments: a bag of property values in the script's JSON form (a row, see
// PropValues.h). GetProps answers from the bag as MAPI does (a missing tag comes
// back as PT_ERROR MAPI_E_NOT_FOUND with MAPI_W_ERRORS_RETURNED); SetProps logs
// the values, reports the problems the script's "propProblems" names and keeps
// the rest; SaveChanges is logged; OpenProperty opens nothing unless a class
// says otherwise. Every result can be scripted as "<Interface>::<method>".
#pragma once

#include <string>

#include "Counted.h"
#include "PropValues.h"

namespace testmapi {

// The shared bodies, on the bag and the log record of the call.
HRESULT getPropsFromBag(const Row& bag, Json& entry, LPSPropTagArray tags, ULONG* count, LPSPropValue* values);
HRESULT setPropsIntoBag(Row& bag, Json& entry, ULONG count, LPSPropValue values, LPSPropProblemArray* problems);
// The result scripted for the call an entry records, or `fallback`.
HRESULT scriptedResultOf(const Json& entry, HRESULT fallback);

template <class Interface>
class PropObject : public Counted<Interface> {
 public:
  PropObject(std::string kind, Row properties) : Counted<Interface>(std::move(kind)), bag_(std::move(properties)) {
    if (!bag_.is_array()) bag_ = Json::array();
  }

  HRESULT SaveChanges(ULONG flags) override {
    Json entry = this->record("SaveChanges");
    entry["flags"] = flags;
    HRESULT result = scriptedResultOf(entry, S_OK);
    entry["result"] = result;
    logCall(entry);
    return result;
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    Json entry = this->record("GetProps");
    entry["flags"] = flags;
    return getPropsFromBag(bag_, entry, tags, count, values);
  }
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* object) override {
    Json entry = this->record("OpenProperty");
    entry["tag"] = hex32(tag);
    entry["iid"] = iid != nullptr;
    entry["interfaceOptions"] = interfaceOptions;
    entry["flags"] = flags;
    if (object) *object = nullptr;
    HRESULT result = scriptedResultOf(entry, MAPI_E_NO_SUPPORT);
    if (result >= 0) result = MAPI_E_NO_SUPPORT;  // no property object here
    entry["result"] = result;
    logCall(entry);
    return result;
  }
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    Json entry = this->record("SetProps");
    return setPropsIntoBag(bag_, entry, count, values, problems);
  }

  const Row& properties() const { return bag_; }

 protected:
  Row bag_;
};

}  // namespace testmapi
