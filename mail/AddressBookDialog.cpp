#include "mail/AddressBookDialog.h"

#include <cstdlib>
#include <vector>

#include "mail/RecipientResolution.h"
#include "mail/RequestValues.h"
#include "mail/ScopedMapi.h"
#include "mapi/Flags.h"

namespace {

// The dialog's title when the request gives none.
char kDefaultCaption[] = "Address Book";

// One recipient kind of the request: its key, its well, the request's text
// (cut in place by resolution) and the text that replaced it, if any.
struct RecipientKind {
  const char* key;
  ULONG well;
  std::vector<char> copy;
  char* replacement = nullptr;  // malloc'ed by RecipientListToText

  ~RecipientKind() { std::free(replacement); }
  bool present() const { return !copy.empty(); }
  RecipientSlot slot() { return present() ? RecipientSlot(copy.data()) : std::nullopt; }
  char** out() { return present() ? &replacement : nullptr; }
  const char* text() const { return replacement != nullptr ? replacement : copy.data(); }
};

// Texts of the resolved (or chosen) list into the kinds that were asked for.
void takeTexts(CMapiRequestContext& context, LPADRBOOK addressBook, LPADRLIST list, RecipientKind (&kinds)[3]) {
  RecipientListToText(context, addressBook, list, kinds[0].out(), kinds[1].out(), kinds[2].out());
}

void resolveAndChoose(CMapiRequestContext& context, LPADRBOOK addressBook, ULONG_PTR window, bool showDialog,
                      const std::vector<char>& caption, RecipientKind (&kinds)[3]) {
  LPADRLIST list =
      ResolveRecipientLists(kinds[0].slot(), kinds[1].slot(), kinds[2].slot(), context, addressBook, window, true);
  if (list == nullptr) return;
  // Frees whichever list is held at the end, the dialog's when it replaced it.
  struct ListOwner {
    LPADRLIST& list;
    WabOrMapiAllocator* allocator;
    ~ListOwner() { FreeRecipientList(list, allocator); }
  } owner{list, context.allocator};
  if (!showDialog) {
    takeTexts(context, addressBook, list, kinds);
  } else {
    ULONG wells[3] = {};
    ULONG wellCount = 0;
    for (const RecipientKind& kind : kinds) {
      if (kind.present()) wells[wellCount++] = kind.well;
    }
    ADRPARM parameters{};
    parameters.ulFlags = DIALOG_MODAL | AB_RESOLVE;
    parameters.lpszCaption = caption.empty() ? kDefaultCaption : const_cast<char*>(caption.data());
    parameters.cDestFields = wellCount;
    parameters.nDestFieldFocus = 0;
    parameters.lpulDestComps = wells;
    ULONG_PTR dialogWindow = window;
    context.status = addressBook->Address(&dialogWindow, &parameters, &list);
    if (context.status >= 0) takeTexts(context, addressBook, list, kinds);
  }
}

}  // namespace

void handleOutlookGetAddrs(CMapiRequestContext& context, QueryParams& output) {
  QueryParams result;
  // Window handles are 32-bit; a negative "parent" is the handle of its bits.
  const ULONG_PTR window = static_cast<ULONG>(ReadRequestSigned(context.request, "parent"));
  const std::vector<char> caption = RequestUtf8Copy(context.request, "caption");
  RecipientKind kinds[3] = {{"to", MAPI_TO, RequestUtf8Copy(context.request, "to")},
                            {"cc", MAPI_CC, RequestUtf8Copy(context.request, "cc")},
                            {"bcc", MAPI_BCC, RequestUtf8Copy(context.request, "bcc")}};
  const bool showDialog = ReadRequestSigned(context.request, "ShowAddressBook") != 0;

  bool answer = false;
  if (context.session != nullptr) {
    ScopedInterface<IAddrBook> addressBook;
    context.status =
        context.session->OpenAddressBook(0, nullptr, context.silent != 0 ? AB_NO_DIALOG : 0, addressBook.out());
    if (context.status >= 0 && addressBook) {
      answer = true;
      resolveAndChoose(context, addressBook.get(), window, showDialog, caption, kinds);
    }
  }

  for (const RecipientKind& kind : kinds) {
    if (answer && kind.present()) result[CEncodedString(kind.key)] = CEncodedString(kind.text());
  }
  for (const auto& entry : result) output[entry.first] = entry.second;
}
