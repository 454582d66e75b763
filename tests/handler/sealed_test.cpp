// Pages whose digest the release names: fetched whole, delivered only on an exact match,
// fetched once more after a release re-check, then refused; no other status brings a body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "handler/refusal.h"
#include "handler_fixture.h"
#include "platform/clock.h"
#include "resources/resources.h"

namespace handler {

using namespace handler_test;

namespace {

const std::string kWrong(64, 'a');

class Sealed : public HandlerWorld {
 protected:
  void SetUp() override {
    worldJson =
        R"({"game":"Quilm","v":5,"shell":{"min":"1.0","latest":"1.2"},"sealed":["/play","/js/app.js","/empty"]})";
    pages["js/app.js"] = "console.log('sealed');\n";
    pages["empty.html"] = "";
    startWorld();
  }

  // A warden that accepted the release (with these digests in place of the true ones) and a
  // handler; data files are not waited for.
  void begin(std::map<std::string, std::string> digests = {}) {
    world::ReleaseOptions options;
    options.pageDigests = std::move(digests);
    server->setRelease(options);
    makeWarden();
    ASSERT_EQ(check(), warden::ReleaseStatus::Ok);
    makeHandler();
  }

  // Waits until the task's first fetch was judged and the re-check is waiting.
  bool waitingForRecheck() {
    return MainLoop::runUntil([&] { return handler->timersCount() == 1; }, 10);
  }

  const std::string& play() { return pages["play.html"]; }
};

}  // namespace

TEST_F(Sealed, AMatchingPageIsFetchedWholeAndDeliveredAfterItsDigest) {
  begin();
  world::Fault slow;
  slow.stallAfterBytes = 10;
  slow.stallInBody = 1;
  server->setFault("/play", slow);
  auto request = pageLoad("/play?from=launcher");
  request.headers = {{"Range", "bytes=0-3"}, {"Accept", "text/html"}};
  auto task = start(request);
  ASSERT_TRUE(server->waitForRequests("/play", 1, 5s));
  settle(0.5);
  EXPECT_FALSE(task->head);  // part of the page has been sent; none of it shows before the digest
  ASSERT_TRUE(waitFor(*task));
  ASSERT_TRUE(task->finished);
  EXPECT_EQ(task->status(), 200);
  EXPECT_EQ(task->body, play());
  EXPECT_EQ(task->pieces.size(), 1u);
  EXPECT_EQ(task->header("Content-Length"), std::to_string(play().size()));
  EXPECT_EQ(task->header("Content-Type"), "text/html; charset=utf-8");
  auto logged = server->lastRequest("/play");
  EXPECT_EQ(logged->target, "/play?from=launcher");
  EXPECT_FALSE(logged->header("Range"));
  EXPECT_EQ(logged->header("Accept"), "text/html");
  EXPECT_EQ(server->requests("/play"), 1);

  // A gzip-coded page is judged and measured decoded.
  world::Fault zipped;
  zipped.gzip = true;
  server->setFault("/js/app.js", zipped);
  auto script = answer(fromPage("/js/app.js"));
  EXPECT_EQ(script->body, pages["js/app.js"]);
  EXPECT_EQ(script->header("Content-Length"), std::to_string(pages["js/app.js"].size()));
  EXPECT_FALSE(script->header("Content-Encoding"));

  auto empty = answer(fromPage("/empty"));
  ASSERT_TRUE(empty->finished);
  EXPECT_EQ(empty->status(), 200);
  EXPECT_EQ(empty->header("Content-Length"), "0");
  EXPECT_TRUE(empty->pieces.empty());
  EXPECT_TRUE(ui->matching("stop").empty());
  EXPECT_TRUE(handlerIdle());
}

TEST_F(Sealed, APageThatMatchesAfterTheRecheckIsDelivered) {
  platform::VirtualClock clock(platform::clockNow());
  begin({{"/play", kWrong}});
  int releases = releaseRequests();
  auto task = start(pageLoad("/play"));
  ASSERT_TRUE(waitingForRecheck());
  EXPECT_FALSE(task->head);
  server->setRelease({});  // the server and its release changed together
  clock.advance(2.4);
  settle(0.2);
  EXPECT_EQ(releaseRequests(), releases);
  clock.advance(0.1);
  ASSERT_TRUE(waitFor(*task));
  ASSERT_TRUE(task->finished);
  EXPECT_EQ(task->status(), 200);
  EXPECT_EQ(task->body, play());
  EXPECT_EQ(releaseRequests(), releases + 1);
  EXPECT_EQ(server->requests("/play"), 2);
  EXPECT_TRUE(ui->matching("stop").empty());
  EXPECT_TRUE(handlerIdle());
}

TEST_F(Sealed, TwoMismatchesAreRefusedAndStopTheGame) {
  platform::VirtualClock clock(platform::clockNow());
  std::string upper = pageDigest(play());
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  ASSERT_NE(upper, pageDigest(play()));
  // The same digest in capitals never matches: digests compare as exact strings.
  begin({{"/play", upper}, {"/js/app.js", kWrong}});
  auto page = start(pageLoad("/play"));
  auto script = start(fromPage("/js/app.js"));
  ASSERT_TRUE(MainLoop::runUntil([&] { return handler->timersCount() == 2; }, 10));
  clock.advance(2.5);
  ASSERT_TRUE(waitFor(*page));
  ASSERT_TRUE(waitFor(*script));

  ASSERT_TRUE(page->finished);
  EXPECT_EQ(page->status(), 200);
  EXPECT_EQ(page->body, resources::refusalHtml);
  EXPECT_EQ(page->head->headers,
            (util::Headers{{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "250"}}));

  ASSERT_TRUE(script->finished);
  EXPECT_EQ(script->status(), 403);
  EXPECT_EQ(script->body, "not sealed");
  EXPECT_EQ(script->head->headers, (util::Headers{{"Content-Type", "text/plain"}, {"Content-Length", "10"}}));

  EXPECT_EQ(ui->matching("stop"), (std::vector<std::string>{"stop page", "stop page"}));
  EXPECT_EQ(server->requests("/play"), 2);
  EXPECT_EQ(server->requests("/js/app.js"), 2);
  EXPECT_TRUE(handlerIdle());
}

TEST_F(Sealed, NoOtherStatusBringsItsBodyAndServersThatCannotAnswerPutPageLoadsToSleep) {
  // The digests are right: a tampered status line must not carry the server's body past them.
  begin();
  enum class Kind { Page, Script, OwnAddress };  // a document's load, a script, the page's fetch of its address
  struct Case {
    const char* name;
    int status = 0;
    bool reset = false;
    Kind kind;
    std::string expected;  // "sleep", "error", "refused" (with the server's status), or the status passed through
  };
  const Case cases[] = {
      {.name = "404 page", .status = 404, .kind = Kind::Page, .expected = "refused"},
      {.name = "203 page", .status = 203, .kind = Kind::Page, .expected = "refused"},
      {.name = "426 page", .status = 426, .kind = Kind::Page, .expected = "refused"},
      {.name = "428 page", .status = 428, .kind = Kind::Page, .expected = "refused"},
      {.name = "429 page", .status = 429, .kind = Kind::Page, .expected = "sleep"},
      {.name = "500 page", .status = 500, .kind = Kind::Page, .expected = "sleep"},
      {.name = "501 page", .status = 501, .kind = Kind::Page, .expected = "sleep"},
      {.name = "502 page", .status = 502, .kind = Kind::Page, .expected = "sleep"},
      {.name = "530 page", .status = 530, .kind = Kind::Page, .expected = "sleep"},
      {.name = "599 page", .status = 599, .kind = Kind::Page, .expected = "sleep"},
      {.name = "500 script", .status = 500, .kind = Kind::Script, .expected = "refused"},
      {.name = "429 script", .status = 429, .kind = Kind::Script, .expected = "refused"},
      {.name = "206 script", .status = 206, .kind = Kind::Script, .expected = "refused"},
      {.name = "502 script", .status = 502, .kind = Kind::Script, .expected = "refused"},
      {.name = "500 own address", .status = 500, .kind = Kind::OwnAddress, .expected = "refused"},
      {.name = "502 own address", .status = 502, .kind = Kind::OwnAddress, .expected = "refused"},
      {.name = "reset page", .reset = true, .kind = Kind::Page, .expected = "sleep"},
      {.name = "reset script", .reset = true, .kind = Kind::Script, .expected = "error"},
      {.name = "reset own address", .reset = true, .kind = Kind::OwnAddress, .expected = "error"},
      // Last: kavro-world sends a body with its 304, which spoils the connection for the next request.
      {.name = "304 script", .status = 304, .kind = Kind::Script, .expected = "304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world::Fault fault;
    fault.status = c.status;
    fault.reset = c.reset;
    server->setFault("/play", fault);
    server->setFault("/js/app.js", fault);
    const std::string path = c.kind == Kind::Script ? "/js/app.js" : "/play";
    ui->calls.clear();
    auto task = answer(c.kind == Kind::Page     ? pageLoad(path)
                       : c.kind == Kind::Script ? fromPage(path)
                                                : ownAddressFetch(path));
    EXPECT_EQ(handler->timersCount(), 0u);  // never re-checked
    if (c.expected == "sleep") {
      ASSERT_TRUE(task->finished);
      EXPECT_EQ(task->header("Cache-Control"), "no-store");
      EXPECT_EQ(task->status(), 200);
    } else if (c.expected == "error") {
      EXPECT_TRUE(task->error);
    } else if (c.expected == "refused") {
      ASSERT_TRUE(task->finished);
      Refusal refusal = refusalFor(path);
      EXPECT_EQ(task->status(), c.status);
      EXPECT_EQ(task->body, refusal.body);
      EXPECT_EQ(task->header("Content-Type"), refusal.contentType);
      EXPECT_EQ(ui->matching("log "),
                (std::vector<std::string>{"log sealed " + path + " refused: status " + std::to_string(c.status)}));
    } else {
      ASSERT_TRUE(task->finished);
      EXPECT_EQ(std::to_string(task->status()), c.expected);
      EXPECT_TRUE(task->body.empty());
    }
    if (c.expected != "refused") {
      EXPECT_TRUE(ui->matching("log ").empty());
    }
  }
  EXPECT_TRUE(ui->matching("stop").empty());
  EXPECT_TRUE(handlerIdle());
}

TEST_F(Sealed, AStopDuringTheWaitStillRechecksButNeverFetchesAgain) {
  platform::VirtualClock clock(platform::clockNow());
  begin({{"/play", kWrong}});
  int releases = releaseRequests();
  auto task = start(pageLoad("/play"));
  ASSERT_TRUE(waitingForRecheck());
  task->stop();
  clock.advance(2.5);
  ASSERT_TRUE(
      MainLoop::runUntil([&] { return releaseRequests() == releases + 1 && !warden->releaseCheck().checking(); }, 10));
  settle(0.5);
  EXPECT_EQ(server->requests("/play"), 1);
  EXPECT_FALSE(task->head);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(ui->matching("stop").empty());
  EXPECT_TRUE(handlerIdle());
  EXPECT_EQ(handler->timersCount(), 0u);
}

TEST_F(Sealed, AWithdrawnReleaseRefusesThePageForGood) {
  platform::VirtualClock clock(platform::clockNow());
  begin();
  world::Fault slow;
  slow.stallBeforeHead = 2;  // time for a release check while the page is on its way
  server->setFault("/play", slow);
  auto task = start(pageLoad("/play"));
  ASSERT_TRUE(server->waitForRequests("/play", 1, 5s));
  // The periodic re-check finds a release under another key while the page is on its way.
  world::ReleaseOptions forged;
  forged.keyPath = world::otherPrivateKeyPath();
  server->setRelease(forged);
  ASSERT_EQ(check(), warden::ReleaseStatus::Bad);
  ASSERT_FALSE(warden->release());
  ASSERT_TRUE(waitingForRecheck());  // the matching page is refused for now
  EXPECT_FALSE(task->head);
  clock.advance(2.5);
  ASSERT_TRUE(waitFor(*task));
  ASSERT_TRUE(task->finished);
  EXPECT_EQ(task->body, resources::refusalHtml);
  EXPECT_EQ(server->requests("/play"), 2);
  EXPECT_EQ(ui->matching("stop page").size(), 1u);
}

// The refusal's log line names the path as the release names it: a page asking for any other
// spelling (text after it, another case, dot segments, escapes, a line break) is not on the sealed
// route, so no text of its choosing reaches the line.
TEST_F(Sealed, TheRefusalLineNamesOnlyAPathTheReleaseNames) {
  begin();
  world::Fault refused;
  refused.status = 404;
  server->setFault("/play", refused);
  const char* asked[] = {"/play",
                         "/play?visit=evil.example",
                         "/play#x",
                         "/play/",
                         "/PLAY",
                         "//play",
                         "/./play",
                         "/x/../play",
                         "/pl%61y",
                         "/play%0Afake line",
                         "/play%20",
                         "/play;x",
                         "/play/evil.example"};
  for (const char* path : asked) {
    SCOPED_TRACE(path);
    ui->calls.clear();
    auto task = answer(fromPage(path));
    auto lines = ui->matching("log sealed");
    for (const auto& line : lines) EXPECT_EQ(line, "log sealed /play refused: status 404");
    if (std::string_view(path) == "/play") {
      EXPECT_EQ(lines.size(), 1u) << "the release's own path is refused";
    }
  }
}

}  // namespace handler
