// Which way a request goes: local file, sealed page, chunk service or the server, in that order.
#include <gtest/gtest.h>

#include <ostream>

#include "handler_fixture.h"

namespace handler {

using namespace handler_test;

namespace {

class Routing : public HandlerWorld {
 protected:
  void SetUp() override {
    dataFiles["packs/k.bin"] = warden_test::noise(1000, 7);
    startWorld();
    // The release also names a digest for a path that is a local file.
    world::ReleaseOptions options;
    options.pageDigests = {{"/packs/k.bin", std::string(64, 'b')}};
    server->setRelease(options);
    makeWarden();
    ASSERT_EQ(check(), warden::ReleaseStatus::Ok);
    ASSERT_TRUE(waitUntilSynced());
    makeHandler();
    server->resetCounters();
  }
};

}  // namespace

TEST_F(Routing, Precedences) {
  const std::string heldChunk = R"({"op":"chunks","chunks":["0,0"]})";
  struct Case {
    const char* name;
    std::optional<std::string> method;
    std::string path;  // with its query
    std::string body = {};
    int status = 0;               // 0: whatever the server says
    std::string serverPath = {};  // none when the server must not be asked
    std::string serverMethod = {};
    std::string serverTarget = {};
    bool marked = false;  // the body the server got carries "nocodex"
  };
  const Case cases[] = {
      {.name = "a local file comes before its digest", .method = "GET", .path = "/packs/k.bin", .status = 206},
      {.name = "HEAD of a local file", .method = "HEAD", .path = "/packs/k.bin", .status = 206},
      {.name = "no method counts as GET", .method = std::nullopt, .path = "/packs/k.bin", .status = 206},
      {.name = "POST to a local file goes upstream",
       .method = "POST",
       .path = "/packs/k.bin",
       .body = "x",
       .status = 405,
       .serverPath = "/packs/k.bin",
       .serverMethod = "POST",
       .serverTarget = "/packs/k.bin"},
      {.name = "HEAD of a sealed page goes upstream",
       .method = "HEAD",
       .path = "/play",
       .status = 0,
       .serverPath = "/play",
       .serverMethod = "HEAD",
       .serverTarget = "/play"},
      {.name = "a sealed page with a query is fetched whole",
       .method = "GET",
       .path = "/play?x=1",
       .status = 200,
       .serverPath = "/play",
       .serverMethod = "GET",
       .serverTarget = "/play?x=1"},
      {.name = "lower-case post is POST",
       .method = "post",
       .path = "/api/vox",
       .body = heldChunk,
       .status = 200,
       .serverPath = "/api/vox",
       .serverMethod = "POST",
       .serverTarget = "/api/vox",
       .marked = true},
      {.name = "a query on the chunk path travels",
       .method = "POST",
       .path = "/api/vox?x=1%202",
       .body = heldChunk,
       .status = 200,
       .serverPath = "/api/vox",
       .serverMethod = "POST",
       .serverTarget = "/api/vox?x=1%202",
       .marked = true},
      {.name = "a further slash is not the chunk path",
       .method = "POST",
       .path = "/api/vox/",
       .body = heldChunk,
       .status = 404,
       .serverPath = "/api/vox/",
       .serverMethod = "POST",
       .serverTarget = "/api/vox/"},
      {.name = "PUT is not the chunk service",
       .method = "PUT",
       .path = "/api/vox",
       .body = heldChunk,
       .status = 405,
       .serverPath = "/api/vox",
       .serverMethod = "PUT",
       .serverTarget = "/api/vox"},
      {.name = "anything else goes upstream",
       .method = "DELETE",
       .path = "/api/thing?a",
       .status = 404,
       .serverPath = "/api/thing",
       .serverMethod = "DELETE",
       .serverTarget = "/api/thing?a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->resetCounters();
    auto request = fromPage(c.path, c.method);
    request.headers = {{"Range", "bytes=0-3"}};
    if (!c.body.empty()) request.body = c.body;
    auto task = answer(request);
    EXPECT_TRUE(task->finished);
    if (c.status != 0) {
      EXPECT_EQ(task->status(), c.status);
    }
    if (c.serverPath.empty()) {
      EXPECT_EQ(server->requestCounts().size(), 0u);
      continue;
    }
    auto sent = server->lastRequest(c.serverPath);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, c.serverMethod);
    EXPECT_EQ(sent->target, c.serverTarget);
    // Only a sealed page is fetched without the page's range.
    EXPECT_EQ(sent->header("Range").has_value(), c.serverPath != "/play" || c.serverMethod != "GET");
    if (c.marked) {
      EXPECT_NE(sent->body.find("\"nocodex\":[\"0,0\"]"), std::string::npos) << sent->body;
    } else {
      EXPECT_EQ(sent->body, c.body);
    }
  }
  EXPECT_TRUE(handlerIdle());
}

TEST_F(Routing, AStopFromInsideTheHeadEndsEveryKindOfAnswer) {
  world::Fault busy;
  busy.status = 503;
  server->setFault("/sleepy", busy);
  auto withRange = fromPage("/packs/k.bin");
  withRange.headers = {{"Range", "bytes=5000-"}};
  auto chunk = fromPage("/api/vox", "POST");
  chunk.body = R"({"op":"chunks","chunks":["0,0"]})";
  const std::pair<const char*, window::SchemeRequest> cases[] = {
      {"local file", fromPage("/packs/k.bin")}, {"416", withRange},       {"pass-through", fromPage("/api/news")},
      {"sealed page", pageLoad("/play")},       {"chunk service", chunk}, {"sleep page", pageLoad("/sleepy")},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    auto task = std::make_shared<RecordingTask>(request, *handler);
    task->stopInsideHead();
    handler->startURLSchemeTask(task);
    ASSERT_TRUE(waitFor(*task));
    settle(0.2);
    EXPECT_TRUE(task->head);
    EXPECT_TRUE(task->stopped);
    EXPECT_EQ(task->received, 0u);
    EXPECT_FALSE(task->finished);
    EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
    EXPECT_TRUE(handlerIdle());
  }
}

namespace {

// A request of each route that fetches from the server, the path the server is asked for.
struct FetchingRoute {
  const char* name;
  const char* path;
  bool pageLoad;  // a document's load; otherwise a page's own request
  const char* method;
  const char* body;
};

const FetchingRoute kFetchingRoutes[] = {
    {.name = "PassThrough", .path = "/", .pageLoad = true, .method = "GET", .body = nullptr},
    {.name = "SealedPage", .path = "/play", .pageLoad = true, .method = "GET", .body = nullptr},
    {.name = "ChunkService",
     .path = "/api/vox",
     .pageLoad = false,
     .method = "POST",
     .body = R"({"op":"chunks","chunks":["0,0"]})"},
};

void PrintTo(const FetchingRoute& route, std::ostream* out) { *out << route.name; }

class AStopBeforeTheHead : public Routing, public testing::WithParamInterface<FetchingRoute> {};

}  // namespace

// The web view stops the task while the server has sent nothing yet: the fetch is cancelled (the
// server sees its connection closed), and the task gets nothing, then or later.
TEST_P(AStopBeforeTheHead, CancelsTheFetch) {
  const FetchingRoute& route = GetParam();
  startOwnServer();
  world::Fault stall;
  stall.stallBeforeHead = 10;
  own->setFault(route.path, stall);
  auto request = route.pageLoad ? pageLoad(route.path) : fromPage(route.path, route.method);
  if (route.body) request.body = route.body;
  auto task = start(request);
  ASSERT_TRUE(own->waitForRequests(route.path, 1, 5s));
  ASSERT_EQ(own->openConnections(), 1);
  task->stop();
  EXPECT_TRUE(own->waitForOpenConnections(0, 3s));
  settle();
  EXPECT_FALSE(task->head);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(handlerIdle());
}

INSTANTIATE_TEST_SUITE_P(EveryFetchingRoute, AStopBeforeTheHead, testing::ValuesIn(kFetchingRoutes),
                         [](const testing::TestParamInfo<FetchingRoute>& each) { return each.param.name; });

// A URL of the app scheme reaches only the configured server, whatever its form: one without a
// path of its own is refused before anything is sent, and every other goes to the server's host.
TEST_F(Routing, OnlyTheServerIsEverAsked) {
  world::World evil(server->folder());
  ASSERT_GT(evil.start(), 0) << evil.error();
  std::string evilAuthority = evil.url().substr(evil.url().find("://") + 3);  // "127.0.0.1:port"
  struct Case {
    std::string url;
    bool sent;  // false: refused as a bad address, nothing sent
  };
  const Case cases[] = {
      {.url = "kavro-app:@" + evilAuthority + "/x", .sent = false},
      {.url = "kavro-app:" + evilAuthority + "/x", .sent = false},
      {.url = "kavro-app:%40" + evilAuthority + "/x", .sent = false},
      {.url = "@" + evilAuthority + "/x", .sent = false},
      {.url = "kavro-app:\\\\" + evilAuthority + "/x", .sent = false},
      {.url = "kavro-app://www.kavro.example//" + evilAuthority + "/x", .sent = true},
      {.url = "kavro-app://www.kavro.example/@" + evilAuthority + "/x", .sent = true},
      {.url = "kavro-app://www.kavro.example/\\\\" + evilAuthority + "/x", .sent = true},
      {.url = "kavro-app://www.kavro.example/%2F%2F" + evilAuthority + "/x", .sent = true},
      {.url = "kavro-app://www.kavro.example?@" + evilAuthority + "/x", .sent = true},
      {.url = "kavro-app://" + evilAuthority + "/x", .sent = true},  // another authority: still the server
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    server->resetCounters();
    window::SchemeRequest request = fromPage("/");
    request.url = c.url;
    request.method = "POST";  // past the local files and sealed pages, straight to the server
    request.body = "x";
    auto task = answer(request);
    if (c.sent) {
      EXPECT_EQ(server->log().size(), 1u);
    } else {
      ASSERT_TRUE(task->error);
      EXPECT_EQ(task->error->failure, window::SchemeFailure::BadURL);
      EXPECT_TRUE(server->log().empty());
    }
  }
  EXPECT_TRUE(evil.log().empty()) << evil.log().front().target;
  EXPECT_TRUE(handlerIdle());
  evil.stop();
}

}  // namespace handler
