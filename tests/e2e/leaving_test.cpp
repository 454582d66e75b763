// What may leave the window, end to end: a game page's scripts try every way to start a desktop
// program without the player (location, a script's click on links of several schemes,
// window.open, mailto) and start none; the player's own click on a web link starts the browser
// once, and on a zoommtg link starts nothing. And the stop page that came over the update-needed
// page lifts, after a good re-check, to the update-needed page.
#include <chrono>
#include <string>
#include <thread>

#include "browser.h"
#include "clicks.h"
#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

using Leaving = PageTest;

// Clicks of the player's: the web link at the main window's bottom-left, the zoommtg link at its
// bottom-right.
void clickAt(const Desktop& desktop, int x, int y) {
  desktop.xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

TEST_F(Leaving, NoScriptStartsADesktopProgramAndThePlayersClickOnAWebLinkStartsTheBrowserOnce) {
  fs::path opened = installBrowser(dir_.file("profile"));
  ASSERT_TRUE(start({.pages = {{"index.html", checkPage(R"(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const clickedOn = (id) => new Promise((resolve) => document.getElementById(id).addEventListener("click", resolve));
    const web = clickedOn("web"), zoom = clickedOn("zoom");
    const tries = [
      () => { location.href = "https://elsewhere.example/location"; },
      () => document.getElementById("scripted-web").click(),
      () => document.getElementById("scripted-zoom").click(),
      () => document.getElementById("scripted-steam").click(),
      () => window.open("https://elsewhere.example/window"),
      () => window.open("mailto:window@elsewhere.example"),
      () => { location.href = "mailto:location@elsewhere.example"; },
      () => { location.href = "zoommtg://zoom.us/join?confno=2"; },
    ];
    for (const attempt of tries) {
      try { attempt(); } catch (e) {}
      await wait(800);
    }
    document.title = "tried";
    await web;
    await wait(1500);
    await zoom;
    await wait(1500);
    return {href: location.href};
  )",
                                                        R"(
    <a id="scripted-web" href="https://elsewhere.example/click">web</a>
    <a id="scripted-zoom" href="zoommtg://zoom.us/join?confno=1">zoom</a>
    <a id="scripted-steam" href="steam://run/1">steam</a>
    <a id="web" href="https://elsewhere.example/player"
       style="position:fixed;left:0;bottom:0;width:30%;height:30%;background:#345">web</a>
    <a id="zoom" href="zoommtg://zoom.us/join?confno=3"
       style="position:fixed;right:0;bottom:0;width:30%;height:30%;background:#543">zoom</a>)")}}},
                    false))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  // Eight tries, 800 ms apart, and time for a handler to start and write.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  EXPECT_EQ(readAll(opened), "") << "a script started a desktop program: " << transcript();

  Frame main = frameOf(desktop_);
  clickAt(desktop_, main.x + 40, main.y + main.height - 40);
  EXPECT_TRUE(waitFor([&] { return !readAll(opened).empty(); }, 10)) << "the player's click started nothing";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  clickAt(desktop_, main.x + main.width - 40, main.y + main.height - 40);
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonString(*result, "href").value_or(""), kApp + "/") << "the page was left";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(readAll(opened), "https://elsewhere.example/player\n") << "exactly one start, for the web link";
}

// Play → the server says this Kavro is too old (426) → the release then fails its seal (checked
// again for a page that did not match) → the player asks for the seal to be checked again and it
// is good: the update-needed page shows again.
TEST_F(Leaving, AGoodRecheckOverTheUpdateNeededPageShowsThatPageAgain) {
  auto& world = serve({.pages = {{"index.html", R"(<!doctype html><title>Game</title><script>
      fetch("/play");
      setTimeout(() => fetch("/api/old"), 300);
    </script>)"},
                                 {"play.html", "<!doctype html><title>Play</title>tampered"}},
                       .sealed = {"/play"}});
  world::ReleaseOptions wrong;
  wrong.pageDigests["/play"] = std::string(64, '0');
  world.setRelease(wrong);
  world::Fault tooOld;
  tooOld.status = 426;
  world.setFault("/api/old", tooOld);
  shell_ = launch({.stay = true});
  ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
  ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  shell_->key("Return");
  ASSERT_TRUE(shell_->event("update-needed", 30)) << transcript();
  // The page's mismatch has the release checked again 2.5 s later: this time it fails its seal.
  world::ReleaseOptions unsealed = wrong;
  unsealed.keyPath = world::otherPrivateKeyPath();
  world.setRelease(unsealed);
  ASSERT_TRUE(shell_->event("stop seal", 30)) << transcript();
  ASSERT_TRUE(shell_->selfTest("about:", 20, "Vantor's seal")) << "the stop page did not show: " << transcript();
  world.setRelease(wrong);
  // Try again, the stop page's first button, from the keyboard.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  shell_->key("Tab");
  shell_->key("Return");
  EXPECT_TRUE(shell_->selfTest("about:", 30, "Update needed"))
      << "the update-needed page did not come back: " << transcript();
  EXPECT_EQ(world.requests("/"), 1) << "the game page loaded again";
}

}  // namespace
}  // namespace e2e
