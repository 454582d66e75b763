// The page heartbeat, the play pages' only way to notice that the server has gone: the world's
// fault switches decide each hello answer, and the world's log tells the page's heartbeats from
// the shell's hello probe that a "reconnect" starts.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHello = "/api/hello";

class Heartbeat : public PageTest {
 protected:
  // Serves the pages and waits for the launcher, without playing.
  void showLauncher(WorldSource source) {
    source.pages.emplace("done.html", kDonePage);
    serve(source);
    shell_ = launch({.stay = true});
    ASSERT_TRUE(shell_->event("launcher ready: Kavro is up to date.", 30)) << transcript();
    ASSERT_TRUE(shell_->launcherLoaded()) << transcript();
  }

  // The hello requests so far in order: "h" for a page's heartbeat (it carries the web view's user
  // agent, passed through by the handler), "p" for the shell's own probe.
  std::string hellos() const {
    std::string seen;
    for (const auto& request : world_->log()) {
      if (request.path != kHello) continue;
      seen += request.header("User-Agent").value_or("").find("AppleWebKit") != std::string::npos ? "h" : "p";
    }
    return seen;
  }

  int heartbeats() const {
    std::string seen = hellos();
    return static_cast<int>(std::count(seen.begin(), seen.end(), 'h'));
  }

  // Waits for the page's next heartbeat (one tick is 5 s), then long enough for a probe that it
  // would start to have been sent.
  bool nextHeartbeat(int count) {
    bool came = waitFor([&] { return heartbeats() >= count; }, 15);
    std::this_thread::sleep_for(1500ms);
    return came;
  }
};

// A page that leaves for path after a while.
std::string leaveAfter(int ms, const std::string& path) {
  return "<!doctype html><title>Root</title><script>setTimeout(() => { location.href = \"" + path + "\"; }, " +
         std::to_string(ms) + ");</script>";
}

TEST_F(Heartbeat, NoneOnTheLauncherOrTheRootPageAndOneOnAPlayPage) {
  ASSERT_NO_FATAL_FAILURE(showLauncher(
      {.pages = {{"index.html", leaveAfter(6000, "/play")}, {"play.html", "<!doctype html><title>Play</title>"}}}));
  std::this_thread::sleep_for(6s);  // longer than a tick
  EXPECT_EQ(hellos(), "") << "a heartbeat on the launcher";
  shell_->key("Return");
  ASSERT_TRUE(world_->waitForRequests("/play", 1, 30s)) << transcript();
  EXPECT_EQ(world_->requests("/"), 1);
  EXPECT_EQ(hellos(), "") << "a heartbeat on the root page";
  EXPECT_TRUE(waitFor([&] { return heartbeats() >= 1; }, 15)) << "no heartbeat on /play: " << transcript();
}

// Four misses post one "reconnect" (its probe answers, so the page stays); three misses and a good
// answer post nothing, which also shows the count started again after the reconnect; with
// KMAINT.dark four misses post nothing and the count still starts again, so one more miss after
// it posts nothing either. "/player" is a play page too.
TEST_F(Heartbeat, FourMissesPostOneReconnectUnlessTheGameIsDark) {
  // The page is dark while "/api/dark" answers 200 (the world answers 404 to it by itself); it
  // asks once a second, so the world's log of the last 256 requests still holds every hello.
  const char* player = R"(<!doctype html><title>Player</title><script>
    window.KMAINT = {dark: false};
    setInterval(async () => {
      try { KMAINT.dark = (await fetch("/api/dark", {cache: "no-store"})).status === 200; } catch (e) {}
    }, 1000);
  </script>)";
  ASSERT_NO_FATAL_FAILURE(showLauncher({.pages = {{"index.html", leaveAfter(0, "/player")}, {"player.html", player}}}));
  world::Fault answers;
  answers.statuses = {503, 503, 503, 503, 0,  // four misses, then the probe of the reconnect
                      503, 503, 503, 0,       // three misses and a good answer
                      503, 503, 503, 503,     // four misses while dark
                      503};                   // one more, no longer dark
  world_->setFault(kHello, answers);
  shell_->key("Return");
  ASSERT_TRUE(world_->waitForRequests("/player", 1, 30s)) << transcript();

  for (int tick = 1; tick <= 8; ++tick) ASSERT_TRUE(nextHeartbeat(tick)) << tick << " " << hellos();
  EXPECT_EQ(hellos(), "hhhhphhhh") << "one reconnect after four misses, none after three";
  world::Fault dark;
  dark.status = 200;
  world_->setFault("/api/dark", dark);
  for (int tick = 9; tick <= 12; ++tick) ASSERT_TRUE(nextHeartbeat(tick)) << tick << " " << hellos();
  world_->clearFault("/api/dark");
  ASSERT_TRUE(nextHeartbeat(13)) << hellos();
  EXPECT_EQ(hellos(), "hhhhphhhhhhhhh") << "no reconnect while dark, nor for the miss after it";
  EXPECT_FALSE(shell_->selfTest("about:", 0.5)) << "the probes answered, so no offline page: " << transcript();
}

}  // namespace
}  // namespace e2e
