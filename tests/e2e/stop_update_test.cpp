// A newer Kavro announced while the game shows puts "Update" on the banner; a page that then
// fails its seal brings the stop page, and from there no update starts and no game page loads.
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

const std::string kDark = "<!doctype html><title>Dark</title><body style=\"background:#000\"></body>";

bool light(unsigned pixel) {
  return ((pixel >> 16) & 0xff) > 0xa0 && ((pixel >> 8) & 0xff) > 0xa0 && (pixel & 0xff) > 0xa0;
}

// The banner's buttons are the only light things along its top: "Hide" at the right end and
// "Update" left of it. Their labels sit in their middles, so the buttons are told apart along a
// row just below their top edge. Answers the centre of the Update button, when the banner shows one.
std::optional<std::pair<int, int>> updateButton(const Desktop& desktop) {
  Frame frame = frameOf(desktop);
  if (frame.width == 0) return std::nullopt;
  const int right = frame.x + frame.width - 1, left = right - 400;
  for (int y = frame.y; y < frame.y + 120; ++y) {
    if (!light(desktop.pixel(right - 40, y))) continue;  // inside Hide, whose top edge this is
    int row = y + 3;
    std::vector<std::pair<int, int>> runs;  // [start, end) of light runs, right to left
    int end = -1;
    for (int x = right; x >= left; --x) {
      bool on = light(desktop.pixel(x, row));
      if (on && end < 0) end = x + 1;
      if (!on && end >= 0) {
        runs.emplace_back(x + 1, end);
        end = -1;
      }
    }
    if (runs.size() < 2) return std::nullopt;
    return std::make_pair((runs[1].first + runs[1].second) / 2, row + 8);
  }
  return std::nullopt;
}

class StopAndUpdate : public ShellTest {
 protected:
  // Plays into a sealed page that the release the shell holds names with a wrong digest; the
  // release it finds at the re-check announces Kavro 1.3, with the page's right digest or not.
  std::unique_ptr<ShellRun> playIntoTheRecheck(bool pageHoldsItsSeal) {
    auto& world = serve(
        {.pages = {{"index.html", "<!doctype html><script>location.replace('/play')</script>"}, {"play.html", kDark}},
         .sealed = {"/play"}});
    world::ReleaseOptions held;
    held.pageDigests["/play"] = std::string(64, '0');
    world.setRelease(held);
    auto shell = launch({.stay = true});
    EXPECT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
    EXPECT_TRUE(shell->launcherLoaded()) << shell->transcript();
    world::ReleaseOptions newer;
    newer.shellLatest = "1.3";
    if (!pageHoldsItsSeal) newer.pageDigests["/play"] = std::string(64, '0');
    world.setRelease(newer);
    shell->key("Return");
    EXPECT_TRUE(shell->event("update-available", 30)) << shell->transcript();
    return shell;
  }
};

// The banner's Update, where no stop holds, starts the update (this world has no new Kavro to
// give, so the attempt fails): the button is where updateButton finds it.
TEST_F(StopAndUpdate, TheBannersUpdateStartsTheUpdateDuringPlay) {
  auto shell = playIntoTheRecheck(true);
  ASSERT_TRUE(shell->selfTest(kApp + "/play", 30)) << shell->transcript();
  std::optional<std::pair<int, int>> button;
  ASSERT_TRUE(waitFor([&] { return (button = updateButton(desktop_)).has_value(); }, 10));
  desktop_.xdotool("mousemove " + std::to_string(button->first) + " " + std::to_string(button->second) + " click 1");
  EXPECT_TRUE(shell->event("update-failed ", 30)) << shell->transcript();
}

TEST_F(StopAndUpdate, AfterTheStopPageTheBannerOffersNoUpdateAndNothingLoads) {
  auto shell = playIntoTheRecheck(false);
  ASSERT_TRUE(shell->event("note update: A new Kavro (1.3) is ready.", 5)) << shell->transcript();
  ASSERT_TRUE(shell->event("stop page", 30)) << shell->transcript();
  ASSERT_TRUE(shell->selfTest("about:", 20, "Vantor's seal")) << shell->transcript();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(updateButton(desktop_)) << "the banner still offers Update";
  // Reload, from the keyboard, changes nothing either.
  shell->key("ctrl+r");
  EXPECT_FALSE(shell->event("update-failed ", 5)) << shell->transcript();
  EXPECT_FALSE(shell->event("launcher ", 1)) << shell->transcript();
  EXPECT_EQ(world_->requests("/play"), 2) << "no game page loaded after the stop";
}

}  // namespace
}  // namespace e2e
