// A fresh pipe directory per test, so that tests running in parallel never share pipes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

class TempPipeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/postern-pipe-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    chmod(dir.c_str(), 0700);
    setenv("POSTERN_PIPE_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    unsetenv("POSTERN_PIPE_DIR");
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

  std::string dir;
};

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
