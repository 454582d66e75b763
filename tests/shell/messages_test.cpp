/*
 * Checks how a message posted by a page becomes an action. routeMessage weighs the message's two
 * origin flags, its frame address against the address the main view shows, the op in its JSON
 * body, whether the page is the game's own and whether the launcher is open. The first test varies
 * the op and the kind of page, the second clears the origin flags, and the third varies the two
 * addresses.
 */
#include "shell/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"

namespace shell {

namespace {

// The own page and the launcher page share scheme and host and differ in path alone, so the
// launcher rows turn on the inLauncher flag. The blank address plays a notice page, which is not
// an own page.
const std::string ownPage = std::string(config::KavroScheme) + "://" + config::KavroHost + "/play";
const std::string launcherPage = std::string(config::KavroScheme) + "://" + config::KavroHost + "/launcher";
const std::string screen = "about:blank";

window::ScriptMessage message(std::string body, std::string frame) {
  return {true, true, std::move(body), std::move(frame)};
}

}  // namespace

TEST(ShellMessages, EachMessageTakesTheFirstMatchingRow) {
  using A = MessageAction;
  struct Case {
    const char* body;
    // A reference member: rows that give a literal bind it to a temporary, which lives as long as
    // the array because the array is brace-initialised as an aggregate. With a constructor in Case
    // those references would dangle.
    const std::string& frame;
    bool inLauncher;
    MessageAction action;
    bool on;
  };
  const Case cases[] = {
      {R"({"op":"launcher-ready"})", launcherPage, true, A::LauncherReady, false},
      {R"({"op":"launcher-ready"})", launcherPage, false, A::Ignore, false},
      {R"({"op":"play"})", launcherPage, true, A::Play, false},
      {R"({"op":"play"})", ownPage, false, A::Ignore, false},
      {R"({"op":"mouse_lock","on":true})", ownPage, false, A::Lock, true},
      {R"({"op":"mouse_lock","on":false})", ownPage, false, A::Lock, false},
      {R"({"op":"mouse_lock"})", ownPage, false, A::Lock, false},
      {R"({"op":"mouse_lock","on":"yes"})", ownPage, false, A::Lock, false},
      {R"({"op":"mouse_lock","on":true})", screen, false, A::Ignore, false},
      {R"({"op":"fullscreen"})", screen, false, A::FullScreen, false},
      {R"({"op":"fullscreen"})", ownPage, true, A::FullScreen, false},
      {R"({"op":"retry"})", screen, false, A::Retry, false},
      {R"({"op":"retry"})", ownPage, false, A::Retry, false},
      {R"({"op":"reconnect"})", ownPage, false, A::Reconnect, false},
      {R"({"op":"reconnect"})", screen, false, A::Ignore, false},
      {R"({"op":"update"})", screen, false, A::Update, false},
      {R"({"op":"recheck"})", screen, false, A::Recheck, false},
      {R"({"op":"site"})", screen, false, A::Site, false},
      {R"({"op":"update"})", ownPage, false, A::Ignore, false},
      {R"({"op":"recheck"})", launcherPage, true, A::Ignore, false},
      {R"({"op":"site"})", "https://127.0.0.1:8931/", false, A::Ignore, false},
      {R"({"op":"site"})", "https://elsewhere.example/", false, A::Site, false},
      {R"({"op":"idle"})", ownPage, false, A::Ignore, false},
      {R"({"op":"nonsense"})", ownPage, false, A::Ignore, false},
      {R"({"op":7})", ownPage, false, A::Ignore, false},
      {R"({})", screen, false, A::Ignore, false},
      {R"(["op","fullscreen"])", screen, false, A::Ignore, false},
      {R"("fullscreen")", screen, false, A::Ignore, false},
      {"", screen, false, A::Ignore, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " from " + c.frame + (c.inLauncher ? " in the launcher" : ""));
    // The frame's address doubles as the main view's, so the address comparison agrees in each row
    // and can't hide what the row is about.
    MessageRoute route = routeMessage(message(c.body, c.frame), c.inLauncher, "127.0.0.1", c.frame);
    EXPECT_EQ(route.action, c.action);
    EXPECT_EQ(route.on, c.on);
  }
}

TEST(ShellMessages, MessagesFromPopupsAndFramesInsideAPageAreIgnored) {
  for (const char* op : {"fullscreen", "retry", "mouse_lock", "update"}) {
    std::string body = std::string(R"({"on":true,"op":")") + op + "\"}";
    SCOPED_TRACE(body);
    // With both flags true, fullscreen and retry from the own page are acted on, as the table
    // above shows, so here the cleared flag alone makes them ignored.
    EXPECT_EQ(routeMessage({false, true, body, ownPage}, false, "127.0.0.1", ownPage).action, MessageAction::Ignore);
    EXPECT_EQ(routeMessage({true, false, body, ownPage}, false, "127.0.0.1", ownPage).action, MessageAction::Ignore);
    EXPECT_EQ(routeMessage({true, false, body, screen}, false, "127.0.0.1", ownPage).action, MessageAction::Ignore);
  }
}

// Popups that the engine makes post on the main view's channel: only the main view's own page,
// by its address, is heard.
TEST(ShellMessages, OnlyThePageTheMainViewShowsIsHeard) {
  const std::string foreign = "http://localhost:8080/foreign";
  struct Case {
    const char* name;
    std::string frame;
    std::string mainView;
    MessageAction action;
  };
  // The comparison leaves out the fragment, so #map and #home are one page, but it keeps the
  // query, so ?old is another page. An empty main view address matches no frame.
  const Case cases[] = {
      {"the main view's page", ownPage, ownPage, MessageAction::FullScreen},
      {"another fragment of it", ownPage + "#map", ownPage + "#home", MessageAction::FullScreen},
      {"a notice page", screen, screen, MessageAction::FullScreen},
      {"a foreign popup", foreign, ownPage, MessageAction::Ignore},
      {"a foreign popup over a notice page", foreign, screen, MessageAction::Ignore},
      {"an own popup on another path", launcherPage, ownPage, MessageAction::Ignore},
      {"a page the main view has left", ownPage + "?old", ownPage, MessageAction::Ignore},
      {"a page posting while the main view shows nothing", ownPage, "", MessageAction::Ignore},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routeMessage(message(R"({"op":"fullscreen"})", c.frame), false, "127.0.0.1", c.mainView).action, c.action)
        << c.name;
  }
  // Being no own page is what update normally requires, so the mismatch with the main view is the
  // one thing that stops this message.
  EXPECT_EQ(routeMessage(message(R"({"op":"update"})", foreign), false, "127.0.0.1", ownPage).action,
            MessageAction::Ignore)
      << "a foreign popup's page is not own, but it is not the main view's";
}

}  // namespace shell
