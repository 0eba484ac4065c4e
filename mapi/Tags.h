// Property types and tags: a tag is the property's 16-bit identifier in the
// high word and its type in the low word.
#pragma once

#include "platform/types.h"

// Builds, splits and retypes property tags at compile time and names the types and properties in
// use. The type half decides which member of PV holds the value, so code normally switches on
// PROP_TYPE and compares PROP_ID when the type may have changed. The _A and _W names of one
// property differ only in that half.
constexpr ULONG PROP_TYPE_MASK = 0x0000FFFFu;
constexpr ULONG PROP_TYPE(ULONG tag) { return tag & PROP_TYPE_MASK; }
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
// Neither argument is masked: a type above 0xFFFF would spill into the identifier.
// PROP_TAG(PT_STRING8, 0x0037) gives 0x0037001E, PR_SUBJECT_A.
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
// Keeps the identifier: PR_SUBJECT_A with PT_UNICODE becomes 0x0037001F, PR_SUBJECT_W.
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }

constexpr ULONG PT_UNSPECIFIED = 0x0000;
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_I2 = 0x0002;
constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_R4 = 0x0004;
constexpr ULONG PT_DOUBLE = 0x0005;
constexpr ULONG PT_CURRENCY = 0x0006;
constexpr ULONG PT_APPTIME = 0x0007;
// Marks a value that could not be returned; a failed PR_ENTRYID arrives as 0x0FFF000A, so
// comparing the whole tag misses it.
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_UNICODE = 0x001F;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_CLSID = 0x0048;
constexpr ULONG PT_BINARY = 0x0102;
// Combined with a base type: 0x1000 | PT_STRING8 is 0x101E, whose values sit in PV's MVszA.
constexpr ULONG MV_FLAG = 0x1000;

constexpr ULONG PR_NULL = 0x00000001;

// Messages and recipients.
constexpr ULONG PR_MESSAGE_CLASS_A = 0x001A001E;
constexpr ULONG PR_SUBJECT_A = 0x0037001E;
constexpr ULONG PR_SUBJECT_W = 0x0037001F;
constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
constexpr ULONG PR_SENTMAIL_ENTRYID = 0x0E0A0102;
constexpr ULONG PR_ATTACH_NUM = 0x0E210003;
constexpr ULONG PR_INSTANCE_KEY = 0x0FF60102;
constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
constexpr ULONG PR_ENTRYID = 0x0FFF0102;
constexpr ULONG PR_BODY_A = 0x1000001E;
constexpr ULONG PR_BODY_W = 0x1000001F;
constexpr ULONG PR_ROWID = 0x30000003;
constexpr ULONG PR_DISPLAY_NAME_A = 0x3001001E;
constexpr ULONG PR_DISPLAY_NAME_W = 0x3001001F;
constexpr ULONG PR_ADDRTYPE_A = 0x3002001E;
constexpr ULONG PR_EMAIL_ADDRESS_A = 0x3003001E;
constexpr ULONG PR_SMTP_ADDRESS_A = 0x39FE001E;
constexpr ULONG PR_DISPLAY_TYPE = 0x39000003;

// Attachments.
constexpr ULONG PR_ATTACH_DATA_BIN = 0x37010102;
constexpr ULONG PR_ATTACH_FILENAME_A = 0x3704001E;
constexpr ULONG PR_ATTACH_FILENAME_W = 0x3704001F;
constexpr ULONG PR_ATTACH_METHOD = 0x37050003;

// Stores and profiles.
constexpr ULONG PR_DEFAULT_STORE = 0x3400000B;
constexpr ULONG PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
constexpr ULONG PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102;
constexpr ULONG PR_IPM_SENTMAIL_ENTRYID = 0x35E40102;
constexpr ULONG PR_DEFAULT_PROFILE = 0x3D04000B;
constexpr ULONG PR_MAX_SUBMIT_MESSAGE_SIZE = 0x666D0003;
