// Local data files answered from disk: ranges, pieces, types, and a stop mid-answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include "handler_fixture.h"
#include "page_cache.h"

namespace handler {

using namespace handler_test;

namespace {

class LocalFiles : public HandlerWorld {
 protected:
  void SetUp() override {
    dataFiles["packs/k.bin"] = warden_test::noise(1000, 7);
    dataFiles["packs/big.bin"] = warden_test::noise(1300000, 8);
    dataFiles["packs/piece.bin"] = warden_test::noise(524288, 11);
    dataFiles["packs/over.bin"] = warden_test::noise(524289, 12);
    dataFiles["packs/huge.bin"] = warden_test::noise(8 << 20, 10);
    dataFiles["packs/empty.bin"] = "";
    dataFiles["tex/LOUD.PNG"] = warden_test::noise(10, 9);
    dataFiles["packs/app.js"] = "let a = 1;\n";
    dataFiles["packs/page.html"] = "<p>\n";
    startSynced();
    server->resetCounters();
  }

  std::shared_ptr<RecordingTask> get(const std::string& path, std::optional<std::string> range = std::nullopt,
                                     const char* method = "GET") {
    return answer(request(path, range, method));
  }

  static window::SchemeRequest request(const std::string& path, const std::optional<std::string>& range,
                                       const char* method) {
    auto request = fromPage(path, method);
    if (range) request.headers.add("Range", *range);
    return request;
  }

  // The answer a case expects, checked once the task has ended.
  void expectAnswer(const RecordingTask& task, const std::string& file, int status, uint64_t start, uint64_t length,
                    bool head) {
    ASSERT_TRUE(task.finished);
    EXPECT_EQ(task.status(), status);
    if (status == 416) {
      EXPECT_EQ(task.header("Content-Range"), "bytes */" + std::to_string(file.size()));
      EXPECT_TRUE(task.body.empty());
      return;
    }
    EXPECT_EQ(task.header("Content-Length"), std::to_string(length));
    EXPECT_EQ(task.body, head ? "" : file.substr(start, length));
  }
};

}  // namespace

TEST_F(LocalFiles, RangeTable) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::optional<std::string> contentRange;
    std::string contentLength;
  };
  const Case cases[] = {
      {std::nullopt, 200, std::nullopt, "1000"},
      {"bytes=0-", 206, "bytes 0-999/1000", "1000"},
      {"bytes=100-199", 206, "bytes 100-199/1000", "100"},
      {"bytes=900-5000", 206, "bytes 900-999/1000", "100"},
      {"bytes=-100", 206, "bytes 900-999/1000", "100"},
      {"bytes=-5000", 206, "bytes 0-999/1000", "1000"},
      {"bytes=-", 206, "bytes 0-999/1000", "1000"},
      {"bytes=1000-", 416, "bytes */1000", "0"},
      {"bytes=-0", 416, "bytes */1000", "0"},
      {"bytes=500-100", 416, "bytes */1000", "0"},
      {"bytes=0-99,200-299", 200, std::nullopt, "1000"},
      {"bytes = 0-99", 200, std::nullopt, "1000"},
      {"Bytes=0-99", 200, std::nullopt, "1000"},
  };
  const std::string& file = dataFiles["packs/k.bin"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no range)"));
    auto task = get("/packs/k.bin", c.range);
    ASSERT_TRUE(task->finished);
    EXPECT_EQ(task->status(), c.status);
    EXPECT_EQ(task->header("Content-Range"), c.contentRange);
    EXPECT_EQ(task->header("Content-Length"), c.contentLength);
    EXPECT_EQ(task->body.size(), std::stoul(c.contentLength));
    if (c.status == 416) {
      EXPECT_EQ(task->head->headers.size(), 2u);  // Content-Range and Content-Length only
      continue;
    }
    EXPECT_EQ(task->header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(task->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(task->header("Cache-Control"), "max-age=86400");
    uint64_t start = c.status == 206 ? std::stoul(c.contentRange->substr(6)) : 0;
    EXPECT_EQ(task->body, file.substr(start, task->body.size()));
    EXPECT_EQ(task->head->url, config::KavroAppURL("/packs/k.bin"));
    EXPECT_EQ(task->head->httpVersion, "HTTP/1.1");
  }
  EXPECT_EQ(server->requestCounts().size(), 0u);  // nothing went to the server
  EXPECT_TRUE(handlerIdle());
}

TEST_F(LocalFiles, HeadGetsTheSameHeadersWithoutABody) {
  auto get = this->get("/packs/k.bin", "bytes=100-199");
  auto head = this->get("/packs/k.bin", "bytes=100-199", "HEAD");
  ASSERT_TRUE(head->finished);
  EXPECT_EQ(head->status(), 206);
  EXPECT_EQ(head->head->headers, get->head->headers);
  EXPECT_TRUE(head->pieces.empty());
}

TEST_F(LocalFiles, EmptyFileIgnoresRanges) {
  for (const char* range : {"bytes=0-", "bytes=-5", "bytes=3-1"}) {
    auto task = get("/packs/empty.bin", range);
    ASSERT_TRUE(task->finished);
    EXPECT_EQ(task->status(), 200);
    EXPECT_EQ(task->header("Content-Length"), "0");
    EXPECT_FALSE(task->header("Content-Range"));
    EXPECT_TRUE(task->pieces.empty());
  }
}

TEST_F(LocalFiles, PiecesOfHalfAMebibyte) {
  auto task = get("/packs/big.bin?v=2");  // a query plays no part
  ASSERT_TRUE(task->finished);
  EXPECT_EQ(task->pieces, (std::vector<size_t>{524288, 524288, 251424}));
  EXPECT_EQ(task->body, dataFiles["packs/big.bin"]);
  EXPECT_EQ(server->requestCounts().size(), 0u);
}

TEST_F(LocalFiles, ContentTypes) {
  EXPECT_EQ(get("/tex/LOUD.PNG")->header("Content-Type"), "image/png");
  EXPECT_EQ(get("/packs/app.js")->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/packs/page.html")->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/tex/a%20b.png")->header("Content-Type"), "image/png");
}

TEST_F(LocalFiles, AStopMidBodyEndsTheReading) {
  auto request = fromPage("/packs/huge.bin");
  auto task = std::make_shared<RecordingTask>(request, *handler);
  task->stopAfterBytes(1);
  handler->startURLSchemeTask(task);
  ASSERT_TRUE(waitFor(*task));
  settle();
  EXPECT_TRUE(task->stopped);
  EXPECT_FALSE(task->finished);
  // Reading runs at most four pieces ahead of the main loop.
  EXPECT_LE(task->body.size(), 4u * 524288);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(handlerIdle());
}

TEST_F(LocalFiles, AStopBeforeTheHeadWritesNothing) {
  auto task = start(fromPage("/packs/big.bin"));
  task->stop();  // before the disk work hands over its head
  settle();
  EXPECT_FALSE(task->head);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(handlerIdle());
}

// A small file that the kernel holds in its caches is answered whole before the request's start
// returns, in one piece; a HEAD, a 416 or a range of one piece needs no more. Anything bigger is
// read on the disk pool piece by piece. Either way the answer is the same.
TEST_F(LocalFiles, ASmallFileInTheCachesIsAnsweredOnTheCallingTurn) {
  struct Case {
    const char* path;
    std::optional<std::string> range = std::nullopt;
    const char* method;
    bool atOnce;  // answered before the request's start returns
    int status;
    uint64_t start = 0;
    uint64_t length;  // Content-Length
  };
  const Case cases[] = {
      {.path = "/packs/k.bin", .method = "GET", .atOnce = true, .status = 200, .length = 1000},
      {.path = "/packs/k.bin",
       .range = "bytes=100-199",
       .method = "GET",
       .atOnce = true,
       .status = 206,
       .start = 100,
       .length = 100},
      {.path = "/packs/k.bin",
       .range = "bytes=100-199",
       .method = "HEAD",
       .atOnce = true,
       .status = 206,
       .start = 100,
       .length = 100},
      {.path = "/packs/k.bin", .range = "bytes=1000-", .method = "GET", .atOnce = true, .status = 416, .length = 0},
      {.path = "/packs/empty.bin", .range = "bytes=0-", .method = "GET", .atOnce = true, .status = 200, .length = 0},
      {.path = "/packs/piece.bin", .method = "GET", .atOnce = true, .status = 200, .length = 524288},
      {.path = "/packs/over.bin", .method = "GET", .atOnce = false, .status = 200, .length = 524289},
      {.path = "/packs/over.bin",
       .range = "bytes=1-",
       .method = "GET",
       .atOnce = true,
       .status = 206,
       .start = 1,
       .length = 524288},
      {.path = "/packs/big.bin", .method = "HEAD", .atOnce = true, .status = 200, .length = 1300000},
      {.path = "/packs/big.bin",
       .range = "bytes=-100",
       .method = "GET",
       .atOnce = true,
       .status = 206,
       .start = 1299900,
       .length = 100},
      {.path = "/packs/big.bin", .method = "GET", .atOnce = false, .status = 200, .length = 1300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.range.value_or("(no range)"));
    auto task = start(request(c.path, c.range, c.method));
    EXPECT_EQ(task->ended(), c.atOnce);
    ASSERT_TRUE(waitFor(*task));
    bool head = std::string(c.method) == "HEAD";
    expectAnswer(*task, dataFiles[std::string(c.path).substr(1)], c.status, c.start, c.length, head);
    if (c.atOnce) {
      EXPECT_EQ(task->pieces.size(), head || c.length == 0 ? 0u : 1u);
    }
    EXPECT_TRUE(handlerIdle());
  }
  EXPECT_EQ(server->requestCounts().size(), 0u);
}

// A file whose bytes are not in the page cache is read on the disk pool, never on the main loop;
// what needs no bytes is still answered at once.
TEST_F(LocalFiles, AFileOutOfThePageCacheIsReadOnTheDiskPool) {
  struct Case {
    std::optional<std::string> range = std::nullopt;
    const char* method;
    bool atOnce;  // answered before the request's start returns
    int status;
    uint64_t start = 0;
    uint64_t length;  // Content-Length
  };
  const Case cases[] = {
      {.method = "GET", .atOnce = false, .status = 200, .length = 524288},
      {.range = "bytes=1000-1999", .method = "GET", .atOnce = false, .status = 206, .start = 1000, .length = 1000},
      {.method = "HEAD", .atOnce = true, .status = 200, .length = 524288},
      {.range = "bytes=524288-", .method = "GET", .atOnce = true, .status = 416, .length = 0},
  };
  const std::string& file = dataFiles["packs/piece.bin"];
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.range.value_or("(no range)"));
    if (!dropFromPageCache(dataFile("packs/piece.bin"))) GTEST_SKIP() << "this file system kept the file's pages";
    auto task = start(request("/packs/piece.bin", c.range, c.method));
    EXPECT_EQ(task->ended(), c.atOnce);
    ASSERT_TRUE(waitFor(*task));
    expectAnswer(*task, file, c.status, c.start, c.length, std::string(c.method) == "HEAD");
    EXPECT_TRUE(handlerIdle());
  }
}

// The head has gone out with the size the file had when it was opened; a file cut short after
// that ends its body early with its own bytes, and the answer finishes normally.
TEST_F(LocalFiles, AFileCutShortDuringItsAnswerEndsTheBodyWithItsOwnBytes) {
  auto task = std::make_shared<RecordingTask>(fromPage("/packs/huge.bin"), *handler);
  task->paced = true;
  handler->startURLSchemeTask(task);
  ASSERT_TRUE(MainLoop::runUntil([&] { return task->wishing() || task->ended(); }, 20));
  ASSERT_TRUE(task->head);
  EXPECT_EQ(task->header("Content-Length"), std::to_string(8 << 20));
  constexpr size_t kLeft = 5 << 20;  // more than was read before the cut
  ASSERT_LT(task->received, kLeft);
  ASSERT_EQ(::truncate(dataFile("packs/huge.bin").c_str(), kLeft), 0);
  while (!task->ended()) {
    task->read(task->unread);
    ASSERT_TRUE(MainLoop::runUntil([&] { return task->wishing() || task->ended(); }, 20));
  }
  ASSERT_TRUE(task->finished);
  EXPECT_FALSE(task->error);
  EXPECT_EQ(task->body, dataFiles["packs/huge.bin"].substr(0, kLeft));
  EXPECT_TRUE(handlerIdle());
}

// The web view may stop a task from inside the call that hands over its head, whichever way the
// file is answered: nothing is written after that.
TEST_F(LocalFiles, AStopInsideTheHeadEndsTheAnswer) {
  for (const char* path : {"/packs/k.bin", "/packs/big.bin"}) {
    SCOPED_TRACE(path);
    auto task = std::make_shared<RecordingTask>(fromPage(path), *handler);
    task->stopInsideHead();
    handler->startURLSchemeTask(task);
    ASSERT_TRUE(waitFor(*task));
    settle();
    EXPECT_TRUE(task->stopped);
    EXPECT_TRUE(task->pieces.empty());
    EXPECT_FALSE(task->finished);
    EXPECT_TRUE(handlerIdle());
  }
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
}

}  // namespace handler
