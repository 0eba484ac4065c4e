/*
 * Converts property values between scripted JSON and SPropValue structures, and tests scripted
 * rows against restrictions. buildPropArray chooses the entries to answer with, and fillValue
 * writes each one into a single block to which strings and binary data are chained. propValueJson
 * goes the other way, for the log and for values that SetProps keeps. rowMatches and
 * restrictionJson both walk a restriction tree by recursion, one to evaluate it and one to
 * describe it. In the conversions, the type part of the tag selects the union member.
 */
#include "PropValues.h"

#include <cstring>
#include <string>

#include "Blocks.h"
#include "Script.h"
#include "mapi/Codes.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "text/Utf.h"

namespace testmapi {
namespace {

// Writes the high four bits first, so the byte 0xAB becomes "ab" and the text has twice as many
// characters as there are bytes.
std::string toHex(const BYTE* bytes, ULONG count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (ULONG i = 0; i < count; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Fills `out` from a scripted value; buffers are chained to `parent`.
void fillValue(SPropValue& out, ULONG tag, const Json& value, void* parent) {
  out.ulPropTag = tag;
  switch (PROP_TYPE(tag)) {
    case PT_STRING8:
      // {"hex": "..."} carries bytes that are not UTF-8, such as ANSI text.
      if (value.is_object() && value.contains("hex") && value["hex"].is_string()) {
        std::string hex = value["hex"].get<std::string>();
        std::string bytes;
        // Takes two digits per byte and ignores an odd last digit: "414" gives the single byte
        // 0x41.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
          bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        out.Value.lpszA = copyString(bytes.c_str(), parent);
      } else {
        out.Value.lpszA = value.is_string() ? copyString(value.get<std::string>().c_str(), parent) : nullptr;
      }
      break;
    case PT_UNICODE: {
      // Set first, so that a value that is not text or a failed allocation leaves a null pointer.
      out.Value.lpszW = nullptr;
      if (!value.is_string()) break;
      std::u16string wide = postern::text::Utf8ToUtf16Replacing(value.get<std::string>());
      void* copy = nullptr;
      // The extra unit is the terminating zero: "ab" needs (2 + 1) * 2 = 6 bytes.
      if (allocateMore(static_cast<ULONG>((wide.size() + 1) * sizeof(char16_t)), parent, &copy) == S_OK) {
        std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
        out.Value.lpszW = static_cast<char16_t*>(copy);
      }
      break;
    }
    case PT_BINARY: {
      std::string hex = value.is_string() ? value.get<std::string>() : std::string();
      // Two digits make one byte, so "0a1f" gives a size of 2.
      out.Value.bin.cb = static_cast<ULONG>(hex.size() / 2);
      out.Value.bin.lpb = nullptr;
      void* copy = nullptr;
      if (allocateMore(out.Value.bin.cb, parent, &copy) == S_OK) {
        for (ULONG i = 0; i < out.Value.bin.cb; ++i) {
          static_cast<BYTE*>(copy)[i] = static_cast<BYTE>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
        }
        out.Value.bin.lpb = static_cast<BYTE*>(copy);
      }
      break;
    }
    case PT_BOOLEAN:
      out.Value.b = jsonNumber(value) != 0 ? 1 : 0;
      break;
    case PT_I2:
      out.Value.i = static_cast<short>(jsonNumber(value));
      break;
    case PT_I8:
      out.Value.li.QuadPart = jsonNumber(value);
      break;
    case PT_ERROR:
      out.Value.err = static_cast<SCODE>(jsonNumber(value));
      break;
    // Other types are stored as a 32-bit number.
    default:
      out.Value.l = static_cast<LONG>(jsonNumber(value));
      break;
  }
}

// An entry without a tag counts as PR_NULL, so callers need no separate check for it.
ULONG tagOf(const Json& entry) {
  auto tag = entry.find("tag");
  return tag == entry.end() ? PR_NULL : static_cast<ULONG>(jsonNumber(*tag));
}

}  // namespace

// Compares the whole tag, type included, and the first match decides. A matching entry that has no
// "value" gives null, just like an absent one. The result points into the row, so it is valid only
// while the row is left unchanged.
const Json* findValue(const Row& row, ULONG tag) {
  if (!row.is_array()) return nullptr;
  for (const Json& entry : row) {
    if (entry.is_object() && tagOf(entry) == tag) {
      auto value = entry.find("value");
      return value == entry.end() ? nullptr : &*value;
    }
  }
  return nullptr;
}

SCODE buildPropArray(const Row& row, const std::vector<ULONG>* columns, ULONG* count, LPSPropValue* values) {
  std::vector<std::pair<ULONG, const Json*>> chosen;
  // Stands for an entry that exists but has no "value". A null pointer in chosen means that the
  // entry itself is missing, and the two are answered differently below. It is static because
  // chosen keeps its address.
  static const Json kNull;
  if (columns != nullptr) {
    for (ULONG tag : *columns) {
      bool found = false;
      for (const Json& entry : row) {
        // Only the id is compared, and the answer carries the tag the row holds. Asking for
        // PT_UNICODE where the row has PT_STRING8 therefore returns the PT_STRING8 value, without
        // conversion.
        if (entry.is_object() && PROP_ID(tagOf(entry)) == PROP_ID(tag)) {
          auto value = entry.find("value");
          chosen.emplace_back(tagOf(entry), value == entry.end() ? &kNull : &*value);
          found = true;
          break;
        }
      }
      // Keeps the id and swaps the type for PT_ERROR, so the caller can still tell which column
      // was missing.
      if (!found) chosen.emplace_back(CHANGE_PROP_TYPE(tag, PT_ERROR), nullptr);
    }
  } else if (row.is_array()) {
    for (const Json& entry : row) {
      if (!entry.is_object()) continue;
      auto value = entry.find("value");
      chosen.emplace_back(tagOf(entry), value == entry.end() ? &kNull : &*value);
    }
  }
  void* block = nullptr;
  ULONG n = static_cast<ULONG>(chosen.size());
  // An empty selection still allocates room for one value, so the caller gets a real block along
  // with a count of 0.
  SCODE result = allocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (n == 0 ? 1 : n)), &block);
  // Returns before count and values are written, which is why getPropsFromBag clears them
  // beforehand.
  if (result != S_OK) return result;
  auto* props = static_cast<LPSPropValue>(block);
  for (ULONG i = 0; i < n; ++i) {
    if (chosen[i].second == nullptr) {
      props[i].ulPropTag = chosen[i].first;
      props[i].Value.err = MAPI_E_NOT_FOUND;
    } else {
      fillValue(props[i], chosen[i].first, *chosen[i].second, block);
    }
  }
  *count = n;
  *values = props;
  return S_OK;
}

// The result must stay in a form that fillValue can read, because SetProps stores it in the bag
// and GetProps later converts it back.
Json propValueJson(const SPropValue& value) {
  Json out;
  out["tag"] = hex32(value.ulPropTag);
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_STRING8:
      out["value"] = value.Value.lpszA ? Json(std::string(value.Value.lpszA)) : Json();
      break;
    case PT_UNICODE:
      out["value"] = value.Value.lpszW ? Json(postern::text::Utf16ToUtf8Replacing(value.Value.lpszW)) : Json();
      break;
    case PT_BINARY:
      // Null data becomes an empty string rather than JSON null, so a binary value is text in
      // every case; entryIdHex relies on that when it takes the value as a string.
      out["value"] = value.Value.bin.lpb ? toHex(value.Value.bin.lpb, value.Value.bin.cb) : std::string();
      break;
    case PT_BOOLEAN:
      out["value"] = value.Value.b != 0;
      break;
    case PT_I2:
      out["value"] = value.Value.i;
      break;
    case PT_I8:
      out["value"] = value.Value.li.QuadPart;
      break;
    case PT_ERROR:
      out["value"] = value.Value.err;
      break;
    default:
      out["value"] = value.Value.l;
      break;
  }
  return out;
}

Json restrictionJson(const SRestriction* restriction) {
  if (restriction == nullptr) return Json();
  Json out;
  out["rt"] = restriction->rt;
  switch (restriction->rt) {
    case RES_PROPERTY:
      out["relop"] = restriction->res.resProperty.relop;
      out["tag"] = hex32(restriction->res.resProperty.ulPropTag);
      if (restriction->res.resProperty.lpProp) out["prop"] = propValueJson(*restriction->res.resProperty.lpProp);
      break;
    case RES_EXIST:
      out["tag"] = hex32(restriction->res.resExist.ulPropTag);
      break;
    case RES_AND:
    // Both kinds are read through resAnd, which relies on MAPI giving its and- and or-restrictions
    // the same layout.
    case RES_OR: {
      Json parts = Json::array();
      for (ULONG i = 0; i < restriction->res.resAnd.cRes; ++i) {
        parts.push_back(restrictionJson(&restriction->res.resAnd.lpRes[i]));
      }
      out["parts"] = parts;
      break;
    }
    case RES_NOT:
      out["part"] = restrictionJson(restriction->res.resNot.lpRes);
      break;
    // Other kinds are logged with their "rt" number alone.
    default:
      break;
  }
  return out;
}

// A null restriction lets every row pass. Kinds not handled here match no row, so a RES_NOT around
// one of them matches every row.
bool rowMatches(const Row& row, const SRestriction* restriction) {
  if (restriction == nullptr) return true;
  switch (restriction->rt) {
    case RES_AND:
    case RES_OR: {
      // RES_AND stops at the first part that fails, while RES_OR visits all its parts. With no
      // parts at all, RES_AND is true and RES_OR is false.
      bool any = false;
      for (ULONG i = 0; i < restriction->res.resAnd.cRes; ++i) {
        bool match = rowMatches(row, &restriction->res.resAnd.lpRes[i]);
        if (restriction->rt == RES_AND && !match) return false;
        any = any || match;
      }
      return restriction->rt == RES_AND ? true : any;
    }
    case RES_NOT:
      return !rowMatches(row, restriction->res.resNot.lpRes);
    case RES_EXIST:
      return findValue(row, restriction->res.resExist.ulPropTag) != nullptr;
    case RES_PROPERTY: {
      const SPropertyRestriction& property = restriction->res.resProperty;
      const Json* value = findValue(row, property.ulPropTag);
      // A row without the property fails every comparison, RELOP_NE included.
      if (value == nullptr || property.lpProp == nullptr) return false;
      int order = 0;
      if (PROP_TYPE(property.ulPropTag) == PT_STRING8) {
        if (!value->is_string() || property.lpProp->Value.lpszA == nullptr) return false;
        // The order is by character code and case-sensitive, so "B" sorts before "a".
        order = value->get<std::string>().compare(property.lpProp->Value.lpszA);
      } else {
        int64_t left = jsonNumber(*value);
        int64_t right = PROP_TYPE(property.ulPropTag) == PT_BOOLEAN ? (property.lpProp->Value.b != 0 ? 1 : 0)
                                                                    : property.lpProp->Value.l;
        // Both sides are reduced to 0 or 1, so a scripted 5 equals a true flag.
        if (PROP_TYPE(property.ulPropTag) == PT_BOOLEAN) left = left != 0 ? 1 : 0;
        // Reduced to a sign that the operators below test against 0: a row value of 3 against 5
        // gives -1, which passes RELOP_LT, RELOP_LE and RELOP_NE.
        order = left < right ? -1 : left > right ? 1 : 0;
      }
      switch (property.relop) {
        case RELOP_LT:
          return order < 0;
        case RELOP_LE:
          return order <= 0;
        case RELOP_GT:
          return order > 0;
        case RELOP_GE:
          return order >= 0;
        case RELOP_EQ:
          return order == 0;
        case RELOP_NE:
          return order != 0;
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace testmapi
