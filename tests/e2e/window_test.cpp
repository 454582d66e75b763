// The window's own behaviour end to end: sealed pages that never match, the data overlay, and
// full screen with its saved preference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

using Window = PageTest;

// Whether the overlay's card shows: its background colour just inside its left edge.
bool cardShows(const Desktop& desktop) {
  // The pixels are read in screen coordinates, so the window's own position goes into both x and
  // y.
  Frame frame = frameOf(desktop);
  // In a window 1280 wide at x 0 this is column 640 - 232 = 408.
  int x = frame.x + frame.width / 2 - 232;
  // Seven rows, from 30 above the window's middle to 30 below it, are tried. One match is enough,
  // so something drawn over the card in one row does not hide it.
  for (int dy = -30; dy <= 30; dy += 10) {
    if (near(desktop.pixel(x, frame.y + frame.height / 2 + dy), 0x121a11)) return true;
  }
  return false;
}

// The launcher's gold (its title, its Play button), never its grey-white text nor its purple glow.
bool gold(unsigned pixel) {
  // A pixel is 0xRRGGBB. The red is shifted down without a mask, so the value must hold nothing
  // above its low 24 bits.
  int r = static_cast<int>(pixel >> 16), g = static_cast<int>((pixel >> 8) & 0xff), b = static_cast<int>(pixel & 0xff);
  // 0xd4a840 passes: red 212, green 168, blue 64, and 212 - 64 = 148 is well over the 40 asked
  // for. In a grey or white, red and blue are nearly equal, and in a purple the blue is too
  // strong, so both fail the difference.
  return r >= 0x50 && g >= 0x38 && r - b >= 0x28 && r >= g;
}

// The mask drops the low four bits of each channel, so all three must be at least 0xf0: 0xf5f3f1
// is white, 0xeff5f5 is not.
bool white(unsigned pixel) { return (pixel & 0xf0f0f0) == 0xf0f0f0; }

// Every frame of the window, from the first with anything drawn until the launcher's Play shows,
// has Kavro's title at the top over the launcher's dark background: the window paints it itself
// before the engine has started, and the page's own title takes its place.
TEST_F(Window, FromItsFirstFrameUntilTheLauncherTheWindowShowsKavrosTitle) {
  serve({});
  shell_ = launch({.stay = true});
  Frame frame;
  // The lambda stores the geometry it tested in frame, and the loop below samples that same
  // rectangle without asking again.
  ASSERT_TRUE(waitFor([&] { return (frame = frameOf(desktop_)).width >= 800; }, 30)) << transcript();
  int drawn = 0;
  bool launcher = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!launcher && std::chrono::steady_clock::now() < deadline) {
    // The two strips are separate captures, so they can come from different moments. The title is
    // looked for in the top 160 rows and Play in the bottom 120.
    auto top = desktop_.area(frame.x, frame.y, frame.width, 160);
    auto bottom = desktop_.area(frame.x, frame.y + frame.height - 120, frame.width, 120);
    auto count = [](const std::vector<unsigned>& pixels, bool (*test)(unsigned)) {
      return static_cast<size_t>(std::count_if(pixels.begin(), pixels.end(), test));
    };
    // A strip of nothing but zero pixels counts as not drawn. The retry skips the sleep at the end
    // of the loop, so the first drawn frame is caught as early as possible.
    bool anything = count(top, [](unsigned pixel) { return pixel != 0; }) > 0;
    if (!anything) continue;  // mapped, not drawn yet
    ++drawn;
    launcher = count(bottom, gold) >= 200;
    EXPECT_GE(count(top, gold), 200u) << "frame " << drawn << " has no title";
    // White may cover less than a quarter of both strips together: at a width of 800 that is 800 *
    // 280 / 4 = 56000 pixels. A blank white web view would exceed it.
    EXPECT_LT(count(top, white) + count(bottom, white), (top.size() + bottom.size()) / 4) << "frame " << drawn;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(launcher) << transcript();
  // The sample that shows Play is counted too, so two means at least one drawn frame came before
  // it.
  EXPECT_GE(drawn, 2) << "frames seen before the launcher";
}

// The start page moves on to the sealed page by script, so the seal is tried on a navigation the
// game makes itself, after the launcher has reported everything up to date.
TEST_F(Window, ASealedPageThatNeverMatchesIsRefusedWithTheStopPage) {
  auto& world = serve({.pages = {{"index.html", "<!doctype html><script>location.replace('/play')</script>"},
                                 {"play.html", "<!doctype html><title>Play</title>tampered"}},
                       .sealed = {"/play"}});
  world::ReleaseOptions wrong;
  // The release names 64 zeros as the digest of "/play", which the served page does not hash to.
  // It is set before the launch so that the shell's first look at the release already finds it.
  wrong.pageDigests["/play"] = std::string(64, '0');
  world.setRelease(wrong);
  auto shell = launch({.stay = true});
  ASSERT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
  ASSERT_TRUE(shell->launcherLoaded()) << shell->transcript();
  shell->key("Return");
  ASSERT_TRUE(shell->event("stop page", 30)) << shell->transcript();
  auto stop = shell->selfTest("about:", 20, "Vantor's seal");
  ASSERT_TRUE(stop) << shell->transcript();
  EXPECT_NE(text(*stop, "text").find("A page of the game didn't match Vantor's seal, so Kavro didn't open it."),
            std::string::npos)
      << text(*stop, "text");
  // One request would mean that the page was refused without a second try, three or more that the
  // refusal keeps fetching.
  EXPECT_EQ(world.requests("/play"), 2) << "fetched again once after a release re-check";
}

// The 100 extra megabytes make the save last long enough for the polling to catch the card while
// it is still running.
TEST_F(Window, ALargeSaveOfTheWorldShowsTheOverlayUntilItIsDone) {
  serve({.extraPackMegabytes = 100});
  auto shell = launch({});
  ASSERT_TRUE(shell->event("note data: Saving", 60)) << shell->transcript();
  ASSERT_TRUE(waitFor([&] { return cardShows(desktop_); }, 10)) << "the overlay's card";
  ASSERT_TRUE(shell->event("note data: Kavro's world is saved", 120)) << shell->transcript();
  // This looks once, without waiting, so it has to follow the saved note directly. The wait after
  // it allows 15 seconds for the 8 + 3 = 11 that the card still has.
  EXPECT_TRUE(cardShows(desktop_)) << "the card stays a moment with its final title";
  // The saved note goes 8 seconds later; the overlay then shows its final title for 3 seconds.
  EXPECT_TRUE(waitFor([&] { return !cardShows(desktop_); }, 15)) << "and is gone after its final title";
}

// The first shell lives in a block of its own, so it is gone before the second one starts and
// reads the preference it left behind.
TEST_F(Window, FullScreenFollowsF11AndIsRestoredAtTheNextStart) {
  serve({});
  {
    auto shell = launch({});
    ASSERT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
    ASSERT_TRUE(shell->launcherLoaded()) << shell->transcript();
    shell->key("F11");
    // The key press takes effect some time after key() returns, so the saved preference is polled
    // for instead of read once.
    EXPECT_TRUE(waitFor([&] { return shell->defaultsText().find("KavroFullScreen=true") != std::string::npos; }, 5));
    EXPECT_TRUE(waitFor([&] { return frameOf(desktop_).width == 1280 && frameOf(desktop_).height == 1024; }, 5));
    shell->key("F11");
    EXPECT_TRUE(waitFor([&] { return shell->defaultsText().find("KavroFullScreen=false") != std::string::npos; }, 5));
    // The third toggle leaves full screen on, which gives the second launch something to restore.
    shell->key("ctrl+super+f");
    EXPECT_TRUE(waitFor([&] { return shell->defaultsText().find("KavroFullScreen=true") != std::string::npos; }, 5))
        << "the menu's Toggle Full Screen";
  }
  auto shell = launch({});
  ASSERT_TRUE(shell->event("launcher ready:", 30)) << shell->transcript();
  EXPECT_TRUE(waitFor([&] { return frameOf(desktop_).height == 1024; }, 5)) << "full screen again after start";
}

// A page's requestFullscreen() uses the window's full screen without becoming the player's
// preference; the player's full screen (F11, left with Escape) is saved. In full screen the menu
// bar goes, so the page has the whole screen; it comes back after.
TEST_F(Window, APagesFullScreenFillsTheScreenAndIsNotThePlayersPreference) {
  // The script and the key presses below advance in step: the script waits for a size or a full
  // screen state, notes the size, then waits for the next. The order of the keys must therefore
  // stay f, Escape, F11, Escape, or the script waits forever and no result comes.
  const char* check = R"(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const until = (test) => new Promise((resolve) => {
      const tick = () => (test() ? resolve() : setTimeout(tick, 50));
      tick();
    });
    const size = () => [innerWidth, innerHeight];
    addEventListener("keydown", (e) => {
      if (e.key === "f") document.documentElement.requestFullscreen();
    });
    const windowed = size();
    await until(() => document.fullscreenElement);
    // The window's new size reaches the page a moment after the element goes full screen.
    await Promise.race([until(() => innerHeight === screen.height), wait(5000)]);
    const pageFull = size();
    await until(() => !document.fullscreenElement);
    await until(() => innerHeight === windowed[1]);
    const afterPage = size();
    await until(() => innerHeight === screen.height);
    await wait(300);
    const playerFull = size();
    await until(() => innerHeight === windowed[1]);
    return {windowed, pageFull, afterPage, playerFull, afterPlayer: size(), screen: [screen.width, screen.height]};
  )";
  ASSERT_TRUE(start({.pages = {{"index.html", checkPage(check)}}}, false)) << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  auto frameIs = [&](int height) { return frameOf(desktop_).height == height; };

  shell_->key("f");
  ASSERT_TRUE(waitFor([&] { return frameIs(1024); }, 5)) << "the page's full screen";
  // A missing entry cannot be waited for, so a wrong save gets half a second to show up. The pause
  // also lets the script note pageFull before Escape ends that state.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(shell_->defaultsText().find("KavroFullScreen"), std::string::npos) << shell_->defaultsText();
  shell_->key("Escape");
  ASSERT_TRUE(waitFor([&] { return !frameIs(1024); }, 5)) << "Escape leaves the page's full screen";
  // The script has to see the windowed height again before F11, otherwise it misses the step that
  // notes afterPage.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(shell_->defaultsText().find("KavroFullScreen"), std::string::npos) << shell_->defaultsText();

  shell_->key("F11");
  EXPECT_TRUE(waitFor([&] { return shell_->defaultsText().find("KavroFullScreen=true") != std::string::npos; }, 5));
  ASSERT_TRUE(waitFor([&] { return frameIs(1024); }, 5));
  // The script polls every 50 ms and then waits 300 ms before it notes playerFull, so Escape has
  // to come later than that.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shell_->key("Escape");
  EXPECT_TRUE(waitFor([&] { return shell_->defaultsText().find("KavroFullScreen=false") != std::string::npos; }, 5))
      << "Escape leaves the player's full screen";

  auto sizes = result();
  ASSERT_TRUE(sizes) << transcript();
  std::string all = util::JsonWrite(*sizes);
  // A size that is missing or is not two integers becomes 0 by 0, which fails the comparison of
  // the screen with 1280 by 1024.
  auto pair = [&](const char* name) {
    const auto* value = util::JsonArray(*sizes, name);
    return value && value->Size() == 2 && (*value)[0].IsInt() && (*value)[1].IsInt()
               ? std::pair((*value)[0].GetInt(), (*value)[1].GetInt())
               : std::pair(0, 0);
  };
  EXPECT_EQ(pair("screen"), std::pair(1280, 1024)) << all;
  EXPECT_EQ(pair("pageFull"), pair("screen")) << "the web view fills the screen: " << all;
  EXPECT_EQ(pair("playerFull"), pair("screen")) << "no menu bar in full screen: " << all;
  EXPECT_LT(pair("windowed").second, 1024) << all;
  EXPECT_EQ(pair("afterPage"), pair("windowed")) << all;
  EXPECT_EQ(pair("afterPlayer"), pair("windowed")) << "the menu bar is back: " << all;
}

}  // namespace
}  // namespace e2e
