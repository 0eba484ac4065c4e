// MAPI result codes and the flags of the calls the system makes. A result is a
// signed 32-bit HRESULT: negative is a failure, non-negative success (warnings
// such as MAPI_W_ERRORS_RETURNED are positive).
#pragma once

#include "platform/types.h"

// Codes are written as unsigned bit patterns because those of failures exceed the largest positive
// 32-bit signed number. The cast keeps the bits: 0x80040102 becomes -2147221246, which is also how
// the code reads in a reply's "error" entry.
constexpr HRESULT MakeResult(uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool FAILED(HRESULT result) { return result < 0; }
constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }

constexpr HRESULT S_OK = 0;
// Counts as success although it is not zero, so a comparison with S_OK is stricter than SUCCEEDED.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT SUCCESS_SUCCESS = 0;

// This group shares its values with COM's general errors, such as E_FAIL here and E_OUTOFMEMORY
// next, so a result from either source compares equal.
constexpr HRESULT MAPI_E_CALL_FAILED = MakeResult(0x80004005u);
constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = MakeResult(0x8007000Eu);
constexpr HRESULT MAPI_E_INVALID_PARAMETER = MakeResult(0x80070057u);
constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = MakeResult(0x80004002u);
constexpr HRESULT MAPI_E_NO_ACCESS = MakeResult(0x80070005u);

// From here on the failures carry 0x8004 in the upper half, the facility COM leaves to each
// interface. The same number from another interface can mean something else, so compare these
// codes only with results of MAPI calls. SendMail also sets this one itself when the binding lacks
// its entry points.
constexpr HRESULT MAPI_E_NO_SUPPORT = MakeResult(0x80040102u);
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = MakeResult(0x80040103u);
constexpr HRESULT MAPI_E_STRING_TOO_LONG = MakeResult(0x80040105u);
constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = MakeResult(0x80040106u);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeResult(0x80040107u);
constexpr HRESULT MAPI_E_INVALID_OBJECT = MakeResult(0x80040108u);
constexpr HRESULT MAPI_E_OBJECT_CHANGED = MakeResult(0x80040109u);
constexpr HRESULT MAPI_E_OBJECT_DELETED = MakeResult(0x8004010Au);
constexpr HRESULT MAPI_E_BUSY = MakeResult(0x8004010Bu);
constexpr HRESULT MAPI_E_NOT_ENOUGH_DISK = MakeResult(0x8004010Du);
constexpr HRESULT MAPI_E_NOT_ENOUGH_RESOURCES = MakeResult(0x8004010Eu);
// Shares its value with MAPI_E_UNRESOLVED, so a switch cannot have a case for both. SendMail turns
// it into 0 when the store simply has no submit limit.
constexpr HRESULT MAPI_E_NOT_FOUND = MakeResult(0x8004010Fu);
constexpr HRESULT MAPI_E_VERSION = MakeResult(0x80040110u);
constexpr HRESULT MAPI_E_LOGON_FAILED = MakeResult(0x80040111u);
constexpr HRESULT MAPI_E_SESSION_LIMIT = MakeResult(0x80040112u);
// A different value from MAPI_E_CANCEL further down; a test for one does not catch the other.
constexpr HRESULT MAPI_E_USER_CANCEL = MakeResult(0x80040113u);
constexpr HRESULT MAPI_E_UNABLE_TO_ABORT = MakeResult(0x80040114u);
constexpr HRESULT MAPI_E_NETWORK_ERROR = MakeResult(0x80040115u);
constexpr HRESULT MAPI_E_DISK_ERROR = MakeResult(0x80040116u);
constexpr HRESULT MAPI_E_TOO_COMPLEX = MakeResult(0x80040117u);
constexpr HRESULT MAPI_E_BAD_COLUMN = MakeResult(0x80040118u);
constexpr HRESULT MAPI_E_EXTENDED_ERROR = MakeResult(0x80040119u);
constexpr HRESULT MAPI_E_COMPUTED = MakeResult(0x8004011Au);
constexpr HRESULT MAPI_E_CORRUPT_DATA = MakeResult(0x8004011Bu);
constexpr HRESULT MAPI_E_UNCONFIGURED = MakeResult(0x8004011Cu);
constexpr HRESULT MAPI_E_END_OF_SESSION = MakeResult(0x80040200u);
constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = MakeResult(0x80040201u);
constexpr HRESULT MAPI_E_MISSING_REQUIRED_COLUMN = MakeResult(0x80040202u);
constexpr HRESULT MAPI_E_BAD_VALUE = MakeResult(0x80040301u);
constexpr HRESULT MAPI_E_INVALID_TYPE = MakeResult(0x80040302u);
constexpr HRESULT MAPI_E_TYPE_NO_SUPPORT = MakeResult(0x80040303u);
constexpr HRESULT MAPI_E_UNEXPECTED_TYPE = MakeResult(0x80040304u);
constexpr HRESULT MAPI_E_TOO_BIG = MakeResult(0x80040305u);
constexpr HRESULT MAPI_E_UNABLE_TO_COMPLETE = MakeResult(0x80040400u);
constexpr HRESULT MAPI_E_TIMEOUT = MakeResult(0x80040401u);
constexpr HRESULT MAPI_E_TABLE_EMPTY = MakeResult(0x80040402u);
constexpr HRESULT MAPI_E_TABLE_TOO_BIG = MakeResult(0x80040403u);
constexpr HRESULT MAPI_E_INVALID_BOOKMARK = MakeResult(0x80040405u);
constexpr HRESULT MAPI_E_WAIT = MakeResult(0x80040500u);
constexpr HRESULT MAPI_E_CANCEL = MakeResult(0x80040501u);
constexpr HRESULT MAPI_E_CORRUPT_STORE = MakeResult(0x80040600u);
constexpr HRESULT MAPI_E_NOT_IN_QUEUE = MakeResult(0x80040601u);
constexpr HRESULT MAPI_E_COLLISION = MakeResult(0x80040604u);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = MakeResult(0x80040605u);
constexpr HRESULT MAPI_E_NO_RECIPIENTS = MakeResult(0x80040607u);
constexpr HRESULT MAPI_E_SUBMITTED = MakeResult(0x80040608u);
constexpr HRESULT MAPI_E_AMBIGUOUS_RECIP = MakeResult(0x80040700u);
// An address book reports a name that matches no entry as not found.
constexpr HRESULT MAPI_E_UNRESOLVED = MAPI_E_NOT_FOUND;

// A warning passes both a test for negative results and SUCCEEDED: 0x00040380 is 263040. GetProps
// returns this one when some of the properties could not be read, so callers compare with it
// separately and check the returned tag before using a value.
constexpr HRESULT MAPI_W_ERRORS_RETURNED = MakeResult(0x00040380u);
constexpr HRESULT MAPI_W_POSITION_CHANGED = MakeResult(0x00040481u);
constexpr HRESULT MAPI_W_APPROX_COUNT = MakeResult(0x00040482u);
constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = MakeResult(0x00040680u);

// Codes of SendMail's own making, reported like MAPI's.
constexpr HRESULT SENDMAIL_E_SUBMIT_LIMIT = MakeResult(0x8004666Du);     // attachments reach the store's limit
// Differs from MAPI_E_CALL_FAILED only in the upper half, 0x8004 against 0x8000, so the two are
// easily confused when read in hexadecimal. Being negative, it stops a message from being
// submitted or shown.
constexpr HRESULT SENDMAIL_E_ATTACHMENT_DATA = MakeResult(0x80044005u);  // file unreadable or stream took nothing
