// The shell on a Wayland session. Weston offers pointer-constraints and relative-pointer, so the
// shell runs its window natively on Wayland (nothing sets GDK_BACKEND, and an X display is there
// too), and pointer lock is the web engine's own. Weston's headless compositor has no seat at
// all, so the lock and the game are tried where weston runs in a window on Xvfb, whose pointer
// and keyboard xdotool drives.
#include <chrono>
#include <string>
#include <thread>

#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

class OnWayland : public PageTest {
 protected:
  explicit OnWayland(Desktop::Session session = Desktop::Session::Wayland) : PageTest(session) {}
  void SetUp() override {
    if (!desktop_.ok())
      GTEST_SKIP() << "weston cannot start here, so the Wayland session is not tried: " << desktop_.error();
  }
};

class OnWaylandWithAPointer : public OnWayland {
 protected:
  OnWaylandWithAPointer() : OnWayland(Desktop::Session::WaylandInAWindow) {}
};

// Headless weston has no seat, so no keyboard or pointer reaches the window: the shell still
// runs natively, shows its launcher and stays.
TEST_F(OnWayland, TheShellRunsNativelyAndShowsTheLauncherEvenWithoutASeat) {
  serve({});
  shell_ = launch({.stay = true});
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  EXPECT_EQ(shell_->count("display: Wayland"), 1u) << transcript();
  EXPECT_TRUE(desktop_.xdotool("search --name '^Kavro$'").empty()) << "no X window on XWayland";
  EXPECT_FALSE(shell_->exited(2)) << transcript();
}

// The bridge's messages take and give back the engine's lock: the page sees its document
// locked, then relative movement while the pointer moves, then the lock gone.
TEST_F(OnWaylandWithAPointer, TheBridgeHoldsAndReleasesTheEnginesLockAndThePageSeesRelativeMovement) {
  serve({.pages = {{"done.html", kDonePage}, {"index.html", checkPage(R"(
    await new Promise((resolve) => addEventListener("click", resolve, {once: true}));
    // Only movement while the lock is held counts.
    let moved = 0;
    const seen = [];
    addEventListener("mousemove", (event) => { seen.push([event.movementX, !!document.pointerLockElement, Math.round(performance.now())]); if (document.pointerLockElement) moved += event.movementX; });
    await pywebview.api.mouse_lock(true);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const held = document.pointerLockElement === document.documentElement;
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const movedWhileHeld = moved;
    await pywebview.api.mouse_lock(false);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    return {held, moved: movedWhileHeld, released: document.pointerLockElement === null, seen, now: Math.round(performance.now())};
  )")}}});
  shell_ = launch({.stay = true});
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  EXPECT_EQ(shell_->count("display: Wayland"), 1u) << transcript();
  EXPECT_TRUE(desktop_.xdotool("search --name '^Kavro$'").empty()) << "no X window of Kavro's own";

  // Weston's window fills the X screen; Kavro's is as wide as weston's, below its panel.
  desktop_.xdotool("mousemove 640 500 click 1");
  desktop_.xdotool("key Return");
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  desktop_.xdotool("mousemove 640 520 click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  for (int i = 0; i < 3; ++i) {
    desktop_.xdotool("mousemove_relative -- 30 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonBool(*result, "held"), true) << util::JsonWrite(*result);
  EXPECT_EQ(util::JsonNumber(*result, "moved").value_or(0), 90) << util::JsonWrite(*result);
  EXPECT_EQ(util::JsonBool(*result, "released"), true) << util::JsonWrite(*result);
}

}  // namespace
}  // namespace e2e
