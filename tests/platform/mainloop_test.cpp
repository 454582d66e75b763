/*
 * Exercises the main loop's posting, blocking hand-off, timers and failure handling, together with
 * the clocks the timers run against. The real-time tests queue work, often from another thread,
 * then pump the loop with runUntil, which gives up after a limit and reports whether its condition
 * came true. The tests that build a VirtualClock move time by hand with advance, so long delays
 * cost no waiting and fire times compare exactly.
 */
#include "platform/mainloop.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace platform {

TEST(MainLoop, PostedWorkRunsInOrderOnTheMainThread) {
  std::vector<int> seen;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i)
      MainLoop::post([&seen, i] {
        EXPECT_TRUE(MainLoop::onMainThread());
        seen.push_back(i);
      });
  });
  // Joining before the loop is pumped works only because post queues and returns; a post that
  // waited for the main thread would deadlock here. The vector needs no lock, since the tasks
  // touch it on the main thread.
  other.join();
  ASSERT_TRUE(MainLoop::runUntil([&] { return seen.size() == 100; }, 5));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MainLoop, SyncWaitsForTheMainLoop) {
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    MainLoop::sync([&] {
      EXPECT_TRUE(MainLoop::onMainThread());
      ran = true;
    });
    EXPECT_TRUE(ran.load());  // sync returns only after the task ran
    returned = true;
  });
  // Pump first, join second: the worker is blocked in sync until this thread runs its task.
  ASSERT_TRUE(MainLoop::runUntil([&] { return returned.load(); }, 5));
  worker.join();
  // On the main thread it runs at once.
  bool inline_ran = false;
  MainLoop::sync([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);
}

// A posted task that waits in a nested loop (a modal dialog does) must still see later posts run,
// and a thread blocked on the main loop must not wait for the outer task to return.
TEST(MainLoop, WorkPostedDuringANestedLoopRunsInsideIt) {
  bool innerRan = false;
  bool nestedSawIt = false;
  std::atomic<bool> workerDone{false};
  MainLoop::post([&] {
    std::thread worker([&] {
      MainLoop::sync([&] { innerRan = true; });
      workerDone = true;
    });
    // The worker's task can run only inside this nested loop. Were it held back until the outer
    // task returned, this wait would run out and leave nestedSawIt false.
    nestedSawIt = MainLoop::runUntil([&] { return workerDone.load(); }, 5);
    worker.join();
  });
  ASSERT_TRUE(MainLoop::runUntil([&] { return nestedSawIt; }, 10));
  EXPECT_TRUE(innerRan);
}

TEST(MainLoop, RealTimersFireAfterTheirDelay) {
  bool fired = false;
  double start = platform::monotonicNow();
  double firedAt = 0;
  MainLoop::after(0.05, [&] {
    fired = true;
    firedAt = platform::monotonicNow();
  });
  ASSERT_TRUE(MainLoop::runUntil([&] { return fired; }, 5));
  EXPECT_GE(firedAt - start, 0.049);
}

TEST(VirtualClockTest, TimersFireAtTheirOwnTimesInOrder) {
  VirtualClock clock(1000);
  std::vector<std::pair<std::string, double>> fired;
  MainLoop::after(15, [&] { fired.push_back({"pause", clock.now()}); });
  auto tick = MainLoop::every(600, [&] { fired.push_back({"recheck", clock.now()}); });
  MainLoop::after(8, [&] { fired.push_back({"note", clock.now()}); });
  auto cancelled = MainLoop::after(10, [&] { fired.push_back({"cancelled", clock.now()}); });
  MainLoop::cancel(cancelled);

  clock.advance(1250);
  MainLoop::cancel(tick);
  clock.advance(1000);

  // Order follows due time, not arming order: 1000 + 8 comes before 1000 + 15. The repeating timer
  // fires at 1600 and 2200; its next turn, 2800, falls in the second advance, after the cancel.
  std::vector<std::pair<std::string, double>> expected = {
      {"note", 1008}, {"pause", 1015}, {"recheck", 1600}, {"recheck", 2200}};
  EXPECT_EQ(fired, expected);
  EXPECT_DOUBLE_EQ(platform::clockNow(), 3250);
}

TEST(VirtualClockTest, TimersArmedByTimersAndPostsRunWithinOneAdvance) {
  VirtualClock clock(0);
  std::vector<double> times;
  MainLoop::after(1, [&] {
    times.push_back(clock.now());
    // The post runs before virtual time moves on, so it also records 1, and the timer it arms is
    // due at 1 + 2 = 3, still inside the advance to 5.
    MainLoop::post([&] {
      times.push_back(clock.now());
      MainLoop::after(2, [&] { times.push_back(clock.now()); });
    });
  });
  clock.advance(5);
  EXPECT_EQ(times, (std::vector<double>{1, 1, 3}));
}

TEST(PlatformClock, CountsFrom2001) {
  // 2026-01-01 is 788,918,400 s after 2001-01-01; the clock must be past it and plausible.
  double now = platform::clockNow();
  EXPECT_GT(now, 788918400.0);
  EXPECT_LT(now, 788918400.0 + 50 * 365.25 * 86400);
}

TEST(MainLoop, AThrowingTaskDoesNotStopTheLoopOrTheTasksAfterIt) {
  // The loop logs the failure as critical; the test keeps it from being fatal.
  GLogLevelFlags previous = g_log_set_fatal_mask(nullptr, G_LOG_LEVEL_ERROR);
  bool after = false;
  MainLoop::post([] { throw std::runtime_error("posted"); });
  MainLoop::post([&] { after = true; });
  EXPECT_TRUE(MainLoop::runUntil([&] { return after; }, 5));

  VirtualClock clock;
  bool timerAfter = false;
  MainLoop::after(1, [] { throw std::runtime_error("timed"); });
  MainLoop::after(2, [&] { timerAfter = true; });
  clock.advance(3);
  EXPECT_TRUE(timerAfter);
  // The fatal mask is process-wide, so it is put back for the tests that follow.
  g_log_set_fatal_mask(nullptr, previous);
}

TEST(VirtualClockTest, AWallClockStepMovesTheWallClockAloneAndNoTimer) {
  VirtualClock clock(5000);
  int fired = 0;
  platform::MainLoop::after(2, [&] { ++fired; });
  clock.stepWall(-3600);
  EXPECT_EQ(platform::clockNow(), 5000 - 3600);
  EXPECT_EQ(platform::monotonicNow(), 5000);
  clock.advance(2);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(platform::clockNow(), 5002 - 3600);
  // Steps add up: -3600 + 7200 leaves the wall clock 3600 ahead of the monotonic one, which stays
  // at 5002.
  clock.stepWall(7200);
  EXPECT_EQ(platform::clockNow(), 5002 + 3600);
  EXPECT_EQ(platform::monotonicNow(), 5002);
}

}  // namespace platform
