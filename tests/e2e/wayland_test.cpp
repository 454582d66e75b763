// The shell on a Wayland session: weston's headless compositor with XWayland. The shell picks
// XWayland itself (nothing sets GDK_BACKEND), so its window is an X window there.
#include <chrono>
#include <string>
#include <thread>

#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

class OnWayland : public PageTest {
 protected:
  OnWayland() : PageTest(Desktop::Session::Wayland) {}
  void SetUp() override {
    if (!desktop_.ok())
      GTEST_SKIP() << "weston cannot start here, so the Wayland session is not tried: " << desktop_.error();
  }
};

// Weston's headless compositor has no pointer, and XWayland ends when a tool moves the X
// pointer there; so the lock request comes from the page's script, and the keyboard does the rest.
TEST_F(OnWayland, TheShellShowsTheLauncherPlaysTheDemoAndTakesALockRequest) {
  const std::string demo = world::demoSourcePath() + "/pages/";
  serve({.pages = {{"play.html", readAll(demo + "play.html")},
                   {"style.css", readAll(demo + "style.css")},
                   {"index.html", R"(<!doctype html><title>Lock</title><script>
                      pywebview.api.mouse_lock(true);
                      setTimeout(() => { pywebview.api.mouse_lock(false); location.href = "/play"; }, 1500);
                    </script>)"}}});
  shell_ = launch({.stay = true});
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  EXPECT_FALSE(desktop_.xdotool("search --onlyvisible --name '^Kavro$'").empty()) << "the window is on XWayland";

  shell_->key("Return");
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  auto play = shell_->selfTest(kApp + "/play", 30);
  ASSERT_TRUE(play) << transcript();
  EXPECT_EQ(text(*play, "title"), "Quilm \u00b7 Play");
  shell_->key("Escape");
  shell_->key("ctrl+r");  // the menu's Reload: the shell still answers
  EXPECT_TRUE(shell_->selfTest(kApp + "/play", 30)) << transcript();
  EXPECT_FALSE(shell_->exited(0.5)) << transcript();
}

}  // namespace
}  // namespace e2e
