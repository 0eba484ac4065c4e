/*
 * Holds the property reading and writing shared by the PropObject classes, working on a bag of
 * JSON values and the log entry that the caller has begun. Reading selects values through
 * buildPropArray and logs what was answered. Writing converts the caller's values to JSON once,
 * then uses that form both for the log and for the bag. Both clear their out parameters before the
 * result is decided and log the entry as their last step.
 */
#include "PropObject.h"

#include "Blocks.h"
#include "Script.h"
#include "mapi/Codes.h"
#include "mapi/Tags.h"

namespace testmapi {
namespace {

// The problem the script's "propProblems" names for a tag, or 0.
SCODE scriptedProblem(ULONG tag) {
  // Object keys are text, so each is wrapped in Json for jsonNumber to read. The whole tag has to
  // match, type included, and a scripted code of 0 counts as no problem.
  Json problems = scriptValue("propProblems");
  if (!problems.is_object()) return 0;
  for (const auto& [key, scode] : problems.items()) {
    if (static_cast<ULONG>(jsonNumber(Json(key))) == tag) return static_cast<SCODE>(jsonNumber(scode));
  }
  return 0;
}

// Matches on the property id alone, so a PT_UNICODE value replaces a PT_STRING8 value of the same
// id in its place instead of adding a second one.
void keepValue(Row& bag, Json value) {
  ULONG id = PROP_ID(static_cast<ULONG>(jsonNumber(value["tag"])));
  for (Json& held : bag) {
    if (PROP_ID(static_cast<ULONG>(jsonNumber(held["tag"]))) == id) {
      held = std::move(value);
      return;
    }
  }
  bag.push_back(std::move(value));
}

}  // namespace

// The entry must already carry its "call" text, since that is the key for the lookup.
HRESULT scriptedResultOf(const Json& entry, HRESULT fallback) {
  return scriptedResult(entry["call"].get<std::string>(), fallback);
}

HRESULT getPropsFromBag(const Row& bag, Json& entry, LPSPropTagArray tags, ULONG* count, LPSPropValue* values) {
  Json asked = Json::array();
  std::vector<ULONG> columns;
  if (tags != nullptr) {
    for (ULONG i = 0; i < tags->cValues; ++i) {
      asked.push_back(hex32(tags->aulPropTag[i]));
      columns.push_back(tags->aulPropTag[i]);
    }
  }
  // Null tags ask for the whole bag and are logged as null, unlike an empty tag list, logged as
  // [].
  entry["tags"] = tags != nullptr ? asked : Json();
  if (count) *count = 0;
  if (values) *values = nullptr;
  HRESULT result = scriptedResultOf(entry, count && values ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    SCODE built = buildPropArray(bag, tags != nullptr ? &columns : nullptr, count, values);
    // A failure to build the array replaces even a scripted success.
    if (built != S_OK) {
      result = built;
    } else {
      Json answered = Json::array();
      bool missing = false;
      for (ULONG i = 0; i < *count; ++i) {
        answered.push_back(propValueJson((*values)[i]));
        // The check looks at the type alone, so a PT_ERROR value stored in the bag raises the
        // warning just as a missing tag does.
        missing = missing || PROP_TYPE((*values)[i].ulPropTag) == PT_ERROR;
      }
      entry["values"] = answered;
      // A scripted result stands; otherwise a missing tag is MAPI's warning.
      if (result == S_OK && missing) result = MAPI_W_ERRORS_RETURNED;
    }
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT setPropsIntoBag(Row& bag, Json& entry, ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  Json given = Json::array();
  for (ULONG i = 0; values != nullptr && i < count; ++i) given.push_back(propValueJson(values[i]));
  entry["values"] = given;
  entry["problemsAsked"] = problems != nullptr;
  if (problems) *problems = nullptr;
  // Null values are accepted when count is 0, as there is nothing to read.
  HRESULT result = scriptedResultOf(entry, values || count == 0 ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < count; ++i) {
      // A problem concerns one value only: that value stays out of the bag, the others are kept,
      // and the call's result does not change. The index i fits both arrays because given has one
      // element per value.
      SCODE problem = scriptedProblem(values[i].ulPropTag);
      if (problem != 0) {
        found.push_back({i, values[i].ulPropTag, problem});
      } else {
        keepValue(bag, given[i]);
      }
    }
    Json reported = Json::array();
    for (const SPropProblem& problem : found)
      reported.push_back({{"index", problem.ulIndex}, {"tag", hex32(problem.ulPropTag)}, {"scode", problem.scode}});
    entry["problems"] = reported;
    // The caller's pointer stays null when no problem was found, so a non-null array holds at
    // least one.
    if (problems != nullptr && !found.empty()) {
      void* block = nullptr;
      ULONG size = static_cast<ULONG>(SPropProblemArraySize(static_cast<ULONG>(found.size())));
      if (allocateBuffer(size, &block) == S_OK) {
        auto* array = static_cast<LPSPropProblemArray>(block);
        array->cProblem = static_cast<ULONG>(found.size());
        for (size_t i = 0; i < found.size(); ++i) array->aProblem[i] = found[i];
        *problems = array;
      }
    }
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
