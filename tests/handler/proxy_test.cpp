// Requests passed to the game server: the request it receives, the answer the page gets, the
// sleep page, the update notice, and stops at every stage.
#include <gtest/gtest.h>

#include "handler_fixture.h"
#include "platform/files.h"

namespace handler {

using namespace handler_test;

namespace {

// A world whose warden has made no release check, so requests go through to the test server rather
// than being answered from disk or from a sealed page. Tests shape the server's behaviour with
// setFault, send a request through the handler and compare what the server logged with what the
// task received. A test that changes the server address or the resources folder calls makeHandler
// again afterwards.
class Proxy : public HandlerWorld {
 protected:
  void SetUp() override {
    // 3 MiB, well beyond the 100000 and 200000 bytes at which tests below stall the body, so a
    // stall or a stop falls in the middle.
    pages["big.bin"] = warden_test::noise(3 << 20, 11);
    pages["js/app.js"] = "console.log(1);\n";
    startWorld();
    makeWarden();  // no release check: nothing is local or sealed, and the warden stays off the wire
    makeHandler();
  }

  // Reads the file anew on each call and dereferences the result unchecked, so sleep.html must
  // exist in the current resources folder. A test that points resources elsewhere must not call
  // this.
  std::string sleepHtml() const { return *platform::readFile(resources + "/sleep.html"); }

  // The sleep page goes out as a normal 200 whatever the server's failure was, and must not be
  // cached, or it could be shown again once the server is back. ASSERT_TRUE leaves only this
  // helper on failure; the calling test goes on.
  void expectSleepPage(const RecordingTask& task) {
    ASSERT_TRUE(task.finished);
    EXPECT_EQ(task.status(), 200);
    EXPECT_EQ(task.body, sleepHtml());
    EXPECT_EQ(task.header("Cache-Control"), "no-store");
    EXPECT_EQ(task.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(task.header("Content-Length"), std::to_string(sleepHtml().size()));
  }
};

}  // namespace

TEST_F(Proxy, TheServerGetsThePathQueryAndSixHeadersAsSent) {
  // The extra slashes must not reach the request line: the target expected below still begins with
  // a single one.
  makeHandler(server->url() + "///");
  // The escapes are chosen so that decoding and encoding again would show: %2F would turn into a
  // path separator, %41 into a plain A, and the lowercase %2b could change case.
  auto request = fromPage("/a%20b/c%2Fd?q=%41%2b&x");
  request.headers = {
      {"Accept", "text/html"},
      {"Accept-Language", "fr"},
      {"If-None-Match", "\"e1\""},
      {"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"},
      {"Content-Type", "text/plain"},
      {"Cookie", "session=1"},
      {"Origin", "kavro-app://www.kavro.example"},
      {"X-Custom", "1"},
      {"User-Agent", "Mozilla/5.0 AppleWebKit"},
      {"Range", "bytes=10-19"},
  };
  answer(request);
  // The warden is silent in this fixture, so the last entry in the log is the request just
  // answered.
  auto logged = server->log().back();
  EXPECT_EQ(logged.target, "/a%20b/c%2Fd?q=%41%2b&x");
  EXPECT_EQ(logged.header("Accept"), "text/html");
  EXPECT_EQ(logged.header("Accept-Language"), "fr");
  EXPECT_EQ(logged.header("If-None-Match"), "\"e1\"");
  EXPECT_EQ(logged.header("If-Modified-Since"), "Sat, 01 Jan 2000 00:00:00 GMT");
  EXPECT_EQ(logged.header("Content-Type"), "text/plain");
  EXPECT_EQ(logged.header("Range"), "bytes=10-19");
  // Headers outside the six are dropped, whether they are known ones such as Cookie or made up
  // like X-Custom.
  EXPECT_FALSE(logged.header("Cookie"));
  EXPECT_FALSE(logged.header("Origin"));
  EXPECT_FALSE(logged.header("X-Custom"));
  // A plain browser User-Agent is replaced by the app's own, while the one below, which already
  // carries the KavroMac token, is passed on unchanged.
  EXPECT_EQ(logged.header("User-Agent"), config::KavroUserAgent());

  auto ours = fromPage("/js/app.js?");
  ours.headers = {{"User-Agent", "Mozilla/5.0 (X11) AppleWebKit KavroMac/1.2"}};
  auto task = answer(ours);
  EXPECT_EQ(server->lastRequest("/js/app.js")->target, "/js/app.js");  // a bare "?" adds nothing
  EXPECT_EQ(server->lastRequest("/js/app.js")->header("User-Agent"), "Mozilla/5.0 (X11) AppleWebKit KavroMac/1.2");
  EXPECT_EQ(task->body, pages["js/app.js"]);
  EXPECT_TRUE(handlerIdle());
}

TEST_F(Proxy, TheAnswerKeepsStatusAndHeadersButNotHopByHopCookiesOrCodings) {
  world::Fault extra;
  // Set-Cookie comes twice and in two spellings, so the filter has to ignore case and remove each
  // repeat, not just the first.
  extra.headers = {{"ETag", "\"v1\""},         {"set-cookie", "a=1"},
                   {"SET-COOKIE", "b=2"},      {"Strict-Transport-Security", "max-age=9"},
                   {"alt-svc", "h3=\":443\""}, {"X-Kept", "yes"}};
  server->setFault("/js/app.js", extra);
  auto plain = answer(fromPage("/js/app.js"));
  ASSERT_TRUE(plain->finished);
  EXPECT_EQ(plain->status(), 200);
  EXPECT_EQ(plain->header("ETag"), "\"v1\"");
  EXPECT_EQ(plain->header("X-Kept"), "yes");
  EXPECT_EQ(plain->header("Content-Length"), std::to_string(pages["js/app.js"].size()));
  for (const char* gone : {"Set-Cookie", "Strict-Transport-Security", "Alt-Svc", "Connection", "Keep-Alive"}) {
    EXPECT_FALSE(plain->header(gone)) << gone;
  }

  // The fault keeps its extra headers and now compresses the body too. The page receives the
  // decoded bytes, so Content-Encoding must go, and so must Content-Length, which would count the
  // compressed bytes.
  extra.gzip = true;
  server->setFault("/js/app.js", extra);
  auto zipped = answer(fromPage("/js/app.js"));
  ASSERT_TRUE(zipped->finished);
  EXPECT_EQ(zipped->body, pages["js/app.js"]);
  EXPECT_EQ(zipped->header("ETag"), "\"v1\"");
  EXPECT_FALSE(zipped->header("Content-Encoding"));
  EXPECT_FALSE(zipped->header("Content-Length"));

  // A partial answer's own headers come back as they are.
  world::Fault partial;
  partial.status = 206;
  // The range has nothing to do with the real 3 MiB body, which shows that the header is copied
  // and not worked out again.
  partial.headers = {{"Content-Range", "bytes 0-9/100"}};
  server->setFault("/big.bin", partial);
  auto part = answer(fromPage("/big.bin"));
  EXPECT_EQ(part->status(), 206);
  EXPECT_EQ(part->header("Content-Range"), "bytes 0-9/100");
}

// Each status is sent for a page load or for a script. Only a page load has a place to show the
// sleep page; a script must see the real status and body.
TEST_F(Proxy, GatewayFailuresOfAPageLoadShowTheSleepPage) {
  struct Case {
    int status;
    bool pageLoad;
    bool sleeps;
  };
  // The rows sit on the edges of the two sleeping ranges, 502 to 504 and 520 to 530: 501, 505, 519
  // and 531 lie just outside and pass through as they are.
  const Case cases[] = {
      {.status = 502, .pageLoad = true, .sleeps = true},   {.status = 503, .pageLoad = true, .sleeps = true},
      {.status = 504, .pageLoad = true, .sleeps = true},   {.status = 520, .pageLoad = true, .sleeps = true},
      {.status = 530, .pageLoad = true, .sleeps = true},   {.status = 500, .pageLoad = true, .sleeps = false},
      {.status = 501, .pageLoad = true, .sleeps = false},  {.status = 505, .pageLoad = true, .sleeps = false},
      {.status = 519, .pageLoad = true, .sleeps = false},  {.status = 531, .pageLoad = true, .sleeps = false},
      {.status = 503, .pageLoad = false, .sleeps = false}, {.status = 520, .pageLoad = false, .sleeps = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.pageLoad ? " page load" : " script"));
    world::Fault fault;
    fault.status = c.status;
    // Both addresses get the fault, since the case decides below which of them is asked for.
    server->setFault("/", fault);
    server->setFault("/js/app.js", fault);
    auto task = answer(c.pageLoad ? pageLoad("/") : fromPage("/js/app.js"));
    if (c.sleeps) {
      expectSleepPage(*task);
    } else {
      ASSERT_TRUE(task->finished);
      EXPECT_EQ(task->status(), c.status);
      EXPECT_EQ(task->body, "kavro-world fault: status " + std::to_string(c.status) + "\n");
    }
  }
  EXPECT_TRUE(handlerIdle());
}

// The page's own fetch of its address is no page load, though it asks for the main document's URL:
// it gets the server's answer, or the failure, as any other fetch does.
TEST_F(Proxy, AFetchOfThePagesOwnAddressIsNoPageLoad) {
  struct Case {
    const char* name;
    world::Fault fault;
    bool pageLoad;
    bool sleeps;
  };
  // Two kinds of failure: a 503 is an answer that can be delivered, while a reset leaves no answer
  // at all, so a fetch can only end in an error.
  world::Fault busy;
  busy.status = 503;
  world::Fault reset;
  reset.reset = true;
  const Case cases[] = {
      {.name = "503, the document's load", .fault = busy, .pageLoad = true, .sleeps = true},
      {.name = "503, the page's fetch of its address", .fault = busy, .pageLoad = false, .sleeps = false},
      {.name = "reset, the document's load", .fault = reset, .pageLoad = true, .sleeps = true},
      {.name = "reset, the page's fetch of its address", .fault = reset, .pageLoad = false, .sleeps = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->setFault("/", c.fault);
    // Both requests ask for "/", so the address alone cannot tell them apart.
    auto task = answer(c.pageLoad ? pageLoad("/") : ownAddressFetch("/"));
    if (c.sleeps) {
      expectSleepPage(*task);
    } else if (c.fault.reset) {
      EXPECT_TRUE(task->error);
    } else {
      ASSERT_TRUE(task->finished);
      EXPECT_EQ(task->status(), 503);
      EXPECT_EQ(task->body, "kavro-world fault: status 503\n");
    }
  }
  EXPECT_TRUE(handlerIdle());
}

// Covers three moments of failure: a reset before any answer, a body that ends too early, and a
// server that cannot be reached.
TEST_F(Proxy, NetworkFailureBeforeTheHeadShowsTheSleepPageOnlyForPageLoads) {
  world::Fault reset;
  reset.reset = true;
  server->setFault("/", reset);
  server->setFault("/js/app.js", reset);
  expectSleepPage(*answer(pageLoad("/")));
  auto script = answer(fromPage("/js/app.js"));
  EXPECT_TRUE(script->error);
  // The script's task fails without ever being given a head, so the page sees a network error and
  // not an empty answer.
  EXPECT_FALSE(script->head);

  // After the head has gone out, a page load ends with the error too.
  world::Fault shortBody;
  // The body falls 1000 bytes short of its announced length. By then the 200 head has been handed
  // over and cannot be taken back for the sleep page, so an error is the only ending left.
  shortBody.shortBy = 1000;
  server->setFault("/big.bin", shortBody);
  auto request = pageLoad("/big.bin");
  auto cut = answer(request);
  ASSERT_TRUE(cut->head);
  EXPECT_EQ(cut->status(), 200);
  EXPECT_TRUE(cut->error);
  EXPECT_FALSE(cut->finished);

  // A server that is not there at all.
  makeHandler("http://127.0.0.1:9");
  expectSleepPage(*answer(pageLoad("/")));
  auto refused = answer(fromPage("/js/app.js"));
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->failure, window::SchemeFailure::CannotConnect);
}

TEST_F(Proxy, WithoutTheSleepResourceFailuresPassThrough) {
  TempDir empty;
  resources = empty.path();
  // The handler is made again after resources changes, so that it works with the empty folder.
  // With no page to show, a page load gets the same treatment as any other request: the 503 is
  // delivered and a reset becomes an error.
  makeHandler();
  world::Fault busy;
  busy.status = 503;
  server->setFault("/", busy);
  auto gateway = answer(pageLoad("/"));
  EXPECT_EQ(gateway->status(), 503);
  EXPECT_TRUE(gateway->finished);
  world::Fault reset;
  reset.reset = true;
  server->setFault("/", reset);
  EXPECT_TRUE(answer(pageLoad("/"))->error);
}

TEST_F(Proxy, A426UnderApiAsksForAnUpdateAndIsDelivered) {
  world::Fault upgrade;
  upgrade.status = 426;
  server->setFault("/api/hello", upgrade);
  server->setFault("/play", upgrade);
  auto hello = answer(fromPage("/api/hello"));
  EXPECT_EQ(hello->status(), 426);
  EXPECT_TRUE(hello->finished);
  // The notice is raised beside the answer, not instead of it: the page has still received its
  // 426.
  ASSERT_EQ(ui->matching("needed").size(), 1u);
  EXPECT_EQ(ui->matching("needed")[0], "needed {}");  // no release accepted yet: an empty map

  // Once a release has been accepted, the next notice carries its minimum and latest versions.
  ASSERT_EQ(check(), warden::ReleaseStatus::Ok);
  answer(fromPage("/api/hello"));
  ASSERT_EQ(ui->matching("needed").size(), 2u);
  EXPECT_EQ(ui->matching("needed")[1], R"(needed {"min":"1.0","latest":"1.2"})");

  // "/play" is sealed in this world; a HEAD of it goes upstream like any page.
  auto play = answer(fromPage("/play", "HEAD"));
  EXPECT_EQ(play->status(), 426);
  // Still two: a 426 outside /api/ is delivered without raising a notice.
  EXPECT_EQ(ui->matching("needed").size(), 2u);
}

TEST_F(Proxy, BodiesStreamThroughAsTheyArrive) {
  world::Fault slow;
  // The server sends 100000 bytes and then holds the rest for two seconds. If the handler gathered
  // the whole body first, the task would already be finished when those bytes showed up.
  slow.stallAfterBytes = 100000;
  slow.stallInBody = 2;
  server->setFault("/big.bin", slow);
  auto task = start(fromPage("/big.bin"));
  ASSERT_TRUE(MainLoop::runUntil([&] { return task->body.size() >= 100000; }, 10));
  EXPECT_FALSE(task->finished);  // the server is still holding the rest back
  ASSERT_TRUE(waitFor(*task));
  EXPECT_TRUE(task->finished);
  EXPECT_EQ(task->body, pages["big.bin"]);
}

// The body is read piece by piece, and the cap is tested between pieces, so the length sent is a
// whole number of pieces. The 10 MiB source is longer than the cap, which makes the cut visible.
TEST_F(Proxy, StreamedRequestBodiesAreCutAtEightMebibytes) {
  std::string tenMiB = warden_test::noise(10 << 20, 12);
  struct Case {
    size_t piece;
    std::optional<size_t> failAfter;
    size_t expected;
  };
  // The cap is 8388608 bytes. Pieces of 65536 meet it exactly after 128. Pieces of 40000 stand at
  // 8360000 after 209, still below, so a 210th is taken and makes 8400000. With the read error set
  // at 1000000, 15 pieces give 983040 and the 16th reaches 1048576, where the body ends and is
  // still sent.
  const Case cases[] = {
      {.piece = 65536, .failAfter = std::nullopt, .expected = 8388608},
      {.piece = 40000, .failAfter = std::nullopt, .expected = 8400000},  // the piece that crosses the cap is kept whole
      {.piece = 65536, .failAfter = 1000000, .expected = 1048576},       // a read error ends the body where it stands
  };
  for (const auto& c : cases) {
    auto request = fromPage("/upload", "PUT");
    auto stream = std::make_shared<StringBodyStream>(tenMiB, c.piece, c.failAfter);
    request.bodyStream = stream;
    request.headers = {{"Content-Type", "application/octet-stream"}};
    answer(request, 60);
    // The stream must be closed in each case, including those where it was not read to its end.
    EXPECT_TRUE(stream->closed);
    auto logged = server->lastRequest("/upload");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->method, "PUT");
    EXPECT_EQ(logged->body.size(), c.expected);
    // The most a body can exceed the cap is one byte less than a piece, here for the largest piece
    // size used.
    EXPECT_LE(logged->body.size(), 8388608u + 65535u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of noise.
    EXPECT_TRUE(logged->body == tenMiB.substr(0, c.expected));
  }
}

TEST_F(Proxy, AStopMidBodyCancelsTheFetchAndNothingMoreArrives) {
  // A server of this test's own, so that the count of open connections concerns only the fetch
  // being stopped.
  startOwnServer();
  world::Fault slow;
  slow.stallAfterBytes = 200000;
  // The stall is much longer than the three seconds allowed below for the connection to close, so
  // a closed connection means the fetch was cancelled and had not simply run out.
  slow.stallInBody = 10;
  own->setFault("/big.bin", slow);
  auto request = fromPage("/big.bin");
  auto task = std::make_shared<RecordingTask>(request, *handler);
  task->stopAfterBytes(1);
  handler->startURLSchemeTask(task);
  ASSERT_TRUE(waitFor(*task));
  EXPECT_TRUE(task->stopped);
  EXPECT_TRUE(own->waitForOpenConnections(0, 3s));
  // Gives late writes time to arrive, since the checks below are about what must not happen after
  // the stop.
  settle();
  EXPECT_LE(task->body.size(), 200000u);
  EXPECT_FALSE(task->finished);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(handlerIdle());
}

// The stop comes with the head, before the body has been taken in. The check on the body only asks
// that it is not the whole 3 MiB; the rule on writes is the strict one, with none allowed after
// the stop.
TEST_F(Proxy, AStopAtTheHeadRefusesTheBody) {
  startOwnServer();
  auto request = fromPage("/big.bin");
  auto task = std::make_shared<RecordingTask>(request, *handler);
  task->stopAtHead();
  handler->startURLSchemeTask(task);
  ASSERT_TRUE(waitFor(*task));
  EXPECT_TRUE(own->waitForOpenConnections(0, 6s));
  settle();
  EXPECT_TRUE(task->stopped);
  EXPECT_LT(task->body.size(), pages["big.bin"].size());
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(handlerIdle());
}

}  // namespace handler
