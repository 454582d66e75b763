// The shared download budget: whatever the transfers do, the bytes taken by any moment stay within
// the cap's pace plus one short burst and one piece per taker; and a budget with room lets a taker on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "http/download_budget.h"

namespace http {

namespace {

using Clock = DownloadBudget::Clock;

TEST(DownloadBudget, AQuietBudgetLetsAPieceOnAndADebtIsWaitedOff) {
  DownloadBudget budget;
  Clock::time_point t0 = Clock::now();
  EXPECT_EQ(budget.spend(50, 1000, t0), Clock::duration::zero()) << "a burst of a twentieth of a second";
  auto wait = budget.spend(100, 1000, t0);
  EXPECT_NEAR(std::chrono::duration<double>(wait).count(), 0.1, 1e-6);
  EXPECT_EQ(budget.spend(0, 1000, t0 + wait), Clock::duration::zero());
}

// Several takers, each taking a piece whenever its own wait is over: over any run, the bytes taken
// by time t are at most cap * t + the burst + one piece per taker.
TEST(DownloadBudget, TakersTogetherKeepToTheCap) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    DownloadBudget budget;
    const int64_t cap = 65536 + static_cast<int64_t>(random() % 20'000'000);
    const int takers = 1 + static_cast<int>(random() % 7);
    const int64_t largestPiece = std::clamp<int64_t>(cap / 200, 1024, 128 * 1024);
    Clock::time_point start = Clock::now();
    std::vector<Clock::time_point> ready(static_cast<size_t>(takers), start);
    int64_t taken = 0;
    Clock::time_point now = start;
    for (int step = 0; step < 2000; ++step) {
      auto next = std::min_element(ready.begin(), ready.end());
      now = *next;
      int64_t piece = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(largestPiece));
      taken += piece;
      *next = now + budget.spend(piece, cap, now) + std::chrono::microseconds(random() % 2000);
      double seconds = std::chrono::duration<double>(now - start).count();
      double allowed = static_cast<double>(cap) * (seconds + 0.05) + static_cast<double>(takers * largestPiece);
      ASSERT_LE(static_cast<double>(taken), allowed) << "after " << seconds << " s";
    }
    // And it is not starved: over the run the pace comes near the cap.
    double seconds = std::chrono::duration<double>(now - start).count();
    if (seconds > 1) {
      EXPECT_GT(static_cast<double>(taken), 0.8 * static_cast<double>(cap) * seconds);
    }
  }
}

}  // namespace

}  // namespace http
