// Start-up, the launcher, the offline page and the stop page, end to end.
#include <string>

#include "e2e_fixture.h"

namespace e2e {
namespace {

using Startup = ShellTest;

TEST_F(Startup, LauncherReportsUpToDateAndEnterPlaysTheRootPage) {
  serve({});
  auto shell = launch({});
  ASSERT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
  ASSERT_TRUE(shell->launcherLoaded()) << shell->transcript();
  shell->key("Return");
  auto page = shell->selfTest(kApp + "/");
  ASSERT_TRUE(page) << shell->transcript();
  EXPECT_EQ(text(*page, "href"), kApp + "/");
  EXPECT_EQ(text(*page, "title"), "Quilm");
  EXPECT_EQ(text(*page, "lock"), "function");
  EXPECT_NE(text(*page, "ua").find(" KavroMac/1.2"), std::string::npos);
  const util::JsonValue* app = util::JsonObject(*page, "app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(util::JsonString(*app, "version"), std::string_view("1.2"));
  EXPECT_EQ(util::JsonString(*app, "platform"), std::string_view("mac"));
  EXPECT_EQ(shell->exited(10), 0) << "the self-test ends the run after the first own page";
  // The root page came through the handler from the world.
  EXPECT_GE(world_->requests("/"), 1);
  EXPECT_NE(shell->defaultsText().find("KavroMain="), std::string::npos) << "the window frame is saved";
}

TEST_F(Startup, AWorldThatIsDownLeavesPlayEnabledAndTheOfflinePageWaitsForIt) {
  auto& world = serve({});
  int port = world.port();
  std::string url = world.url();
  world.stop();

  auto shell = launch({.server = url, .stay = true});
  ASSERT_TRUE(shell->event("launcher ready: The world isn't answering right now. Press Play to wait for it.", 30))
      << shell->transcript();
  ASSERT_TRUE(shell->launcherLoaded()) << shell->transcript();
  shell->key("Return");
  // The root page's load fails: the sleep page stands in for it and hands over to the offline page.
  auto offline = shell->selfTest("about:", 20, "The Kavro world isn't answering right now.");
  ASSERT_TRUE(offline) << shell->transcript();
  EXPECT_EQ(util::JsonBool(*offline, "waiting"), true);
  EXPECT_EQ(text(*offline, "title"), "Kavro");
  EXPECT_EQ(text(*offline, "lock"), "function") << "built-in screens get the bridge too";
  EXPECT_NE(text(*offline, "text").find("The Kavro world isn't answering right now."), std::string::npos);

  // The page retries every 4 seconds; once the world answers, the root page loads.
  ASSERT_GT(world.start(port), 0) << world.error();
  auto root = shell->selfTest(kApp + "/", 30);
  ASSERT_TRUE(root) << shell->transcript();
  EXPECT_EQ(text(*root, "title"), "Quilm");
}

TEST_F(Startup, AReleaseSignedWithAnotherKeyShowsTheStopPage) {
  serve({.keyPath = world::otherPrivateKeyPath()});
  auto shell = launch({.stay = true});
  ASSERT_TRUE(shell->event("stop seal", 30)) << shell->transcript();
  auto stop = shell->selfTest("about:", 20, "Vantor's seal didn't hold");
  ASSERT_TRUE(stop) << shell->transcript();
  std::string body = text(*stop, "text");
  EXPECT_NE(body.find("Vantor's seal didn't hold"), std::string::npos) << body;
  EXPECT_NE(body.find("This isn't the real Kavro: Vantor's seal didn't check out."), std::string::npos) << body;
  // Nothing tells the launcher anything after a bad release.
  EXPECT_FALSE(shell->event("launcher ready:", 3)) << shell->transcript();
}

TEST_F(Startup, AReleaseOlderThanOneAlreadyAcceptedShowsTheRollbackParagraph) {
  auto& world = serve({});
  // First run: release 5 is accepted and becomes the floor.
  world::ReleaseOptions five;
  five.v = 5;
  world.setRelease(five);
  {
    auto first = launch({});
    ASSERT_TRUE(first->event("launcher ready: Kavro is up to date.", 30)) << first->transcript();
    ASSERT_TRUE(first->launcherLoaded()) << first->transcript();
    EXPECT_NE(first->defaultsText().find("=5\n"), std::string::npos) << first->defaultsText();
  }
  world.setRelease({});
  auto shell = launch({.stay = true});
  ASSERT_TRUE(shell->event("stop rollback", 30)) << shell->transcript();
  auto stop = shell->selfTest("about:", 20, "Vantor's seal didn't hold");
  ASSERT_TRUE(stop) << shell->transcript();
  EXPECT_NE(text(*stop, "text").find("Vantor's seal didn't hold"), std::string::npos);
  EXPECT_NE(text(*stop, "text").find("The world sent an older release than one this computer already played."),
            std::string::npos)
      << text(*stop, "text");
}

// A German desktop writes numbers with a decimal comma; the numbers the shell puts into its
// pages keep their point, so the launcher enables Play.
TEST_F(Startup, UnderAGermanLocaleTheLauncherEnablesPlay) {
  serve({});
  auto shell = launch({.environment = {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}});
  ASSERT_TRUE(shell->event("launcher ready: Kavro is up to date.", 30)) << shell->transcript();
  ASSERT_TRUE(shell->launcherLoaded()) << shell->transcript();
  shell->key("Return");
  auto page = shell->selfTest(kApp + "/");
  ASSERT_TRUE(page) << shell->transcript();
  EXPECT_EQ(text(*page, "title"), "Quilm");
}

}  // namespace
}  // namespace e2e
