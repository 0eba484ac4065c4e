/*
 * Loads the test's JSON script into one process-wide value and answers lookups from it. Reloading
 * swaps the value and clears the per-call counters under one lock, so a new script starts its
 * result lists from the first element. Lookups return copies made under the lock, which stay valid
 * after a later reload.
 */
#include "Script.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace testmapi {
namespace {

// Guards the script and the counters; the two accessors below do not lock, so their callers must
// hold it.
std::mutex scriptMutex;
Json& current() {
  static Json value = Json::object();
  return value;
}
std::map<std::string, size_t>& callCounts() {
  static std::map<std::string, size_t> counts;
  return counts;
}

}  // namespace

int64_t jsonNumber(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  if (value.is_number()) return value.get<int64_t>();
  // Base 0 honours the 0x prefix: "0x80040102" gives 2147746050, which turns negative, a failure,
  // once cast to HRESULT.
  if (value.is_string()) return static_cast<int64_t>(std::strtoull(value.get<std::string>().c_str(), nullptr, 0));
  return 0;
}

void reloadScript() {
  Json loaded = Json::object();
  if (const char* path = std::getenv("POSTERN_TEST_MAPI_SCRIPT")) {
    std::ifstream in(path);
    if (in) {
      // With exceptions off, malformed text yields a discarded value, tested next.
      loaded = Json::parse(in, nullptr, false);
      if (loaded.is_discarded() || !loaded.is_object()) {
        Json entry = callRecord("script");
        entry["error"] = std::string("cannot parse ") + path;
        logCall(entry);
        loaded = Json::object();
      }
    }
  }
  std::lock_guard<std::mutex> lock(scriptMutex);
  current() = std::move(loaded);
  callCounts().clear();
}

Json script() {
  std::lock_guard<std::mutex> lock(scriptMutex);
  return current();
}

Json scriptValue(const std::string& key) {
  std::lock_guard<std::mutex> lock(scriptMutex);
  auto found = current().find(key);
  return found == current().end() ? Json() : *found;
}

HRESULT scriptedResult(const std::string& call, HRESULT fallback) {
  std::lock_guard<std::mutex> lock(scriptMutex);
  auto results = current().find("results");
  if (results == current().end() || !results->is_object()) return fallback;
  auto found = results->find(call);
  if (found == results->end()) return fallback;
  // Counts calls that have an entry: for [a, b], indexes 0, 1, 2 give a, b, b.
  size_t index = callCounts()[call]++;
  const Json& value = *found;
  if (value.is_array()) {
    if (value.empty()) return fallback;
    const Json& chosen = value[index < value.size() ? index : value.size() - 1];
    return chosen.is_null() ? fallback : static_cast<HRESULT>(jsonNumber(chosen));
  }
  return value.is_null() ? fallback : static_cast<HRESULT>(jsonNumber(value));
}

}  // namespace testmapi
