#include "tools/portal/CallControl.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool SignalPidFd(int pidFd, int signal) { return syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0) == 0; }

// The children of every thread of `pid`, as the kernel lists them.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) return children;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    FILE* list = std::fopen((tasks + "/" + entry->d_name + "/children").c_str(), "re");
    if (list == nullptr) continue;
    for (int child = 0; std::fscanf(list, "%d", &child) == 1;) children.push_back(child);
    std::fclose(list);
  }
  closedir(folder);
  return children;
}

}  // namespace

CallControl::~CallControl() {
  if (brokerPidFd >= 0) close(brokerPidFd);
}

void CallControl::brokerSpawned(pid_t pid) {
  std::lock_guard<std::mutex> held(lock);
  brokerPid = pid;
  brokerPidFd = OpenPidFd(pid);
  if (stopped) killBrokerLocked();
}

void CallControl::stop() {
  std::lock_guard<std::mutex> held(lock);
  stopped = true;
  killBrokerLocked();
}

void CallControl::killBrokerLocked() {
  if (brokerPid <= 0) return;
  // Held still first, so that it neither starts nor reaps a child while its
  // children are found; the signal through the pidfd cannot reach another
  // process that has taken the pid of a broker already gone. Without a pidfd
  // (no descriptor was left) the pid is used: the worker has not reaped it,
  // since it waits for the answer this stop ends.
  const bool held = brokerPidFd >= 0 ? SignalPidFd(brokerPidFd, SIGSTOP) : kill(brokerPid, SIGSTOP) == 0;
  if (held) {
    for (pid_t child : ChildrenOf(brokerPid)) {
      // A dialog runs in a process group of its own, with what it started.
      if (getpgid(child) == child) kill(-child, SIGKILL);
      kill(child, SIGKILL);
    }
  }
  if (brokerPidFd >= 0) {
    SignalPidFd(brokerPidFd, SIGKILL);
  } else if (held) {
    kill(brokerPid, SIGKILL);
  }
  brokerPid = -1;
}
