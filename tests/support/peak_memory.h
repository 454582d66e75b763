#pragma once
// The process's resident memory, for bounding what hostile input may cost: restart the peak,
// do the work, then read how far the peak rose over where it started.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// Sanitizers keep freed memory in quarantine, so resident size says nothing about a bound there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kMeasuresMemory = false;
#else
inline constexpr bool kMeasuresMemory = true;
#endif
#else
inline constexpr bool kMeasuresMemory = true;
#endif

// Room over a document's cap for curl's buffers, the world's threads and the allocator.
inline constexpr double kMemorySlackMiB = 32;

class PeakMemory {
 public:
  // Restarts the kernel's peak count at the current resident size.
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = kib("VmRSS:");
  }
  // How far the peak rose over the resident size at the start, in MiB; -1 when unreadable.
  double growthMiB() const {
    int64_t peak = kib("VmHWM:");
    if (peak < 0 || start_ < 0) return -1;
    return static_cast<double>(peak - start_) / 1024;
  }

 private:
  static int64_t kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
    }
    return -1;
  }
  int64_t start_ = -1;
};

// Prints the growth and, where it means something, requires it under capMiB plus the slack.
inline void expectBounded(const PeakMemory& memory, double capMiB, const char* what) {
  double growth = memory.growthMiB();
  std::printf("[ memory ] %s: peak grew %.1f MiB\n", what, growth);
  if constexpr (kMeasuresMemory) {
    EXPECT_LT(growth, capMiB + kMemorySlackMiB) << what;
  }
}
