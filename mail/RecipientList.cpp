#include "mail/RecipientList.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/VDSafeAPIs.h"
#include "mail/MapiAllocator.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "platform/crt.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

constexpr char16_t kLiteMarker[] = u"\\Lite\\";
constexpr char16_t kLiteProductKey[] = u"Software\\Korvex\\Pellux Lite";
constexpr char16_t kFullProductKey[] = u"Software\\Korvex\\Korvex Pellux";
constexpr char16_t kSendmailKey[] = u"\\11.0\\Sendmail\\";

constexpr char kSeparatorsWithComma[] = ",;\n";
constexpr char kSeparatorsWithoutComma[] = ";\n";

// Recipients of this many characters or more are reported, and still used whole.
constexpr size_t kRecipientLengthBound = 260;

bool IsLiteInstallation() {
  char16_t modulePath[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
  // A path that filled the buffer may have lost the marker: the full product it is.
  if (length == 0 || length >= MAX_PATH) return false;
  return std::u16string_view(modulePath, length).find(kLiteMarker) != std::u16string_view::npos;
}

// The tokenizer validates its arguments; the report stands as its handler.
char* NextRecipient(char* text, const char* separators, char** position) {
  _set_invalid_parameter_handler(VDReportInvalidParameter);
  return strtok_s(text, separators, position);
}

// Where the quoted string that opens at `open` ends (its closing quote), or
// null when it never closes: a backslash takes the next character as it is.
const char* ClosingQuote(const char* open) {
  for (const char* c = open + 1; *c != '\0'; ++c) {
    if (*c == '\\' && c[1] != '\0') {
      ++c;
    } else if (*c == '"') {
      return c;
    }
  }
  return nullptr;
}

// The next recipient of a text that holds a double quote or an angle bracket:
// as the tokenizer cuts, except that a separator inside a closed quoted string
// ("Doe, Jane") or between '<' and the next '>' does not end the recipient.
// A quote or '<' that never closes is a character like any other, so a stray
// one does not join the rest of the text into one recipient.
char* NextQuotedRecipient(char* text, const char* separators, char** position) {
  char* start = text != nullptr ? text : *position;
  while (*start != '\0' && std::strchr(separators, *start) != nullptr) ++start;
  if (*start == '\0') {
    *position = start;
    return nullptr;
  }
  char* c = start;
  for (; *c != '\0' && std::strchr(separators, *c) == nullptr; ++c) {
    const char* closing = *c == '"' ? ClosingQuote(c) : *c == '<' ? std::strchr(c, '>') : nullptr;
    if (closing != nullptr) c = const_cast<char*>(closing);
  }
  if (*c != '\0') *c++ = '\0';
  *position = c;
  return start;
}

struct Slot {
  const RecipientSlot& text;
  ULONG recipientType;
};

}  // namespace

bool ReadSendmailBoolSetting(const char16_t* valueName, bool defaultValue) {
  std::u16string keyPath = IsLiteInstallation() ? kLiteProductKey : kFullProductKey;
  keyPath += kSendmailKey;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return defaultValue;
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  const LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD) return defaultValue;
  return value != 0;
}

LPADRLIST BuildRecipientList(RecipientSlot to, RecipientSlot cc, RecipientSlot bcc, CMapiRequestContext& context) {
  const char* separators =
      ReadSendmailBoolSetting(kRemoveCommaDelimiterValue, false) ? kSeparatorsWithoutComma : kSeparatorsWithComma;
  const Slot slots[] = {{to, MAPI_TO}, {cc, MAPI_CC}, {bcc, MAPI_BCC}};

  // An upper bound: each text gives at most one recipient more than it has separators.
  uint64_t bound = 0;
  for (const Slot& slot : slots) {
    if (!slot.text.has_value() || *slot.text == nullptr) continue;
    bound += 1;
    for (const char* c = *slot.text; *c != '\0'; ++c) {
      if (std::strchr(separators, *c) != nullptr) ++bound;
    }
  }
  if (!to.has_value() && !cc.has_value() && !bcc.has_value()) return nullptr;

  // A count whose list would not fit a 32-bit size is refused as MAPI refuses
  // an allocation it cannot make, rather than allocated short.
  if (offsetof(ADRLIST, aEntries) + bound * sizeof(ADRENTRY) > 0xFFFFFFFFu) {
    context.status = MAPI_E_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  const ULONG entryCount = static_cast<ULONG>(bound);
  LPVOID block = nullptr;
  context.status = context.allocator != nullptr
                       ? context.allocator->allocateBuffer(static_cast<ULONG>(ADRLISTSize(entryCount)), &block)
                       : MAPI_E_CALL_FAILED;
  if (context.status < 0 || block == nullptr) return nullptr;
  std::memset(block, 0, ADRLISTSize(entryCount));
  auto* list = static_cast<LPADRLIST>(block);
  list->cEntries = entryCount;

  ULONG next = 0;
  for (const Slot& slot : slots) {
    if (!slot.text.has_value() || *slot.text == nullptr) continue;
    // The position lives in this call, so builds on other threads do not disturb it.
    char* position = nullptr;
    // Only a text with quoting can hold a separator that does not separate;
    // every other text is cut by the tokenizer alone.
    auto split = std::strpbrk(*slot.text, "\"<") != nullptr ? NextQuotedRecipient : NextRecipient;
    for (char* recipient = split(*slot.text, separators, &position); recipient != nullptr && next < entryCount;
         recipient = split(nullptr, separators, &position)) {
      VDstrnlen_safe(recipient, kRecipientLengthBound);
      ADRENTRY& entry = list->aEntries[next++];
      entry.ulReserved1 = 0;
      entry.cValues = 2;
      LPVOID values = nullptr;
      context.status = context.allocator->allocateBuffer(sizeof(SPropValue) * 2, &values);
      if (context.status < 0 || values == nullptr) {
        entry.cValues = 0;
      } else {
        std::memset(values, 0, sizeof(SPropValue) * 2);
        entry.rgPropVals = static_cast<LPSPropValue>(values);
        entry.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
        entry.rgPropVals[0].Value.lpszA = recipient;
        entry.rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
        entry.rgPropVals[1].Value.l = static_cast<LONG>(slot.recipientType);
      }
    }
  }
  return list;
}
