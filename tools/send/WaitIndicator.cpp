/*
 * Draws the waiting line from a thread that the constructor may start and the destructor ends,
 * with `done`, guarded by `lock`, telling it to stop.
 */
#include "tools/send/WaitIndicator.h"

#include <unistd.h>

#include <cstdio>

WaitIndicator::WaitIndicator(size_t attachmentCount, uint64_t totalBytes) : count(attachmentCount), total(totalBytes) {
  if (total >= kLargeTotal && isatty(STDERR_FILENO)) drawer = std::thread([this] { run(); });
}

WaitIndicator::~WaitIndicator() {
  if (!drawer.joinable()) return;
  {
    std::lock_guard guard(lock);
    done = true;
  }
  wake.notify_all();
  drawer.join();
}

void WaitIndicator::run() {
  static const char kSpinner[] = "|/-\\";
  std::unique_lock guard(lock);
  for (unsigned turn = 0; !done; ++turn) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::fprintf(stderr, "\r%c postern-send: the broker reads %zu attachment%s (%.1f MiB) ... %.0f s ",
                 kSpinner[turn % 4], count, count == 1 ? "" : "s", total / 1048576.0, seconds);
    std::fflush(stderr);
    // Releases the lock while waiting, which lets the destructor set `done`; its notify then ends
    // the wait without the full 200 ms.
    wake.wait_for(guard, std::chrono::milliseconds(200), [this] { return done; });
  }
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}
