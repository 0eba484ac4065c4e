// The scriptable MAPI provider from a test's side: a private folder for the
// script and the call log, the environment that points the loader at one build
// of the provider, and the log read back as JSON records.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace postern::testing {

using Json = nlohmann::ordered_json;

class TestProvider {
 public:
  // `variant` is "" for the full provider or a folder such as "no-initialize".
  explicit TestProvider(const std::string& variant = "") : folderOwner("postern-mapi"), folder(folderOwner.path()) {
    scriptPath = folder + "/script.json";
    logPath = folder + "/calls.jsonl";
    useVariant(variant);
    setenv("POSTERN_TEST_MAPI_SCRIPT", scriptPath.c_str(), 1);
    setenv("POSTERN_TEST_MAPI_LOG", logPath.c_str(), 1);
    writeScript(Json::object());
  }
  ~TestProvider() {
    unsetenv("POSTERN_DLL_PATH");
    unsetenv("POSTERN_TEST_MAPI_SCRIPT");
    unsetenv("POSTERN_TEST_MAPI_LOG");
  }
  TestProvider(const TestProvider&) = delete;
  TestProvider& operator=(const TestProvider&) = delete;

  void useVariant(const std::string& variant) {
    std::string path = std::string(POSTERN_TEST_MAPI_DIR) + (variant.empty() ? "" : "/" + variant);
    setenv("POSTERN_DLL_PATH", path.c_str(), 1);
  }
  // No mapi32.so anywhere the loader looks.
  void useEmptyFolder() {
    std::string empty = folder + "/empty";
    std::filesystem::create_directory(empty);
    setenv("POSTERN_DLL_PATH", empty.c_str(), 1);
  }

  void writeScript(const Json& script) const { std::ofstream(scriptPath) << script.dump(); }

  std::vector<Json> log() const {
    std::vector<Json> records;
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) records.push_back(Json::parse(line));
    }
    return records;
  }
  // The log's records of one call, in order.
  std::vector<Json> calls(const std::string& name) const {
    std::vector<Json> found;
    for (const Json& record : log()) {
      if (record["call"] == name) found.push_back(record);
    }
    return found;
  }
  // The names of the calls in order, leaving out allocation and Release noise.
  std::vector<std::string> callSequence() const {
    std::vector<std::string> names;
    for (const Json& record : log()) {
      std::string name = record["call"];
      if (name == "MAPIAllocateBuffer" || name == "MAPIFreeBuffer" || name.ends_with("::Release")) continue;
      names.push_back(name);
    }
    return names;
  }
  void clearLog() const { std::ofstream(logPath, std::ios::trunc); }

  TempFolder folderOwner;
  std::string folder;
  std::string scriptPath;
  std::string logPath;
};

// One scripted profile-table row.
inline Json ProfileRow(const Json& name, bool isDefault) {
  return Json::array({{{"tag", "0x3001001E"}, {"value", name}}, {{"tag", "0x3D04000B"}, {"value", isDefault}}});
}

// `count` MAPIUninitialize calls, each of which found no object and no block left.
inline void ExpectInitializationsEndedClean(const TestProvider& provider, size_t count) {
  std::vector<Json> ends = provider.calls("MAPIUninitialize");
  ASSERT_EQ(ends.size(), count);
  for (const Json& end : ends) {
    EXPECT_EQ(end["liveObjects"], 0);
    EXPECT_EQ(end["liveBlocks"], 0);
  }
}

// Two logons that were alive at the same time on two threads (the script's
// logonBarrier of 2), each ended by a MAPIUninitialize that found nothing left.
inline void ExpectTwoSessionsHeldAtOnceAndEndedClean(const TestProvider& provider) {
  std::vector<Json> logons = provider.calls("MAPILogonEx");
  ASSERT_EQ(logons.size(), 2u);
  for (const Json& logon : logons) EXPECT_EQ(logon["barrierReached"], true);
  EXPECT_NE(logons[0]["thread"], logons[1]["thread"]);
  ExpectInitializationsEndedClean(provider, 2);
}

}  // namespace postern::testing
