// What a person at a terminal sees while the broker reads large attachments:
// one line on standard error with their count, total size and the time waited,
// redrawn until the answer comes and then erased. Nothing at all when standard
// error is not a terminal or the attachments are small.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class WaitIndicator {
 public:
  static constexpr uint64_t kLargeTotal = 1u << 20;

  WaitIndicator(size_t attachmentCount, uint64_t totalBytes);
  ~WaitIndicator();  // erases the line
  WaitIndicator(const WaitIndicator&) = delete;
  WaitIndicator& operator=(const WaitIndicator&) = delete;

 private:
  void run();

  size_t count;
  uint64_t total;
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
  std::thread drawer;
};
