// The policy broker of one compose, inside the portal: it serves a pipe of its
// own and lets the broker read exactly the files that call was handed, compared
// by canonical path, and nothing else.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle.h"
#include "platform/scoped_handle.h"

class AttachmentPolicy {
 public:
  explicit AttachmentPolicy(const std::vector<std::string>& files);
  ~AttachmentPolicy();
  AttachmentPolicy(const AttachmentPolicy&) = delete;
  AttachmentPolicy& operator=(const AttachmentPolicy&) = delete;

  // Makes the pipe and answers on a thread of its own until stop(). False when
  // the pipe, its stop event or the thread cannot be made.
  bool start();
  // Stops answering and removes the pipe. Safe to call again. Needs no new
  // resource, so it cannot fail to wake the server.
  void stop();
  // True when the server ended before stop() (an instance or a wait failed):
  // later questions of the broker found no one to answer them.
  bool failed() const { return serverFailed; }

  // The name to give the broker as its policy broker (" --broker=").
  const std::string& name() const { return name_; }
  // True when `path` is, after resolving links, one of the handed files and a
  // regular file still.
  bool allows(const std::string& path) const;

 private:
  // Answers the one question of a connected asker.
  void answer(HANDLE pipe, HANDLE stopEvent) const;

  std::set<std::string> allowed;  // canonical
  std::string name_;
  std::u16string pipePath;
  std::thread server;
  ScopedHandle stopEvent;
  std::atomic<bool> serverFailed{false};
};
