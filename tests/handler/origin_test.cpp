// Requests from another origin's document: told apart by table, and refused before any route.
#include <gtest/gtest.h>

#include "handler/origin.h"
#include "handler_fixture.h"

using namespace handler_test;

namespace {

platform::SchemeRequest request(std::string url, std::optional<std::string> mainDocument, Headers headers,
                                std::optional<std::string> method = "GET") {
  platform::SchemeRequest made;
  made.url = std::move(url);
  made.method = std::move(method);
  made.mainDocumentURL = std::move(mainDocument);
  made.headers = std::move(headers);
  return made;
}

}  // namespace

TEST(Origins, WhoseDocumentARequestComesFrom) {
  const std::string app = "kavro-app://www.kavro.example";
  const std::string page = app + "/play";
  const std::string foreign = "http://localhost:8080/foreign";
  struct Case {
    const char* name;
    platform::SchemeRequest request;
    bool another;
  };
  const Case cases[] = {
      {"an own page's script", request(app + "/js/a.js", page, {{"Referer", page}}), false},
      {"an own page's POST names its origin", request(app + "/api/vox", page, {{"Origin", app}}, "POST"), false},
      {"the origin compared without regard to case",
       request(app + "/x", page, {{"origin", "KAVRO-APP://WWW.Kavro.Example"}}), false},
      {"no Origin, no Referer", request(app + "/x", page, {}), false},
      {"no main document at all", request(app + "/x", std::nullopt, {}), false},
      {"the main document's own load", request(page, page, {}), false},
      {"an own page loaded from a foreign page's link", request(page, page, {{"Referer", foreign}}), false},
      {"a worker started from an own blob: URL", request(app + "/w.js", page, {{"Referer", "blob:" + app + "/1f-2e"}}),
       false},
      {"a worker started from a foreign blob: URL",
       request(app + "/w.js", page, {{"Referer", "blob:http://localhost:8080/1f-2e"}}), true},
      {"an about:blank popup of an own page", request(app + "/x", "about:blank", {{"Referer", page}}), false},
      {"a foreign frame's fetch", request(app + "/api/hello", page, {{"Origin", "http://localhost:8080"}}), true},
      {"a foreign origin beats an own Referer", request(app + "/x", page, {{"Origin", foreign}, {"Referer", page}}),
       true},
      {"an opaque origin", request(app + "/x", page, {{"Origin", "null"}}), true},
      {"an empty Origin", request(app + "/x", page, {{"Origin", ""}}), true},
      {"the app's origin on a port", request(app + "/x", page, {{"Origin", app + ":8080"}}), true},
      {"the game's web site", request(app + "/x", page, {{"Origin", "https://www.kavro.example"}}), true},
      {"the app's host on another scheme", request(app + "/x", page, {{"Origin", "http://www.kavro.example"}}), true},
      {"an Origin with a path is no origin", request(app + "/x", page, {{"Origin", app + "/"}}), true},
      {"another host on the app scheme", request(app + "/x", page, {{"Origin", "kavro-app://evil.example"}}), true},
      {"a foreign frame's image (Referer only)", request(app + "/tex/a.png", page, {{"Referer", foreign}}), true},
      {"a foreign popup's image", request(app + "/tex/a.png", foreign, {}), true},
      {"a foreign popup's frame load", request(page, foreign, {}), true},
      {"a foreign frame navigating to an own page", request(app + "/", page, {{"Referer", foreign}}), true},
      {"a Referer that is no URL", request(app + "/x", page, {{"Referer", "nonsense"}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fromAnotherOrigin(c.request), c.another) << c.name;
  }
}

namespace {

class OtherOrigins : public HandlerWorld {
 protected:
  void SetUp() override {
    dataFiles["packs/k.bin"] = warden_test::noise(1000, 7);
    startSynced();
    server->resetCounters();
  }
};

}  // namespace

TEST_F(OtherOrigins, GetNoAnswerTheyCouldUseFromAnyRouteAndTheServerHearsNothing) {
  const Headers foreign = {{"Origin", "http://localhost:8080"}, {"Referer", "http://localhost:8080/f"}};
  auto chunk = fromPage("/api/vox", "POST");
  chunk.body = R"({"op":"chunks","chunks":["0,0"]})";
  auto popupPage = pageLoad("/play");
  popupPage.mainDocumentURL = "http://localhost:8080/f";
  const std::pair<const char*, platform::SchemeRequest> cases[] = {
      {"local file", fromPage("/packs/k.bin")},
      {"pass-through", fromPage("/api/hello")},
      {"chunk service", chunk},
      {"sealed page", fromPage("/play")},
      {"a POST with a body", fromPage("/api/thing", "POST")},
  };
  for (auto [name, made] : cases) {
    SCOPED_TRACE(name);
    made.headers = foreign;
    auto task = answer(made);
    EXPECT_TRUE(task->finished);
    EXPECT_EQ(task->status(), 403);
    EXPECT_EQ(task->received, 0u);
    ASSERT_TRUE(task->head);
    for (const auto& [header, value] : task->head->headers) {
      EXPECT_FALSE(asciiEqualIgnoringCase(std::string_view(header).substr(0, 15), "access-control-"))
          << header << ": " << value;
    }
  }
  auto inPopup = answer(popupPage);
  EXPECT_EQ(inPopup->status(), 403) << "a foreign popup's document";
  EXPECT_TRUE(server->requestCounts().empty()) << "the server was asked";
  // The same requests from the app's own pages are answered.
  auto ownFetch = fromPage("/api/hello");
  ownFetch.headers = {{"Origin", "kavro-app://www.kavro.example"}};
  EXPECT_EQ(answer(ownFetch)->status(), 200);
  EXPECT_EQ(answer(fromPage("/packs/k.bin"))->status(), 200);
  EXPECT_EQ(server->requests("/api/hello"), 1);
  EXPECT_TRUE(handlerIdle());
}
