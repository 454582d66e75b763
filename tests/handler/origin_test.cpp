// Requests from another origin's document: told apart by table, and refused before any route.
#include <gtest/gtest.h>

#include "handler/origin.h"
#include "handler_fixture.h"

namespace handler {

using namespace handler_test;

namespace {

// Builds a request from its parts alone, with no handler or fixture involved, so a table row can
// leave out the main document or state exactly the headers it is about. Passing std::nullopt as
// the main document is different from passing an empty string. The method is GET unless a row says
// otherwise.
window::SchemeRequest request(std::string url, std::optional<std::string> mainDocument, util::Headers headers,
                              std::optional<std::string> method = "GET") {
  window::SchemeRequest made;
  made.url = std::move(url);
  made.method = std::move(method);
  made.mainDocumentURL = std::move(mainDocument);
  made.headers = std::move(headers);
  return made;
}

}  // namespace

// Calls fromAnotherOrigin directly on hand-made requests. Together the rows fix an order of
// evidence: an Origin header decides when there is one, then the Referer, then the main document's
// URL. The exception is a request whose URL is the main document's own: it counts as the app's
// even with a foreign Referer, since following a link from elsewhere is an ordinary way to arrive.
TEST(Origins, WhoseDocumentARequestComesFrom) {
  // Has neither a port nor a trailing slash, because rows append to it to make near misses: app +
  // ":8080" and app + "/" must both count as another origin when sent as Origin.
  const std::string app = "kavro-app://www.kavro.example";
  const std::string page = app + "/play";
  const std::string foreign = "http://localhost:8080/foreign";
  struct Case {
    const char* name;
    window::SchemeRequest request;
    bool another;
  };
  // Neighbouring rows often differ in one part only. The blob: pair shows that the origin inside
  // the blob: URL is what counts. The about:blank row shows an own Referer settling a case where
  // the main document has no useful origin. A header that is present but empty, "null" or
  // unparsable counts as foreign, and is not treated like a missing one.
  const Case cases[] = {
      {.name = "an own page's script",
       .request = request(app + "/js/a.js", page, {{"Referer", page}}),
       .another = false},
      {.name = "an own page's POST names its origin",
       .request = request(app + "/api/vox", page, {{"Origin", app}}, "POST"),
       .another = false},
      {.name = "the origin compared without regard to case",
       .request = request(app + "/x", page, {{"origin", "KAVRO-APP://WWW.Kavro.Example"}}),
       .another = false},
      {.name = "no Origin, no Referer", .request = request(app + "/x", page, {}), .another = false},
      {.name = "no main document at all", .request = request(app + "/x", std::nullopt, {}), .another = false},
      {.name = "the main document's own load", .request = request(page, page, {}), .another = false},
      {.name = "an own page loaded from a foreign page's link",
       .request = request(page, page, {{"Referer", foreign}}),
       .another = false},
      {.name = "a worker started from an own blob: URL",
       .request = request(app + "/w.js", page, {{"Referer", "blob:" + app + "/1f-2e"}}),
       .another = false},
      {.name = "a worker started from a foreign blob: URL",
       .request = request(app + "/w.js", page, {{"Referer", "blob:http://localhost:8080/1f-2e"}}),
       .another = true},
      {.name = "an about:blank popup of an own page",
       .request = request(app + "/x", "about:blank", {{"Referer", page}}),
       .another = false},
      {.name = "a foreign frame's fetch",
       .request = request(app + "/api/hello", page, {{"Origin", "http://localhost:8080"}}),
       .another = true},
      {.name = "a foreign origin beats an own Referer",
       .request = request(app + "/x", page, {{"Origin", foreign}, {"Referer", page}}),
       .another = true},
      {.name = "an opaque origin", .request = request(app + "/x", page, {{"Origin", "null"}}), .another = true},
      {.name = "an empty Origin", .request = request(app + "/x", page, {{"Origin", ""}}), .another = true},
      {.name = "the app's origin on a port",
       .request = request(app + "/x", page, {{"Origin", app + ":8080"}}),
       .another = true},
      {.name = "the game's web site",
       .request = request(app + "/x", page, {{"Origin", "https://www.kavro.example"}}),
       .another = true},
      {.name = "the app's host on another scheme",
       .request = request(app + "/x", page, {{"Origin", "http://www.kavro.example"}}),
       .another = true},
      {.name = "an Origin with a path is no origin",
       .request = request(app + "/x", page, {{"Origin", app + "/"}}),
       .another = true},
      {.name = "another host on the app scheme",
       .request = request(app + "/x", page, {{"Origin", "kavro-app://evil.example"}}),
       .another = true},
      {.name = "a foreign frame's image (Referer only)",
       .request = request(app + "/tex/a.png", page, {{"Referer", foreign}}),
       .another = true},
      {.name = "a foreign popup's image", .request = request(app + "/tex/a.png", foreign, {}), .another = true},
      {.name = "a foreign popup's frame load", .request = request(page, foreign, {}), .another = true},
      {.name = "a foreign frame navigating to an own page",
       .request = request(app + "/", page, {{"Referer", foreign}}),
       .another = true},
      {.name = "a Referer that is no URL",
       .request = request(app + "/x", page, {{"Referer", "nonsense"}}),
       .another = true},
  };
  for (const auto& c : cases) {
    // The row's name is printed on failure, and EXPECT lets the remaining rows still run.
    EXPECT_EQ(fromAnotherOrigin(c.request), c.another) << c.name;
  }
}

namespace {

// A synced world with one local file, so that the disk route exists beside the routes that reach
// the server.
class OtherOrigins : public HandlerWorld {
 protected:
  void SetUp() override {
    dataFiles["packs/k.bin"] = warden_test::noise(1000, 7);
    startSynced();
    // Clears what starting up asked of the server; the test below expects the count to be empty
    // after the refused requests.
    server->resetCounters();
  }
};

}  // namespace

// Sends the same foreign headers down each route and expects a bare 403 each time, then repeats
// two of the requests as the app's own page to show that the refusal came from the origin and not
// from the route.
TEST_F(OtherOrigins, GetNoAnswerTheyCouldUseFromAnyRouteAndTheServerHearsNothing) {
  const util::Headers foreign = {{"Origin", "http://localhost:8080"}, {"Referer", "http://localhost:8080/f"}};
  auto chunk = fromPage("/api/vox", "POST");
  chunk.body = R"({"op":"chunks","chunks":["0,0"]})";
  auto popupPage = pageLoad("/play");
  // This request is foreign through its main document, not through the header set used in the
  // loop, so it is kept out of the table, where its headers would be replaced.
  popupPage.mainDocumentURL = "http://localhost:8080/f";
  const std::pair<const char*, window::SchemeRequest> cases[] = {
      {"local file", fromPage("/packs/k.bin")},
      {"pass-through", fromPage("/api/hello")},
      {"chunk service", chunk},
      {"sealed page", fromPage("/play")},
      {"a POST with a body", fromPage("/api/thing", "POST")},
  };
  // Each pair is copied, since the table is const and the headers are changed below.
  for (auto [name, made] : cases) {
    SCOPED_TRACE(name);
    made.headers = foreign;
    auto task = answer(made);
    EXPECT_TRUE(task->finished);
    EXPECT_EQ(task->status(), 403);
    // The refusal carries no body bytes, so nothing of the file or page leaks into it.
    EXPECT_EQ(task->received, 0u);
    ASSERT_TRUE(task->head);
    // A CORS header on the refusal could let the foreign page read it. The prefix
    // "access-control-" is 15 characters long, and a shorter header name is simply compared whole
    // and does not match.
    for (const auto& [header, value] : task->head->headers) {
      EXPECT_FALSE(util::asciiEqualIgnoringCase(std::string_view(header).substr(0, 15), "access-control-"))
          << header << ": " << value;
    }
  }
  auto inPopup = answer(popupPage);
  EXPECT_EQ(inPopup->status(), 403) << "a foreign popup's document";
  // Has to come before the own requests below, which do reach the server.
  EXPECT_TRUE(server->requestCounts().empty()) << "the server was asked";
  // The same requests from the app's own pages are answered.
  auto ownFetch = fromPage("/api/hello");
  ownFetch.headers = {{"Origin", "kavro-app://www.kavro.example"}};
  EXPECT_EQ(answer(ownFetch)->status(), 200);
  EXPECT_EQ(answer(fromPage("/packs/k.bin"))->status(), 200);
  // One request in all: the foreign one to the same path in the loop left no trace here.
  EXPECT_EQ(server->requests("/api/hello"), 1);
  EXPECT_TRUE(handlerIdle());
}

}  // namespace handler
