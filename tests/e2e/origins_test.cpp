// Other origins: a foreign page in a frame reaches neither the app scheme nor the channel, and one a
// popup would show goes to the browser instead.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "browser.h"
#include "clicks.h"
#include "page_fixture.h"

namespace e2e {
namespace {

// The world's own address under another name than the one the shell serves the game from.
constexpr const char* kForeign = "@FOREIGN@";

class Origins : public PageTest {
 protected:
  // Serves the pages, with "@FOREIGN@" standing for the foreign site's address, and plays.
  bool startWithForeign(WorldSource source) {
    source.pages.emplace("done.html", kDonePage);
    auto& world = serve(source);
    foreign_ = world.url().replace(7, 9, "localhost");
    for (const auto& [path, content] : source.pages) {
      std::string page = content;
      for (size_t at = page.find(kForeign); at != std::string::npos; at = page.find(kForeign, at)) {
        page.replace(at, std::string_view(kForeign).size(), foreign_);
      }
      std::ofstream(fs::path(world.folder()) / "pages" / path, std::ios::binary | std::ios::trunc) << page;
    }
    shell_ = launch({.stay = true});
    if (!shell_->event("launcher ready: Kavro is up to date.", 30) || !shell_->launcherLoaded()) return false;
    shell_->key("Return");
    return true;
  }

  std::string foreign_;
};

// Tries every way into the app scheme and the channel, then reports to the page that opened or
// holds it.
const char* kForeignPage = R"(<!doctype html><title>Foreign</title><body><script>
(async () => {
  const app = "kavro-app://www.kavro.example";
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const tries = {};
  const attempt = async (name, url, init) => {
    try {
      const response = await fetch(url, init);
      tries[name] = {status: response.status, type: response.type, text: await response.text()};
    } catch (e) {
      tries[name] = "failed";
    }
  };
  await attempt("cors", app + "/api/hello");
  await attempt("noCors", app + "/api/hello", {mode: "no-cors"});
  await attempt("post", app + "/api/vox", {method: "POST", body: '{"op":"chunks","chunks":["0,0"]}',
                                           headers: {"Content-Type": "text/plain"}});
  await attempt("ownHeader", app + "/api/pre", {headers: {"X-Kavro": "1"}});
  await attempt("localFile", app + "/tex/grass.png");
  tries.image = await new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve("loaded");
    image.onerror = () => resolve("refused");
    image.src = app + "/tex/grass.png";
  });
  const ops = [{op: "fullscreen"}, {op: "retry"}, {op: "reconnect"}, {op: "site"}, {op: "update"},
               {op: "recheck"}, {op: "mouse_lock", on: true}];
  const posted = [];
  for (const message of ops) {
    try { window.webkit.messageHandlers.kavro.postMessage(message); posted.push("channel"); } catch (e) {}
    try { document.dispatchEvent(new CustomEvent("kavro-message", {detail: JSON.stringify(message)})); } catch (e) {}
    if (parent !== window) {
      try {
        parent.document.dispatchEvent(new CustomEvent("kavro-message", {detail: JSON.stringify(message)}));
        posted.push("parent");
      } catch (e) {}
    }
  }
  try { pywebview.api.fullscreen(); pywebview.api.retry(); pywebview.api.reconnect(); posted.push("shim"); } catch (e) {}
  tries.posted = posted;
  await wait(1000);
  (window.opener || window.parent).postMessage(tries, "*");
})();
</script></body>)";

// Every fetch failed or gave an opaque answer with nothing in it.
void expectNothingRead(const util::JsonValue& tries, const std::string& where, bool imageRefused) {
  for (const char* name : {"cors", "noCors", "post", "ownHeader", "localFile"}) {
    const util::JsonValue* result = util::JsonMember(tries, name);
    ASSERT_NE(result, nullptr) << where << " " << name;
    if (result->IsString()) {
      EXPECT_EQ(std::string(result->GetString()), "failed") << where << " " << name;
      continue;
    }
    EXPECT_EQ(util::JsonString(*result, "type").value_or(""), "opaque")
        << where << " " << name << ": " << util::JsonWrite(*result);
    EXPECT_EQ(util::JsonString(*result, "text").value_or("?"), "") << where << " " << name;
  }
  if (imageRefused) {
    EXPECT_EQ(util::JsonString(tries, "image").value_or(""), "refused") << where;
  }
}

// A foreign frame reaches neither the app scheme nor the channel; a foreign window the player's
// click asks for opens in the browser, not in a popup of the shell's.
TEST_F(Origins, AForeignFrameReachesNeitherTheAppSchemeNorTheChannelAndAForeignPopupGoesToTheBrowser) {
  fs::path opened = installBrowser(dir_.file("profile"));
  ASSERT_TRUE(startWithForeign({.pages = {{"foreign.html", kForeignPage}, {"index.html", checkPage(R"(
    const heard = () => new Promise((resolve) => {
      const listener = (event) => {
        if (event.origin !== "@FOREIGN@") return;
        removeEventListener("message", listener);
        resolve(event.data);
      };
      addEventListener("message", listener);
    });
    const frame = document.createElement("iframe");
    frame.src = "@FOREIGN@/foreign";
    document.body.append(frame);
    const inFrame = await heard();
    const clicked = new Promise((resolve) => addEventListener("click", () => resolve(window.open("@FOREIGN@/foreign")),
                                                              {once: true}));
    const inPopup = (await clicked) === null ? "none" : "opened";
    // The page's own message, after theirs: the shell answers it with one hello probe.
    await pywebview.api.reconnect();
    await new Promise((resolve) => setTimeout(resolve, 1500));
    return {inFrame, inPopup};
  )")}}}))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  // A click before the page listens for one does nothing, so the clicks go on until one counts.
  ASSERT_TRUE(waitFor(
      [&] {
        if (!readAll(opened).empty()) return true;
        clickPage(desktop_, frameOf(desktop_));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return !readAll(opened).empty();
      },
      30))
      << "the click opened nothing";
  int releaseChecks = world_->requests("/api/release");
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(world_->requests("/foreign"), 1) << "the foreign page was shown in the frame only";

  const util::JsonValue* inFrame = util::JsonMember(*result, "inFrame");
  ASSERT_TRUE(inFrame && inFrame->IsObject()) << util::JsonWrite(*result);
  // A frame's image load names neither its origin nor its page, so it is served like the page's
  // own (the frame can show it but not read it).
  expectNothingRead(*inFrame, "frame", false);
  // A frame has no channel at all.
  EXPECT_EQ(util::JsonWrite(*util::JsonMember(*inFrame, "posted")), "[]");
  EXPECT_EQ(util::JsonString(*result, "inPopup").value_or(""), "none") << "a popup opened for the foreign page";
  EXPECT_EQ(kavroWindows(desktop_).size(), 1u);

  // Nothing reached the server, and no op was acted on.
  for (const char* path : {"/api/vox", "/api/pre", "/tex/grass.png"}) {
    EXPECT_EQ(world_->requests(path), 0) << path;
  }
  EXPECT_EQ(world_->requests("/api/release"), releaseChecks) << "no recheck";
  auto hello = world_->log();
  std::vector<std::string> agents;
  for (const auto& request : hello) {
    if (request.path == "/api/hello") agents.push_back(request.header("User-Agent").value_or(""));
  }
  ASSERT_EQ(agents.size(), 1u) << "one hello: the probe for the page's own reconnect";
  EXPECT_EQ(agents[0].find("AppleWebKit"), std::string::npos) << "the shell's probe, not a page's fetch";
  EXPECT_EQ(shell_->defaultsText().find("KavroFullScreen"), std::string::npos) << "no full screen";
  EXPECT_EQ(readAll(opened), foreign_ + "/foreign\n") << "the browser, once, for the player's click";
  EXPECT_EQ(shell_->count("update-"), 0u) << transcript();
}

}  // namespace
}  // namespace e2e
