// Popup windows and the main view's channel: the engine gives the popups it makes the main view's
// scripts and channel, and a blank popup that the page writes into takes the page's own address,
// yet nothing posted in a popup is heard as the main view's.
#include <string>
#include <vector>

#include "clicks.h"
#include "page_fixture.h"
#include "screen.h"

namespace e2e {
namespace {

using PopupBridge = PageTest;

TEST_F(PopupBridge, NothingPostedInABlankPopupThePageWroteIsHeardAsTheMainViews) {
  ASSERT_TRUE(start({.pages = {{"index.html", checkPage(R"(
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const popup = await new Promise((resolve) => addEventListener("click", () => resolve(window.open("")), {once: true}));
    popup.document.write(`<!doctype html><title>Written</title><body><script>
      for (const message of [{op: "fullscreen"}, {op: "retry"}]) {
        try { window.webkit.messageHandlers.kavro.postMessage(message); } catch (e) {}
        document.dispatchEvent(new CustomEvent("kavro-message", {detail: JSON.stringify(message)}));
      }
      try { pywebview.api.fullscreen(); pywebview.api.retry(); } catch (e) {}
    <\/script></body>`);
    popup.document.close();
    await wait(2000);
    const written = {href: popup.location.href, shim: typeof popup.pywebview};
    // The page's own message, after the popup's: the shell answers it with one hello probe.
    await pywebview.api.reconnect();
    await wait(1500);
    return written;
  )")}}},
                    false))
      << transcript();
  ASSERT_TRUE(shell_->selfTest(kApp + "/", 30)) << transcript();
  ASSERT_TRUE(clickUntilWindows(desktop_, frameOf(desktop_), 2)) << "the click opened no popup";
  auto result = this->result();
  ASSERT_TRUE(result) << transcript();
  EXPECT_EQ(util::JsonString(*result, "href").value_or(""), kApp + "/") << "the written popup has the page's address";
  EXPECT_EQ(util::JsonString(*result, "shim").value_or(""), "object") << "the popup has the bridge";

  std::vector<std::string> hellos;
  for (const auto& request : world_->log()) {
    if (request.path == "/api/hello") hellos.push_back(request.header("User-Agent").value_or(""));
  }
  ASSERT_EQ(hellos.size(), 1u) << "one hello: the probe for the page's own reconnect; none for the popup's retry";
  EXPECT_EQ(hellos[0].find("AppleWebKit"), std::string::npos) << "the shell's probe, not a page's fetch";
  EXPECT_EQ(shell_->defaultsText().find("KavroFullScreen"), std::string::npos) << "no full screen";
}

}  // namespace
}  // namespace e2e
