// The main view's navigations judged before their request leaves: a game page's link or form to
// another site sends that site nothing; the player's click hands the address to the browser once,
// a form a script sends hands out nothing; and while the game is stopped the page it showed
// cannot load another of the game's pages.
#include <string>
#include <vector>

#include "../http/canned_server.h"
#include "browser.h"
#include "clicks.h"
#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

using Navigation = PageTest;

TEST_F(Navigation, ALinkAndAFormToAnotherSiteSendItNothingAndOnlyThePlayersClickOpensTheBrowser) {
  fs::path opened = installBrowser(dir_.file("profile"));
  // A site on this machine under another name than the world's, so it is not the game's own; it
  // would answer every request the web view sent it.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello";
  CannedServer elsewhere(std::vector<std::string>(6, answer));
  ASSERT_TRUE(elsewhere.ok());
  std::string link = elsewhere.url("/link?id=7").replace(7, 9, "localhost");
  std::string post = elsewhere.url("/post").replace(7, 9, "localhost");
  // The player clicks the link; the form is sent by a script's click on its button.
  ASSERT_TRUE(
      start({.pages = {{"index.html",
                        checkPage(R"(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    await new Promise((resolve) => document.getElementById("link").addEventListener("click", resolve));
    await wait(1500);
    document.getElementById("send").click();
    await wait(1500);
    return {href: location.href};
  )",
                                  R"(<a id="link" href=")" + link +
                                      R"(" style="position:fixed;left:0;bottom:0;width:50%;height:30%">news</a>)"
                                      R"(<form method="post" action=")" +
                                      post +
                                      R"("><input name="secret" value="cookie-jar">)"
                                      R"(<button id="send">send</button></form>)")}}},
            false))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  clickPage(desktop_, frameOf(desktop_));
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonString(*result, "href").value_or(""), kApp + "/") << "the page was left";
  std::string expected = link + "\n";
  EXPECT_TRUE(waitFor([&] { return readAll(opened).size() >= expected.size(); }, 10)) << "the browser was not asked";
  EXPECT_EQ(readAll(opened), expected) << transcript();
  std::string sent;
  for (const auto& request : elsewhere.requests()) sent += request.substr(0, request.find("\r\n")) + "\n";
  EXPECT_EQ(sent, "") << "the web view requested the other site itself";
}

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
