// The "SendMail" request: a new message in the outbox of the user's default
// store, with the request's recipients, subject, body and attachments, then
// either submitted at once ("silent") or shown in the compose form.
#pragma once

#include "ipc/QueryString.h"
#include "mail/MapiRequestContext.h"
#include "mapi/Interfaces.h"

// Writes "result": "1" when the message was composed and, unless silent, its
// form could be prepared; "0" otherwise. Every MAPI result that matters goes into
// context.status. MAPI and file failures never throw.
void handleSendMail(CMapiRequestContext& context, QueryParams& output);

// Resolves the request's "to", "cc" and "bcc" (all three slots given, an absent
// key as a slot without text) and adds the resolved list to the message
// (ModifyRecipients, stored). True when resolution gave a list, whatever
// ModifyRecipients answered.
bool addRecipients(CMapiRequestContext& context, LPADRBOOK addressBook, LPMESSAGE message, bool showDialog,
                   const QueryParams& request);
