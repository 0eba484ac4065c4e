// A process's resident memory as the kernel accounts it, for the benchmarks
// that report memory.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

// A field of /proc/PID/status in MiB (the kernel gives kB).
inline double StatusMiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Sets the peak resident size (VmHWM) to the present one.
inline void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
