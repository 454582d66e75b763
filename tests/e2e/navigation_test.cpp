// The main view's navigations judged before their request leaves: while the game is stopped no
// page of the game loads in the main view.
#include <string>

#include "clicks.h"
#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

using Navigation = PageTest;

// A popup of the game's stays open when the game stops, and keeps sending the main view to
// another page of the game once the stop page shows there.
TEST_F(Navigation, WhileTheGameIsStoppedNoPageOfItLoadsInTheMainView) {
  auto& world = serve({.pages = {{"index.html", R"(<!doctype html><title>Game</title><script>
      addEventListener("click", () => { window.open("/popup"); fetch("/play"); }, {once: true});
    </script>)"},
                                 {"popup.html", R"(<!doctype html><title>Popup</title><script>
      setInterval(() => {
        try { opener.location.href; } catch (e) { opener.location.href = "/after"; }
      }, 200);
    </script>)"},
                                 {"play.html", "<!doctype html><title>Play</title>tampered"},
                                 {"after.html", "<!doctype html><title>After</title>after"}},
                       .sealed = {"/play"}});
  world::ReleaseOptions wrong;
  wrong.pageDigests["/play"] = std::string(64, '0');
  world.setRelease(wrong);
  shell_ = launch({.stay = true});
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  shell_->key("Return");
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  ASSERT_TRUE(clickUntilWindows(desktop_, frameOf(desktop_), 2)) << "the click opened no popup";
  ASSERT_TRUE(shell_->event("stop page", 30)) << transcript();
  ASSERT_TRUE(shell_->selfTest("about:", 20, "Vantor's seal")) << "the stop page did not show: " << transcript();
  EXPECT_FALSE(shell_->selfTest(kApp + "/after", 5)) << "a page of the game showed after the stop page";
  EXPECT_EQ(world.requests("/after"), 0) << "a page of the stopped game reached the handler";
}

}  // namespace
}  // namespace e2e
