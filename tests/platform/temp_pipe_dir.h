// A fresh pipe directory per test, so that tests running in parallel never share pipes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/TempFolder.h"

class TempPipeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.emplace("postern-pipe-test");
    dir = folder->path();
    setenv("POSTERN_PIPE_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("POSTERN_PIPE_DIR");
    folder.reset();
  }
  std::string file(const std::string& name) const { return dir + "/" + name; }
  bool exists(const std::string& name) const {
    struct stat status;
    return lstat(file(name).c_str(), &status) == 0;
  }
  // A name outlives its last instance for a moment, kept for a next one; true
  // once its socket file is gone.
  bool vanishes(const std::string& name) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (exists(name)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::optional<postern::testing::TempFolder> folder;
  std::string dir;
};

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
