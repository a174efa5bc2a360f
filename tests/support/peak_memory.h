#pragma once
// The process's resident memory from /proc, and its peak since the last reset (Linux resets the
// peak when "5" is written to /proc/self/clear_refs).

#include <cstdint>
#include <fstream>
#include <string>

namespace vd::test {

// The value of a "Vm...: N kB" line of /proc/self/status in bytes; 0 when absent.
inline std::uint64_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// Resets the peak to the present size; false when the system does not allow it.
inline bool reset_peak_memory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// How far above its size at the start the peak went while `work` ran; nullopt-like 0 when the
// peak cannot be reset.
template <class F>
std::uint64_t peak_growth(F&& work) {
  if (!reset_peak_memory()) return 0;
  std::uint64_t before = status_bytes("VmRSS");
  work();
  std::uint64_t peak = status_bytes("VmHWM");
  return peak > before ? peak - before : 0;
}

}  // namespace vd::test
