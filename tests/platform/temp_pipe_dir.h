// A fresh pipe directory per test, so that tests running in parallel never share pipes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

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

  std::optional<postern::testing::TempFolder> folder;
  std::string dir;
};

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
