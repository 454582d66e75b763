#pragma once
// One budget of body bytes a second shared by every capped transfer of the process, whatever its
// session: a token bucket that goes into debt by what arrived and says how long a transfer waits
// before it reads again. The cap is the one the latest capped request carried (they all come from
// one setting).
#include <chrono>
#include <cstdint>
#include <mutex>

namespace http {

class DownloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The process's one budget.
  static DownloadBudget& shared();

  // bytes arrived for a transfer capped at bytesPerSecond (> 0): how long it waits before reading
  // again (zero: it goes on).
  Clock::duration spend(int64_t bytes, int64_t bytesPerSecond, Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  int64_t rate_ = 0;
  double tokens_ = 0;  // may be negative: bytes taken ahead of the pace
  Clock::time_point filled_{};
};

}  // namespace http
