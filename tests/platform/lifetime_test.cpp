#include "platform/lifetime.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "platform/mainloop.h"

namespace platform {

TEST(Lifetime, WorkRunsWhileTheOwnerLivesAndIsDroppedAfter) {
  int ran = 0;
  auto owner = std::make_unique<Lifetime>();
  owner->post([&] { ++ran; });
  MainLoop::drain();
  EXPECT_EQ(ran, 1);

  owner->post([&] { ++ran; });
  owner.reset();
  MainLoop::drain();
  EXPECT_EQ(ran, 1);
}

TEST(Lifetime, RefPostsFromAnotherThreadOnlyWhileTheOwnerLives) {
  int ran = 0;
  std::optional<Lifetime> owner(std::in_place);
  Lifetime::Ref ref = owner->ref();
  std::thread([ref, &ran] { ref.post([&ran] { ++ran; }); }).join();
  ASSERT_TRUE(MainLoop::runUntil([&] { return ran == 1; }, 5));

  owner.reset();
  EXPECT_FALSE(ref.alive());
  std::thread([ref, &ran] { ref.post([&ran] { ++ran; }); }).join();
  MainLoop::drain();
  EXPECT_EQ(ran, 1);
}

TEST(Lifetime, TimersStopWithTheOwner) {
  VirtualClock clock;
  int once = 0, repeated = 0;
  std::optional<Lifetime> owner(std::in_place);
  owner->after(5, [&] { ++once; });
  owner->every(2, [&] { ++repeated; });
  clock.advance(6);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 3);

  owner->after(5, [&] { ++once; });
  owner.reset();
  clock.advance(10);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 3);
}

TEST(Lifetime, CancelledTimerNeverRuns) {
  VirtualClock clock;
  int ran = 0;
  Lifetime owner;
  platform::TimerId id = owner.after(1, [&] { ++ran; });
  owner.cancel(id);
  clock.advance(2);
  EXPECT_EQ(ran, 0);
}

TEST(Lifetime, GuardedCallbackDoesNothingOnceTheOwnerIsGone) {
  int sum = 0;
  std::optional<Lifetime> owner(std::in_place);
  auto add = owner->guard([&](int value) { sum += value; });
  add(2);
  owner.reset();
  add(3);
  EXPECT_EQ(sum, 2);
}

TEST(Lifetime, CountsTimersStillToFire) {
  VirtualClock clock;
  Lifetime owner;
  EXPECT_EQ(owner.timerCount(), 0u);
  owner.after(1, [] {});
  platform::TimerId later = owner.after(5, [] {});
  platform::TimerId repeating = owner.every(2, [] {});
  EXPECT_EQ(owner.timerCount(), 3u);
  clock.advance(1.5);  // the first one-shot fired; the repeating one keeps counting
  EXPECT_EQ(owner.timerCount(), 2u);
  clock.advance(2);
  EXPECT_EQ(owner.timerCount(), 2u);
  owner.cancel(later);
  owner.cancel(repeating);
  EXPECT_EQ(owner.timerCount(), 0u);
}

}  // namespace platform
