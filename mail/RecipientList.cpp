#include "mail/RecipientList.h"

bool ReadSendmailBoolSetting(const char16_t*, bool defaultValue) { return defaultValue; }

LPADRLIST BuildRecipientList(RecipientSlot, RecipientSlot, RecipientSlot, CMapiRequestContext&) { return nullptr; }
