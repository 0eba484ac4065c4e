// MAPI's structures, in MAPI's published layout, for the Linux build. Every
// variable-length record ends in a one-element array that callers over-allocate;
// the *Size helpers give the bytes a record of n elements takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

using SCODE = int32_t;
using FLAGS = ULONG;
using LPULONG = ULONG*;
using BOOLEAN = uint8_t;
using LPUNKNOWN = class IUnknown*;

// Sixteen bytes without padding (4 + 2 + 2 + 8).
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCIID = const IID*;
using REFIID = const IID&;

// Compares the identifiers by content, field by field, so it also holds for copies at different
// addresses.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

struct MAPIUID {
  BYTE ab[16];
};
using LPMAPIUID = MAPIUID*;

// Two 32-bit halves with 4-byte alignment; combine them by shifting rather than by casting the
// address to a 64-bit pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct LARGE_INTEGER {
  int64_t QuadPart;
};
struct ULARGE_INTEGER {
  uint64_t QuadPart;
};

struct CURRENCY {
  int64_t int64;
};

// The identifier is opaque and runs on past ab[0]. Nothing inside gives its length, so the byte
// count must be carried beside the pointer, and sizeof(ENTRYID) must not be used for it.
struct ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
};
using LPENTRYID = ENTRYID*;

// cb counts bytes and there is no terminator, so lpb must not be read as a C string.
struct SBinary {
  ULONG cb;
  LPBYTE lpb;
};
using LPSBinary = SBinary*;

// Multi-valued forms, as SPropValue carries them.
struct SShortArray {
  ULONG cValues;
  short* lpi;
};
struct SLongArray {
  ULONG cValues;
  LONG* lpl;
};
struct SRealArray {
  ULONG cValues;
  float* lpflt;
};
struct SDoubleArray {
  ULONG cValues;
  double* lpdbl;
};
struct SCurrencyArray {
  ULONG cValues;
  CURRENCY* lpcur;
};
struct SAppTimeArray {
  ULONG cValues;
  double* lpat;
};
struct SDateTimeArray {
  ULONG cValues;
  FILETIME* lpft;
};
// Also serves as ENTRYLIST, where each element is one entry identifier.
struct SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
};
struct SLPSTRArray {
  ULONG cValues;
  LPSTR* lppszA;
};
struct SWStringArray {
  ULONG cValues;
  LPWSTR* lppszW;
};
struct SGuidArray {
  ULONG cValues;
  GUID* lpguid;
};
struct SLargeIntegerArray {
  ULONG cValues;
  LARGE_INTEGER* lpli;
};

// Holds no record of which member is live: the type half of the ulPropTag beside it decides.
// Strings, binaries and arrays are only pointers here, so copying a PV does not copy their data.
// With 8-byte pointers the union takes 16 bytes, set by members such as SBinary (4, 4 of padding,
// 8).
union PV {
  short i;           // PT_I2
  LONG l;            // PT_LONG
  ULONG ul;          // PT_LONG, unsigned view
  float flt;         // PT_R4
  double dbl;        // PT_DOUBLE
  // Only 16 bits wide: read it as b, since the remaining bytes of the union need not be set.
  unsigned short b;  // PT_BOOLEAN
  CURRENCY cur;      // PT_CURRENCY
  double at;         // PT_APPTIME
  FILETIME ft;       // PT_SYSTIME
  LPSTR lpszA;       // PT_STRING8
  SBinary bin;       // PT_BINARY
  LPWSTR lpszW;      // PT_UNICODE
  LPGUID lpguid;     // PT_CLSID
  LARGE_INTEGER li;  // PT_I8
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;
  SBinaryArray MVbin;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  SCODE err;  // PT_ERROR
  LONG x;     // PT_NULL, PT_OBJECT
};

// The pad keeps Value at offset 8, giving 24 bytes per element with 8-byte pointers.
struct SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  PV Value;
};
using LPSPropValue = SPropValue*;

struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
};
using LPSPropTagArray = SPropTagArray*;

// A tag array of a fixed count, layout-compatible with SPropTagArray.
template <ULONG N>
struct SizedSPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[N];
  // Only reinterprets the address: cValues must already be filled in, as nothing sets it to N, and
  // the pointer is good only as long as this object lives.
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

// A count of 0 is sized as 1, so a block is never smaller than the struct: 0 gives 4 + 4 = 8
// bytes, 3 gives 4 + 12 = 16.
constexpr size_t SPropTagArraySize(ULONG count) {
  return offsetof(SPropTagArray, aulPropTag) + sizeof(ULONG) * (count == 0 ? 1 : count);
}

// ulIndex is the position in the array passed to the failing call, not in this list.
struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
};

struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};
using LPSPropProblemArray = SPropProblemArray*;

constexpr size_t SPropProblemArraySize(ULONG count) {
  return offsetof(SPropProblemArray, aProblem) + sizeof(SPropProblem) * (count == 0 ? 1 : count);
}

// Has the same layout as SRow, reserved word included. In a list that MAPI may update, rgPropVals
// must be an allocation of its own, because ResolveName can free and replace it for one entry
// alone.
struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
};
using LPADRENTRY = ADRENTRY*;

struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
};
using LPADRLIST = ADRLIST*;

// With 8-byte pointers aEntries starts at offset 8, not 4, so two entries take 8 + 2 * 16 = 40
// bytes. The property arrays are not included.
constexpr size_t ADRLISTSize(ULONG count) {
  return offsetof(ADRLIST, aEntries) + sizeof(ADRENTRY) * (count == 0 ? 1 : count);
}

struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
};
using LPSRow = SRow*;

// Freeing takes two steps: each row's lpProps first, then the set itself. Freeing only the set
// loses the rows' properties.
struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};
using LPSRowSet = SRowSet*;

constexpr size_t SRowSetSize(ULONG count) { return offsetof(SRowSet, aRow) + sizeof(SRow) * (count == 0 ? 1 : count); }

struct SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
};

struct SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[1];
};
using LPSSortOrderSet = SSortOrderSet*;

struct SRestriction;
using LPSRestriction = SRestriction*;

// lpRes points to cRes restrictions lying one after another, not to an array of pointers;
// SOrRestriction is the same, while SNotRestriction has exactly one.
struct SAndRestriction {
  ULONG cRes;
  LPSRestriction lpRes;
};
struct SOrRestriction {
  ULONG cRes;
  LPSRestriction lpRes;
};
struct SNotRestriction {
  ULONG ulReserved;
  LPSRestriction lpRes;
};
struct SContentRestriction {
  ULONG ulFuzzyLevel;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SPropertyRestriction {
  ULONG relop;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SComparePropsRestriction {
  ULONG relop;
  ULONG ulPropTag1;
  ULONG ulPropTag2;
};
struct SBitMaskRestriction {
  ULONG relBMR;
  ULONG ulPropTag;
  ULONG ulMask;
};
struct SSizeRestriction {
  ULONG relop;
  ULONG ulPropTag;
  ULONG cb;
};
struct SExistRestriction {
  ULONG ulReserved1;
  ULONG ulPropTag;
  ULONG ulReserved2;
};
struct SSubRestriction {
  ULONG ulSubObject;
  LPSRestriction lpRes;
};
struct SCommentRestriction {
  ULONG cValues;
  LPSRestriction lpRes;
  LPSPropValue lpProp;
};

// rt tells which member of res is valid. Compound members point to further SRestriction records,
// so a condition is a tree that must stay alive during the call that takes it.
struct SRestriction {
  ULONG rt;
  union {
    SComparePropsRestriction resCompareProps;
    SAndRestriction resAnd;
    SOrRestriction resOr;
    SNotRestriction resNot;
    SContentRestriction resContent;
    SPropertyRestriction resProperty;
    SBitMaskRestriction resBitMask;
    SSizeRestriction resSize;
    SExistRestriction resExist;
    SSubRestriction resSub;
    SCommentRestriction resComment;
  } res;
};

// Callbacks of the address book dialog; the system passes none.
using LPFNABSDI = BOOL (*)(ULONG_PTR, LPVOID);
using LPFNDISMISS = void (*)(ULONG_PTR, LPVOID);

// cDestFields is the length of both lppszDestTitles and lpulDestComps, whose elements match by
// index.
struct ADRPARM {
  ULONG cbABContEntryID;
  LPENTRYID lpABContEntryID;
  ULONG ulFlags;
  LPVOID lpReserved;
  ULONG ulHelpContext;
  LPSTR lpszHelpFileName;
  LPFNABSDI lpfnABSDI;
  LPFNDISMISS lpfnDismiss;
  LPVOID lpvDismissContext;
  LPSTR lpszCaption;
  LPSTR lpszNewEntryTitle;
  LPSTR lpszDestWellsTitle;
  ULONG cDestFields;
  ULONG nDestFieldFocus;
  LPSTR* lppszDestTitles;
  ULONG* lpulDestComps;
  LPSRestriction lpContRestriction;
  LPSRestriction lpHierRestriction;
};
using LPADRPARM = ADRPARM*;

struct MAPIERROR {
  ULONG ulVersion;
  LPSTR lpszError;
  LPSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
};
using LPMAPIERROR = MAPIERROR*;

// Left incomplete, as are NOTIFICATION and STATSTG: the interfaces pass them only by pointer.
struct MAPINAMEID;
using LPMAPINAMEID = MAPINAMEID*;
struct NOTIFICATION;
using LPNOTIFICATION = NOTIFICATION*;
struct STATSTG;

using BOOKMARK = ULONG;
