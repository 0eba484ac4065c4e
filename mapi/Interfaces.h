// The MAPI interfaces as C++ abstract classes, their methods in MAPI's vtable
// order. Every object begins with the three IUnknown slots; the classes have no
// virtual destructor (it would take vtable slots): objects end through Release.
// Methods the broker calls are pure; every other slot holds its place with a
// default that answers MAPI_E_NO_SUPPORT, so an implementation overrides only
// what it offers (mark overrides `override` to catch a wrong signature).
#pragma once

#include "mapi/Codes.h"
#include "mapi/Types.h"

// These classes fix the binary contract between the broker and MAPI objects: a call goes through a
// slot number, so a method's position matters as much as its signature. A session opens message
// stores and the address book; a store opens entries such as folders; a folder creates messages,
// and a message takes properties, recipients and attachments before it is submitted. Tables serve
// as the common way to list stores, profiles, recipients and contents, and entry identifiers read
// from their rows are what the open calls take. Results come back through output pointers, and the
// HRESULT tells whether those pointers may be read. The forward declarations let the pointer
// aliases and signatures refer to each other in any order.
class IUnknown;
class IMAPIProp;
class IMAPITable;
class IMAPISession;
class IMsgStore;
class IMAPIContainer;
class IMAPIFolder;
class IMessage;
class IAttach;
class IStream;
class IAddrBook;
class IProfAdmin;
class IABContainer;
class IDistList;
class IMailUser;
// This header uses these last four only through pointers in signatures, so they can stay
// incomplete here; calling a method on one needs its full definition.
class IMAPIAdviseSink;
class IMAPIProgress;
class IProfSect;
class IMsgServiceAdmin;

using LPMAPIPROP = IMAPIProp*;
using LPMAPITABLE = IMAPITable*;
using LPMAPISESSION = IMAPISession*;
using LPMDB = IMsgStore*;
using LPMAPICONTAINER = IMAPIContainer*;
using LPMAPIFOLDER = IMAPIFolder*;
using LPMESSAGE = IMessage*;
using LPATTACH = IAttach*;
using LPSTREAM = IStream*;
using LPADRBOOK = IAddrBook*;
using LPPROFADMIN = IProfAdmin*;
using LPABCONT = IABContainer*;
using LPDISTLIST = IDistList*;
using LPMAILUSER = IMailUser*;
using LPMAPIADVISESINK = IMAPIAdviseSink*;
using LPMAPIPROGRESS = IMAPIProgress*;
using LPPROFSECT = IProfSect*;
using LPSERVICEADMIN = IMsgServiceAdmin*;

using ENTRYLIST = SBinaryArray;
using LPENTRYLIST = ENTRYLIST*;
struct SPropTagArray;
// Results that run parallel to an address list in ResolveNames: ulFlag[i] belongs to aEntries[i].
// The array is declared with one element but holds cFlags of them, so three flags take 4 + 3 * 4 =
// 16 bytes.
struct FlagList {
  ULONG cFlags;
  ULONG ulFlag[1];
};
using LPFlagList = FlagList*;
using LPFNBUTTON = SCODE (*)(ULONG_PTR, LPVOID, ULONG, LPENTRYID, ULONG);

// Expands to a whole function body, which is why its uses carry no semicolon. The body writes no
// output parameter, so a caller must check the HRESULT before reading any of them. It is undefined
// again at the end of the header to keep the name from leaking into includers.
#define POSTERN_MAPI_UNSUPPORTED \
  { return MAPI_E_NO_SUPPORT; }

// Slots 0, 1 and 2 of every object. Adding, removing or reordering a virtual method here would
// shift the slots of all the interfaces below.
class IUnknown {
 public:
  // A successful call hands back a pointer that carries its own reference, which the caller must
  // give up with Release. An implementation compares riid by value, since equal identifiers may
  // live at different addresses.
  virtual HRESULT QueryInterface(REFIID riid, LPVOID* object) = 0;
  virtual ULONG AddRef() = 0;
  // The object may be destroyed inside this call when the last reference goes, so the pointer must
  // not be used afterwards. The returned count is useful for diagnostics only.
  virtual ULONG Release() = 0;

 protected:
  // Being protected, it makes `delete` on an interface pointer fail to compile, which leaves
  // Release as the way to end an object. The other interfaces repeat the pattern for the same
  // reason.
  ~IUnknown() = default;
};

// Adds eleven methods, slots 3 to 13, so the first method a directly derived interface declares
// lands in slot 14. Stores, containers, messages, attachments, mail users and the address book all
// inherit this block, and an insertion here would move their methods too.
class IMAPIProp : public IUnknown {
 public:
  // With the default answer no MAPIERROR is produced, so a caller has only the original HRESULT to
  // report and nothing to free.
  virtual HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  // The values come back in the order of the requested tags. A property that cannot be read keeps
  // its place, with its tag's type changed to PT_ERROR and the reason in Value.err, while the call
  // itself still counts as a success; check each returned tag before using its value. The array is
  // one MAPI allocation that the caller frees with MAPIFreeBuffer.
  virtual HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) = 0;
  virtual HRESULT GetPropList(ULONG, LPSPropTagArray*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* object) = 0;
  // A successful HRESULT does not mean that every value was stored: individual refusals are listed
  // in *problems, each naming the index in `values`. On a transacted object such as a message, the
  // changes last only once SaveChanges succeeds.
  virtual HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) = 0;
  virtual HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                         LPSPropProblemArray*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                            LPSPropProblemArray*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IMAPIProp() = default;
};

// A table is a cursor over rows and is not a property object, so its own slots start at 3 rather
// than 14. The usual order is SetColumns, then Restrict or FindRow, then QueryRows: the columns
// decide which property sits at which index of a row, and QueryRows reads from the current
// position and moves it on.
class IMAPITable : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Advise(ULONG, LPMAPIADVISESINK, ULONG_PTR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Unadvise(ULONG_PTR) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetStatus(ULONG*, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) = 0;
  virtual HRESULT QueryColumns(ULONG, LPSPropTagArray*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetRowCount(ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SeekRow(BOOKMARK, LONG, LONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SeekRowApprox(ULONG, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT QueryPosition(ULONG*, ULONG*, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) = 0;
  // Narrows the rows later calls see and puts the cursor back at the start, so a FindRow done
  // earlier loses its position. A null restriction lifts the current one.
  virtual HRESULT Restrict(LPSRestriction restriction, ULONG flags) = 0;
  virtual HRESULT CreateBookmark(BOOKMARK*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT FreeBookmark(BOOKMARK) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SortTable(LPSSortOrderSet, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT QuerySortOrder(LPSSortOrderSet*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) = 0;
  virtual HRESULT Abort() POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT WaitForCompletion(ULONG, ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IMAPITable() = default;
};

// The session comes from MAPILogonEx and is the root from which stores and the address book are
// opened. Logoff ends the session but does not free the object; the reference still has to be
// released, after the objects opened through it.
class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) = 0;
  // An entry identifier has no length of its own, so size and pointer travel together. Both come
  // from the PR_ENTRYID column of a row of GetMsgStoresTable: cb is the size and lpb the pointer.
  virtual HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                               LPMDB* store) = 0;
  // Success can also arrive as a warning code, when some address book provider failed to load but
  // the rest are usable. Test it with SUCCEEDED-style logic, not by comparing with S_OK.
  virtual HRESULT OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags, LPADRBOOK* addressBook) = 0;
  virtual HRESULT OpenProfileSection(LPMAPIUID, LPCIID, ULONG, LPPROFSECT*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetStatusTable(ULONG, LPMAPITABLE*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG_PTR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Unadvise(ULONG_PTR) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT MessageOptions(ULONG_PTR, ULONG, LPSTR, LPMESSAGE) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT QueryDefaultMessageOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT EnumAdrTypes(ULONG, ULONG*, LPSTR**) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT QueryIdentity(ULONG*, LPENTRYID*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) = 0;
  virtual HRESULT SetDefaultStore(ULONG, ULONG, LPENTRYID) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT AdminServices(ULONG, LPSERVICEADMIN*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT ShowForm(ULONG_PTR uiParam, LPMDB store, LPMAPIFOLDER parentFolder, LPCIID iid, ULONG messageToken,
                           LPMESSAGE messageSent, ULONG flags, ULONG messageStatus, ULONG messageFlags, ULONG access,
                           LPSTR messageClass) = 0;
  // Runs before ShowForm although its slot comes after it: the token written to *messageToken is
  // what ShowForm takes as its messageToken. The declarations follow slot order, not call order.
  virtual HRESULT PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* messageToken) = 0;

 protected:
  ~IMAPISession() = default;
};

// Its own methods start at slot 14, which puts OpenEntry in slot 17. That call returns a plain
// LPUNKNOWN, and *objectType tells which interface the pointer may be cast to.
class IMsgStore : public IMAPIProp {
 public:
  virtual HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG_PTR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Unadvise(ULONG_PTR) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                            LPUNKNOWN* object) = 0;
  virtual HRESULT SetReceiveFolder(LPSTR, ULONG, ULONG, LPENTRYID) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetReceiveFolder(LPSTR, ULONG, ULONG*, LPENTRYID*, LPSTR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetReceiveFolderTable(ULONG, LPMAPITABLE*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT StoreLogoff(ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT AbortSubmit(ULONG, LPENTRYID, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetOutgoingQueue(ULONG, LPMAPITABLE*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetLockState(LPMESSAGE, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT FinishedMsg(ULONG, ULONG, LPENTRYID) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT NotifyNewMail(LPNOTIFICATION) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IMsgStore() = default;
};

// Takes slots 14 to 18. OpenEntry sits in slot 16 here but in 17 for a store and 14 for the
// address book, so a pointer cast to the wrong one of these interfaces calls a different method
// without any error at compile time.
class IMAPIContainer : public IMAPIProp {
 public:
  // Lists the items directly in the container; child containers are listed by GetHierarchyTable
  // instead. The caller owns the returned table and must release it.
  virtual HRESULT GetContentsTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG, LPMAPITABLE*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IMAPIContainer() = default;
};

// Continues after the container's block, so CreateMessage is slot 19.
class IMAPIFolder : public IMAPIContainer {
 public:
  // The new message is not kept in the folder until its SaveChanges succeeds; releasing it before
  // then discards it.
  virtual HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) = 0;
  virtual HRESULT CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CreateFolder(ULONG, LPSTR, LPSTR, LPCIID, ULONG, LPMAPIFOLDER*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPSTR, ULONG_PTR, LPMAPIPROGRESS,
                             ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SaveContentsSort(LPSSortOrderSet, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IMAPIFolder() = default;
};

// The order of saving matters: an attachment's own SaveChanges must come before the message's, or
// the attachment is not part of what is saved. Recipients and properties are set before
// SubmitMessage.
class IMessage : public IMAPIProp {
 public:
  virtual HRESULT GetAttachmentTable(ULONG, LPMAPITABLE*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT OpenAttach(ULONG, LPCIID, ULONG, LPATTACH*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachmentNumber, LPATTACH* attachment) = 0;
  virtual HRESULT DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetRecipientTable(ULONG flags, LPMAPITABLE* table) = 0;
  // The flags choose between adding, changing and removing the listed recipients; with flags 0 the
  // list replaces the whole recipient table, so a second call of that kind drops what the first
  // one set.
  virtual HRESULT ModifyRecipients(ULONG flags, LPADRLIST list) = 0;
  // Success means that the message was accepted for sending, not that it was delivered. After it,
  // the caller should only release the message.
  virtual HRESULT SubmitMessage(ULONG flags) = 0;
  virtual HRESULT SetReadFlag(ULONG) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IMessage() = default;
};

// Adds no slots of its own. Name and method are set as PR_ATTACH_* properties, and content goes
// through PR_ATTACH_DATA_BIN, which OpenProperty can open as a stream when it is too large for one
// SetProps.
class IAttach : public IMAPIProp {
 protected:
  ~IAttach() = default;
};

// Adds no slots either; the separate type keeps a mail user from being passed where an attachment
// or a message is expected.
class IMailUser : public IMAPIProp {
 protected:
  ~IMailUser() = default;
};

// ISequentialStream's two slots, then IStream's own.
class IStream : public IUnknown {
 public:
  // Read is slot 3 and Write slot 4, so Seek begins at 5. A stream that only receives data can
  // leave this default in place and supply just Write and Commit besides the IUnknown methods.
  virtual HRESULT Read(void*, ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;
  virtual HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetSize(ULARGE_INTEGER) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Stat(STATSTG*, DWORD) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Clone(IStream**) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IStream() = default;
};

// ResolveName takes the list itself and updates its entries in place, while Address takes a
// pointer to the list because it may hand back a different block. After Address a caller must go
// on with *list and forget any copy of the old pointer.
class IAddrBook : public IMAPIProp {
 public:
  // Slot 14, unlike the store's OpenEntry. The object may be a mail user, a distribution list or a
  // container, so *objectType has to be checked before the cast.
  virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objectType,
                            LPUNKNOWN* object) = 0;
  virtual HRESULT CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG_PTR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT Unadvise(ULONG_PTR) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CreateOneOff(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*,
                           LPENTRYID*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT ResolveName(ULONG_PTR uiParam, ULONG flags, LPSTR newEntryTitle, LPADRLIST list) = 0;
  // The dialog replaces *list with the user's choice.
  virtual HRESULT Address(ULONG_PTR* uiParam, LPADRPARM parameters, LPADRLIST* list) = 0;
  virtual HRESULT Details(ULONG_PTR*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPSTR,
                          ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT QueryDefaultRecipOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetPAB(ULONG*, LPENTRYID*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetPAB(ULONG, LPENTRYID) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetDefaultDir(ULONG*, LPENTRYID*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetDefaultDir(ULONG, LPENTRYID) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetSearchPath(ULONG, LPSRowSet*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetSearchPath(ULONG, LPSRowSet) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT PrepareRecips(ULONG, LPSPropTagArray, LPADRLIST) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IAddrBook() = default;
};

// Comes from MAPIAdminProfiles and needs no session, so profiles can be listed before a logon. Its
// own slots start at 3, since it derives straight from IUnknown.
class IProfAdmin : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT GetProfileTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT CreateProfile(LPSTR, LPSTR, ULONG_PTR, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT DeleteProfile(LPSTR, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT ChangeProfilePassword(LPSTR, LPSTR, LPSTR, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CopyProfile(LPSTR, LPSTR, LPSTR, ULONG_PTR, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT RenameProfile(LPSTR, LPSTR, LPSTR, ULONG_PTR, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT SetDefaultProfile(LPSTR, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT AdminServices(LPSTR, LPSTR, ULONG_PTR, ULONG, LPSERVICEADMIN*) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IProfAdmin() = default;
};

// Address book containers and distribution lists share one shape.
class IABContainer : public IMAPIContainer {
 public:
  virtual HRESULT CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CopyEntries(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT DeleteEntries(LPENTRYLIST, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IABContainer() = default;
};

// Repeats the four methods of IABContainer, in slots 19 to 22, instead of deriving from it. The
// two stay unrelated types, so a change to the slots of one has to be made in the other by hand.
class IDistList : public IMAPIContainer {
 public:
  virtual HRESULT CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP*) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT CopyEntries(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT DeleteEntries(LPENTRYLIST, ULONG) POSTERN_MAPI_UNSUPPORTED
  virtual HRESULT ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) POSTERN_MAPI_UNSUPPORTED

 protected:
  ~IDistList() = default;
};

#undef POSTERN_MAPI_UNSUPPORTED
