#include "shell/policy.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"

namespace {

const std::string app = std::string(KavroScheme) + "://" + KavroHost;
const std::string site = std::string("https://") + KavroHost;
const std::string apex = std::string("https://") + KavroSiteDomain;
const std::string serverHost = "127.0.0.1";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(ShellPolicy, OursAcceptsTheAppHostAndTheServerSiteAndApexOnly) {
  struct Case {
    std::string url;
    bool own;
  };
  const Case cases[] = {
      {app + "/play", true},
      {std::string(KavroScheme) + "://" + upper(KavroHost) + "/", true},  // hosts compare lower-cased
      {std::string(KavroScheme) + "://elsewhere.example/", false},
      {std::string(KavroScheme) + ":/no-host", false},
      {"http://127.0.0.1:8931/api", true},
      {"https://127.0.0.1:1/", true},  // the port plays no part
      {"ftp://127.0.0.1/", false},
      {site + "/x?y#z", true},
      {apex + "/", true},
      {"http://" + std::string(KavroSiteDomain), true},
      {"https://evil." + std::string(KavroSiteDomain) + "/", false},
      {"https://elsewhere.example/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"blob:" + app + "/0b1c", false},
      {"mailto:someone@" + std::string(KavroSiteDomain), false},
      {"https:///nohost", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ours(c.url, serverHost), c.own);
  }
  EXPECT_FALSE(ours("https:///path", "")) << "an empty server host matches nothing";
}

TEST(ShellPolicy, ServerHostIsTheLowerCasedHostOfTheServer) {
  EXPECT_EQ(serverHostOf("http://127.0.0.1:8931/base/"), "127.0.0.1");
  EXPECT_EQ(serverHostOf("https://Play.Example"), "play.example");
  EXPECT_EQ(serverHostOf("nonsense"), "");
}

TEST(ShellPolicy, InAppKeepsPathQueryAndFragmentAsEncoded) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {site + "/play?world=1&name=a%20b#spawn", app + "/play?world=1&name=a%20b#spawn"},
      {site, app + "/"},
      {site + "/", app + "/"},
      {"http://user:pw@127.0.0.1:8080/a/b%2Fc", app + "/a/b%2Fc"},
      {site + "/play?", app + "/play"},  // an empty query is dropped
      {site + "/play#", app + "/play"},
      {site + "/p%C3%A4th/../x", app + "/p%C3%A4th/../x"},  // not resolved
      {app + "/idle?x=1", app + "/idle?x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(inApp(c.url), c.expected);
  }
}

TEST(ShellPolicy, NavigationActionFollowsItsStepsInOrder) {
  struct Case {
    const char* name;
    platform::NavigationAction action;
    bool stopped, blocked;
    bool allow;
    std::optional<std::string> loadInApp, openOutside;
  };
  using platform::NavigationTarget;
  auto main = [](std::string url) {
    return platform::NavigationAction{true, NavigationTarget::MainFrame, std::move(url)};
  };
  auto newWindow = [](std::string url) {
    return platform::NavigationAction{true, NavigationTarget::NewWindow, std::move(url)};
  };
  auto anyFrame = [](std::string url) {
    return platform::NavigationAction{true, NavigationTarget::AnyFrame, std::move(url)};
  };
  const Case cases[] = {
      {"popup view: anything goes",
       {false, NavigationTarget::MainFrame, "https://elsewhere.example/"},
       true,
       true,
       true,
       {},
       {}},
      {"popup view's new window",
       {false, NavigationTarget::NewWindow, "mailto:a@b.example"},
       false,
       false,
       true,
       {},
       {}},
      // The action stage, where the engine does not name the frame: answered at the main frame's start.
      {"any frame, a web page", anyFrame("https://video.example/embed"), false, false, true, {}, {}},
      {"any frame, in-app", anyFrame(app + "/x"), false, false, true, {}, {}},
      // While stopped or blocked no frame of the game can be there: own addresses are refused at once.
      {"any frame, in-app while stopped", anyFrame(app + "/x"), true, false, false, {}, {}},
      {"any frame, in-app while blocked", anyFrame(app + "/x"), false, true, false, {}, {}},
      {"any frame, in-app on another host while stopped",
       anyFrame(std::string(KavroScheme) + "://other.example/"),
       true,
       false,
       false,
       {},
       {}},
      {"any frame, own site while blocked", anyFrame(site + "/play"), false, true, false, {}, {}},
      {"any frame, a web page while stopped", anyFrame("https://video.example/embed"), true, false, true, {}, {}},
      {"any frame, about while stopped", anyFrame("about:blank"), true, true, true, {}, {}},
      {"any frame, mailto", anyFrame("mailto:a@b.example"), false, false, true, {}, {}},
      {"any frame, another scheme", anyFrame("steam://run/1"), false, false, true, {}, {}},
      {"any frame, a file", anyFrame("file:///etc/passwd"), false, false, true, {}, {}},
      {"about", main("about:blank"), true, true, true, {}, {}},
      {"data, any case", main("DATA:text/html,x"), true, true, true, {}, {}},
      {"blob", main("blob:" + app + "/1"), false, false, true, {}, {}},
      {"own in-app page", main(app + "/play"), false, false, true, {}, {}},
      {"own in-app page while stopped", main(app + "/play"), true, false, false, {}, {}},
      {"own in-app page while blocked", main(app + "/launcher"), false, true, false, {}, {}},
      {"in-app scheme on another host",
       main(std::string(KavroScheme) + "://other.example/"),
       false,
       false,
       false,
       {},
       {}},
      {"own https link stays in the app",
       main(site + "/news?id=3#top"),
       false,
       false,
       false,
       app + "/news?id=3#top",
       {}},
      {"own server link stays in the app", main("http://127.0.0.1:8931/play"), false, false, false, app + "/play", {}},
      {"own link while stopped still goes in-app", main(apex + "/"), true, false, false, app + "/", {}},
      {"foreign link opens outside",
       main("https://elsewhere.example/a"),
       false,
       false,
       false,
       {},
       "https://elsewhere.example/a"},
      {"mailto goes to the system", main("mailto:a@b.example"), false, false, false, {}, "mailto:a@b.example"},
      {"another scheme goes to the system", main("steam://run/1"), false, false, false, {}, "steam://run/1"},
      {"new window to mailto", newWindow("mailto:a@b.example"), false, false, false, {}, "mailto:a@b.example"},
      {"new window to an own page while stopped", newWindow(app + "/play"), true, false, false, {}, {}},
      {"new window to a foreign site",
       newWindow("https://elsewhere.example/"),
       false,
       false,
       false,
       {},
       "https://elsewhere.example/"},
      {"new window to an own page", newWindow(app + "/play"), false, false, true, {}, {}},
      {"no URL at all", main(""), false, false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NavigationDecision decision = decideNavigation(c.action, c.stopped, c.blocked, serverHost);
    EXPECT_EQ(decision.allow, c.allow);
    EXPECT_EQ(decision.loadInApp, c.loadInApp);
    EXPECT_EQ(decision.openOutside, c.openOutside);
  }
}

TEST(ShellPolicy, ResponsesTheViewCannotShowGoToTheBrowserInServerForm) {
  struct Case {
    const char* name;
    platform::NavigationResponse response;
    std::string server;
    bool allow;
    std::optional<std::string> openOutside;
  };
  const Case cases[] = {
      {"shown", {true, true, true, app + "/x.zip"}, "http://127.0.0.1:8931", true, {}},
      {"a frame's download", {true, false, false, app + "/x.zip"}, "http://127.0.0.1:8931", true, {}},
      {"in-app download, query dropped",
       {true, false, true, app + "/download/kavro.zip?v=2#f"},
       "http://127.0.0.1:8931/base///",
       false,
       "http://127.0.0.1:8931/base/download/kavro.zip"},
      {"in-app root", {true, false, true, app}, "https://play.example/", false, "https://play.example/"},
      {"other scheme kept",
       {true, false, true, "https://cdn.example/a.dmg"},
       "https://play.example",
       false,
       "https://cdn.example/a.dmg"},
      {"scheme compared as written",
       {true, false, true, upper(KavroScheme) + "://" + KavroHost + "/a.zip"},
       "https://play.example",
       false,
       upper(KavroScheme) + "://" + KavroHost + "/a.zip"},
      {"no URL", {true, false, true, ""}, "https://play.example", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseDecision decision = decideResponse(c.response, c.server);
    EXPECT_EQ(decision.allow, c.allow);
    EXPECT_EQ(decision.openOutside, c.openOutside);
  }
}

TEST(ShellPolicy, OnlyCancelledInterruptedAndPluginLoadsAreIgnored) {
  struct Case {
    const char* domain;
    int code;
    bool ignored;
  };
  const Case cases[] = {
      {"WebKitNetworkError", 302, true},                                    // cancelled
      {"WebKitPolicyError", 102, true},                                     // interrupted by a policy change
      {"WebKitPluginError", 204, true},                                     // a plug-in takes the load
      {"WebKitNetworkError", 399, false},                                   // transport
      {"WebKitNetworkError", 301, false},                                   // unknown protocol
      {"WebKitPolicyError", 101, false},                                    // cannot show the MIME type
      {"WebKitPluginError", 203, false},  {"KavroURLError", -1004, false},  // the handler could not reach the server
      {"KavroURLError", -999, false},     {"g-io-error-quark", 19, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
    EXPECT_EQ(failureIgnored(c.domain, c.code), c.ignored);
  }
}

TEST(ShellPolicy, ForeignLinkActivationsGoToTheBrowserAndEverythingElseGetsAPopup) {
  struct Case {
    const char* name;
    platform::NewWindowRequest request;
    bool popup;
    std::optional<std::string> openOutside;
  };
  const Case cases[] = {
      {"foreign link", {true, "https://elsewhere.example/a?b#c"}, false, "https://elsewhere.example/a?b#c"},
      {"mailto link", {true, "mailto:someone@elsewhere.example"}, false, "mailto:someone@elsewhere.example"},
      {"link without a URL", {true, ""}, false, {}},
      {"own in-app link", {true, app + "/help"}, true, {}},
      {"own site link", {true, site + "/help"}, true, {}},
      {"server link", {true, "http://127.0.0.1:8931/news"}, true, {}},
      {"script, foreign URL", {false, "https://elsewhere.example/"}, true, {}},
      {"script, blank", {false, "about:blank"}, true, {}},
      {"script, no URL", {false, ""}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindowDecision decision = decideNewWindow(c.request, serverHost);
    EXPECT_EQ(decision.popup, c.popup);
    EXPECT_EQ(decision.openOutside, c.openOutside);
  }
}

TEST(ShellPolicy, PopupSizeDefaultsTo520By720AndIsAtLeast360By420) {
  struct Case {
    std::optional<int> width, height;
    int expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 520, 720}, {200, 300, 360, 420},          {1000, 900, 1000, 900},
      {800, std::nullopt, 800, 720},          {std::nullopt, 300, 520, 420}, {360, 420, 360, 420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width.value_or(-1)) + " x " + std::to_string(c.height.value_or(-1)));
    platform::WindowSize size = popupSize(c.width, c.height);
    EXPECT_EQ(size.width, c.expectedWidth);
    EXPECT_EQ(size.height, c.expectedHeight);
  }
}
