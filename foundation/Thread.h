// QXRunnable: a unit of work with an advisory stop flag. QXThread: a runnable
// that runs on an operating-system thread of its own and can be joined.
#pragma once

#include <atomic>
#include <cstdint>

class QXRunnable {
 public:
  QXRunnable() = default;
  virtual ~QXRunnable() = default;
  virtual void run() = 0;
  virtual void requestStop() { stopRequested = 1; }
  virtual int32_t isStopRequested() { return stopRequested; }

 private:
  std::atomic<int32_t> stopRequested{0};
};

class QXThread : public QXRunnable {
 public:
  QXThread() = default;
  QXThread(QXRunnable* target, bool ownsTarget);
  ~QXThread() override;
  QXThread(const QXThread&) = delete;
  QXThread& operator=(const QXThread&) = delete;

  void run() override;
  virtual void start();
  virtual void join();  // throws QXException "unable to join thread"
  // False before start and when start could not create the thread.
  bool started() const { return handleHolder != nullptr && *handleHolder != nullptr; }

 private:
  QXRunnable* target = nullptr;
  int32_t ownsTarget = 0;
  void** handleHolder = nullptr;  // a separately allocated cell with the thread HANDLE
};
