/*
 * Provides an attachment that starts with its number as a property and hands out a new stream for
 * its data. OpenProperty settles whether the request is supported before it asks the script for a
 * result, and logs the call either way.
 */
#include "Attach.h"

#include "Stream.h"
#include "mapi/Flags.h"
#include "mapi/Guids.h"
#include "mapi/Tags.h"

namespace testmapi {

Attach::Attach(ULONG number)
    : PropObject<IAttach>("IAttach", Json::array({{{"tag", hex32(PR_ATTACH_NUM)}, {"value", number}}})) {}

HRESULT Attach::OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* object) {
  Json entry = record("OpenProperty");
  entry["tag"] = hex32(tag);
  entry["iid"] = iid == nullptr ? Json() : Json(*iid == IID_IStream ? "IID_IStream" : "other");
  entry["interfaceOptions"] = interfaceOptions;
  entry["flags"] = flags;
  if (object) *object = nullptr;
  // All conditions must hold together; this also guarantees that `object` is not null where the
  // stream is stored.
  bool supported = object != nullptr && tag == PR_ATTACH_DATA_BIN && iid != nullptr && *iid == IID_IStream &&
                   (flags & MAPI_CREATE) != 0;
  HRESULT result = scriptedResultOf(entry, supported ? S_OK : MAPI_E_NO_SUPPORT);
  // The script can make a supported request fail, but it cannot make an unsupported one succeed.
  if (result >= 0 && !supported) result = MAPI_E_NO_SUPPORT;
  if (result >= 0) {
    auto* stream = new Stream();
    // The stream's id links this call to the object it produced.
    entry["stream"] = stream->id();
    *object = stream;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
