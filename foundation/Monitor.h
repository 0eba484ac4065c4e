// QXMonitor: a recursive lock whose per-thread depth lives in a TLS slot of its
// own. CMonitorLock: enters on construction, exits once on release or destruction.
#pragma once

#include <cstdint>

class QXMonitor {
 public:
  QXMonitor();  // throws QXException "unable to create tls index"
  virtual ~QXMonitor();
  QXMonitor(const QXMonitor&) = delete;
  QXMonitor& operator=(const QXMonitor&) = delete;

  void enter();
  void exit();  // throws QXException "must own monitor prior to calling exit()"

 private:
  struct Impl;
  Impl* impl;
};

class CMonitorLock {
 public:
  explicit CMonitorLock(QXMonitor& monitor);
  ~CMonitorLock();
  CMonitorLock(const CMonitorLock&) = delete;
  CMonitorLock& operator=(const CMonitorLock&) = delete;

  void release();

 private:
  QXMonitor* monitor;
  int32_t held;
};
