#include "http/download_budget.h"

#include <algorithm>

namespace http {
namespace {

// At most this long a burst may run at full speed after a quiet spell: short enough that any
// second-long window stays near the cap.
constexpr double kBurstSeconds = 0.05;

}  // namespace

DownloadBudget& DownloadBudget::shared() {
  static DownloadBudget budget;
  return budget;
}

DownloadBudget::Clock::duration DownloadBudget::spend(int64_t bytes, int64_t bytesPerSecond, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (filled_ == Clock::time_point{}) {  // first use: a full burst
    rate_ = bytesPerSecond;
    tokens_ = static_cast<double>(rate_) * kBurstSeconds;
    filled_ = now;
  } else if (rate_ != bytesPerSecond) {
    rate_ = bytesPerSecond;
    tokens_ = std::min(tokens_, static_cast<double>(rate_) * kBurstSeconds);
  }
  double elapsed = std::chrono::duration<double>(now - filled_).count();
  filled_ = std::max(filled_, now);
  double burst = static_cast<double>(rate_) * kBurstSeconds;
  tokens_ = std::min(burst, tokens_ + std::max(0.0, elapsed) * static_cast<double>(rate_));
  tokens_ -= static_cast<double>(bytes);
  if (tokens_ >= 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(-tokens_ / static_cast<double>(rate_)));
}

}  // namespace http
